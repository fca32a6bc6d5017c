/*
 * Drives the step runner through a fake browser and checks which steps start, what ends them and
 * what the log says about it. A test writes config.ini and cmd.txt into the fixture's folder,
 * calls Start and then CreateBrowser, and from there plays the engine's events by hand. Requests
 * to advance are posted messages, so the event loop has to be pumped before their effect can be
 * checked. StepIndex counts from 0 and stays at -1 until the runner first advances.
 */
#include "support/FakeBrowser.h"

#include "script/ScriptWrap.h"

#include <gtest/gtest.h>

namespace {

// Decodes as UTF-8, so an expected line may hold characters beyond ASCII.
QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* l : lines)
        out << QString::fromUtf8(l);
    return out;
}

class StepRunnerTest : public ::testing::Test {
protected:
    RunFixture run;
    // The keys land under [Browser]. The tests call this before Start, so that the run begins with
    // these settings.
    void Config(const QByteArray& browserKeys) {
        run.Write("config.ini", "[Browser]\n" + browserKeys);
    }
};

TEST_F(StepRunnerTest, WholeRunLogsEveryStepKindInOrderAndQuitsAtTheEnd) {
    Config("CmdMode=1\nQuit=1\n");
    run.Write("cmd.txt", "http://a.test/\nsleep 0\ninclude x.js\ndoc()\nhttp://b.test/\n");
    run.Write("include/x.js", "inc()");
    run.Start();
    run.CreateBrowser();
    Pump();
    run.PlayLoad("http://a.test/");
    Pump(20); // the pause of 0 ends on a later turn of the loop
    // One signal is enough for two scripts: the included file's step ends by itself within the
    // pump before, and doc() alone waits for the page to report its end.
    run.StepDone();
    Pump();
    run.PlayLoad("http://b.test/");
    Pump();

    // The bare "IncludeJS " lines come from the two load ends, where no LoadEndJS is set and the
    // name is therefore empty.
    EXPECT_EQ(run.RunnerLog(),
              Lines({"Advance - IN", "Advance - URL=http://a.test/", "Advance - OUT", "IncludeJS ",
                     "Advance - IN", "Advance - sleep=0", "Advance - OUT", "Advance - IN",
                     "Advance - include=x.js", "IncludeJS x.js", "Advance - OUT", "Advance - IN",
                     "Advance - CallJS=doc()", "Advance - OUT", "Advance - IN",
                     "Advance - URL=http://b.test/", "Advance - OUT", "IncludeJS ", "Quit"}));
    EXPECT_EQ(run.engine.loaded, Lines({"http://a.test/", "http://b.test/"}));
    ASSERT_EQ(run.engine.scripts.size(), 2);
    // An included file goes to the engine as it was read, with its CRLF and without the wrapper. A
    // step from cmd.txt is wrapped, and the check takes the id out of the script that arrived.
    EXPECT_EQ(run.engine.scripts[0], QStringLiteral("inc()\r\n"));
    EXPECT_EQ(run.engine.scripts[1],
              WrapScriptStep(QStringLiteral("doc()"), StepIdIn(run.engine.scripts[1])));
    EXPECT_EQ(run.view.closes, 1);
}

TEST_F(StepRunnerTest, RequestsWhileWaitingAreDropped) {
    Config("CmdMode=1\n");
    run.Write("cmd.txt", "http://a.test/\nnext()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    // Step 0 is still waiting for its load here. With the log emptied first, an empty log at the
    // end shows that the two requests left no trace at all, not even an "Advance - IN".
    run.ClearLog();
    run.form->PostMessage(WM_ADVANCE);
    run.form->PostMessage(WM_ADVANCE);
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 0);
    EXPECT_TRUE(run.form->Waiting());
    EXPECT_TRUE(run.view.log.isEmpty());
}

