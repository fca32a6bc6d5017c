// Protocol messages over a pair of pipe descriptors: NUL framing, non-blocking reads, write queue.
#include "engine/chromium/PipeTransport.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// One read() asks for this much; pipes hold 64 KiB by default, more once enlarged.
constexpr qsizetype ReadChunk = 256 * 1024;
// Reading stops after this much per wake-up so that a flood cannot starve the event loop.
constexpr qsizetype ReadBudget = 4 * 1024 * 1024;
constexpr int MaxWriteSlices = 64;

void makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

// writev() that cannot kill the process: writing to a pipe whose reader is gone raises SIGPIPE,
// whose default action ends the process, and pipes have no MSG_NOSIGNAL. The signal is blocked
// for this thread around the call and a SIGPIPE the call raised is taken off the pending set,
// so the process-wide disposition stays untouched.
ssize_t writevWithoutSigpipe(int fd, const iovec* slices, int count) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE);

    ssize_t written;
    do {
        written = writev(fd, slices, count);
    } while (written < 0 && errno == EINTR);
    const int error = errno;

    if (written < 0 && error == EPIPE && !wasPending) {
        const timespec noWait{};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

} // namespace

PipeTransport::PipeTransport(int readFd, int writeFd, QObject* parent)
    : CdpTransport(parent), m_readFd(readFd), m_writeFd(writeFd) {
    makeNonBlocking(m_readFd);
    makeNonBlocking(m_writeFd);
    m_readNotifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PipeTransport::onReadable);
    m_writeNotifier = new QSocketNotifier(m_writeFd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PipeTransport::writeQueued);
}

PipeTransport::~PipeTransport() {
    close(QString(), false);
}

void PipeTransport::send(const QByteArray& message) {
    if (!isOpen()) return;
    QByteArray bytes = message;
    bytes.append('\0');
    m_queuedBytes += bytes.size();
    m_output.push_back(std::move(bytes));
    // Only an empty queue is written at once; otherwise the writable notifier is due anyway.
    if (m_output.size() == 1 && !m_writeFailed) writeQueued();
}

bool PipeTransport::waitForBytesWritten(int msecs) {
    const QDeadlineTimer deadline(msecs);
    while (isOpen() && !m_output.empty() && !m_writeFailed) {
        pollfd target{m_writeFd, POLLOUT, 0};
        const int ready = poll(&target, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0) return false;
        if (ready > 0) writeQueued();
    }
    return isOpen() && m_output.empty() && !m_writeFailed;
}

void PipeTransport::drainAndClose(const QString& reason) {
    // The writer is gone, so the pipe holds a bounded amount; it is read to its end.
    while (isOpen() && !m_inputEnded && readAvailable(ReadBudget) > 0) {
        if (m_inputEnded) m_endReason = reason;
        handOnBuffered();
    }
    if (!isOpen()) return;
    m_inputEnded = true;
    m_endReason = reason;
    handOnBuffered();
}

void PipeTransport::onReadable() {
    readAvailable(ReadBudget);
    // A pipe at its end stays readable; the notifier would fire without pause.
    if (m_inputEnded && m_readNotifier) m_readNotifier->setEnabled(false);
    handOnBuffered();
}

qsizetype PipeTransport::readAvailable(qsizetype maxBytes) {
    qsizetype total = 0;
    while (!m_inputEnded && total < maxBytes) {
        const qsizetype old = m_input.size();
        m_input.resize(old + ReadChunk); // the new bytes stay uninitialised
        const ssize_t got = ::read(m_readFd, m_input.data() + old, ReadChunk);
        const int error = errno;
        m_input.resize(old + std::max<ssize_t>(got, 0));
        if (got > 0) {
            total += got;
            if (got < ReadChunk) break; // the pipe is empty now
        } else if (got == 0) {
            m_inputEnded = true;
            m_endReason = QStringLiteral("the browser closed the connection");
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            break;
        } else if (error != EINTR) {
            m_inputEnded = true;
            m_endReason = QStringLiteral("reading from the browser failed: ") + errnoText(error);
        }
    }
    return total;
}

void PipeTransport::handOnBuffered() {
    const QPointer<PipeTransport> self(this);
    ++m_dispatchDepth;
    while (isOpen()) {
        const char* base = m_input.constData();
        const void* nul = memchr(base + m_scanned, '\0', m_input.size() - m_scanned);
        if (!nul) {
            m_scanned = m_input.size();
            break;
        }
        const qsizetype start = m_consumed;
        const qsizetype end = static_cast<const char*>(nul) - base;
        m_consumed = m_scanned = end + 1;
        if (m_consumed < m_input.size() && !m_resumePosted) {
            // Should the handler wait in a nested event loop, the rest of the buffer must
            // still come: no notifier fires for bytes that were read already.
            m_resumePosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_resumePosted = false;
                    handOnBuffered();
                },
                Qt::QueuedConnection);
        }
        // Not copied: the receiver reads the bytes before anything can move the buffer. A
        // handler may read more (nested event loop): base is not used again after this.
        emit message(QByteArray::fromRawData(base + start, end - start));
        if (!self) return;
    }
    --m_dispatchDepth;
    if (!isOpen()) return;
    if (m_inputEnded) {
        // Everything complete has been handed on; what is left can never become a message.
        QString reason = m_endReason;
        if (m_consumed < m_input.size()) reason += QStringLiteral(" in the middle of a message");
        close(reason, true);
        return;
    }
    if (m_dispatchDepth == 0 && m_consumed > 0) {
        m_input.remove(0, m_consumed);
        m_scanned -= m_consumed;
        m_consumed = 0;
    }
}

void PipeTransport::writeQueued() {
    iovec slices[MaxWriteSlices];
    while (isOpen() && !m_output.empty() && !m_writeFailed) {
        int count = 0;
        for (auto it = m_output.begin(); it != m_output.end() && count < MaxWriteSlices; ++it) {
            const qsizetype skip = count == 0 ? m_outputOffset : 0;
            slices[count++] = {const_cast<char*>(it->constData()) + skip,
                               static_cast<size_t>(it->size() - skip)};
        }
        const ssize_t written = writevWithoutSigpipe(m_writeFd, slices, count);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            failWrite(errno);
            return;
        }
        m_queuedBytes -= written;
        qsizetype left = written;
        while (left > 0) {
            const qsizetype rest = m_output.front().size() - m_outputOffset;
            if (left < rest) {
                m_outputOffset += left;
                break;
            }
            left -= rest;
            m_output.pop_front();
            m_outputOffset = 0;
        }
    }
    if (m_writeNotifier) m_writeNotifier->setEnabled(isOpen() && !m_output.empty());
}

void PipeTransport::failWrite(int error) {
    m_writeFailed = true;
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
    const QString reason = QStringLiteral("writing to the browser failed: ") + errnoText(error);
    // Not from inside send(): its caller must not see callbacks run before send() returns.
    QTimer::singleShot(0, this, [this, reason] { close(reason, true); });
}

void PipeTransport::close(const QString& reason, bool emitClosed) {
    if (!isOpen()) return;
    // The notifiers may be the very senders that led here, so they are deleted later.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_readNotifier = m_writeNotifier = nullptr;
    ::close(m_readFd);
    ::close(m_writeFd);
    m_readFd = m_writeFd = -1;
    m_input.clear();
    m_consumed = m_scanned = 0;
    m_output.clear();
    m_outputOffset = m_queuedBytes = 0;
    if (emitClosed) emit closed(reason);
}
