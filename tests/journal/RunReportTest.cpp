#include "journal/RunReport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

// What a run records stays true: the step as written and the path written to are the job's and
// the disk's own; a value a page or an address brought is masked, also where the step did not
// write it (a redirect's target).
TEST(RunReportTest, OnlyWhatPagesAndAddressesCarryIsMasked) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("run.jsonl"));
    {
        RunReport report(path, QString(), true);
        report.setMask(
            [](const QString& text) { return QString(text).replace("admin", "<#user>"); });
        report.runStarted({});
        StepRecord step;
        step.number = 1;
        step.step.kind = StepKind::Url;
        step.step.text = QStringLiteral("http://a.test/admin/login/");
        step.url = QStringLiteral("http://a.test/next?who=admin");
        step.outcome = StepOutcome::Failed;
        step.reason = QStringLiteral("Error: no admin here");
        report.stepEnded(step, 1);
        report.action(1, QStringLiteral("SaveToPNG"), QStringLiteral("/run/out/admin-home.png"),
                      true, QString(), false);
        report.runEnded(1);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    const QJsonObject step = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(step.value("text").toString().toStdString(), "http://a.test/admin/login/");
    EXPECT_EQ(step.value("url").toString().toStdString(), "http://a.test/next?who=<#user>");
    EXPECT_EQ(step.value("reason").toString().toStdString(), "Error: no <#user> here");
    const QJsonObject action = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(action.value("path").toString().toStdString(), "/run/out/admin-home.png");
}
