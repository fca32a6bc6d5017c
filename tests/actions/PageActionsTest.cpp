#include "actions/PageActions.h"

#include "support/FakeBrowser.h"
#include "trust/RefusalLog.h"
#include "trust/TrustPolicy.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QString kTrusted = QStringLiteral("http://127.0.0.1:8080");
const QString kStranger = QStringLiteral("http://ads.example.com");

class PageActionsTest : public ::testing::Test {
protected:
    TempFolder folder;
    RecordingLog log;
    FakeBrowser browser;
    TrustPolicy trust;
    RefusalLog refusals{log};
    PageActions actions{RunFolder(folder.path()), browser, trust, refusals, log};

    void SetUp() override {
        trust.addTrustedUrl(kTrusted, false);
        browser.setDownloadRouter(&actions);
        browser.create();
        pump();
    }
    QString out(const QString& name) const { return folder.path() + "out/" + name; }
};

TEST_F(PageActionsTest, DownloadsNobodyAskedForStayInOutUnderFreshNames) {
    folder.write("out/report.csv", "kept");
    const auto target = [this](const QString& suggested, const QString& initiator,
                               const QString& requested = QString()) {
        return browser.respondDownload({"http://x.test/f", suggested, initiator, requested})
            .toStdString();
    };
    // What a trusted DownloadFile call asked for is used as it is.
    EXPECT_EQ(target("x", QString(), folder.path() + "config.ini"),
              (folder.path() + "config.ini").toStdString());
    const struct {
        QString suggested;
        QString initiator;
        QString expected;
    } cases[] = {
        {"../config.ini", kTrusted, out("config.ini")},
        {"/etc/passwd", QString(), out("passwd")},
        {"..\\..\\cmd.txt", kTrusted, out("cmd.txt")},
        {"report.csv", kTrusted, out("report (2).csv")},
        {"report.csv", kTrusted, out("report (3).csv")}, // the one before is still on its way
        {"..", kTrusted, out("download")},
        {"\r\n", QString(), out("download (2)")},
        {"a.csv", kStranger, QString()},
        {"a.csv", QStringLiteral("null"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested.toStdString());
        EXPECT_EQ(target(c.suggested, c.initiator), c.expected.toStdString());
    }
    EXPECT_TRUE(log.lines.contains("Bridge - refused Download from " + kStranger));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Bridge - refused Download from null")));
    EXPECT_EQ(log.lines.count(QStringLiteral("Chromium1BeforeDownload")), 10);
    // Once finished, a name is free for the next download.
    browser.finishDownload(out("report (3).csv"), false, QStringLiteral("Network error"));
    EXPECT_EQ(target("report.csv", kTrusted), out("report (3).csv").toStdString());
}

TEST_F(PageActionsTest, FinishedWritesAreLoggedWithTheirOutcome) {
    browser.finishDownload(out("a.bin"), true);
    browser.finishDownload(out("b.bin"), false, QStringLiteral("Access forbidden by the server"));
    browser.finishPdf(out("c.pdf"), true);
    browser.finishPdf(out("d.pdf"), false);
    EXPECT_EQ(log.lines,
              (QStringList{
                  "DownloadFile - written " + out("a.bin"),
                  "DownloadFile - failed " + out("b.bin") + " (Access forbidden by the server)",
                  "SaveToPDF - written " + out("c.pdf"),
                  "SaveToPDF - failed " + out("d.pdf") + ": the engine could not write it",
              }));
}

TEST_F(PageActionsTest, FailuresSayWhy) {
    folder.write("blocker", "a file where a folder is wanted");
    const QString blocked = folder.path() + "blocker/doc";
    actions.savePdf(blocked);
    actions.downloadFile(QStringLiteral("http://x.test/a"), QStringLiteral(".."));
    EXPECT_FALSE(actions.runProgram(QStringLiteral("no-such-program"), QString()));
    EXPECT_EQ(log.lines,
              (QStringList{
                  "SaveToPDF - failed " + blocked + ": cannot create folder " + folder.path() +
                      "blocker/",
                  "DownloadFile - failed .. (not a file name)",
                  "RunProgram - failed " + folder.path() + "no-such-program: no such file",
              }));
    EXPECT_TRUE(browser.pdfs.isEmpty());
    EXPECT_TRUE(browser.downloads.isEmpty());
}

TEST_F(PageActionsTest, AFailedStepsPictureIsNoActionAndNeverFailsAnything) {
    QSignalSpy finished(&actions, &PageActions::actionFinished);
    QStringList results;
    const auto record = [&results](const QString& path, const QString& missing) {
        results << path + u'|' + missing;
    };
    // A file in the way of the folder is a reason too.
    folder.write("out/failures", "a file where a folder is wanted");
    actions.saveFailurePicture(8, record);
    EXPECT_EQ(results.takeFirst(), "|cannot create folder " + folder.path() + "out/failures");
    QFile::remove(folder.file("out/failures"));
    log.lines.clear();

    Snapshot view;
    view.width = 2;
    view.height = 1;
    view.bytesPerLine = 8;
    view.pixels = QByteArray(8, '\xff');
    actions.saveFailurePicture(7, record);
    actions.saveFailurePicture(1234, record);
    ASSERT_EQ(browser.pendingCaptures(), 2);
    EXPECT_EQ(browser.captureAreas.first(), CaptureArea{});
    browser.deliverCapture(view);
    Snapshot none;
    none.failure = QStringLiteral("there is no page");
    browser.deliverCapture(none);
    EXPECT_EQ(results, (QStringList{"out/failures/step-007.png|", "|there is no page"}));
    EXPECT_TRUE(folder.read("out/failures/step-007.png").startsWith("\x89PNG"));
    EXPECT_EQ(log.lines, QStringList{"CaptureOnFailure - failed " + folder.path() +
                                     "out/failures/step-1234.png: there is no page"});
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(PageActionsTest, AFailedStepsPictureThatDoesNotComeInTimeIsNotWrittenLate) {
    QStringList results;
    actions.saveFailurePicture(3, [&results](const QString& path, const QString& missing) {
        results << path + u'|' + missing;
    });
    ASSERT_TRUE(pumpUntil([&] { return !results.isEmpty(); }, 10000));
    EXPECT_EQ(results, QStringList{"|the view did not draw within 5 s"});
    Snapshot late;
    late.width = late.height = 1;
    late.png = "\x89PNG late";
    browser.deliverCapture(late);
    EXPECT_FALSE(QFileInfo::exists(folder.file("out/failures/step-003.png")));
    EXPECT_EQ(results.size(), 1);
}

} // namespace
