#include "journal/RunReport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(RunReportTest, TheJournalIsNeverOpenedThroughALinkPlantedAtItsName) {
    // The journal's name is the time and the process number: someone can plant a link there.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        QTemporaryDir runFolder, outside;
        const QString victim = outside.filePath(QStringLiteral("victim"));
        if (!dangling) {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious\n");
        }
        const QString path = runFolder.filePath(QStringLiteral("run-20240115-140307-42.jsonl"));
        ASSERT_TRUE(QFile::link(victim, path));
        {
            RunReport report(path, QString(), true);
            EXPECT_EQ(report.journalError().toStdString(),
                      QStringLiteral("Cannot open file %1: it is a symbolic link")
                          .arg(path)
                          .toStdString());
            report.runStarted({});
            report.runEnded(0);
        }
        QFile file(victim);
        if (dangling) {
            EXPECT_FALSE(file.exists());
        } else {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("precious\n"));
        }
    }
}
