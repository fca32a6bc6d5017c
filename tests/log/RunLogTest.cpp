#include "log/RunLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(RunLogTest, LineFormat) {
    const QDateTime when(QDate(2024, 1, 15), QTime(14, 3, 7, 412));
    EXPECT_EQ(formatLogLine(when, QString()), QByteArray("2024/01/15 14:03:07:412 \r\n"));
    EXPECT_EQ(formatLogLine(when, QStringLiteral("\u65e5\u672c")),
              QByteArray("2024/01/15 14:03:07:412 \xe6\x97\xa5\xe6\x9c\xac\r\n"));
    EXPECT_EQ(logFileName(QDate(2024, 1, 5)), QStringLiteral("20240105.txt"));
}

TEST(RunLogTest, EveryMessageIsOneLine) {
    const QDateTime when(QDate(2024, 1, 15), QTime(14, 3, 7, 412));
    // A page's text cannot forge a line of its own.
    EXPECT_EQ(formatLogLine(when, QStringLiteral("excmd.stepFail x\r\n2024/01/15 00:00:00:000 "
                                                 "DownloadFile - written /etc/x")),
              QByteArray("2024/01/15 14:03:07:412 excmd.stepFail x\\r\\n2024/01/15 00:00:00:000 "
                         "DownloadFile - written /etc/x\r\n"));
    EXPECT_EQ(escapeControls(QStringLiteral("a\tb\x01"
                                            "c\x7f\u2028")),
              QStringLiteral("a\\tb\\u0001c\\u007f\\u2028"));
    EXPECT_EQ(escapeControls(QStringLiteral("plain \u00e9")), QStringLiteral("plain \u00e9"));
}

QList<QByteArray> fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

TEST(RunLogTest, SaveLogDecidesWhetherLinesReachTheFileAndRunsAppend) {
    QTemporaryDir dir;
    const QDate day(2024, 1, 15);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("20240115.txt"));
    QStringList shown;
    {
        RunLog quiet;
        quiet.setStatusSink([&shown](const QString& t) { shown << t; });
        quiet.startFile(openLogFile(dir.path(), day));
        quiet.write(QStringLiteral("quiet"));
    }
    EXPECT_EQ(QFileInfo(path).size(), 0);
    for (const char* run : {"first run", "second run"}) {
        RunLog log;
        log.setStatusSink([&shown](const QString& t) { shown << t; });
        log.setSaveLog(true);
        log.startFile(openLogFile(dir.path(), day));
        log.write(QString::fromUtf8(run));
    }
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
    QThread::msleep(30);
    const QDateTime opened = QDateTime::currentDateTime();
    log.startFile(openLogFile(dir.path(), day));
    log.write(QStringLiteral("later"));
    const QList<QByteArray> lines = fileLines(QDir(dir.path()).filePath(logFileName(day)));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" LoadCmdFile - Error missing\r"));
    EXPECT_TRUE(lines[1].endsWith(" later\r"));
    const QDateTime logged =
        QDateTime::fromString(QString::fromUtf8(lines[0].left(23)), "yyyy/MM/dd HH:mm:ss:zzz");
    EXPECT_LT(logged, opened);
}

TEST(RunLogTest, WithoutAFileMessagesOnlyReachTheStatusBar) {
    QStringList shown;
    RunLog log;
    log.setStatusSink([&shown](const QString& t) { shown << t; });
    log.setSaveLog(true);
    // The day's file could not be opened: the run goes on without one.
    log.startFile(-1);
    log.write(QStringLiteral("nowhere"));
    EXPECT_EQ(shown, QStringList{"nowhere"});
}

} // namespace
