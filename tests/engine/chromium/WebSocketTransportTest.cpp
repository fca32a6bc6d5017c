/*
 * Runs the WebSocket transport, alone and under a CdpConnection, against servers on the loopback
 * address inside the test itself. Client and server share one thread, so bytes move and signals
 * fire only while waitFor turns the event loop: a test starts something, then waits for its signal
 * or counter. The servers listen without naming a port, so the system picks a free one and the
 * address is built from serverPort() afterwards.
 */
#include "engine/chromium/WebSocketTransport.h"

#include "engine/chromium/CdpConnection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace {

// Waits until condition holds or msecs pass.
bool waitFor(const std::function<bool()>& condition, int msecs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is asked before any events are handled, so one that already holds returns at
    // once. Each round handles what is pending, for about 10 ms at most, then asks again.
    while (!condition() && clock.elapsed() < msecs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition that came true in the very last round counts although the
    // time is up.
    return condition();
}

TEST(WebSocketTransportTest, SendsNoOriginAndHandsOnMessagesInOrderEvenToANestedLoop) {
    QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QWebSocket* peer = nullptr;
    QObject::connect(&server, &QWebSocketServer::newConnection,
                     [&] { peer = server.nextPendingConnection(); });

    WebSocketTransport transport;
    QSignalSpy opened(&transport, &WebSocketTransport::opened);
    transport.open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/devtools/browser/x").arg(server.serverPort())),
        {{"X-Key", "k"}});
    // The client's signal and the server's may come in either order, so both are awaited. ASSERT,
    // because peer is dereferenced below.
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1 && peer; }, 5000));
    // The browser refuses any origin it was not started with.
    EXPECT_TRUE(peer->origin().isEmpty()) << peer->origin().toStdString();
    EXPECT_EQ(peer->request().rawHeader("X-Key"), "k");

    QStringList got;
    bool nested = false;
    bool laterInNested = false;
    QObject::connect(&transport, &CdpTransport::message, [&](const QByteArray& message) {
        got << QString::fromUtf8(message);
        if (message == "1" && !nested) {
            // A handler that waits for a later message in a loop of its own still gets it.
            nested = true;
            // This wait sits inside the delivery of "1", and the handler is entered again from
            // here for the later messages. At least 3, not exactly 3, because "3" and "4" can
            // arrive in the same round.
            laterInNested = waitFor([&] { return got.size() >= 3; }, 3000);
        }
    });
    for (const char* text : {"1", "2", "3", "4"})
        peer->sendTextMessage(QString::fromLatin1(text));
    EXPECT_TRUE(waitFor([&] { return got.size() == 4; }, 5000));
    EXPECT_EQ(got, (QStringList{"1", "2", "3", "4"}));
    // Stays false if "2" and "3" are held back until the handler for "1" returns: the inner wait
    // would run out with one entry in got.
    EXPECT_TRUE(laterInNested);

    QStringList heard;
    QObject::connect(peer, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { heard << text; });
    transport.send(R"({"id":1,"method":"Browser.getVersion"})");
    EXPECT_TRUE(waitFor([&] { return heard.size() == 1; }, 5000));
    EXPECT_EQ(heard.value(0), R"({"id":1,"method":"Browser.getVersion"})");

    // The other side closing is the end of the link, with a reason.
    QSignalSpy closed(&transport, &CdpTransport::closed);
    peer->close();
    EXPECT_TRUE(waitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_FALSE(transport.isOpen());
    // value(0) gives an empty value when there is none, so a missing signal fails the comparison
    // instead of reading past the list.
    EXPECT_EQ(closed.value(0).value(0).toString(), "the browser closed the connection");
}

TEST(WebSocketTransportTest, ALinkWhoseBrowserIsGoneIsClosedWithTheReason) {
    // Completes the handshake, answers pings and says nothing else: a Grid whose browser has
    // died keeps its session's WebSocket so.
    QWebSocketServer server(QStringLiteral("grid"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    QList<QWebSocket*> held;
    QObject::connect(&server, &QWebSocketServer::newConnection,
                     [&] { held << server.nextPendingConnection(); });

    auto* transport = new WebSocketTransport;
    QSignalSpy opened(transport, &WebSocketTransport::opened);
    transport->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/x").arg(server.serverPort())), {});
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 5000));
    ASSERT_EQ(held.size(), 1);
    EXPECT_TRUE(held[0]->request().rawHeader("Origin").isEmpty());
    CdpConnection connection(transport);
    QSignalSpy closed(&connection, &CdpConnection::closed);
    connection.setSilenceLimit(400);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }, 5000));
    // Tighter than the wait above: a link closed after 3 s would end that wait but fail here.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(closed.value(0).value(0).toString().startsWith("the browser closed the connection"))
        << closed.value(0).value(0).toString().toStdString();
    EXPECT_FALSE(connection.isOpen());
}

TEST(WebSocketTransportTest, AHandshakeThatFailsSaysWhy) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // The system picked this port as free, so after the close the address points at a port without
    // a listener.
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens there now

    WebSocketTransport transport;
    QSignalSpy closed(&transport, &CdpTransport::closed);
    transport.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/x").arg(port)), {});
    // A link that never opened reports its failure through the same signal as one that ends later.
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_FALSE(closed.value(0).value(0).toString().isEmpty());
    EXPECT_FALSE(transport.isOpen());
}

} // namespace