TEST_F(StepRunnerTest, ExhaustedListQuitsOnlyWithQuitOneAndClosesOnce) {
    struct Case {
        const char* quit;
        int closes;
    };
    // Quit is compared with 1 and not merely tested for being non-zero, so 2 behaves like 0.
    for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"2", 0}}) {
        SCOPED_TRACE(c.quit);
        RunFixture r;
        r.Write("config.ini", QByteArray("[Browser]\nCmdMode=1\nQuit=") + c.quit + "\n");
        r.Write("cmd.txt", "# nothing to do\n");
        r.Start();
        r.CreateBrowser();
        Pump();
        // Later main-frame loads post further requests; each one reaches the end again.
        r.PlayLoad("http://typed.test/");
        r.PlayLoad("http://typed.test/2");
        Pump();
        EXPECT_EQ(r.view.closes, c.closes);
        // For Quit=1 the end is reached 1 time after CreateBrowser and 2 times through the loads,
        // which makes 3 log lines but a single close.
        EXPECT_EQ(r.view.log.count(QStringLiteral("Quit")), c.closes ? 3 : 0);
        EXPECT_EQ(r.form->StepIndex(), 0);
    }
}

TEST_F(StepRunnerTest, NavigationDuringPauseCancelsItAndItsLoadEndAdvances) {
    Config("CmdMode=1\n");
    run.Write("cmd.txt", "sleep 2000\nafter()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    ASSERT_TRUE(run.form->RunnerTimerActive());
    // A navigation that no step asked for begins during the pause. The pause's timer must be off
    // as soon as the load has started, not when it ends.
    run.form->Chromium1BeforeBrowse(true);
    run.form->Chromium1LoadStart(true);
    run.form->Chromium1LoadingStateChange(true);
    EXPECT_FALSE(run.form->RunnerTimerActive());
    // With the timer already off, nothing but this load's end can move the index from 0 to 1.
    run.form->Chromium1LoadEnd(true, 200);
    run.form->Chromium1LoadingStateChange(false);
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 1);
    EXPECT_TRUE(run.view.log.contains(QStringLiteral("Advance - CallJS=after()")));
}

TEST_F(StepRunnerTest, TimeoutStopsTheLoadAndAdvancesExactlyOnce) {
    Config("CmdMode=1\nTimeout=30\n");
    run.Write("cmd.txt", "http://slow.test/\nsleep 5000\nnever()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    run.form->Chromium1BeforeBrowse(true);
    run.form->Chromium1LoadStart(true);
    run.form->Chromium1LoadingStateChange(true);
    // This outlasts the Timeout of 30, while no load end has been played. The timeout therefore
    // has to stop the load and advance by itself.
    Pump(100);
    EXPECT_EQ(run.engine.stops, 1);
    EXPECT_TRUE(run.view.log.contains(QStringLiteral("WaitTimer: timeout \u2192 StopLoad")));
    // The sleep of 5000 now holds the runner at step 1, so a second advance by mistake would show
    // as index 2.
    EXPECT_EQ(run.form->StepIndex(), 1);
    // The stopped load's end finds the flag already clear and posts nothing.
    run.form->Chromium1LoadingStateChange(false);
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 1);
    EXPECT_TRUE(run.form->RunnerTimerActive());
}

TEST_F(StepRunnerTest, EventsOfAStepThatTimedOutDoNotEndLaterSteps) {
    Config("CmdMode=1\nTimeout=200\n");
    run.Write("cmd.txt", "http://slow.test/\nfirst()\nsecond()\nthird()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    run.form->Chromium1BeforeBrowse(true);
    run.form->Chromium1LoadStart(true);
    run.form->Chromium1LoadingStateChange(true);
    // The wait runs until the timeout has given up on the URL step and first() has begun.
    ASSERT_TRUE(PumpUntil([&] { return run.form->StepIndex() == 1; }));
    // The stopped load's end arrives after the script step has started.
    run.form->Chromium1LoadEnd(true, 0);
    run.form->Chromium1LoadingStateChange(false, true);
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 1);
    EXPECT_TRUE(run.form->Waiting());

    // The script step times out too; its late signal must not end the step after it.
    const QString firstStep = run.form->StepId();
    ASSERT_TRUE(PumpUntil([&] { return run.form->StepIndex() == 2; }));
    // The sender's origin fits and the message is well formed. What keeps it from ending second()
    // is that its id belongs to the step before.
    run.form->Chromium1ProcessMessageReceived({QStringLiteral("http://slow.test"), "d", true},
                                              {QStringLiteral("excmd.stepDone"), {firstStep}},
                                              [](const TProcessMessage*) {});
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 2);
    EXPECT_TRUE(run.form->Waiting());
    // A signal from the same origin does advance now, which shows that the origin was not what
    // held the late one back.
    run.StepDone(QStringLiteral("http://slow.test"));
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 3);
}

