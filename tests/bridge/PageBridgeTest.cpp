/*
 * Drives the page bridge over a fake browser and checks which page messages it acts on, refuses or
 * answers. A message goes in through browser.send with a sender made by from(), and the returned
 * record counts the answers and keeps the reply. Its effect is then read from the token store, the
 * runner's step index, the log or the fake's lists of captures, PDFs and downloads. Pictures and
 * PDFs finish only when a test delivers them, so the state before and after the answer can both be
 * checked.
 */
#include "bridge/PageBridge.h"

#include "actions/PageActions.h"
#include "runner/ScriptInjector.h"
#include "runner/StepRunner.h"
#include "script/CommandFile.h"
#include "support/FakeBrowser.h"
#include "tokens/TokenStore.h"
#include "trust/RefusalLog.h"
#include "trust/TrustPolicy.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QString kTrusted = QStringLiteral("http://127.0.0.1:8080");
const QString kStranger = QStringLiteral("http://ads.example.com");

PageSender from(const QString& origin, const QString& document = QStringLiteral("doc1"),
                bool verified = true) {
    return {origin, document, true, verified};
}

// The bridge with its collaborators over a fake browser; a script step runs.
class PageBridgeTest : public ::testing::Test {
protected:
    // Members are built from top to bottom and destroyed in reverse, and later ones are handed
    // earlier ones, so a collaborator must stay above whatever takes it. The paths rely on
    // folder.path() ending in a slash.
    TempFolder folder;
    RecordingLog log;
    FakeBrowser browser;
    TokenStore tokens;
    TrustPolicy trust;
    RefusalLog refusals{log};
    ScriptInjector scripts{browser, tokens, trust, folder.path() + "include/", log};
    StepRunner runner{
        parseCommandText("first()\nsecond()\n", 0), {1, 0}, browser, trust, scripts, log};
    PageActions actions{RunFolder(folder.path()), browser, trust, refusals, log};
    PageBridge bridge{tokens, trust, runner, actions, refusals, log};

    void SetUp() override {
        // The line without an equals sign yields no token: Tok.Dump is later expected to return
        // just the user and tok_kept pairs.
        tokens.loadFromBytes("user=bob\nnameless\ntok_kept=1\n");
        trust.addTrustedUrl(kTrusted, false);
        trust.addProgramPage(browser.startPageUrl());
        // The handler is in place before the browser exists, so no early message is lost. After
        // browserCreated and a pump the runner sits at step 0, first(), waiting for that step's
        // signal.
        browser.setPageMessageHandler(&bridge);
        browser.create();
        pump();
        runner.browserCreated();
        pump();
    }
};

TEST_F(PageBridgeTest, OnlyTheRunningStepsOwnSignalsMoveTheRunner) {
    ASSERT_EQ(runner.stepIndex(), 0);
    // stepDone carries this id as its first argument, stepFail as its second, after the error
    // text.
    const QString step = runner.stepId();
    // Other frames and documents know no step id, or a wrong one: nothing moves.
    for (const QString& origin : {kStranger, kTrusted}) {
        // Being trusted does not help here: kTrusted without the right id is turned away just like
        // kStranger. Each origin tries once with no id and once with a wrong one.
        for (const QStringList& args : {QStringList{}, QStringList{"guess"}}) {
            EXPECT_EQ(browser.send(from(origin), "excmd.stepDone", args)->answers, 1);
            browser.send(from(origin), "excmd.stepFail", QStringList{"forged"} + args);
        }
    }
    // A step change would take effect on a later turn, so without this pump the index would still
    // be 0 even if a forged signal had been accepted.
    pump();
    EXPECT_EQ(runner.stepIndex(), 0);
    EXPECT_FALSE(log.lines.join('\n').contains(QStringLiteral("forged")));
    // kStranger sent each message twice but gets one line for each name, because refusals are
    // logged once per origin and message.
    EXPECT_EQ(log.lines.count("Bridge - refused excmd.stepDone from " + kStranger), 1);
    EXPECT_EQ(log.lines.count("Bridge - refused excmd.stepFail from " + kStranger), 1);

    // The step's own document, whatever its site: the failure is logged, cut to a sensible
    // length, and the done that follows ends the step.
    browser.send(from(kStranger), "excmd.stepFail", {"Error: x\r\n" + QString(100000, u'x'), step});
    // The recorded text still has its raw line break; control characters are escaped in
    // FormatLogLine, not here.
    ASSERT_TRUE(log.lines.last().startsWith(QStringLiteral("excmd.stepFail Error: x\r\nxxx")));
    EXPECT_LT(log.lines.last().size(), 600);
    browser.send(from(kStranger), "excmd.stepDone", {step});
    pump();
    EXPECT_EQ(runner.stepIndex(), 1);
}

