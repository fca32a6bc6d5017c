#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// The run log: every report goes to the status bar and, with SaveLog on, to log/yyyymmdd.txt.

// Open log file descriptor, -1 until the main window has opened it.
extern int LogStream;
// [Browser] SaveLog; 0 until the main window has read it.
extern int SaveLogFlag;

// Text with every control character (and the Unicode line separators) written as an escape:
// \n, \r, \t or \uXXXX.
QString EscapeControls(const QString& text);

// One log line (control characters escaped): "yyyy/mm/dd hh:nn:ss:zzz text" + CR LF, UTF-8.
QByteArray FormatLogLine(const QDateTime& when, const QString& text);

// "yyyymmdd.txt" for the given local date.
QString LogFileName(const QDate& day);

// Opens (or creates) the day's log file in logDir for appending; throws TessaroError.
int OpenLogFile(const QString& logDir, const QDate& day);

// Ends the start-up phase: fd (or -1 when the day's file could not be opened) becomes the log
// file, and the messages written before it, which went to standard error, are written to it
// with their own time stamps (when SaveLog is on).
void StartLogFile(int fd);

// Where status texts go; the main window installs its status bar here.
void SetStatusSink(std::function<void(const QString&)> sink);

// Shows text in the status bar and appends it to the day's log; before the log file is open, to
// standard error instead (and to the file once it opens). Safe from any thread, never throws.
void WriteLog(const QString& text);
