#include "engine/chromium/WebSocketTransport.h"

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
    while (!condition() && clock.elapsed() < msecs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
            laterInNested = waitFor([&] { return got.size() >= 3; }, 3000);
        }
    });
    for (const char* text : {"1", "2", "3", "4"})
        peer->sendTextMessage(QString::fromLatin1(text));
    EXPECT_TRUE(waitFor([&] { return got.size() == 4; }, 5000));
    EXPECT_EQ(got, (QStringList{"1", "2", "3", "4"}));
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
    EXPECT_EQ(closed.value(0).value(0).toString(), "the browser closed the connection");
}

TEST(WebSocketTransportTest, ALinkThatGoesSilentIsClosedWithTheReason) {
    // Completes the handshake, then neither answers pings nor closes: as a Grid does once its
    // session is gone.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket* peer = nullptr;
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            if (request.contains("\r\n\r\n")) return peer->readAll(), void();
            request += peer->readAll();
            if (!request.contains("\r\n\r\n")) return;
            QByteArray key;
            for (const QByteArray& line : request.split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(line.indexOf(':') + 1).trimmed();
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                        accept + "\r\n\r\n");
        });
    });

    WebSocketTransport transport;
    transport.setSilenceLimit(400);
    QSignalSpy opened(&transport, &WebSocketTransport::opened);
    QSignalSpy closed(&transport, &CdpTransport::closed);
    transport.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/x").arg(server.serverPort())), {});
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 5000));
    EXPECT_FALSE(request.toLower().contains("\norigin:")) << request.toStdString();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(closed.value(0).value(0).toString().startsWith("the browser stopped answering"))
        << closed.value(0).value(0).toString().toStdString();
    EXPECT_FALSE(transport.isOpen());
}

TEST(WebSocketTransportTest, AHandshakeThatFailsSaysWhy) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens there now

    WebSocketTransport transport;
    QSignalSpy closed(&transport, &CdpTransport::closed);
    transport.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/x").arg(port)), {});
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_FALSE(closed.value(0).value(0).toString().isEmpty());
    EXPECT_FALSE(transport.isOpen());
}

} // namespace
