/*
 * Feeds hand-made process messages to the browser form and checks what comes out in the fake
 * engine, the view's log, the token list and the step index. SetUp prepares a run with two
 * commands, so a test starts while the first step is waiting. Send delivers one message under a
 * chosen origin, document and verified flag and hands back what the reply callback received. Step
 * signals are judged by the step id they carry, while the Tok.Dump and Ext requests are judged by
 * origin and the verified flag. Downloads bypass Send and ask the form directly for a target path.
 */
#include "support/FakeBrowser.h"

#include <gtest/gtest.h>

namespace {

// Has the same scheme, host and port as the Home address that SetUp writes into config.ini; keep
// the two equal.
const QString kTrusted = QStringLiteral("http://127.0.0.1:8080");
const QString kStranger = QStringLiteral("http://ads.example.com");

// Keeps two outcomes apart: the callback ran, and the callback ran with a message. A null reply
// sets called but leaves hasReply false and message empty.
struct Reply {
    bool called = false;
    bool hasReply = false;
    TProcessMessage message;
};

class DispatcherTest : public ::testing::Test {
protected:
    RunFixture run;

    // The files are written before Start so that the run finds them. The line "nameless" has no
    // '=' and must not show up in the token list. Two commands are needed so that a test can see
    // the index go from 0 to 1 with a step still waiting there.
    void SetUp() override {
        run.Write("config.ini", "[Browser]\nCmdMode=1\nHome=http://127.0.0.1:8080/start\n");
        run.Write("token.txt", "user=bob\nnameless\ntok_kept=1\n");
        run.Write("cmd.txt", "first()\nsecond()\n");
        run.Start();
        run.CreateBrowser();
        Pump();
    }

    // The callback writes into the local r by reference, so it has to run before Send returns; a
    // handler that answered later would write to a dead object. The reply is copied because only a
    // pointer to it is passed in.
    Reply Send(const QString& origin, const QString& name, QStringList args = {},
               const QString& doc = QStringLiteral("doc1"), bool verified = true) {
        Reply r;
        run.form->Chromium1ProcessMessageReceived({origin, doc, true, verified}, {name, args},
                                                  [&r](const TProcessMessage* reply) {
                                                      r.called = true;
                                                      if (reply) {
                                                          r.hasReply = true;
                                                          r.message = *reply;
                                                      }
                                                  });
        return r;
    }
};

TEST_F(DispatcherTest, OnlyTheRunningStepsOwnSignalsMoveTheRunner) {
    ASSERT_EQ(run.form->StepIndex(), 0);
    ASSERT_TRUE(run.form->Waiting());
    // The id is taken from the script handed to the engine and then compared with the form's own,
    // which proves that the page and the form hold the same one.
    const QString step = StepIdIn(run.engine.scripts.last());
    ASSERT_EQ(step, run.form->StepId());
    // Other frames and documents know no step id, or a wrong one: nothing moves.
    for (const QString& origin : {kStranger, kTrusted}) {
        // Two origins times two argument lists give four done and four fail signals, none with the
        // right id. In stepFail the text comes first and the id second, so the lists sent are
        // "forged" alone and "forged", "guess".
        for (const QStringList& args : {QStringList{}, QStringList{"guess"}}) {
            Send(origin, QStringLiteral("excmd.stepDone"), args);
            Send(origin, QStringLiteral("excmd.stepFail"), QStringList{"forged"} + args);
        }
    }
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 0);
    EXPECT_FALSE(run.view.log.join('\n').contains(QStringLiteral("forged")));
    // Counts entries equal to the whole line. The stranger sent stepDone twice, without an id and
    // with "guess", yet only one refusal is logged.
    EXPECT_EQ(
        run.view.log.count(QStringLiteral("Bridge - refused excmd.stepDone from ") + kStranger), 1);

    // The step's own document: the failure is logged, and the done that follows ends the step.
    Send(kStranger, QStringLiteral("excmd.stepFail"), {"Error: x\r\nforged line", step});
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 0);
    EXPECT_TRUE(run.view.log.contains(QStringLiteral("excmd.stepFail Error: x\r\nforged line")));
    // The origin is the untrusted one on purpose: the matching step id alone decides, since a step
    // may run in a page of any origin.
    Send(kStranger, QStringLiteral("excmd.stepDone"), {step});
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 1);
    // A late signal of the finished step does not end the next one.
    Send(kTrusted, QStringLiteral("excmd.stepDone"), {step});
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 1);
    EXPECT_TRUE(run.form->Waiting());
}

TEST_F(DispatcherTest, LongFailureTextsAreCut) {
    const QString step = run.form->StepId();
    Send(kTrusted, QStringLiteral("excmd.stepFail"), {QString(100000, u'x'), step});
    ASSERT_TRUE(run.view.log.last().startsWith(QStringLiteral("excmd.stepFail xxx")));
    // The limit covers the whole log line including its prefix, so 100000 characters of page text
    // shrink to less than 600.
    EXPECT_LT(run.view.log.last().size(), 600);
}

