// The browser's end of a CdpConnection in tests: two pipes that the test writes and reads.
#pragma once

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/PipeTransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

// Text lists compared as one std::string each, so that a failure shows them readably.
inline std::string lines(const QStringList& list) {
    return list.join(u'\n').toStdString();
}

// Runs the event loop until condition holds or timeoutMs pass; true when it holds.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class CdpPeer {
public:
    CdpPeer() {
        if (pipe2(m_toConnection, O_CLOEXEC) != 0 || pipe2(m_fromConnection, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        fcntl(m_fromConnection[0], F_SETFL, O_NONBLOCK);
    }
    ~CdpPeer() {
        closeWriting();
        closeReading();
        if (!m_handedOver) {
            ::close(m_toConnection[0]);
            ::close(m_fromConnection[1]);
        }
    }
    CdpPeer(const CdpPeer&) = delete;
    CdpPeer& operator=(const CdpPeer&) = delete;

    // The connection on the other ends; it owns them from now on.
    std::unique_ptr<CdpConnection> connect() {
        m_handedOver = true;
        return std::make_unique<CdpConnection>(
            new PipeTransport(m_toConnection[0], m_fromConnection[1]));
    }
    int writeFd() const { return m_toConnection[1]; }

    // Blocking: only for what fits into the pipe, or with a reader running.
    void write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_toConnection[1], bytes.constData() + done,
                                      static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error("write to the connection failed");
            done += n;
        }
    }
    void writeMessage(const QByteArray& json) { write(json + QByteArray(1, '\0')); }

    // The connection then reads the end of the browser's output.
    void closeWriting() {
        if (m_toConnection[1] >= 0) ::close(m_toConnection[1]);
        m_toConnection[1] = -1;
    }
    // The connection's next write then fails with EPIPE.
    void closeReading() {
        if (m_fromConnection[0] >= 0) ::close(m_fromConnection[0]);
        m_fromConnection[0] = -1;
    }

    // The messages the connection has written so far, waiting with the event loop running
    // until at least count have come.
    QList<QJsonObject> received(qsizetype count = 0, int timeoutMs = 5000) {
        waitUntil(
            [&] {
                readAvailable();
                return m_messages.size() >= count;
            },
            timeoutMs);
        return m_messages;
    }
    // The raw bytes of every message so far, NULs included.
    QByteArray receivedBytes() const { return m_bytes; }

private:
    void readAvailable() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(m_fromConnection[0], chunk, sizeof chunk);
            if (n <= 0) break;
            m_bytes.append(chunk, n);
            m_pending.append(chunk, n);
        }
        qsizetype nul;
        while ((nul = m_pending.indexOf('\0')) >= 0) {
            m_messages << QJsonDocument::fromJson(m_pending.left(nul)).object();
            m_pending.remove(0, nul + 1);
        }
    }

    int m_toConnection[2] = {-1, -1};
    int m_fromConnection[2] = {-1, -1};
    bool m_handedOver = false;
    QByteArray m_bytes;
    QByteArray m_pending;
    QList<QJsonObject> m_messages;
};
