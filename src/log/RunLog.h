// The run log: the day's log file (log/yyyymmdd.txt), what reaches standard error, and a sink
// that sees every line.
#pragma once

#include "log/Log.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <mutex>

// Text with every control character (C0, DEL and C1), the Unicode line separators and the
// bidirectional controls written as an escape (\n, \r, \t or \uXXXX), and "\" as "\\", so
// that every text has its own escaped form.
QString escapeControls(const QString& text);

// One log line (control characters escaped): "yyyy/mm/dd hh:nn:ss:zzz text" + CR LF, UTF-8.
QByteArray formatLogLine(const QDateTime& when, const QString& text);

// "yyyymmdd.txt" for the given local date.
QString logFileName(const QDate& day);

// Opens (or creates) the day's log file in logDir for appending; throws TessaroError.
int openLogFile(const QString& logDir, const QDate& day);

// Every message goes to the line sink (where one is set: the window shows words of its own, not
// these lines); with SaveLog on, also to the day's file. Messages written before the file is
// open go to standard error at once (nobody may be watching an unattended run) and to the file
// once it opens, with their own time stamps.
class RunLog : public Log {
public:
    RunLog() = default;
    ~RunLog() override;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    void write(const QString& text) override;

    void setLineSink(std::function<void(const QString&)> sink);
    // Every value marked in a message (see logValue) passes it before the message is shown or
    // written (the run's secrets are masked); the rest of the message does not. It must be safe
    // to call from any thread.
    void setFilter(std::function<QString(const QString&)> filter);
    void setSaveLog(bool on);
    // Ends the start-up phase with the day's file (fd, owned from now on), or -1 when it could
    // not be opened: what was written so far reaches the file, in order.
    void startFile(int fd);

private:
    void writeLine(const QDateTime& when, const QString& text);

    std::mutex m_mutex;
    std::function<void(const QString&)> m_lineSink;
    std::function<QString(const QString&)> m_filter;
    bool m_saveLog = false;
    bool m_started = false;
    int m_fd = -1;
    QList<QPair<QDateTime, QString>> m_early;
};