TEST_F(StepRunnerTest, UrlStepWithinThePageEndsWithItsAddressChange) {
    Config("CmdMode=1\n");
    run.Write("cmd.txt", "http://a.test/a.html\nhttp://a.test/a.html#frag\nnext()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    run.PlayLoad("http://a.test/a.html");
    Pump();
    ASSERT_EQ(run.form->StepIndex(), 1);
    // A new #fragment moves within the page: the engine reports the address and no load.
    run.form->Chromium1AddressChange(QStringLiteral("http://a.test/a.html#frag"));
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 2);
    EXPECT_TRUE(run.view.log.contains(QStringLiteral("Advance - CallJS=next()")));
    // A page's own address change during a script step is no end of it.
    run.form->Chromium1AddressChange(QStringLiteral("http://a.test/a.html#other"));
    Pump();
    EXPECT_EQ(run.form->StepIndex(), 2);
    EXPECT_TRUE(run.form->Waiting());
}

TEST_F(StepRunnerTest, CmdModeDecidesHowTheRunStarts) {
    struct Case {
        const char* mode;
        bool homeLoaded;
        int indexAfterCreate;
        int indexAfterHomeLoad;
    };
    // Mode 1 runs the steps as soon as the browser exists and leaves Home out. Mode 0 loads Home
    // and starts no step, while 2 and -1 load Home and start once it has loaded. In the row for
    // mode 1 the load is played while step 0 is running and ends it, hence index 1, one past the
    // only step.
    for (const Case& c : {Case{"0", true, -1, -1}, Case{"1", false, 0, 1}, Case{"2", true, -1, 0},
                          Case{"-1", true, -1, 0}}) {
        SCOPED_TRACE(c.mode);
        RunFixture r;
        r.Write("config.ini",
                QByteArray("[Browser]\nHome=http://home.test/\nCmdMode=") + c.mode + "\n");
        r.Write("cmd.txt", "first()\n");
        r.Start();
        r.CreateBrowser();
        Pump();
        EXPECT_EQ(r.engine.loaded.contains(QStringLiteral("http://home.test/")), c.homeLoaded);
        EXPECT_EQ(r.form->StepIndex(), c.indexAfterCreate);
        r.PlayLoad(QStringLiteral("http://home.test/"));
        Pump();
        EXPECT_EQ(r.form->StepIndex(), c.indexAfterHomeLoad);
    }
}

