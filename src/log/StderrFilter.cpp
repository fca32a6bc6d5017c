// Standard error without the engine's chatter, with the program's own messages kept.
#include "log/StderrFilter.h"

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Lines Qt WebEngine and Chromium print while starting in a headless or sandbox-less setting.
constexpr const char* kChatterPrefixes[] = {
    "qt.webenginecontext:",
    "WebEngineContext used before",
    "GL Type:",
    "Surface Type:",
    "Surface Profile:",
    "Surface Version:",
    "QSG RHI Backend:",
    "Using Supported QSG Backend:",
    "Using Software Dynamic GL:",
    "Using Multithreaded OpenGL:",
    "Init Parameters:",
    "  *  ",
    "No suitable graphics backend found",
    "Sandboxing disabled by user.",
    "QStandardPaths: ",
    "This plugin does not support ",
    "Fontconfig warning",
    "Fontconfig error",
};

// A write may take only part of the data: of 10 bytes with 4 taken, the next call gets the last 6.
// An interrupted call is repeated; any other failure drops the rest silently.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

} // namespace

bool isEngineChatter(QByteArrayView line) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty()) return true;
    for (const char* prefix : kChatterPrefixes)
        if (line.startsWith(prefix)) return true;
    // Chromium's own log lines, "[pid:tid:mmdd/hhmmss.uuuuuu:LEVEL:file(line)] text", except fatal
    // ones.
    static const QRegularExpression chromium(
        QStringLiteral("^\\[\\d+:\\d+:\\d{4}/\\d{6}\\.\\d+:(VERBOSE\\d*|INFO|WARNING|ERROR):"));
    // The pattern is anchored at the start, so the first 64 bytes are enough and a long line is
    // not converted whole.
    return chromium.match(QString::fromLatin1(line.first(std::min<qsizetype>(line.size(), 64))))
        .hasMatch();
}

// m_read stays -1 on every early return, which tells the destructor that there is no thread to
// join and nothing to restore.
StderrFilter::StderrFilter() {
    if (!qEnvironmentVariableIsEmpty("TESSARO_ENGINE_CHATTER")) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // A number of 3 or above keeps the copy off the standard descriptors, and close-on-exec keeps
    // it out of helper programs.
    m_original = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    // The write end becomes descriptor 2, which the engine's helper processes inherit.
    if (m_original < 0 || ::dup2(fds[1], 2) < 0) {
        if (m_original >= 0) ::close(m_original);
        m_original = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    ::close(fds[1]);
    m_read = fds[0];
    m_thread = std::thread(&StderrFilter::forward, this);
}

StderrFilter::~StderrFilter() {
    if (m_read < 0) return;
    // Flushed while descriptor 2 is still the pipe, so that buffered text is filtered too. The
    // thread uses both descriptors until it is joined, so they are closed last.
    std::fflush(stderr);
    ::dup2(m_original, 2);
    m_stopping = true;
    m_thread.join();
    ::close(m_read);
    ::close(m_original);
}

void StderrFilter::forward() {
    QByteArray pending;
    char buffer[4096];
    // Handles complete lines and keeps an unfinished one for the next read: "a\nb" passes on "a\n"
    // and leaves "b". With all set, the remainder is judged as a line too.
    const auto passLines = [&](bool all) {
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            const QByteArrayView line(pending.constData() + start, end - start);
            // The view leaves out the newline, which still follows it in pending; the extra byte
            // writes it as well.
            if (!isEngineChatter(line)) writeAll(m_original, line.data(), size_t(line.size() + 1));
            start = end + 1;
        }
        pending.remove(0, start);
        if (all && !pending.isEmpty()) {
            if (!isEngineChatter(pending))
                writeAll(m_original, pending.constData(), pending.size());
            pending.clear();
        }
    };
    for (;;) {
        // Helper processes may keep the pipe open after we are done: stop once it is empty.
        const bool stopping = m_stopping;
        pollfd p{m_read, POLLIN, 0};
        // The 50 ms limit lets a stop request be noticed while the pipe is quiet; once stopping,
        // the poll only looks and does not wait.
        const int ready = ::poll(&p, 1, stopping ? 0 : 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (stopping) break;
            continue;
        }
        const ssize_t n = ::read(m_read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, n);
        passLines(false);
    }
    passLines(true);
}
