#include "support/FakeBrowser.h"

#include <gtest/gtest.h>

namespace {

const QString kTrusted = QStringLiteral("http://127.0.0.1:8080");
const QString kStranger = QStringLiteral("http://ads.example.com");

struct Reply {
    bool called = false;
    bool hasReply = false;
    TProcessMessage message;
};

class DispatcherTest : public ::testing::Test {
protected:
    RunFixture run;

    void SetUp() override {
        run.Write("config.ini", "[Browser]\nCmdMode=1\nHome=http://127.0.0.1:8080/start\n");
        run.Write("token.txt", "user=bob\nnameless\ntok_kept=1\n");
        run.Write("cmd.txt", "first()\nsecond()\n");
        run.Start();
        run.CreateBrowser();
        Pump();
    }

    Reply Send(const QString& origin, const QString& name, QStringList args = {},
               const QString& doc = QStringLiteral("doc1")) {
        Reply r;
        run.form->Chromium1ProcessMessageReceived({origin, doc, true}, {name, args},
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

TEST_F(DispatcherTest, StepSignalsAdvanceOnceEvenWhenAFailureComesFirst) {
    ASSERT_EQ(run.form->StepIndex(), 0);
    ASSERT_TRUE(run.form->Waiting());
    EXPECT_TRUE(
        Send(kTrusted, QStringLiteral("excmd.stepFail"), {QStringLiteral("Error: x")}).called);
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 0);
    EXPECT_TRUE(run.view.log.contains(QStringLiteral("excmd.stepFail Error: x")));
    // Step signals move the runner on from any frame.
    EXPECT_TRUE(Send(kStranger, QStringLiteral("excmd.stepDone")).called);
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 1);
}

TEST_F(DispatcherTest, TokenListGoesOnlyToTrustedFrames) {
    const Reply trusted = Send(kTrusted, QStringLiteral("Tok.Dump"));
    ASSERT_TRUE(trusted.hasReply);
    EXPECT_EQ(trusted.message.Name, QStringLiteral("Tok.Init"));
    EXPECT_EQ(trusted.message.Args, (QStringList{"user", "bob", "tok_kept", "1"}));

    for (const QString& origin : {kStranger, QStringLiteral("null")}) {
        const Reply refused = Send(origin, QStringLiteral("Tok.Dump"), {}, origin);
        ASSERT_TRUE(refused.hasReply);
        EXPECT_TRUE(refused.message.Args.isEmpty());
        EXPECT_TRUE(
            run.view.log.contains(QStringLiteral("Bridge - refused Tok.Dump from ") + origin));
    }
}

TEST_F(DispatcherTest, SetGlobalVarKeepsTrustedTokNamesAndLogsRefusalsOncePerDocument) {
    Send(kTrusted, QStringLiteral("Ext.SetGlobalVar"), {"tok_new", "v"});
    Send(kTrusted, QStringLiteral("Ext.SetGlobalVar"), {"plain", "v"});
    Send(kStranger, QStringLiteral("Ext.SetGlobalVar"), {"tok_evil", "secret-value"});
    Send(kStranger, QStringLiteral("Ext.SetGlobalVar"), {"tok_evil2", "v"});
    Send(kStranger, QStringLiteral("Ext.SetGlobalVar"), {"tok_evil3", "v"}, QStringLiteral("doc2"));
    const QStringList lines = run.form->Tokens().Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("tok_new=v")));
    EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("plain")));
    EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("evil")));
    const QString refusal = QStringLiteral("Bridge - refused Ext.SetGlobalVar from ") + kStranger;
    EXPECT_EQ(run.view.log.count(refusal), 2);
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
    Send(kTrusted, QStringLiteral("Ext.Quit"));
    EXPECT_EQ(run.engine.pdfs, QStringList{run.AppDir() + "out/report.pdf"});
    EXPECT_EQ(run.engine.downloads, QStringList{"http://x.test/a"});
    EXPECT_EQ(run.form->Chromium1BeforeDownload(QStringLiteral("a")), run.AppDir() + "out/a.csv");
    EXPECT_EQ(run.engine.devTools, 1);
    EXPECT_EQ(run.view.closes, 1);
}

TEST_F(DispatcherTest, PngIsWrittenBeforeTheDocumentsNextMessageIsReleased) {
    run.engine.snapshot = {2, 1, 8, QByteArray("\x00\x00\xff\xff\x00\xff\x00\xff", 8)};
    const Reply r = Send(kTrusted, QStringLiteral("Ext.SaveToPNG"), {"shot"});
    EXPECT_TRUE(r.called);
    EXPECT_TRUE(QFileInfo::exists(run.AppDir() + "out/shot.png"));
}

TEST_F(DispatcherTest, UnknownNamesAndFrameReportsFromTheMainFrameChangeNothing) {
    run.ClearLog();
    EXPECT_TRUE(Send(kTrusted, QStringLiteral("Tok.Init"), {"a", "b"}).called);
    EXPECT_TRUE(Send(kTrusted, QStringLiteral("Frame.LoadEnd")).called);
    EXPECT_TRUE(run.view.log.isEmpty());
    EXPECT_TRUE(run.form->Waiting());
}

} // namespace
