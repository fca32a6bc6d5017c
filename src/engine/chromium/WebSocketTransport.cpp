// Protocol messages over a WebSocket: a browser elsewhere, or a Grid that forwards to one.
#include "engine/chromium/WebSocketTransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>

WebSocketTransport::WebSocketTransport(QObject* parent) : CdpTransport(parent) {}

WebSocketTransport::~WebSocketTransport() {
    close(QString(), false);
}

void WebSocketTransport::open(const QUrl& url, const QList<EndpointHeader>& headers) {
    // No origin: a browser refuses every origin it was not started with.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Pictures and PDFs come as single messages of many megabytes.
    m_socket->setMaxAllowedIncomingMessageSize(1024LL * 1024 * 1024);
    m_socket->setMaxAllowedIncomingFrameSize(1024LL * 1024 * 1024);
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_open = true;
        emit opened();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { onMessage(text.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketTransport::onMessage);
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketTransport::onDisconnected);
    QNetworkRequest request(url);
    for (const EndpointHeader& header : headers)
        request.setRawHeader(header.first, header.second);
    m_socket->open(request);
}

void WebSocketTransport::send(const QByteArray& message) {
    if (!m_open) return;
    m_socket->sendTextMessage(QString::fromUtf8(message));
}

qsizetype WebSocketTransport::queuedBytes() const {
    return m_open ? m_socket->bytesToWrite() : 0;
}

bool WebSocketTransport::waitForBytesWritten(int msecs) {
    const QDeadlineTimer deadline(msecs);
    while (m_open && m_socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        m_socket->flush();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
    return m_open && m_socket->bytesToWrite() == 0;
}

void WebSocketTransport::onMessage(const QByteArray& message) {
    if (m_ended) return;
    m_received.push_back(message);
    // Handed on from the event loop, not from within the socket's signal: the socket reads no
    // further message until its signal returns, so a handler waiting in a nested loop for a
    // later answer would wait in vain.
    if (!m_resumePosted) {
        m_resumePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_resumePosted = false;
                handOnReceived();
            },
            Qt::QueuedConnection);
    }
}

void WebSocketTransport::handOnReceived() {
    const QPointer<WebSocketTransport> self(this);
    while (m_open && !m_received.empty()) {
        const QByteArray next = std::move(m_received.front());
        m_received.pop_front();
        if (!m_received.empty() && !m_resumePosted) {
            // Should the handler wait in a nested event loop, the rest must still come.
            m_resumePosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_resumePosted = false;
                    handOnReceived();
                },
                Qt::QueuedConnection);
        }
        emit message(next);
        if (!self) return;
    }
}

void WebSocketTransport::onDisconnected() {
    if (!m_socket) return;
    QString reason;
    if (!m_open)
        reason = m_socket->errorString();
    else if (m_socket->closeCode() != QWebSocketProtocol::CloseCodeNormal ||
             !m_socket->closeReason().isEmpty())
        reason = QStringLiteral("the connection to the browser closed (%1)")
                     .arg(m_socket->closeReason().isEmpty() ? m_socket->errorString()
                                                            : m_socket->closeReason());
    else
        reason = QStringLiteral("the browser closed the connection");
    if (!m_open) {
        // The handshake failed: there was never a link to close.
        m_ended = true;
        m_socket->deleteLater();
        m_socket = nullptr;
        emit closed(reason);
        return;
    }
    drainAndClose(reason);
}

void WebSocketTransport::close(const QString& reason, bool emitClosed) {
    if (!m_socket) return;
    const bool wasOpen = m_open;
    m_open = false;
    m_ended = true;
    m_received.clear();
    // The socket may be the very sender that led here.
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (emitClosed && wasOpen) emit closed(reason);
}

void WebSocketTransport::drainAndClose(const QString& reason) {
    if (!m_open) return;
    handOnReceived();
    close(reason, true);
}
