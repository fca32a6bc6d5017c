// Protocol messages over a WebSocket: a browser elsewhere, or a Grid that forwards to one.
#pragma once

#include "engine/RemoteEndpoint.h"
#include "engine/chromium/CdpTransport.h"

#include <QUrl>
#include <deque>

class QWebSocket;

// One DevTools WebSocket. It sends no Origin header (the browser refuses origins it was not told
// of). A link that goes quiet is not always closed by the other side, and a Grid answers its
// pings for a browser that is gone: the connection above asks the browser itself
// (CdpConnection::setSilenceLimit).
class WebSocketTransport : public CdpTransport {
    Q_OBJECT
public:
    explicit WebSocketTransport(QObject* parent = nullptr);
    // Closes the socket without emitting closed().
    ~WebSocketTransport() override;

    // Starts the handshake: opened() when it is done, closed(reason) when it fails.
    void open(const QUrl& url, const QList<EndpointHeader>& headers);

    bool isOpen() const override { return m_open; }
    void send(const QByteArray& message) override;
    qsizetype queuedBytes() const override;
    bool waitForBytesWritten(int msecs) override;
    void close(const QString& reason, bool emitClosed) override;
    void drainAndClose(const QString& reason) override;

signals:
    void opened();

private:
    void onMessage(const QByteArray& message);
    void handOnReceived();
    void onDisconnected();

    QWebSocket* m_socket = nullptr;
    bool m_open = false;
    bool m_ended = false; // closed, or closing: no more messages are taken
    std::deque<QByteArray> m_received;
    bool m_resumePosted = false;
};
