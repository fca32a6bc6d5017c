// Attaching to a browser elsewhere when the browser refuses part of it: the run says why, and
// what the run folder carries between runs is left as it was.
#include "engine/chromium/RemoteChromium.h"

#include "support/CdpPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace {

// A browser's DevTools WebSocket that answers the attach's commands and refuses one of them.
class RefusingBrowser {
public:
    // No port is given, so the system picks a free one, and endpoint() reads it back from the
    // server.
    explicit RefusingBrowser(const QString& refused) : m_refused(refused) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                             [this, socket](const QString& text) { answer(socket, text); });
        });
    }
    // Valid only once the constructor has made the server listen, because the port is not known
    // before.
    QString endpoint() const {
        return QStringLiteral("ws://127.0.0.1:%1/devtools/browser/b").arg(m_server.serverPort());
    }
    const QStringList& methods() const { return m_methods; }

private:
    void answer(QWebSocket* socket, const QString& text) {
        const QJsonObject command = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString method = command.value("method").toString();
        // Noted before the refusal is decided, so the list holds refused commands too, in the
        // order they came.
        m_methods << method;
        // The id is sent back unchanged so that the client can match the answer to its command.
        QJsonObject reply{{"id", command.value("id")}};
        if (method == m_refused) {
            reply.insert("error", QJsonObject{{"code", -32000}, {"message", "refused here"}});
        } else {
            // Commands not named below get an empty result, which counts as success.
            QJsonObject result;
            if (method == "Browser.getVersion") result.insert("product", "Chrome/156.0.1.2");
            if (method == "Target.createBrowserContext") result.insert("browserContextId", "C1");
            if (method == "Target.createTarget") result.insert("targetId", "T1");
            // What a context that never got the carried cookies holds.
            if (method == "Storage.getCookies") result.insert("cookies", QJsonArray());
            reply.insert("result", result);
        }
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson()));
    }

    QWebSocketServer m_server{QStringLiteral("browser"), QWebSocketServer::NonSecureMode};
    QString m_refused;
    QStringList m_methods;
};

TEST(RemoteChromiumTest, AStartTheBrowserRefusesSaysWhyAndKeepsWhatTheRunFolderCarries) {
    const QByteArray cookies =
        R"([{"name":"session","value":"s1","domain":"example.test","path":"/"}])";
    const QByteArray storage = R"({"http://example.test":{"k":"v"}})";
    struct Case {
        const char* refused;
        const char* error;
        // False only where the context itself was refused: without an id there is nothing to
        // dispose of. The refused version leaves a context behind just as the refused page does.
        bool contextDisposed;
    };
    for (const Case& c : {
             Case{"Browser.getVersion", "refused here", true},
             Case{"Target.createBrowserContext", "gives no browser context of our own", false},
             Case{"Target.createTarget", "opens no page for us", true},
         }) {
        SCOPED_TRACE(c.refused);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        RemoteConfig config;
        config.cookieFile = dir.filePath("remote-cookies.json");
        config.storageFile = dir.filePath("remote-storage.json");
        // Gives the run something to carry. Each QFile closes at the end of its round of the loop,
        // so the bytes are on disk before the browser is attached.
        for (const auto& [path, bytes] :
             {std::pair{config.cookieFile, cookies}, std::pair{config.storageFile, storage}}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        config.connectTimeoutMs = 3000;
        // Declared outside the inner block, so the server still answers while the RemoteChromium
        // is being destroyed.
        RefusingBrowser browser(c.refused);
        config.endpoint = browser.endpoint();
        {
            // The block ends the object's life before the checks, so that commands sent and files
            // written by its destructor are covered by them.
            RemoteChromium remote(config);
            EXPECT_TRUE(remote.startError().contains(c.error)) << remote.startError().toStdString();
        }
        EXPECT_EQ(browser.methods().contains("Target.disposeBrowserContext"), c.contextDisposed)
            << lines(browser.methods());
        // Never read back from a context that did not get them.
        EXPECT_FALSE(browser.methods().contains("Storage.getCookies")) << lines(browser.methods());
        // Compared byte for byte. Had the empty cookie list of the fresh context been saved, the
        // session cookie in the file would be gone.
        for (const auto& [path, bytes] :
             {std::pair{config.cookieFile, cookies}, std::pair{config.storageFile, storage}}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll().toStdString(), bytes.toStdString()) << path.toStdString();
        }
    }
}

} // namespace
