// The run log: the day's log file (log/yyyymmdd.txt), what reaches standard error, and a sink
// that sees every line.
#include "log/RunLog.h"

#include "common/Errors.h"
#include "common/OwnFile.h"
#include "log/LogValue.h"

#include <QDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Characters a terminal or a text viewer acts on instead of showing: C0 and C1 controls, DEL,
// the Unicode line separators and the bidirectional controls, which reorder what follows.
bool needsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == u'\\' || c == 0x061c || c == 0x200e ||
           c == 0x200f || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}
} // namespace

QString escapeControls(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && !needsEscape(text[i].unicode()))
        ++i;
    if (i == text.size()) return text;
    QString escaped = text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!needsEscape(c))
            escaped += text[i];
        else if (c == u'\\')
            // Doubled, so that an escape and the same characters written out stay apart.
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else
            escaped += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

QByteArray formatLogLine(const QDateTime& when, const QString& text) {
    QByteArray line = when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz")).toUtf8();
    line += ' ';
    // One message, one line: a line break in a page's text cannot forge a line of its own.
    line += escapeControls(text).toUtf8();
    line += "\r\n";
    return line;
}

QString logFileName(const QDate& day) {
    return day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

int openLogFile(const QString& logDir, const QDate& day) {
    const QString path = QDir(logDir).filePath(logFileName(day));
    // O_APPEND makes every write land at the end, so two instances interleave whole lines. Its
    // name is known in advance: never written through a link planted there.
    QString why;
    const int fd = openOwnFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644, &why);
    if (fd < 0) throw TessaroError(QStringLiteral("Cannot open file %1: %2").arg(path, why));
    return fd;
}

RunLog::~RunLog() {
    if (m_fd >= 0) ::close(m_fd);
}

void RunLog::setLineSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(m_mutex);
    m_lineSink = std::move(sink);
}

void RunLog::setFilter(std::function<QString(const QString&)> filter) {
    std::lock_guard lock(m_mutex);
    m_filter = std::move(filter);
}

void RunLog::setSaveLog(bool on) {
    std::lock_guard lock(m_mutex);
    m_saveLog = on;
}

void RunLog::startFile(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_started = true;
    if (m_saveLog && m_fd >= 0)
        for (const auto& [when, text] : std::as_const(m_early))
            writeLine(when, text);
    m_early.clear();
}

void RunLog::writeLine(const QDateTime& when, const QString& text) {
    const QByteArray line = formatLogLine(when, text);
    // One write per line: the kernel appends it whole; a failed write is simply lost.
    [[maybe_unused]] ssize_t written = ::write(m_fd, line.constData(), line.size());
}

void RunLog::write(const QString& message) {
    try {
        std::lock_guard lock(m_mutex);
        const QString text = maskLogValues(message, m_filter);
        if (m_lineSink) m_lineSink(text);
        if (!m_started) {
            m_early.append({QDateTime::currentDateTime(), text});
            std::fprintf(stderr, "tessaro: %s\n", escapeControls(text).toLocal8Bit().constData());
            return;
        }
        if (m_saveLog && m_fd >= 0) writeLine(QDateTime::currentDateTime(), text);
    } catch (...) {
    }
}