TEST_F(DispatcherTest, UnverifiedRequestsAreRefusedAndRefusalsAreBounded) {
    // A request without the document's key: refused even from a trusted origin.
    Send(kTrusted, QStringLiteral("Ext.RunProgram"), {"sh", "-c true"}, "doc1", false);
    Send(kTrusted, QStringLiteral("Ext.SetGlobalVar"), {"tok_planted", "1"}, "doc1", false);
    EXPECT_TRUE(
        run.view.log.contains(QStringLiteral("Bridge - refused Ext.RunProgram from ") + kTrusted));
    EXPECT_FALSE(run.form->Tokens().Value(QStringLiteral("tok_planted")).has_value());
    EXPECT_FALSE(run.view.log.join('\n').contains(QStringLiteral("RunProgram /")));

    // Every document of one origin shares its refusal lines; many origins end in one notice.
    run.ClearLog();
    // Sends 2000 refused requests: 1000 from one origin under changing document ids, and one from
    // each of 1000 different origins.
    for (int i = 0; i < 1000; ++i) {
        Send(kStranger, QStringLiteral("Ext.Quit"), {}, QString::number(i));
        Send(QStringLiteral("http://a%1.example").arg(i), QStringLiteral("Ext.Quit"));
    }
    EXPECT_EQ(run.view.log.count(QStringLiteral("Bridge - refused Ext.Quit from ") + kStranger), 1);
    EXPECT_LT(run.view.log.size(), 300);
    // The notice must be the last line although refusals went on after it, so it is written once
    // and then nothing follows.
    EXPECT_EQ(run.view.log.last(), QStringLiteral("Bridge - further refusals are not logged"));
}

TEST_F(DispatcherTest, TokenListGoesOnlyToTrustedFrames) {
    const Reply trusted = Send(kTrusted, QStringLiteral("Tok.Dump"));
    ASSERT_TRUE(trusted.hasReply);
    EXPECT_EQ(trusted.message.Name, QStringLiteral("Tok.Init"));
    // Names and values alternate in one flat list, in the order of token.txt and without its
    // "nameless" line.
    EXPECT_EQ(trusted.message.Args, (QStringList{"user", "bob", "tok_kept", "1"}));

    // "null" is how browsers write an opaque origin, for example that of a sandboxed frame. A
    // refused Tok.Dump is still answered, with an empty list, so the asking page is not left
    // without a reply.
    for (const QString& origin : {kStranger, QStringLiteral("null")}) {
        const Reply refused = Send(origin, QStringLiteral("Tok.Dump"), {}, origin);
        ASSERT_TRUE(refused.hasReply);
        EXPECT_TRUE(refused.message.Args.isEmpty());
        EXPECT_TRUE(
            run.view.log.contains(QStringLiteral("Bridge - refused Tok.Dump from ") + origin));
    }
}

TEST_F(DispatcherTest, SetGlobalVarKeepsTrustedTokNamesAndLogsRefusalsOncePerOrigin) {
    Send(kTrusted, QStringLiteral("Ext.SetGlobalVar"), {"tok_new", "v"});
    // Even a trusted frame cannot store this one, because the name lacks the tok_ prefix.
    Send(kTrusted, QStringLiteral("Ext.SetGlobalVar"), {"plain", "v"});
    Send(kStranger, QStringLiteral("Ext.SetGlobalVar"), {"tok_evil", "secret-value"});
    Send(kStranger, QStringLiteral("Ext.SetGlobalVar"), {"tok_evil2", "v"});
    Send(kStranger, QStringLiteral("Ext.SetGlobalVar"), {"tok_evil3", "v"}, QStringLiteral("doc2"));
    const QStringList lines = run.form->Tokens().Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("tok_new=v")));
    EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("plain")));
    EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("evil")));
    const QString refusal = QStringLiteral("Bridge - refused Ext.SetGlobalVar from ") + kStranger;
    // Three refusals from two documents leave one line, and the line carries neither the name nor
    // the value that was sent.
    EXPECT_EQ(run.view.log.count(refusal), 1);
    EXPECT_FALSE(run.view.log.join(QString()).contains(QStringLiteral("secret-value")));
}