TEST_F(StepRunnerTest, LogShowsStepsAsWrittenWhileTheExpandedTextRuns) {
    Config("CmdMode=1\n");
    // The value of pw is itself a tag: <#pw> becomes <#inner> in the first pass and hunter2 in the
    // second.
    run.Write("token.txt", "host=secret.test\npw=<#inner>\ninner=hunter2\n");
    run.Write("cmd.txt", "https://<#host>/login\nlogin('<#pw>')\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    run.PlayLoad("https://secret.test/login");
    Pump();
    EXPECT_EQ(run.engine.loaded, Lines({"https://secret.test/login"}));
    ASSERT_EQ(run.engine.scripts.size(), 1);
    // A tag brought in by a token value is expanded by the second pass.
    EXPECT_EQ(run.engine.scripts[0],
              WrapScriptStep(QStringLiteral("login('hunter2')"), StepIdIn(run.engine.scripts[0])));
    // The whole log is searched as one text, so a value would be found in whichever line it turned
    // up.
    const QString log = run.RunnerLog().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("Advance - URL=https://<#host>/login")));
    EXPECT_TRUE(log.contains(QStringLiteral("Advance - CallJS=login('<#pw>')")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret.test")));
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
}

TEST_F(StepRunnerTest, TokenValuesAndScriptFilesRunOnlyInATrustedPage) {
    Config("CmdMode=1\nLoadEndJS=end.js\n");
    run.Write("token.txt", "pw=hunter2\n");
    run.Write("include/x.js", "inc('<#pw>')");
    run.Write("include/end.js", "end('<#pw>')");
    run.Write("cmd.txt", "http://good.test/\nfill('<#pw>')\ninclude x.js\nplain()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    // The trusted address redirected to a site nobody trusted.
    run.engine.committedUrl = QStringLiteral("http://evil.test:81/landing?x=1");
    run.PlayLoad(run.engine.committedUrl);
    Pump();
    const QString refused =
        QStringLiteral(" refused: the page at http://evil.test:81 is not trusted");
    EXPECT_TRUE(run.view.log.contains("IncludeJS end.js" + refused));
    EXPECT_TRUE(run.view.log.contains("Advance - CallJS" + refused));
    EXPECT_TRUE(run.view.log.contains("IncludeJS x.js" + refused));
    // A step without tags still runs there; nothing with the value ever reached the page.
    ASSERT_EQ(run.engine.scripts.size(), 1);
    EXPECT_TRUE(run.engine.scripts[0].contains(QStringLiteral("plain()")));
    // A refused step counts as ended and the run goes on: fill and include are passed over within
    // one pump, and plain() waits as step 3.
    EXPECT_EQ(run.form->StepIndex(), 3);

    // Back on a trusted page, the same steps run with their values.
    run.engine.committedUrl = QStringLiteral("http://sub.good.test/");
    // The main frame's load end is enough to run the LoadEndJS script; no step has to advance for
    // it.
    run.form->Chromium1LoadEnd(true, 200);
    EXPECT_TRUE(run.engine.scripts.last().contains(QStringLiteral("end('hunter2')")));
}

TEST_F(StepRunnerTest, DeadRendererEndsTheWaitInsteadOfHanging) {
    Config("CmdMode=1\n");
    run.Write("cmd.txt", "http://a.test/\nnext()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    // A renderer that is gone reports no load end, so its termination has to release the wait for
    // step 0. The run then goes on to next() as index 1.
    run.form->Chromium1RenderProcessTerminated(QStringLiteral("(crashed)"));
    Pump();
    EXPECT_TRUE(
        run.view.log.contains(QStringLiteral("Advance - Error renderer terminated (crashed)")));
    EXPECT_EQ(run.form->StepIndex(), 1);
}

TEST_F(StepRunnerTest, DefaultSleepPausesFollowStepsButNotPauses) {
    Config("CmdMode=1\nDefaultSleep=10\n");
    run.Write("cmd.txt", "a()\nsleep 1\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    run.StepDone();
    Pump(60);
    QStringList sleeps;
    for (const QString& l : run.view.log)
        if (l.startsWith(QLatin1String("Advance - sleep="))) sleeps << l;
    // After a() comes the default pause of 10, then the written sleep of 1. If pauses were
    // followed by a default pause too, a further "sleep=10" would stand at the end.
    EXPECT_EQ(sleeps, Lines({"Advance - sleep=10", "Advance - sleep=1"}));
}

TEST_F(StepRunnerTest, NoStepStartsOnceTheWindowIsClosing) {
    Config("CmdMode=1\n");
    run.Write("cmd.txt", "http://a.test/\nnext()\n");
    run.Start();
    run.CreateBrowser();
    Pump();
    // The close begins while step 0 is still loading. The load end played next would otherwise
    // start next().
    run.form->BeginClose();
    run.PlayLoad("http://a.test/");
    Pump();
    EXPECT_FALSE(run.view.log.contains(QStringLiteral("Advance - CallJS=next()")));
    EXPECT_EQ(run.engine.scripts.size(), 0);
}

} // namespace