TEST_F(PageBridgeTest, UnverifiedRequestsAreRefusedAndRefusalsAreBounded) {
    // A request without the document's key: refused even from a trusted origin.
    browser.send(from(kTrusted, "doc1", false), "Ext.RunProgram", {"sh", "-c true"});
    browser.send(from(kTrusted, "doc1", false), "Ext.SetGlobalVar", {"tok_planted", "1"});
    EXPECT_TRUE(log.lines.contains("Bridge - refused Ext.RunProgram from " + kTrusted));
    EXPECT_FALSE(tokens.value(QStringLiteral("tok_planted")).has_value());
    EXPECT_FALSE(log.lines.join('\n').contains(QStringLiteral("RunProgram /")));

    // Every document of one origin shares its refusal lines; many origins end in one notice.
    log.lines.clear();
    // The loop sends 2000 refused messages. kStranger comes first, so its line is written before
    // the limit is reached, and its other 999 documents add none. The different origins use up the
    // limit, after which the notice stays the last line.
    for (int i = 0; i < 1000; ++i) {
        browser.send(from(kStranger, QString::number(i)), "Ext.Quit");
        browser.send(from(QStringLiteral("http://a%1.example").arg(i)), "Ext.Quit");
    }
    EXPECT_EQ(log.lines.count("Bridge - refused Ext.Quit from " + kStranger), 1);
    EXPECT_LT(log.lines.size(), 300);
    EXPECT_EQ(log.lines.last(), QStringLiteral("Bridge - further refusals are not logged"));
}

TEST_F(PageBridgeTest, TokenListGoesOnlyToTrustedFrames) {
    for (const QString& origin : {kTrusted, QStringLiteral("tessaro://start")}) {
        const auto trusted = browser.send(from(origin), "Tok.Dump");
        EXPECT_EQ(trusted->answers, 1);
        EXPECT_EQ(trusted->reply, (QStringList{"user", "bob", "tok_kept", "1"}));
    }
    // A sandboxed frame or other opaque origin is written as "null", and it must not match a
    // trusted entry.
    for (const QString& origin : {kStranger, QStringLiteral("null")}) {
        const auto refused = browser.send(from(origin), "Tok.Dump");
        EXPECT_EQ(refused->answers, 1);
        // The refused page gets an empty list rather than no reply, so its script can go on;
        // hasReply tells the two apart.
        EXPECT_TRUE(refused->hasReply);
        EXPECT_TRUE(refused->reply.isEmpty());
        EXPECT_TRUE(log.lines.contains("Bridge - refused Tok.Dump from " + origin));
    }
}

TEST_F(PageBridgeTest, SetGlobalVarKeepsTrustedTokNamesAndLogsRefusalsOncePerOrigin) {
    browser.send(from(kTrusted), "Ext.SetGlobalVar", {"tok_new", "v"});
    browser.send(from(kTrusted), "Ext.SetGlobalVar", {"plain", "v"});
    browser.send(from(kStranger), "Ext.SetGlobalVar", {"tok_evil", "secret-value"});
    browser.send(from(kStranger), "Ext.SetGlobalVar", {"tok_evil2", "v"});
    browser.send(from(kStranger, "doc2"), "Ext.SetGlobalVar", {"tok_evil3", "v"});
    // Joined into one string so that the checks below find a name anywhere in a line, not just a
    // line equal to it. The variable named plain came from a trusted page and is still left out,
    // as it lacks the tok_ prefix.
    const QString lines = tokens.lines().join(QString());
    EXPECT_TRUE(tokens.lines().contains(QStringLiteral("tok_new=v")));
    EXPECT_FALSE(lines.contains(QStringLiteral("plain")));
    EXPECT_FALSE(lines.contains(QStringLiteral("evil")));
    // Three refusals from two documents of the same origin make one line.
    EXPECT_EQ(log.lines.count("Bridge - refused Ext.SetGlobalVar from " + kStranger), 1);
    EXPECT_FALSE(log.lines.join(QString()).contains(QStringLiteral("secret-value")));
}

