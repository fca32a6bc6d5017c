// Protocol messages over a WebSocket: a browser elsewhere, or a Grid that forwards to one.
#pragma once

#include "engine/RemoteEndpoint.h"
#include "engine/chromium/CdpTransport.h"

#include <QUrl>
#include <deque>

class QTimer;
class QWebSocket;

// One DevTools WebSocket. It sends no Origin header (the browser refuses origins it was not told
// of). A link that goes quiet is not always closed by the other side (a Grid ends a session
// without a close frame), so while it is open it is pinged: no answer within the silence limit
// closes it with the reason.
class WebSocketTransport : public CdpTransport {
    Q_OBJECT
public:
    explicit WebSocketTransport(QObject* parent = nullptr);
    // Closes the socket without emitting closed().
    ~WebSocketTransport() override;

    // Starts the handshake: opened() when it is done, closed(reason) when it fails.
    void open(const QUrl& url, const QList<EndpointHeader>& headers);
    // How long the link may stay without any answer to a ping; 0 turns the pings off.
    void setSilenceLimit(int msecs);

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
    void onPingTimer();
    // Closes from a slot of the socket: the socket is deleted later, not under its own feet.
    void closeLater(const QString& reason);

    QWebSocket* m_socket = nullptr;
    QTimer* m_pingTimer = nullptr;
    bool m_open = false;
    bool m_ended = false; // closed, or closing: no more messages are taken
    std::deque<QByteArray> m_received;
    bool m_resumePosted = false;
    int m_silenceLimitMs = 10000;
    qint64 m_lastHeardMs = 0;
    bool m_pingOutstanding = false;
};
