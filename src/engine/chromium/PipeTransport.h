// Protocol messages over a pair of pipe descriptors, each message ended by a NUL byte.
#pragma once

#include "engine/chromium/CdpTransport.h"

#include <deque>

class QSocketNotifier;

// The browser's pipe mode (--remote-debugging-pipe): it reads descriptor 3 and writes 4; we
// hold the other ends. Reading and writing never block: a write the pipe cannot take at once
// is queued and finished when the pipe has room. Writing to a browser that is gone costs no
// SIGPIPE.
class PipeTransport : public CdpTransport {
    Q_OBJECT
public:
    // Takes ownership of both descriptors; reads readFd and writes writeFd.
    PipeTransport(int readFd, int writeFd, QObject* parent = nullptr);
    // Closes the descriptors without emitting closed().
    ~PipeTransport() override;

    bool isOpen() const override { return m_readFd >= 0; }
    void send(const QByteArray& message) override;
    qsizetype queuedBytes() const override { return m_queuedBytes; }
    bool waitForBytesWritten(int msecs) override;
    void close(const QString& reason, bool emitClosed) override;
    void drainAndClose(const QString& reason) override;

private:
    void onReadable();
    // Reads what the pipe holds now, at most about maxBytes, and returns how much came. At the
    // end of the browser's output or on an error m_inputEnded is set and m_endReason says why.
    qsizetype readAvailable(qsizetype maxBytes);
    void handOnBuffered();
    void writeQueued();
    void failWrite(int error);

    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;

    // Received bytes. [m_consumed, m_scanned) is known to hold no NUL; m_consumed only moves
    // forward while messages are being handed on and the buffer is compacted afterwards, so a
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
};