TEST_F(PageBridgeTest, ActionsRunOnlyForTrustedFrames) {
    // The bridge only emits a signal for Ext.Quit, so the test can count requests without the
    // program ending.
    QSignalSpy quits(&bridge, &PageBridge::quitRequested);
    browser.send(from(kStranger), "Ext.SaveToPDF", {"report"});
    browser.send(from(kStranger), "Ext.DownloadFile", {"http://x.test/a", "a.csv"});
    browser.send(from(kStranger), "Ext.Quit");
    EXPECT_TRUE(browser.pdfs.isEmpty());
    EXPECT_TRUE(browser.downloads.isEmpty());
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(log.lines.contains("Bridge - refused Ext.Quit from " + kStranger));

    browser.send(from(kTrusted), "Ext.SaveToPDF", {"report"});
    browser.send(from(kTrusted), "Ext.DownloadFile", {"http://x.test/a", "a.csv"});
    browser.send(from(kTrusted), "Ext.ShowDevTools");
    browser.send(from(kTrusted), "Ext.Quit");
    // Relative names land in the out folder of the run. A bare report gains .pdf, while a.csv
    // keeps the name it was given.
    EXPECT_EQ(browser.pdfs, QStringList{folder.path() + "out/report.pdf"});
    EXPECT_EQ(browser.downloads, QStringList{"http://x.test/a"});
    EXPECT_EQ(browser.downloadTargets, QStringList{folder.path() + "out/a.csv"});
    EXPECT_EQ(browser.devTools, 1);
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(PageBridgeTest, APictureIsAnsweredOnceItIsOnDiskOrHasFailed) {
    // The engine captures later; the document's next message waits for the answer.
    const auto shot = browser.send(from(kTrusted), "Ext.SaveToPNG", {"shot"});
    EXPECT_EQ(shot->answers, 0);
    ASSERT_EQ(browser.pendingCaptures(), 1);
    // Two pixels by one at 4 bytes each make a row of 8 bytes. The length is passed explicitly
    // because the data starts with a zero byte, which would otherwise end the string at once.
    browser.deliverCapture({2, 1, 8, QByteArray("\x00\x00\xff\xff\x00\xff\x00\xff", 8)});
    EXPECT_EQ(shot->answers, 1);
    EXPECT_TRUE(QFileInfo::exists(folder.path() + "out/shot.png"));

    // Failures answer too, exactly once: a path that cannot be used, an empty view.
    folder.write("blocker", "a file where a folder is wanted");
    // The folder blocker/ cannot be made where a file of that name stands. This is found out
    // before the engine is asked, so the answer comes at once and no capture is left pending.
    const auto badPath =
        browser.send(from(kTrusted), "Ext.SaveToPNG", {folder.path() + "blocker/x"});
    EXPECT_EQ(badPath->answers, 1);
    EXPECT_EQ(browser.pendingCaptures(), 0);
    const auto empty = browser.send(from(kTrusted), "Ext.SaveToPNG", {"empty"});
    browser.deliverCapture({});
    EXPECT_EQ(empty->answers, 1);
    EXPECT_TRUE(log.lines.contains("SaveToPNG - failed " + folder.path() +
                                   "out/empty.png: the view is empty"));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + "out/empty.png"));
}

