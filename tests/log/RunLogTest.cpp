/*
 * Follows a message through the run log, from the caller to the bytes in the day's file. The
 * filter changes only the parts of a line wrapped by logValue, the line sink gets the text without
 * time or line end, and the file gets formatLogLine's bytes if saving is switched on. openLogFile
 * yields the descriptor that startFile takes, or throws when something unfit stands at the day's
 * name. Lines written before startFile are held and reach the file once it is there.
 */
#include "log/RunLog.h"

#include "common/Errors.h"
#include "log/LogValue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The filter replaces the digit 1, which stands in the fixed text as well as in the values. A 1
// that survives was therefore outside a value: "Chromium1AddressChange" keeps its own, while 127
// in the address becomes "<#n>27".
TEST(RunLogTest, OnlyTheValuesOfALineAreMasked) {
    RunLog log;
    QStringList lines;
    log.setLineSink([&lines](const QString& text) { lines << text; });
    log.setFilter([](const QString& text) { return QString(text).replace("1", "<#n>"); });
    log.write(QStringLiteral("Engine: Chromium 156.0.8078.149"));
    log.write(QStringLiteral("Chromium1AddressChange URL=") +
              logValue(QStringLiteral("http://127.0.0.1:8701/?n=1")));
    // A value cannot end its own mark: what follows it in the line stays a value.
    log.write(QStringLiteral("excmd.stepFail ") +
              logValue(QStringLiteral("1\uFDD1 and 1 more\uFDD0")) + QStringLiteral(" at 1"));
    EXPECT_EQ(lines,
              QStringList({"Engine: Chromium 156.0.8078.149",
                           "Chromium1AddressChange URL=http://<#n>27.0.0.<#n>:870<#n>/?n=<#n>",
                           "excmd.stepFail <#n> and <#n> more at 1"}));
    // The list is declared after the log and so is destroyed before it; clearing the sink leaves
    // the log no reference to a dead list.
    log.setLineSink({});
}

TEST(RunLogTest, LineFormat) {
    const QDateTime when(QDate(2024, 1, 15), QTime(14, 3, 7, 412));
    // An empty message still gets the space after the time, so the text starts at the same column
    // in every line.
    EXPECT_EQ(formatLogLine(when, QString()), QByteArray("2024/01/15 14:03:07:412 \r\n"));
    // The file is UTF-8: each of these two characters takes three bytes.
    EXPECT_EQ(formatLogLine(when, QStringLiteral("\u65e5\u672c")),
              QByteArray("2024/01/15 14:03:07:412 \xe6\x97\xa5\xe6\x9c\xac\r\n"));
    EXPECT_EQ(logFileName(QDate(2024, 1, 5)), QStringLiteral("20240105.txt"));
}

// Line breaks inside the message come out as the visible characters \r\n, and the one real CR LF
// is the one formatLogLine adds at the end. A forged time stamp thus stays in the middle of the
// line that carries it.
TEST(RunLogTest, EveryMessageIsOneLine) {
    const QDateTime when(QDate(2024, 1, 15), QTime(14, 3, 7, 412));
    // A page's text cannot forge a line of its own.
    EXPECT_EQ(formatLogLine(when, QStringLiteral("excmd.stepFail x\r\n2024/01/15 00:00:00:000 "
                                                 "DownloadFile - written /etc/x")),
              QByteArray("2024/01/15 14:03:07:412 excmd.stepFail x\\r\\n2024/01/15 00:00:00:000 "
                         "DownloadFile - written /etc/x\r\n"));
}

// Each case pairs a text with its escaped form. Backslashes are doubled as well, which is what
// keeps the result unambiguous: a real line break gives \n with one backslash, a written-out \n
// gives two.
TEST(RunLogTest, EscapesWhatATerminalWouldActOnOneToOne) {
    const struct {
        QString text;
        QString escaped;
    } cases[] = {
        {QStringLiteral("plain \u00e9 \u65e5"), QStringLiteral("plain \u00e9 \u65e5")},
        {QStringLiteral("a\tb\u0001c\x7f\u2028\u2029"),
         QStringLiteral("a\\tb\\u0001c\\u007f\\u2028\\u2029")},
        // C1 controls: CSI and OSC start terminal commands on their own.
        {QStringLiteral("\u009b8m\u009d52;c;x\u0085\u0080"),
         QStringLiteral("\\u009b8m\\u009d52;c;x\\u0085\\u0080")},
        // Bidirectional controls make "exe.pdf" of "\u202efdp.exe".
        {QStringLiteral("\u202efdp.exe \u202a\u202b\u202c\u202d"),
         QStringLiteral("\\u202efdp.exe \\u202a\\u202b\\u202c\\u202d")},
        {QStringLiteral("\u2066\u2067\u2068\u2069\u200e\u200f\u061c"),
         QStringLiteral("\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c")},
        // A backslash written out and a line break come out differently.
        {QStringLiteral("a\\nb"), QStringLiteral("a\\\\nb")},
        {QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("C:\\x\\"), QStringLiteral("C:\\\\x\\\\")},
        // Neighbours of the ranges stay as they are.
        {QStringLiteral("\u00a0\u2029x\u202f\u2065\u206a"),
         QStringLiteral("\u00a0\\u2029x\u202f\u2065\u206a")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControls(c.text).toStdString(), c.escaped.toStdString());
}

// Splits at the line feed only, so each line keeps its carriage return and the tests below look
// for "\r" at the end. The empty piece after the last line feed is dropped; a file that cannot be
// opened gives an empty list, which the size checks of the callers then report.
QList<QByteArray> fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// One quiet run and two saving runs share a folder and a day. Each log lives in its own scope, so
// it is gone before the file is looked at.
TEST(RunLogTest, SaveLogDecidesWhetherLinesReachTheFileAndRunsAppend) {
    QTemporaryDir dir;
    const QDate day(2024, 1, 15);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("20240115.txt"));
    QStringList shown;
    {
        RunLog quiet;
        quiet.setLineSink([&shown](const QString& t) { shown << t; });
        quiet.startFile(openLogFile(dir.path(), day));
        quiet.write(QStringLiteral("quiet"));
    }
    // QFileInfo gives size 0 for a missing file too, so this asks only that no line was written,
    // not that the file exists.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    // The second run opens the file the first one left; had it been truncated, only one line would
    // be found below.
    for (const char* run : {"first run", "second run"}) {
        RunLog log;
        log.setLineSink([&shown](const QString& t) { shown << t; });
        log.setSaveLog(true);
        log.startFile(openLogFile(dir.path(), day));
        log.write(QString::fromUtf8(run));
    }
    // The quiet run's line is missing here but is first in the list shown: the sink gets lines
    // whether or not they are saved.
    const QList<QByteArray> lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" first run\r"));
    EXPECT_TRUE(lines[1].endsWith(" second run\r"));
    EXPECT_EQ(shown, (QStringList{"quiet", "first run", "second run"}));
}