TEST_F(DispatcherTest, ActionsRunOnlyForTrustedFrames) {
    Send(kStranger, QStringLiteral("Ext.SaveToPDF"), {"report"});
    Send(kStranger, QStringLiteral("Ext.DownloadFile"), {"http://x.test/a", "a.csv"});
    Send(kStranger, QStringLiteral("Ext.Quit"));
    EXPECT_TRUE(run.engine.pdfs.isEmpty());
    EXPECT_TRUE(run.engine.downloads.isEmpty());
    EXPECT_EQ(run.view.closes, 0);
    EXPECT_TRUE(
        run.view.log.contains(QStringLiteral("Bridge - refused Ext.Quit from ") + kStranger));

    Send(kTrusted, QStringLiteral("Ext.SaveToPDF"), {"report"});
    Send(kTrusted, QStringLiteral("Ext.DownloadFile"), {"http://x.test/a", "a.csv"});
    Send(kTrusted, QStringLiteral("Ext.ShowDevTools"));
    Send(kTrusted, QStringLiteral("Ext.Quit"));
    // The second Quit must have no effect: closes stays at 1.
    Send(kTrusted, QStringLiteral("Ext.Quit"));
    EXPECT_EQ(run.engine.pdfs, QStringList{run.AppDir() + "out/report.pdf"});
    EXPECT_EQ(run.engine.downloads, QStringList{"http://x.test/a"});
    EXPECT_EQ(run.engine.downloadTargets, QStringList{run.AppDir() + "out/a.csv"});
    EXPECT_EQ(run.engine.devTools, 1);
    EXPECT_EQ(run.view.closes, 1);
}

TEST_F(DispatcherTest, DownloadsNobodyAskedForStayInOutUnderFreshNames) {
    // Occupies the name on disk, so the first download suggested as report.csv has to become
    // "report (2).csv".
    run.Write("out/report.csv", "kept");
    // Returns the path the form picks for a download. An empty path means that the download is
    // refused.
    const auto target = [this](const QString& suggested, const QString& initiator,
                               const QString& requested = QString()) {
        return run.form->Chromium1BeforeDownload(
            {QStringLiteral("http://x.test/f"), suggested, initiator, requested});
    };
    const QString out = run.AppDir() + "out/";
    // What a trusted DownloadFile call asked for is used as it is.
    EXPECT_EQ(target("x", QString(), run.AppDir() + "config.ini"), run.AppDir() + "config.ini");
    // The order of the rows matters, because a name handed out stays taken until its download
    // finishes. No file is created here, yet the second report.csv gets (3) after (2), and "\r\n"
    // gets "download (2)" because ".." already took "download". Folder parts are dropped at both
    // kinds of slash.
    const struct {
        QString suggested;
        QString initiator;
        QString expected;
    } cases[] = {
        {"../config.ini", kTrusted, out + "config.ini"},
        {"/etc/passwd", QString(), out + "passwd"},
        {"..\\..\\cmd.txt", kTrusted, out + "cmd.txt"},
        {"report.csv", kTrusted, out + "report (2).csv"},
        {"report.csv", kTrusted, out + "report (3).csv"}, // the one before is still on its way
        {"..", kTrusted, out + "download"},
        {"\r\n", QString(), out + "download (2)"},
        {"a.csv", kStranger, QString()},
        {"a.csv", QStringLiteral("null"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested.toStdString());
        EXPECT_EQ(target(c.suggested, c.initiator).toStdString(), c.expected.toStdString());
    }
    EXPECT_TRUE(
        run.view.log.contains(QStringLiteral("Bridge - refused Download from ") + kStranger));
    EXPECT_TRUE(run.view.log.contains(QStringLiteral("Bridge - refused Download from null")));
    // Once finished, a name is free for the next download.
    run.form->Chromium1DownloadFinished(out + "report (3).csv", false);
    // Number (2) is still taken, so the released (3) is the first free name again; without the
    // finish call it would be (4).
    EXPECT_EQ(target("report.csv", kTrusted), out + "report (3).csv");
}

TEST_F(DispatcherTest, PngIsWrittenBeforeTheDocumentsNextMessageIsReleased) {
    // Two pixels of four bytes make one row of 8 bytes. The explicit length is needed because the
    // data starts with a zero byte, at which QByteArray would otherwise stop.
    run.engine.snapshot = {2, 1, 8, QByteArray("\x00\x00\xff\xff\x00\xff\x00\xff", 8)};
    const Reply r = Send(kTrusted, QStringLiteral("Ext.SaveToPNG"), {"shot"});
    EXPECT_TRUE(r.called);
    // There is no Pump before this check, so the file must already exist when Send returns.
    EXPECT_TRUE(QFileInfo::exists(run.AppDir() + "out/shot.png"));
}

TEST_F(DispatcherTest, UnknownNamesAndFrameReportsFromTheMainFrameChangeNothing) {
    run.ClearLog();
    // The callback has to run for a name the form does not handle too. The empty log shows that
    // such messages are not even recorded as refusals.
    EXPECT_TRUE(Send(kTrusted, QStringLiteral("Tok.Init"), {"a", "b"}).called);
    EXPECT_TRUE(Send(kTrusted, QStringLiteral("Frame.LoadEnd")).called);
    EXPECT_TRUE(run.view.log.isEmpty());
    EXPECT_TRUE(run.form->Waiting());
}

} // namespace
