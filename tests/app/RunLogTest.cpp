/*
 * Checks how a log line is formatted, escaped and filed by day, then how WriteLog behaves through
 * its shared globals. LogStream holds the open descriptor, SaveLogFlag decides whether a line
 * reaches it, and the status sink gets the text either way. The globals outlive a test, so those
 * that change them end with no file, no saving and no sink.
 */
#include "app/RunLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(RunLogTest, LineFormat) {
    const QDateTime when(QDate(2024, 1, 15), QTime(14, 3, 7, 412));
    EXPECT_EQ(FormatLogLine(when, QString()), QByteArray("2024/01/15 14:03:07:412 \r\n"));
    EXPECT_EQ(FormatLogLine(when, QStringLiteral("\u65e5\u672c")),
              QByteArray("2024/01/15 14:03:07:412 \xe6\x97\xa5\xe6\x9c\xac\r\n"));
    EXPECT_EQ(LogFileName(QDate(2024, 1, 5)), QStringLiteral("20240105.txt"));
}

TEST(RunLogTest, EveryMessageIsOneLine) {
    const QDateTime when(QDate(2024, 1, 15), QTime(14, 3, 7, 412));
    // A page's text cannot forge a line of its own.
    EXPECT_EQ(FormatLogLine(when, QStringLiteral("excmd.stepFail x\r\n2024/01/15 00:00:00:000 "
                                                 "DownloadFile - written /etc/x")),
              QByteArray("2024/01/15 14:03:07:412 excmd.stepFail x\\r\\n2024/01/15 00:00:00:000 "
                         "DownloadFile - written /etc/x\r\n"));
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // unsplit, it would read as \x1c.
    EXPECT_EQ(EscapeControls(QStringLiteral("a\tb\x01"
                                            "c\x7f\u2028")),
              QStringLiteral("a\\tb\\u0001c\\u007f\\u2028"));
    EXPECT_EQ(EscapeControls(QStringLiteral("plain \u00e9")), QStringLiteral("plain \u00e9"));
}

TEST(RunLogTest, SaveLogDecidesWhetherLinesReachTheFileAndStartsAppend) {
    QTemporaryDir dir;
    const QDate day(2024, 1, 15);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("20240115.txt"));
    QStringList shown;
    SetStatusSink([&shown](const QString& t) { shown << t; });

    LogStream = OpenLogFile(dir.path(), day);
    SaveLogFlag = 0;
    WriteLog(QStringLiteral("quiet"));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    SaveLogFlag = 2;
    WriteLog(QStringLiteral("first run"));
    ::close(LogStream);

    LogStream = OpenLogFile(dir.path(), day);
    WriteLog(QStringLiteral("second run"));
    ::close(LogStream);
    LogStream = -1;
    SaveLogFlag = 0;
    // The sink holds a reference to shown, so it must be gone before the test returns.
    SetStatusSink({});

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Two lines ending in \r\n split at \n into two pieces and an empty last one. An open that
    // truncated would leave only 2.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" first run\r"));
    EXPECT_TRUE(lines[1].endsWith(" second run\r"));
    EXPECT_EQ(shown, (QStringList{"quiet", "first run", "second run"}));
}

TEST(RunLogTest, WritingWithoutAFileOrSinkIsHarmless) {
    LogStream = -1;
    SaveLogFlag = 1;
    WriteLog(QStringLiteral("nowhere"));
    SaveLogFlag = 0;
}

} // namespace