TEST(RunLogTest, WhatCameBeforeTheFileReachesItInOrderWithItsOwnTime) {
    QTemporaryDir dir;
    const QDate day = QDate::currentDate();
    RunLog log;
    log.setSaveLog(true);
    log.write(QStringLiteral("LoadCmdFile - Error missing"));
    // Times are kept in milliseconds. The pause sets the first message clearly before the opening,
    // so a line stamped only when it reached the file would fail the comparison at the end.
    QThread::msleep(30);
    const QDateTime opened = QDateTime::currentDateTime();
    log.startFile(openLogFile(dir.path(), day));
    log.write(QStringLiteral("later"));
    const QList<QByteArray> lines = fileLines(QDir(dir.path()).filePath(logFileName(day)));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" LoadCmdFile - Error missing\r"));
    EXPECT_TRUE(lines[1].endsWith(" later\r"));
    // The time stamp takes 23 characters: 10 for the date, a space, and 12 for the time with its
    // milliseconds.
    const QDateTime logged =
        QDateTime::fromString(QString::fromUtf8(lines[0].left(23)), "yyyy/MM/dd HH:mm:ss:zzz");
    EXPECT_LT(logged, opened);
}

// Saving is on here, so the missing descriptor alone keeps the message from a file, and the sink
// must still get it.
TEST(RunLogTest, WithoutAFileMessagesOnlyReachTheStatusBar) {
    QStringList shown;
    RunLog log;
    log.setLineSink([&shown](const QString& t) { shown << t; });
    log.setSaveLog(true);
    // The day's file could not be opened: the run goes on without one.
    log.startFile(-1);
    log.write(QStringLiteral("nowhere"));
    EXPECT_EQ(shown, QStringList{"nowhere"});
}

TEST(RunLogTest, TheDayLogIsNeverOpenedThroughWhatIsPlantedAtItsName) {
    // The day's name is known in advance: whatever stands there must not take the run's lines
    // elsewhere (nor, for a named pipe, hold the run).
    const QDate day(2024, 1, 15);
    // Each case puts something at the log's path that leads to the victim file, or a pipe that
    // leads nowhere, and names the reason expected in the error.
    const struct {
        const char* name;
        std::function<void(const QString& at, const QString& victim)> plant;
        const char* reason;
    } cases[] = {
        {"symbolic link", [](const QString& at, const QString& v) { QFile::link(v, at); },
         "it is a symbolic link"},
        {"dangling symbolic link",
         [](const QString& at, const QString& v) {
             // The target has to be gone before the link is made. An open that creates files would
             // follow such a link and make the victim anew.
             QFile::remove(v);
             QFile::link(v, at);
         },
         "it is a symbolic link"},
        {"hard link",
         [](const QString& at, const QString& v) {
             ::link(QFile::encodeName(v).constData(), QFile::encodeName(at).constData());
         },
         "it has other names (a hard link)"},
        {"named pipe",
         [](const QString& at, const QString&) {
             ::mkfifo(QFile::encodeName(at).constData(), 0644);
         },
         "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim lies in a folder of its own, outside the run's, and both folders are fresh
        // for each case, so no case meets what an earlier one planted.
        QTemporaryDir runFolder, outside;
        QDir(runFolder.path()).mkdir(QStringLiteral("log"));
        const QString logDir = runFolder.filePath(QStringLiteral("log"));
        const QString at = QDir(logDir).filePath(logFileName(day));
        const QString victim = outside.filePath(QStringLiteral("victim"));
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
        file.close();
        c.plant(at, victim);
        try {
            // Has to throw. If a descriptor comes back, it is closed and the case fails.
            const int fd = openLogFile(logDir, day);
            ::close(fd);
            ADD_FAILURE() << "opened";
        } catch (const TessaroError& e) {
            EXPECT_EQ(e.message().toStdString(),
                      QStringLiteral("Cannot open file %1: %2").arg(at, c.reason).toStdString());
        }
        // The error alone does not show that nothing was touched. A victim that exists again would
        // mean that the dangling link was followed; in the other cases its content must be what
        // was written before.
        if (QString::fromLatin1(c.name).startsWith(QLatin1String("dangling"))) {
            EXPECT_FALSE(QFile::exists(victim));
        } else {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("precious\n"));
        }
    }
}

} // namespace
