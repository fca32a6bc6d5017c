// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
//
// DevTools protocol messages over a pair of pipe descriptors: NUL-framed JSON, ids, callbacks.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class QSocketNotifier;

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

// One end of a DevTools protocol connection in the browser's pipe mode: every message is a JSON
// object followed by a NUL byte. Commands get increasing ids; answers go to the command's
// callback, everything without an id is an event. Reading and writing never block: a write
// the pipe cannot take at once is queued and finished when the pipe has room.
//
// Handlers may send, close or delete the connection, and may run a nested event loop that waits
// for another answer; messages are still delivered one at a time and in order.
class CdpConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of both descriptors; the connection reads readFd and writes writeFd.
    CdpConnection(int readFd, int writeFd, QObject* parent = nullptr);
    // Closes the descriptors. Commands still waiting get the Closed error; closed() is not
    // emitted any more.
    ~CdpConnection() override;

    // Queues a command and returns its id. An empty sessionId addresses the browser. On a
    // closed connection it returns 0 and the callback gets the Closed error from the event
    // loop, never from inside send().
    int send(const QString& method, const QJsonObject& params = {}, const QString& sessionId = {},
             CdpCallback callback = {});

    bool isOpen() const { return m_readFd >= 0; }
    // Commands sent whose answer has not come yet.
    qsizetype pendingCount() const { return m_pending.size(); }
    // Bytes queued for the browser that the pipe has not taken yet.
    qsizetype queuedBytes() const { return m_queuedBytes; }

    // Blocks until the write queue is empty, the connection closed or msecs passed; true when
    // everything was written. For shutdown paths that cannot return to the event loop.
    bool waitForBytesWritten(int msecs);

    // Closes both descriptors at once: unread messages are dropped, waiting commands get the
    // Closed error, then closed(reason) is emitted. Nothing happens when already closed.
    void close(const QString& reason = QStringLiteral("closed by us"));
    // Delivers the messages that are readable now, then closes. Used once the browser is
    // known to be gone, so that its last answers and events still arrive.
    void drainAndClose(const QString& reason);

signals:
    // A message without id. sessionId is empty for the browser's own events.
    void event(const QString& method, const QJsonObject& params, const QString& sessionId);
    // The connection is closed for good: by us, at the end of the browser's output, or on an
    // error. Emitted once, after every waiting callback has had its Closed error.
    void closed(const QString& reason);

private:
    void onReadable();
    // Reads what the pipe holds now, at most about maxBytes, and returns how much came. At the
    // end of the browser's output or on an error m_inputEnded is set and m_endReason says why.
    qsizetype readAvailable(qsizetype maxBytes);
    void dispatchBuffered();
    void deliver(const char* data, qsizetype size);
    void writeQueued();
    void failWrite(int error);
    void closeNow(const QString& reason, bool emitClosed);

    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;

    // Received bytes. [m_consumed, m_scanned) is known to hold no NUL; m_consumed only moves
    // forward while messages are being delivered and the buffer is compacted afterwards, so a
    // nested delivery never sees a message twice.
    QByteArray m_input;
    qsizetype m_consumed = 0;
    qsizetype m_scanned = 0;
    int m_dispatchDepth = 0;
    bool m_resumePosted = false;
    bool m_inputEnded = false;
    QString m_endReason;

    std::deque<QByteArray> m_output;
    qsizetype m_outputOffset = 0; // bytes of m_output.front() already written
    qsizetype m_queuedBytes = 0;
    bool m_writeFailed = false;

    int m_lastId = 0;
    // Every command in flight, also those sent without callback, so that stray answers show.
    QHash<int, CdpCallback> m_pending;
};
