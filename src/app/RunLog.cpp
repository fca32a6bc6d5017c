#include "app/RunLog.h"

#include "app/Errors.h"

#include <QDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

int LogStream = -1;
int SaveLogFlag = 0;

namespace {
std::mutex g_sinkMutex;
std::function<void(const QString&)> g_statusSink;
// Messages of the start-up, before the log file is open: nobody may be looking at the status
// bar, so they go to standard error and, once it is open, to the file.
std::mutex g_earlyMutex;
bool g_started = false;
QList<QPair<QDateTime, QString>> g_early;

void WriteLine(const QDateTime& when, const QString& text) {
    const QByteArray line = FormatLogLine(when, text);
    // One write per line: the kernel appends it whole; a failed write is simply lost.
    [[maybe_unused]] ssize_t written = ::write(LogStream, line.constData(), line.size());
}
} // namespace

QString EscapeControls(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].unicode() >= 0x20 && text[i].unicode() != 0x7f &&
           text[i] != QChar::LineSeparator && text[i] != QChar::ParagraphSeparator)
        ++i;
    if (i == text.size()) return text;
    QString escaped = text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
            escaped += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            escaped += text[i];
    }
    return escaped;
}

QByteArray FormatLogLine(const QDateTime& when, const QString& text) {
    QByteArray line = when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz")).toUtf8();
    line += ' ';
    // One message, one line: a line break in a page's text cannot forge a line of its own.
    line += EscapeControls(text).toUtf8();
    line += "\r\n";
    return line;
}

QString LogFileName(const QDate& day) {
    return day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

int OpenLogFile(const QString& logDir, const QDate& day) {
    const QString path = QDir(logDir).filePath(LogFileName(day));
    // O_APPEND makes every write land at the end, so two instances interleave whole lines.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw TessaroError(QStringLiteral("Cannot open file %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return fd;
}

void StartLogFile(int fd) {
    std::lock_guard lock(g_earlyMutex);
    LogStream = fd;
    g_started = true;
    if (SaveLogFlag != 0 && LogStream >= 0)
        for (const auto& [when, text] : std::as_const(g_early))
            WriteLine(when, text);
    g_early.clear();
}

void SetStatusSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(g_sinkMutex);
    g_statusSink = std::move(sink);
}

void WriteLog(const QString& text) {
    try {
        {
            std::lock_guard lock(g_sinkMutex);
            if (g_statusSink) g_statusSink(text);
        }
        if (LogStream < 0) {
            std::lock_guard lock(g_earlyMutex);
            if (g_started) return;
            g_early.append({QDateTime::currentDateTime(), text});
            std::fprintf(stderr, "tessaro: %s\n", EscapeControls(text).toLocal8Bit().constData());
            return;
        }
        if (SaveLogFlag == 0) return;
        WriteLine(QDateTime::currentDateTime(), text);
    } catch (...) {
    }
}