TEST_F(PageBridgeTest, HelpersLearnWhereTheFileIsOrWhyThereIsNone) {
    using Reply = std::shared_ptr<ReplyRecord>;
    // Flattens a reply for comparison. Anything but exactly one answer with a reply becomes "(no
    // answer)", so a message answered twice fails the check too.
    const auto said = [](const Reply& r) {
        return (r->answers == 1 && r->hasReply ? r->reply.join(" | ") : "(no answer)")
            .toStdString();
    };
    // A picture of a rectangle of the page, answered with its path once it is written.
    const Reply png =
        browser.send(from(kTrusted), "Tessaro.saveToPNG",
                     {"part", R"({"clip": {"x": 1, "y": 2, "width": 3, "height": 4}})"});
    ASSERT_EQ(browser.captureAreas.size(), 1);
    EXPECT_EQ(browser.captureAreas[0], (CaptureArea{CaptureArea::Rect, QRectF(1, 2, 3, 4)}));
    EXPECT_EQ(png->answers, 0);
    browser.deliverCapture({1, 1, 4, QByteArray("\x00\x00\xff\xff", 4)});
    EXPECT_EQ(said(png), "ok | " + (folder.path() + "out/part.png").toStdString());
    Snapshot none;
    // A snapshot can bring its own reason, which reaches the page word for word in place of the
    // general text about an empty view.
    none.failure = QStringLiteral("the area is outside the page");
    const Reply outside = browser.send(from(kTrusted), "Tessaro.saveToPNG", {"far", "{}"});
    browser.deliverCapture(none);
    EXPECT_EQ(said(outside), "error | the area is outside the page");

    // A PDF is answered when the engine has written it, or could not.
    const Reply pdf = browser.send(from(kTrusted), "Tessaro.saveToPDF",
                                   {"doc", R"({"format": "A5", "landscape": true})"});
    ASSERT_EQ(browser.pdfOptions.size(), 1);
    // A5 is 148 by 210 mm. Landscape travels as a separate flag, and the paper size is not swapped
    // for it.
    EXPECT_EQ(browser.pdfOptions[0].paperMm, QSizeF(148, 210));
    EXPECT_TRUE(browser.pdfOptions[0].landscape);
    EXPECT_EQ(pdf->answers, 0);
    browser.finishPdf(folder.path() + "out/doc.pdf", false);
    EXPECT_EQ(said(pdf), "error | the engine could not write it");

    // Requests that must be turned down before any work starts: options that are not an object, an
    // unknown option, one the engine lacks, and an untrusted page. Unlike the Ext calls, these
    // reply with the reason.
    const struct {
        QString origin;
        const char* name;
        QStringList args;
        std::string answer;
    } refused[] = {
        {kTrusted, "Tessaro.saveToPNG", {"x", "[1]"}, "error | the options must be an object"},
        {kTrusted, "Tessaro.saveToPNG", {"x", R"({"zoom": 2})"}, "error | unknown option zoom"},
        {kTrusted,
         "Tessaro.saveToPDF",
         {"x", R"({"headerTemplate": "<b>"})"},
         "error | no headers on this engine"},
        {kStranger,
         "Tessaro.saveToPNG",
         {"x", "{}"},
         "error | the page at " + kStranger.toStdString() + " is not trusted"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(said(browser.send(from(c.origin), c.name, c.args)), c.answer) << c.name;
    // Nothing further was captured or printed for them.
    EXPECT_EQ(browser.captureAreas.size(), 2);
    // The one entry is the A5 request; the two capture areas are those of part and far.
    EXPECT_EQ(browser.pdfOptions.size(), 1);
}

TEST_F(PageBridgeTest, UnknownNamesChangeNothingAndAreAnswered) {
    // Lines logged during setup must not count against the check that unknown names log nothing.
    log.lines.clear();
    // The empty name is a case of its own. Each message is still answered once, so a page that
    // waits for its answer is not left hanging.
    for (const char* name : {"Tok.Init", "Frame.LoadEnd", "Ext.Unknown", ""})
        EXPECT_EQ(browser.send(from(kTrusted), name, {"a", "b"})->answers, 1) << name;
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_TRUE(runner.isWaiting());
}

} // namespace
