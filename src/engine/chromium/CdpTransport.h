// The interface under a DevTools protocol connection: whole messages out, whole messages in.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Carries whole protocol messages (JSON text) between us and one browser, whatever the wire: a
// pipe pair, a WebSocket. The connection above it knows ids and sessions; this knows neither.
//
// message() handlers may send, close or delete the transport, and may run a nested event loop;
// messages are still handed on one at a time and in order.
class CdpTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CdpTransport() override;

    virtual bool isOpen() const = 0;
    // Queues one message; never blocks and never reports a failure from inside the call.
    virtual void send(const QByteArray& message) = 0;
    // Bytes queued for the browser that the wire has not taken yet.
    virtual qsizetype queuedBytes() const = 0;
    // Blocks until everything queued is written, the transport closed or msecs passed; true
    // when everything was written. For shutdown paths that cannot return to the event loop.
    virtual bool waitForBytesWritten(int msecs) = 0;
    // Closes at once; unread messages are dropped. closed() is emitted when emitClosed is set.
    // Nothing happens when already closed.
    virtual void close(const QString& reason, bool emitClosed) = 0;
    // Hands on the messages that have arrived by now, then closes with reason. Used once the
    // browser is known to be gone, so that its last messages still arrive.
    virtual void drainAndClose(const QString& reason) = 0;

signals:
    void message(const QByteArray& message);
    // Closed for good: by us, at the end of the browser's output, or on an error. Emitted once.
    void closed(const QString& reason);
};
