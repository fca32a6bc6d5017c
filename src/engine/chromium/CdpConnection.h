// A DevTools protocol connection: commands with ids, their answers, and events by session.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

class CdpTransport;
class QTimer;

// Why a command has no result.
struct CdpError {
    enum Kind {
        None,     // the command succeeded
        Protocol, // the browser answered with an error object (code and message are its own)
        Closed,   // the connection closed before the answer came; none will come
    };
    Kind kind = None;
    int code = 0;
    QString message;

    bool isError() const { return kind != None; }
};

// Called exactly once per command: with the result, or with an error and an empty result.
using CdpCallback = std::function<void(const QJsonObject& result, const CdpError& error)>;

// One end of a DevTools protocol connection over any transport: commands get increasing ids,
// answers go to the command's callback, everything without an id is an event of a session (or
// of the browser).
//
// Handlers may send, close or delete the connection, and may run a nested event loop that waits
// for another answer; messages are still delivered one at a time and in order.
class CdpConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the transport, which must be open.
    explicit CdpConnection(CdpTransport* transport, QObject* parent = nullptr);
    // Closes the transport. Commands still waiting get the Closed error; closed() is not
    // emitted any more.
    ~CdpConnection() override;

    // Queues a command and returns its id. An empty sessionId addresses the browser. On a
    // closed connection it returns 0 and the callback gets the Closed error from the event
    // loop, never from inside send().
    int send(const QString& method, const QJsonObject& params = {}, const QString& sessionId = {},
             CdpCallback callback = {});

    bool isOpen() const;
    // Commands sent whose answer has not come yet.
    qsizetype pendingCount() const { return m_pending.size(); }
    // Bytes queued for the browser that the transport has not taken yet.
    qsizetype queuedBytes() const;

    // Blocks until the write queue is empty, the connection closed or msecs passed; true when
    // everything was written. For shutdown paths that cannot return to the event loop.
    bool waitForBytesWritten(int msecs);

    // Closes at once: unread messages are dropped, waiting commands get the Closed error, then
    // closed(reason) is emitted. Nothing happens when already closed.
    void close(const QString& reason = QStringLiteral("closed by us"));
    // Delivers the messages that have arrived by now, then closes. Used once the browser is
    // known to be gone, so that its last answers and events still arrive.
    void drainAndClose(const QString& reason);

    // Whenever the browser has been quiet for a quarter of msecs, asks it something only the
    // browser itself answers; closes the connection when nothing at all has come for msecs with
    // the question open. A link can stay open with no browser behind it (a Grid keeps a dead
    // browser's WebSocket and answers its pings). 0, the default, asks nothing.
    void setSilenceLimit(int msecs);

signals:
    // A message without id. sessionId is empty for the browser's own events.
    void event(const QString& method, const QJsonObject& params, const QString& sessionId);
    // The connection is closed for good: by us, at the end of the browser's output, or on an
    // error. Emitted once, after every waiting callback has had its Closed error.
    void closed(const QString& reason);

private:
    void onMessage(const QByteArray& bytes);
    void onTransportClosed(const QString& reason);
    // Every waiting command gets the Closed error, in the order they were sent.
    void failPending(const QString& reason);

    void onQuietCheck();

    CdpTransport* m_transport;
    QTimer* m_quietTimer = nullptr;
    int m_silenceLimitMs = 0;
    qint64 m_lastHeardMs = 0;
    int m_probe = 0; // the id of the question still open
    int m_lastId = 0;
    // Every command in flight, also those sent without callback, so that stray answers show.
    QHash<int, CdpCallback> m_pending;
};
