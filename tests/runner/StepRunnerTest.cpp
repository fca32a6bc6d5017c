/*
 * Drives StepRunner through whole command lists over a fake browser, so that the ways a step can
 * start, wait and end are seen without a real engine. A test calls start and then createBrowser,
 * plays loads with startLoad, finishLoad or playLoad, answers script steps with stepSignal, and
 * pumps the event loop in between, since the next step starts on a later turn. The fixtures build
 * on one another: the base holds the runner and its log, StepOutcomeTest collects a record for
 * each ended step, and the last two add failure pictures and retries.
 */
#include "runner/StepRunner.h"

#include "runner/ScriptInjector.h"
#include "script/CommandFile.h"
#include "script/ScriptWrap.h"
#include "support/FakeBrowser.h"
#include "tokens/RunSecrets.h"
#include "tokens/TokenStore.h"
#include "trust/TrustPolicy.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>

namespace {

QStringList lines(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

// The runner alone, over a fake browser: the test plays the engine.
class StepRunnerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the runner goes before the injector it was given,
    // and both go before the browser, tokens, trust and log they were built with.
    TempFolder folder;
    RecordingLog log;
    FakeBrowser browser;
    TokenStore tokens;
    TrustPolicy trust;
    std::unique_ptr<ScriptInjector> scripts;
    std::unique_ptr<StepRunner> runner;

    // The default options are mode 1, which starts the first step once the browser exists, and a
    // time limit of 0, under which a step waits without timing out. A test may call this again to
    // get a new runner with another list.
    void start(const QString& commands, RunnerOptions options = {1, 0}, int defaultSleep = 0) {
        // Without this a script step that comes before any load could not use token values, since
        // the start page would not be trusted.
        trust.addProgramPage(browser.startPageUrl());
        scripts = std::make_unique<ScriptInjector>(browser, tokens, trust,
                                                   folder.path() + "include/", log);
        runner = std::make_unique<StepRunner>(parseCommandText(commands, defaultSleep), options,
                                              browser, trust, *scripts, log);
    }
    // The engine reports the browser created, as the session passes it on.
    void createBrowser() {
        // The events of the creation are worked off before the runner is told of the browser, and
        // the last pump lets the first step start.
        browser.create();
        pump();
        runner->browserCreated();
        // The first step starts, and the engine answers what it was given.
        pump(10);
    }
    // The running script step's document reports it done, as its wrapper does.
    bool stepDone() { return runner->stepSignal(runner->stepId(), false, QString()); }
};

// Each kind of step ends in its own way: a URL step with its load, a pause with its timer, an
// include once its file has been put into the page, and a script step only with the signal that
// stepDone sends.
TEST_F(StepRunnerTest, WholeRunLogsEveryStepKindInOrder) {
    folder.write("include/x.js", "inc()");
    start("http://a.test/\nsleep 0\ninclude x.js\ndoc()\nhttp://b.test/\n");
    // Made before the run starts, so that no emission is missed.
    QSignalSpy exhausted(runner.get(), &StepRunner::listExhausted);
    createBrowser();
    browser.playLoad("http://a.test/");
    pump(20); // the pause of 0 ends on a later turn of the loop
    ASSERT_TRUE(stepDone());
    pump();
    browser.playLoad("http://b.test/");
    pump();

    // An "IncludeJS " without a name follows the end of each of the two loads: it is the load-end
    // script, and none is set here.
    EXPECT_EQ(log.runnerLines(),
              lines({"Advance - IN", "Advance - URL=http://a.test/", "Advance - OUT", "IncludeJS ",
                     "Advance - IN", "Advance - sleep=0", "Advance - OUT", "Advance - IN",
                     "Advance - include=x.js", "Advance - OUT", "IncludeJS x.js", "Advance - IN",
                     "Advance - CallJS=doc()", "Advance - OUT", "Advance - IN",
                     "Advance - URL=http://b.test/", "Advance - OUT", "IncludeJS "}));
    EXPECT_EQ(browser.loaded, lines({"http://a.test/", "http://b.test/"}));
    // The included file reaches the page unwrapped, with CR LF at its end. The script step is
    // wrapped together with its id, which is read back out of the script so that the expected text
    // can be built.
    ASSERT_EQ(browser.scripts.size(), 2);
    EXPECT_EQ(browser.scripts[0], QStringLiteral("inc()\r\n"));
    EXPECT_EQ(browser.scripts[1],
              wrapScriptStep(QStringLiteral("doc()"), stepIdIn(browser.scripts[1])));
    EXPECT_EQ(exhausted.count(), 1);
}

TEST_F(StepRunnerTest, RequestsWhileWaitingAreDropped) {
    start("http://a.test/\nnext()\n");
    createBrowser();
    // Drops what the first step logged, so an empty log at the end proves that the two requests
    // did nothing.
    log.lines.clear();
    runner->requestAdvance();
    runner->requestAdvance();
    pump();
    EXPECT_EQ(runner->stepIndex(), 0);
    EXPECT_TRUE(runner->isWaiting());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(StepRunnerTest, ExhaustedListIsReportedForEveryLaterRequest) {
    start("# nothing to do\n");
    QSignalSpy exhausted(runner.get(), &StepRunner::listExhausted);
    createBrowser();
    // Later main-frame loads post further requests; each one reaches the end again.
    browser.playLoad("http://typed.test/");
    browser.playLoad("http://typed.test/2");
    pump();
    // One report from the creation and one for each of the two loads. The index stays at 0, the
    // length of the empty list, however often the end is reached.
    EXPECT_EQ(exhausted.count(), 3);
    EXPECT_EQ(runner->stepIndex(), 0);
}

TEST_F(StepRunnerTest, NavigationDuringPauseCancelsItAndItsLoadEndAdvances) {
    start("sleep 2000\nafter()\n");
    createBrowser();
    ASSERT_TRUE(runner->pauseActive());
    browser.startLoad("http://a.test/");
    // The pause is gone as soon as the load starts, with no pump in between, so its timer cannot
    // advance the list a second time once the load has ended.
    EXPECT_FALSE(runner->pauseActive());
    browser.finishLoad();
    pump();
    EXPECT_EQ(runner->stepIndex(), 1);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Advance - CallJS=after()")));
}

TEST_F(StepRunnerTest, TimeoutStopsTheLoadAndAdvancesExactlyOnce) {
    start("http://slow.test/\nsleep 5000\nnever()\n", {1, 30});
    createBrowser();
    browser.startLoad("http://slow.test/");
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 1; }));
    EXPECT_EQ(browser.stops, 1);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("WaitTimer: timeout \u2192 StopLoad")));
    // The stopped load's end posts nothing.
    browser.finishLoad(0);
    pump();
    // Index 2 would mean that the late end of the stopped load had been taken for the end of the
    // pause.
    EXPECT_EQ(runner->stepIndex(), 1);
    EXPECT_TRUE(runner->pauseActive());
}

TEST_F(StepRunnerTest, EventsOfAStepThatTimedOutDoNotEndLaterSteps) {
    // The 200 ms count for each step on its own. The checks made while first() is waiting have to
    // be through before they run out.
    start("http://slow.test/\nfirst()\nsecond()\nthird()\n", {1, 200});
    createBrowser();
    browser.startLoad("http://slow.test/");
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 1; }));
    // The stopped load's end arrives after the script step has started.
    browser.finishLoad(0);
    pump();
    EXPECT_EQ(runner->stepIndex(), 1);
    EXPECT_TRUE(runner->isWaiting());

    // The script step times out too; its late signal must not end the step after it.
    const QString firstStep = runner->stepId();
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 2; }));
    // The id was noted while first() was running. By now second() has another one, so the signal
    // is turned down and the step goes on waiting.
    EXPECT_FALSE(runner->stepSignal(firstStep, false, QString()));
    pump();
    EXPECT_EQ(runner->stepIndex(), 2);
    EXPECT_TRUE(runner->isWaiting());
    EXPECT_TRUE(stepDone());
    pump();
    EXPECT_EQ(runner->stepIndex(), 3);
}

// An id has to match exactly, letter case included: the empty text, a guess and the upper-case
// form are all turned down, and the step goes on waiting.
TEST_F(StepRunnerTest, OnlyTheRunningStepsIdEndsIt) {
    start("first()\nsecond()\n");
    createBrowser();
    const QString step = stepIdIn(browser.scripts.last());
    ASSERT_EQ(step, runner->stepId());
    for (const QString& wrong : {QString(), QStringLiteral("guess"), step.toUpper()})
        EXPECT_FALSE(runner->stepSignal(wrong, false, QString()));
    // A signal with an error is accepted and logged but does not end the step, so the index stays
    // at 0 until the done signal follows.
    EXPECT_TRUE(runner->stepSignal(step, true, QStringLiteral("Error: x")));
    pump();
    EXPECT_EQ(runner->stepIndex(), 0);
    EXPECT_EQ(log.lines.last(), QStringLiteral("excmd.stepFail Error: x"));
    EXPECT_TRUE(runner->stepSignal(step, false, QString()));
    pump();
    EXPECT_EQ(runner->stepIndex(), 1);
    // Its done, once more, does not end the next step.
    EXPECT_FALSE(runner->stepSignal(step, false, QString()));
    // Step signals never end a pause or a URL step.
    start("sleep 5000\nhttp://a.test/\n");
    createBrowser();
    // An empty id sent during a pause must not count as a match just because no script is running.
    EXPECT_FALSE(runner->stepSignal(QString(), false, QString()));
    EXPECT_TRUE(runner->pauseActive());
}

TEST_F(StepRunnerTest, AScriptThatNavigatesEndsWithTheNewPagesLoad) {
    start("location.href = '/next'\nafter()\n");
    createBrowser();
    const QString step = runner->stepId();
    // The navigation begins before the script's own done signal arrives.
    browser.startLoad(QStringLiteral("tessaro://start/next"));
    // The signal is accepted, yet the step goes on, because a load is already under way and its
    // end now ends the step. Otherwise after() would run in the page that is being left.
    EXPECT_TRUE(runner->stepSignal(step, false, QString()));
    pump();
    EXPECT_EQ(runner->stepIndex(), 0);
    EXPECT_TRUE(runner->isWaiting());
    browser.finishLoad();
    pump();
    EXPECT_EQ(runner->stepIndex(), 1);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Advance - CallJS=after()")));
}

TEST_F(StepRunnerTest, AScriptThatSaysItLeavesWaitsForItsNavigation) {
    start("location.href = '/next'\nafter()\n");
    createBrowser();
    // The done signal comes before the navigation reaches the engine.
    EXPECT_TRUE(runner->stepSignal(runner->stepId(), false, QString(), true));
    // Nothing has started to load yet. The step waits only because the last argument of the signal
    // said that the page is about to leave.
    pump(20);
    EXPECT_EQ(runner->stepIndex(), 0);
    browser.startLoad(QStringLiteral("tessaro://start/next"));
    pump();
    EXPECT_EQ(runner->stepIndex(), 0);
    browser.finishLoad();
    pump();
    EXPECT_EQ(runner->stepIndex(), 1);

    // A navigation that never comes (the page cancelled it) does not hold the run.
    EXPECT_TRUE(runner->stepSignal(runner->stepId(), false, QString(), true));
    // The options set no time limit here, so the wait for the announced navigation needs a limit
    // of its own, which has to run out within these 3 seconds. Index 2 is one past the last step.
    EXPECT_TRUE(pumpUntil([&] { return runner->stepIndex() == 2; }, 3000));
}

TEST_F(StepRunnerTest, UrlStepWithinThePageEndsWithItsAddressChange) {
    // The second address differs from the first only in its fragment. A runner that waited for a
    // load there would hang, since no time limit is set.
    start("http://a.test/a.html\nhttp://a.test/a.html#frag\nnext()\n");
    createBrowser();
    browser.playLoad("http://a.test/a.html");
    pump();
    ASSERT_EQ(runner->stepIndex(), 1);
    // A new #fragment moves within the page: the engine reports the address and no load.
    browser.moveWithinPage(QStringLiteral("http://a.test/a.html#frag"));
    pump();
    EXPECT_EQ(runner->stepIndex(), 2);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Advance - CallJS=next()")));
    // A page's own address change during a script step is no end of it.
    browser.moveWithinPage(QStringLiteral("http://a.test/a.html#other"));
    pump();
    EXPECT_EQ(runner->stepIndex(), 2);
    EXPECT_TRUE(runner->isWaiting());
}

TEST_F(StepRunnerTest, CmdModeDecidesWhenTheRunStarts) {
    // Index -1 means that no step has started. Mode 1 starts with the browser, modes 2 and -1
    // start with the end of the first load, and mode 0 starts with neither.
    struct Case {
        int mode;
        int indexAfterCreate;
        int indexAfterFirstLoad;
    };
    for (const Case& c : {Case{0, -1, -1}, Case{1, 0, 1}, Case{2, -1, 0}, Case{-1, -1, 0}}) {
        SCOPED_TRACE(c.mode);
        // The runner of the fixture is not used here: each mode gets a browser, log, injector and
        // runner of its own, and only tokens and trust are shared.
        FakeBrowser fresh;
        RecordingLog freshLog;
        ScriptInjector injector(fresh, tokens, trust, folder.path(), freshLog);
        StepRunner r(parseCommandText("first()\n", 0), {c.mode, 0}, fresh, trust, injector,
                     freshLog);
        fresh.create();
        pump();
        r.browserCreated();
        pump();
        EXPECT_EQ(r.stepIndex(), c.indexAfterCreate);
        fresh.playLoad(QStringLiteral("http://home.test/"));
        pump();
        // In mode 1 first() is already waiting when the page loads, so that load ends it and the
        // index goes to 1, past the only step. In modes 2 and -1 the same load is what starts it.
        EXPECT_EQ(r.stepIndex(), c.indexAfterFirstLoad);
    }
}

TEST_F(StepRunnerTest, LogShowsStepsAsWrittenWhileTheExpandedTextRuns) {
    // The value of pw is itself a tag, so the script step needs both passes: <#pw> becomes
    // <#inner>, and that becomes hunter2.
    tokens.loadFromBytes("host=secret.test\npw=<#inner>\ninner=hunter2\n");
    start("https://<#host>/login\nlogin('<#pw>')\n");
    createBrowser();
    browser.playLoad("https://secret.test/login");
    pump();
    EXPECT_EQ(browser.loaded, lines({"https://secret.test/login"}));
    ASSERT_EQ(browser.scripts.size(), 1);
    // A tag brought in by a token value is expanded by the second pass.
    EXPECT_EQ(browser.scripts[0],
              wrapScriptStep(QStringLiteral("login('hunter2')"), stepIdIn(browser.scripts[0])));
    // All the runner's lines are joined, so a token value would be found in whichever of them it
    // appeared.
    const QString logged = log.runnerLines().join(QLatin1Char('\n'));
    EXPECT_TRUE(logged.contains(QStringLiteral("Advance - URL=https://<#host>/login")));
    EXPECT_TRUE(logged.contains(QStringLiteral("Advance - CallJS=login('<#pw>')")));
    EXPECT_FALSE(logged.contains(QStringLiteral("secret.test")));
    EXPECT_FALSE(logged.contains(QStringLiteral("hunter2")));
    // The URL step's site is trusted from the moment it runs.
    EXPECT_TRUE(trust.isTrusted(QStringLiteral("https://secret.test")));
}

// Trust goes by the page that is really shown, not by the address the step named. The URL step
// makes good.test trusted, which covers sub.good.test too, but not the site that the redirect ends
// on.
TEST_F(StepRunnerTest, TokenValuesAndScriptFilesRunOnlyInATrustedPage) {
    tokens.loadFromBytes("pw=hunter2\n");
    folder.write("include/x.js", "inc('<#pw>')");
    start("http://good.test/\nfill('<#pw>')\ninclude x.js\nplain()\n");
    createBrowser();
    // The trusted address redirected to a site nobody trusted.
    browser.playLoad(QStringLiteral("http://evil.test:81/landing?x=1"));
    // The two refused steps end at once without a signal from the page, so the first script to
    // reach the browser is that of plain(), at index 3.
    ASSERT_TRUE(pumpUntil([&] { return !browser.scripts.isEmpty(); }));
    const QString refused =
        QStringLiteral(" refused: the page at http://evil.test:81 is not trusted");
    EXPECT_TRUE(log.lines.contains("Advance - CallJS" + refused));
    EXPECT_TRUE(log.lines.contains("IncludeJS x.js" + refused));
    // A step without tags still runs there; nothing with the value ever reached the page.
    ASSERT_EQ(browser.scripts.size(), 1);
    EXPECT_TRUE(browser.scripts[0].contains(QStringLiteral("plain()")));
    EXPECT_EQ(runner->stepIndex(), 3);
    // Back on a trusted page, a script file gets its values.
    browser.playLoad(QStringLiteral("http://sub.good.test/"));
    // A text that include does not report, so the wait below notices the callback even when it
    // brings an empty text, which means success.
    QString failure = QStringLiteral("not told");
    scripts->include(QStringLiteral("x.js"), QStringLiteral("x.js"),
                     [&](const QString& why) { failure = why; });
    ASSERT_TRUE(pumpUntil([&] { return failure != QLatin1String("not told"); }));
    EXPECT_EQ(failure, QString());
    EXPECT_TRUE(browser.scripts.last().contains(QStringLiteral("inc('hunter2')")));
}

TEST_F(StepRunnerTest, ALoadEndsItsStepOnlyOnceTheLoadEndScriptIsInThePage) {
    folder.write("include/end.js", "end()");
    // The fourth option names the script that is put into the page at the end of a load.
    start("http://a.test/\nhttp://b.test/\n", {1, 0, false, "end.js"});
    createBrowser();
    // Scripts get no answer until answerHeldScripts is called. This stretches the moment between
    // the end of the load and the answer to end.js, in which the second step must not start yet.
    browser.holdScripts = true;
    browser.playLoad("http://a.test/");
    pump(20);
    // The next step's load would overtake it.
    EXPECT_EQ(runner->stepIndex(), 0);
    EXPECT_TRUE(runner->isWaiting());
    browser.answerHeldScripts();
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 1; }));
    EXPECT_EQ(browser.loaded, lines({"http://a.test/", "http://b.test/"}));
    EXPECT_LT(log.lines.indexOf("IncludeJS end.js"),
              log.lines.indexOf("Advance - URL=http://b.test/"));
}

TEST_F(StepRunnerTest, ScriptStepBeforeAnyNavigationRunsInTheStartPage) {
    tokens.loadFromBytes("pw=hunter2\n");
    start("fill('<#pw>')\n");
    // No load has been played, so the page is still the start page, which start() made trusted;
    // that is why the token value may be filled in.
    createBrowser();
    ASSERT_EQ(browser.scripts.size(), 1);
    EXPECT_TRUE(browser.scripts[0].contains(QStringLiteral("fill('hunter2')")));
    EXPECT_TRUE(stepDone());
}

TEST_F(StepRunnerTest, DeadRendererEndsTheWaitInsteadOfHanging) {
    start("http://a.test/\nnext()\n");
    createBrowser();
    // A dead renderer reports no load end, and there is no time limit, so only the news of its
    // death can move the list on.
    browser.die({RenderProcessEnd::Crashed, 0, {}});
    pump();
    EXPECT_TRUE(
        log.lines.contains(QStringLiteral("Advance - Error renderer terminated (crashed)")));
    EXPECT_EQ(runner->stepIndex(), 1);
}

TEST_F(StepRunnerTest, DefaultSleepPausesFollowStepsButNotPauses) {
    // The default pause of 10 follows a(), but the list's own sleep 1 gets none after it. A third
    // "sleep=" line would mean that pauses are followed by pauses.
    start("a()\nsleep 1\n", {1, 0}, 10);
    createBrowser();
    ASSERT_TRUE(stepDone());
    pump(60);
    QStringList sleeps;
    for (const QString& l : log.lines)
        if (l.startsWith(QLatin1String("Advance - sleep="))) sleeps << l;
    EXPECT_EQ(sleeps, lines({"Advance - sleep=10", "Advance - sleep=1"}));
}

TEST_F(StepRunnerTest, NoStepStartsOnceTheWindowIsClosing) {
    start("http://a.test/\nnext()\n");
    createBrowser();
    // The URL step is still waiting at this point. The end of its load comes afterwards and must
    // not start next().
    runner->endRun(StepOutcome::Interrupted, QStringLiteral("the window was closed"));
    browser.playLoad("http://a.test/");
    pump();
    EXPECT_FALSE(log.lines.contains(QStringLiteral("Advance - CallJS=next()")));
    EXPECT_EQ(browser.scripts.size(), 0);
}

} // namespace

namespace {

// Outcomes: every started step ends with exactly one, whatever ended it.
class StepOutcomeTest : public StepRunnerTest {
protected:
    // In the order in which the steps ended. Step numbers start at 1, so step n is at index n - 1
    // once every step before it has its record.
    QList<StepRecord> records;

    // The base start has to come first, because it creates the runner that the signal is connected
    // to. The connection is in place before createBrowser lets the first step run, so no record is
    // missed, and it goes away together with its runner when start is called again.
    void start(const QString& commands, RunnerOptions options = {1, 0}) {
        StepRunnerTest::start(commands, options);
        QObject::connect(runner.get(), &StepRunner::stepEnded, runner.get(),
                         [this](const StepRecord& r) { records << r; });
    }
    // One line per record, joined: readable when a test fails.
    std::string outcomes() const {
        // A record reads "2 failed: HTTP 404", or "1 done" when it has no reason.
        QStringList out;
        for (const StepRecord& r : records)
            out << QStringLiteral("%1 %2%3")
                       .arg(r.number)
                       .arg(QString::fromLatin1(stepOutcomeName(r.outcome)))
                       .arg(r.reason.isEmpty() ? QString() : ": " + r.reason);
        return out.join(u'\n').toStdString();
    }
    static std::string expected(const QStringList& lines) {
        return lines.join(u'\n').toStdString();
    }
};

TEST_F(StepOutcomeTest, EachWayAStepEndsGivesItsOutcome) {
    folder.write("include/ok.js", "ok()");
    start("http://a.test/\nhttp://a.test/missing\nsleep 0\ninclude ok.js\ninclude gone.js\n"
          "throws()\nbroken(\nsaves()\ndone()\nhttp://down.test/\n");
    createBrowser();
    browser.playLoad("http://a.test/");
    pump();
    browser.startLoad("http://a.test/missing");
    browser.finishLoad(404);
    // The pause and the two includes, steps 3 to 5, end without help from the test, the missing
    // file with a failure. Index 5 therefore means that throws() is running.
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 5; }));
    // The script throws: its failure, then its done. The next step's code does not compile:
    // the engine says so, and the step fails without waiting for a signal that cannot come.
    browser.compileError = QStringLiteral("SyntaxError: Unexpected end of input");
    // The first signal notes the error and the second ends the step. compileError has to be set
    // before them, because broken( goes to the browser as soon as throws() has ended.
    runner->stepSignal(runner->stepId(), true, QStringLiteral("Error: boom"));
    runner->stepSignal(runner->stepId(), false, QString());
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 7; }));
    // Left set, it would make done() fail to compile as well.
    browser.compileError.clear();
    // An action the step asked for failed.
    EXPECT_TRUE(
        runner->actionFailed(runner->runningStep(), QStringLiteral("cannot create folder /x/")));
    // This done signal ends saves(), but the step stays failed because of the action; the next one
    // ends done().
    runner->stepSignal(runner->stepId(), false, QString());
    pump();
    runner->stepSignal(runner->stepId(), false, QString());
    pump();
    // A refused connection brings up the engine's own error page, so the record of step 10 holds
    // the address of that page and not the one the step asked for.
    browser.startLoad("chrome-error://chromewebdata/");
    browser.finishLoad(0, QStringLiteral("net::ERR_CONNECTION_REFUSED"));
    pump();
    EXPECT_EQ(outcomes(), expected({
                              "1 done",
                              "2 failed: HTTP 404",
                              "3 done",
                              "4 done",
                              "5 failed: Cannot open file " + folder.path() +
                                  "include/gone.js: No such file or directory",
                              "6 failed: Error: boom",
                              "7 failed: SyntaxError: Unexpected end of input",
                              "8 failed: cannot create folder /x/",
                              "9 done",
                              "10 failed: net::ERR_CONNECTION_REFUSED",
                          }));
    EXPECT_EQ(records[1].httpStatus, 404);
    EXPECT_EQ(records[9].url, QStringLiteral("chrome-error://chromewebdata/"));
    EXPECT_EQ(records[8].step.line, 9);
    EXPECT_TRUE(runner->finished());
}

TEST_F(StepOutcomeTest, NothingRunsInADocumentThatDidNotLoadOrIsNotTrusted) {
    tokens.loadFromBytes("pw=hunter2\n");
    folder.write("include/x.js", "inc()");
    const struct {
        const char* name;
        QString loadError;
        QString origin;
        QStringList outcomes;
    } cases[] = {
        {"error page",
         "net::ERR_NAME_NOT_RESOLVED",
         {},
         {"2 failed: the page did not load: net::ERR_NAME_NOT_RESOLVED",
          "3 failed: the page did not load: net::ERR_NAME_NOT_RESOLVED",
          "4 failed: the page did not load: net::ERR_NAME_NOT_RESOLVED"}},
        // The address is the trusted site's; the document's origin is opaque.
        {"sandboxed document",
         {},
         "null",
         {"2 failed: the page at null is not trusted", "3 failed: the page at null is not trusted",
          "4 done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture serves both cases, so the records and scripts of the first have to go before
        // they are counted in the second.
        records.clear();
        browser.scripts.clear();
        browser.loadError = c.loadError;
        browser.documentOrigin = c.origin;
        start("http://good.test/\nfill('<#pw>')\ninclude x.js\nplain()\n");
        createBrowser();
        browser.playLoad(QStringLiteral("http://good.test/upload"));
        // Each ends at once, without a signal from the page; a step that ran waits for one.
        ASSERT_TRUE(pumpUntil([&] { return records.size() + browser.scripts.size() == 4; }))
            << outcomes();
        // On the error page no script runs, so four records make up the count. In the sandboxed
        // document plain() needs neither tokens nor a file and is let through: three records and
        // one waiting script also make four, and stepDone then ends it.
        if (!browser.scripts.isEmpty()) stepDone();
        pumpUntil([&] { return records.size() == 4; });
        EXPECT_EQ(outcomes(), expected(QStringList{"1 done"} + c.outcomes));
        EXPECT_EQ(browser.scripts.size(), c.loadError.isEmpty() ? 1 : 0);
    }
}

TEST_F(StepOutcomeTest, ATimedOutStepEndsOnceAndTheStoppedLoadEndsNothingElse) {
    start("http://slow.test/\nsleep 50\n", {1, 100});
    createBrowser();
    browser.startLoad("http://slow.test/");
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 1; }));
    EXPECT_EQ(browser.stops, 1);
    // The stopped load reports its end while the pause runs.
    browser.finishLoad(0, QStringLiteral("net::ERR_ABORTED"));
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 2; }));
    // The ERR_ABORTED arrived during the pause. It neither ended the pause nor became its reason,
    // and the time-out kept its own.
    EXPECT_EQ(outcomes(), expected({"1 timed out: still waiting after 100 ms", "2 done"}));
}

TEST_F(StepOutcomeTest, AStoppedLoadThatNeverReportsItsEndHoldsNoLaterStep) {
    start("http://slow.test/\nnext()\n", {1, 100});
    createBrowser();
    // finishLoad is not called in this test. A runner that held back the script's signal until the
    // stopped load had ended would let next() run into its time-out.
    browser.startLoad("http://slow.test/");
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 1; }));
    // The next step starts on a later turn of the event loop.
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 1; }));
    // No end of the stopped load ever comes: the script step's own signal still ends it, not
    // its time-out.
    ASSERT_TRUE(stepDone());
    pump();
    EXPECT_EQ(outcomes(), expected({"1 timed out: still waiting after 100 ms", "2 done"}));
}

TEST_F(StepOutcomeTest, ADeadRendererEndsItsStepAndLateFailuresStayWithTheirStep) {
    start("script()\nlast()\n");
    createBrowser();
    browser.die({RenderProcessEnd::Crashed, 0, {}});
    // By now script() has its record and last() is running. A late failure for number 1 is
    // therefore turned down and must not be charged to last(), which ends as done.
    ASSERT_TRUE(pumpUntil([&] { return runner->stepIndex() == 1; }));
    // The run reports it: no step can.
    EXPECT_FALSE(runner->actionFailed(1, QStringLiteral("late")));
    stepDone();
    pump();
    EXPECT_EQ(outcomes(),
              expected({"1 renderer died: the page's renderer died (crashed)", "2 done"}));
}

TEST_F(StepOutcomeTest, StopOnErrorSkipsTheRest) {
    start("a()\nb()\nc()\n", {1, 0, true});
    // Connected before the run starts. The third option, true, is what makes the run stop at the
    // first failed step.
    QSignalSpy stopped(runner.get(), &StepRunner::stoppedOnError);
    createBrowser();
    runner->stepSignal(runner->stepId(), true, QStringLiteral("Error: a"));
    runner->stepSignal(runner->stepId(), false, QString());
    pump();
    // b() and c() get a record each although they never started, so the list is accounted for to
    // its end, while only the script of a() reached the browser.
    EXPECT_EQ(outcomes(),
              expected({"1 failed: Error: a", "2 skipped: not reached: an earlier step failed",
                        "3 skipped: not reached: an earlier step failed"}));
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(runner->finished());
    EXPECT_EQ(browser.scripts.size(), 1);
}

TEST_F(StepOutcomeTest, AnUnsetEnvironmentVariableFailsItsStepBeforeAnythingReachesThePage) {
    // Also when a token value or an include file brings the tag in.
    tokens.loadFromBytes("pw=<#env:GONE>\n");
    folder.write("include/x.js", "inc('<#env:GONE>')");
    start("http://a.test/?k=<#env:GONE>\nuse('<#env:GONE>')\ninclude x.js\nuse('<#pw>')\n"
          "include <#env:GONE>.js\nuse('<#env:PW>')\n");
    // Takes the place of the real environment: PW is the only variable that is set.
    RunSecrets secrets(tokens, [](const QString& name) {
        return name == QLatin1String("PW") ? std::optional<QString>("hunter2") : std::nullopt;
    });
    // This has to come after start, which creates the injector, and before createBrowser, which
    // lets the first step run.
    scripts->setSecrets(&secrets);
    createBrowser();
    // Five records are all that can come: the sixth step has its variable, so its script runs and
    // waits for a signal that the test does not send.
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 5; }));
    const QString reason = QStringLiteral("the environment variable GONE is not set");
    EXPECT_EQ(outcomes(),
              expected({"1 failed: " + reason, "2 failed: " + reason, "3 failed: " + reason,
                        "4 failed: " + reason, "5 failed: " + reason}));
    // The address was never asked for, not even with the tag left in or an empty value in its
    // place.
    EXPECT_TRUE(browser.loaded.isEmpty());
    ASSERT_EQ(browser.scripts.size(), 1);
    EXPECT_TRUE(browser.scripts[0].contains(QStringLiteral("use('hunter2')")));
    for (const char* line : {"Advance - URL refused: ", "Advance - CallJS refused: ",
                             "IncludeJS x.js refused: ", "IncludeJS <#env:GONE>.js refused: "})
        EXPECT_TRUE(log.lines.contains(QString::fromUtf8(line) + reason)) << line;
}

// Failure pictures: the test plays the capture, which answers when it says.
class FailurePictureTest : public StepOutcomeTest {
protected:
    // asked holds the numbers of the steps a picture was wanted for, and pending the callbacks in
    // the same order. A callback takes the path of the picture and the reason why there is none;
    // the tests leave one of the two empty.
    QList<int> asked;
    QList<std::function<void(const QString&, const QString&)>> pending;

    // The capture only stores the callback, so the runner stays held until the test calls it. It
    // is set after the base start has made the runner and before any step can fail.
    void start(const QString& commands, RunnerOptions options = {1, 0}) {
        StepOutcomeTest::start(commands, options);
        runner->setFailureCapture([this](int step, auto done) {
            asked << step;
            pending << std::move(done);
        });
    }
    // The running script step fails, as its wrapper tells it.
    void fail(const QString& why) {
        // The id is empty while no script step is running, so this waits for the step to start.
        // Then the first signal notes the error and the second ends the step.
        ASSERT_TRUE(pumpUntil([&] { return !runner->stepId().isEmpty(); }));
        runner->stepSignal(runner->stepId(), true, why);
        runner->stepSignal(runner->stepId(), false, QString());
        pump();
    }
    // A record reads "1 [path|]" with a picture, "2 [|reason]" without one, and "3 [|]" when none
    // was wanted.
    std::string pictures() const {
        QStringList out;
        for (const StepRecord& r : records)
            out << QStringLiteral("%1 [%2|%3]")
                       .arg(r.number)
                       .arg(r.failurePicture, r.failurePictureMissing);
        return out.join(u'\n').toStdString();
    }
};

TEST_F(FailurePictureTest, AFailedStepsRecordAndTheNextStepWaitForItsPicture) {
    start("fail()\nhttp://a.test/\nok()\n");
    createBrowser();
    fail(QStringLiteral("Error: boom"));
    // Time alone changes nothing: while the picture is outstanding the failed step has no record
    // and the next address is not asked for.
    pump(20);
    EXPECT_EQ(asked, QList<int>{1});
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(runner->recordPending());
    EXPECT_TRUE(browser.loaded.isEmpty());
    // The answer releases both: the record of step 1 goes out with the path in it, and the URL
    // step starts.
    pending.takeFirst()(QStringLiteral("out/failures/step-001.png"), QString());
    pump();
    EXPECT_EQ(browser.loaded, lines({"http://a.test/"}));
    browser.startLoad("http://a.test/");
    browser.finishLoad(503);
    pump();
    ASSERT_EQ(asked, (QList<int>{1, 2}));
    // An empty path with a reason is an answer as well, so a picture that cannot be taken does not
    // hold up the run.
    pending.takeFirst()(QString(), QStringLiteral("the view did not draw within 5 s"));
    // Step 2 has its record and ok() is running, which is when stepDone has an id to send.
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 2 && !runner->stepId().isEmpty(); }));
    ASSERT_TRUE(stepDone());
    pump();
    EXPECT_EQ(outcomes(), expected({"1 failed: Error: boom", "2 failed: HTTP 503", "3 done"}));
    EXPECT_EQ(pictures(), "1 [out/failures/step-001.png|]\n"
                          "2 [|the view did not draw within 5 s]\n"
                          "3 [|]");
    // ok() did not fail, so no third picture was asked for.
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(FailurePictureTest, ADeadRendererGivesNoPictureUntilANewDocumentComes) {
    start("a()\nb()\nhttp://a.test/\nc()\n");
    createBrowser();
    // a() fails by the death itself. Its record comes without any answer from the test, since
    // there is no view left to draw.
    browser.die({RenderProcessEnd::Killed, 0, {}});
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 1; }));
    // b() still runs and fails, but in the same dead page, so again no picture is asked for and
    // the record gives the reason.
    fail(QStringLiteral("Error: in the dead page"));
    ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 1; }));
    browser.playLoad("http://a.test/");
    fail(QStringLiteral("Error: in a new page"));
    // Only step 4 was asked about: the load of step 3 brought a new document, and with it pictures
    // are possible again.
    ASSERT_EQ(asked, QList<int>{4});
    pending.takeFirst()(QStringLiteral("out/failures/step-004.png"), QString());
    pump();
    EXPECT_EQ(pictures(), "1 [|the page's renderer died]\n"
                          "2 [|the page's renderer died]\n"
                          "3 [|]\n"
                          "4 [out/failures/step-004.png|]");
}

TEST_F(FailurePictureTest, WhatEndsTheRunComesAfterThePicture) {
    // StopOnError, and the window closed while the picture is taken.
    for (const bool stopOnError : {true, false}) {
        SCOPED_TRACE(stopOnError);
        records.clear();
        asked.clear();
        pending.clear();
        start("a()\nb()\n", {1, 0, stopOnError});
        QSignalSpy stopped(runner.get(), &StepRunner::stoppedOnError);
        QSignalSpy released(runner.get(), &StepRunner::recordReleased);
        createBrowser();
        fail(QStringLiteral("Error: a"));
        // The window closes while the picture of step 1 is outstanding. The step has already
        // failed and keeps its own reason; only b() is put down to the close.
        if (!stopOnError) runner->endRun(StepOutcome::Interrupted, "the window was closed");
        pump();
        // Neither the record nor the stop may be told yet: a listener that quits on stoppedOnError
        // would otherwise lose the record of the step that caused it.
        EXPECT_TRUE(records.isEmpty());
        EXPECT_EQ(stopped.count(), 0);
        EXPECT_TRUE(runner->recordPending());
        pending.takeFirst()(QStringLiteral("out/failures/step-001.png"), QString());
        pump();
        EXPECT_EQ(outcomes(),
                  expected({"1 failed: Error: a",
                            stopOnError ? "2 skipped: not reached: an earlier step failed"
                                        : "2 skipped: not reached: the window was closed"}));
        EXPECT_EQ(stopped.count(), stopOnError ? 1 : 0);
        // Released once in both cases, and after that recordPending is false, so whoever waits for
        // the last record can go on.
        EXPECT_EQ(released.count(), 1);
        EXPECT_FALSE(runner->recordPending());
        EXPECT_EQ(browser.scripts.size(), 1);
        browser.scripts.clear();
    }
}

// Retries: the test plays the loads; the server asks for no pause, so tries follow at once.
class RetryTest : public StepOutcomeTest {
protected:
    QList<TryRecord> tries;

    // retries counts the tries after the first, so 2 shows as "of 3". It is set before
    // createBrowser lets the first step run. The Retry-After of "0" shortens the pause for a 429
    // or 503 only; other failures still wait a full second.
    void start(const QString& commands, int retries, RunnerOptions options = {1, 0}) {
        StepOutcomeTest::start(commands, options);
        runner->setRetries(retries);
        browser.retryAfter = QStringLiteral("0");
        QObject::connect(runner.get(), &StepRunner::tryEnded, runner.get(),
                         [this](const TryRecord& r) { tries << r; });
    }
    // The next load the runner asks for ends with this status (or error).
    void answer(int status, const QString& error = QString()) {
        ASSERT_TRUE(pumpUntil([&] { return runner->isWaiting() && !browser.loaded.isEmpty(); }));
        // Answers the address that was asked for last. After a failed try the caller has to wait
        // until loaded has grown, or the answer could go to the load before.
        browser.startLoad(browser.loaded.last());
        browser.finishLoad(status, error);
        pump();
    }
    // A try reads step, number/of, outcome, reason and pause in ms, as in "1 2/3 failed HTTP 503
    // 0". A pause of -1 means that no further try follows. A try without a reason leaves two
    // blanks: "1 3/3 done  -1".
    std::string tryLines() const {
        QStringList out;
        for (const TryRecord& t : tries)
            out << QStringLiteral("%1 %2/%3 %4 %5 %6")
                       .arg(t.step)
                       .arg(t.number)
                       .arg(t.of)
                       .arg(QString::fromLatin1(stepOutcomeName(t.outcome)), t.reason)
                       .arg(t.pauseMs);
        return out.join(u'\n').toStdString();
    }
};

TEST_F(RetryTest, AFailedLoadIsTriedAgainAndTheStepIsItsLastTry) {
    start("http://a.test/\nhttp://b.test/\nhttp://c.test/\nfail()\n", 2);
    createBrowser();
    // a: refused, 503, then it loads. b: a page that is not there is not tried again.
    answer(0, QStringLiteral("net::ERR_CONNECTION_REFUSED"));
    // A refused connection brings no word from the server, so a real second passes here before the
    // second load.
    ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 2; }));
    answer(503);
    ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 3; }));
    answer(200);
    ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 4; }));
    answer(404);
    // c: every try fails; the step is its last.
    for (int i = 0; i < 3; ++i) {
        // Steps a and b took four loads, three and one, so the tries of c are loads 5, 6 and 7.
        ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 5 + i; }));
        answer(i == 0 ? 500 : 503);
    }
    ASSERT_TRUE(pumpUntil([&] { return !runner->stepId().isEmpty(); }));
    runner->stepSignal(runner->stepId(), true, QStringLiteral("Error: a script"));
    runner->stepSignal(runner->stepId(), false, QString());
    pump();
    EXPECT_EQ(browser.loaded,
              lines({"http://a.test/", "http://a.test/", "http://a.test/", "http://b.test/",
                     "http://c.test/", "http://c.test/", "http://c.test/"}));
    // The server's word counts for a 429 or 503 only: a refused connection or a 500 waits 1 s.
    EXPECT_EQ(tryLines(), "1 1/3 failed net::ERR_CONNECTION_REFUSED 1000\n"
                          "1 2/3 failed HTTP 503 0\n"
                          "1 3/3 done  -1\n"
                          "2 1/3 failed HTTP 404 -1\n"
                          "3 1/3 failed HTTP 500 1000\n"
                          "3 2/3 failed HTTP 503 0\n"
                          "3 3/3 failed HTTP 503 -1");
    EXPECT_EQ(outcomes(), expected({"1 done", "2 failed: HTTP 404", "3 failed: HTTP 503",
                                    "4 failed: Error: a script"}));
    // The script step counts 0 tries, as only loads are tried again; b counts 1 because its 404 is
    // final.
    EXPECT_EQ((QList<int>{records[0].tries, records[1].tries, records[2].tries, records[3].tries}),
              (QList<int>{3, 1, 3, 0}));
    EXPECT_EQ(records[2].httpStatus, 503);
    // The first try is logged without a count, also when more are allowed; "(try 2 of 3)" appears
    // only from the second on.
    const QStringList urlLines = log.lines.filter(QStringLiteral("Advance - URL="));
    EXPECT_EQ(urlLines,
              lines({"Advance - URL=http://a.test/", "Advance - URL=http://a.test/ (try 2 of 3)",
                     "Advance - URL=http://a.test/ (try 3 of 3)", "Advance - URL=http://b.test/",
                     "Advance - URL=http://c.test/", "Advance - URL=http://c.test/ (try 2 of 3)",
                     "Advance - URL=http://c.test/ (try 3 of 3)"}));
}

TEST_F(RetryTest, ACountOfTriesTooLargeIsBounded) {
    start("http://a.test/\n", std::numeric_limits<int>::max());
    createBrowser();
    answer(0, QStringLiteral("net::ERR_CONNECTION_REFUSED"));
    ASSERT_TRUE(pumpUntil([&] { return tries.size() == 1; }));
    // The number of retries is held to 100, and the first try makes 101. Adding 1 to the largest
    // int unchecked would overflow.
    EXPECT_EQ(tries[0].of, 101);
}

TEST_F(RetryTest, TheTimeOutLimitsEachTryAndAPauseGrowsWithoutTheServersWord) {
    start("http://slow.test/\n", 1, {1, 50});
    // Takes back the "0" that start has set, so the tries have only the growing pause to go by.
    browser.retryAfter.clear();
    createBrowser();
    browser.startLoad("http://slow.test/");
    ASSERT_TRUE(pumpUntil([&] { return tries.size() == 1; }));
    EXPECT_TRUE(runner->retryPauseActive());
    EXPECT_EQ(browser.stops, 1);
    // The stopped load ends during the pause: it ends nothing.
    browser.finishLoad(0);
    // The pause after the first try is 1000 ms and has to pass in real time, hence the longer
    // limit.
    ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 2; }, 3000));
    browser.startLoad("http://slow.test/");
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 1; }));
    EXPECT_EQ(tryLines(), "1 1/2 timed out still waiting after 50 ms 1000\n"
                          "1 2/2 timed out still waiting after 50 ms -1");
    // Two tries but a single record: the step ends with the outcome and reason of its last try.
    EXPECT_EQ(outcomes(), expected({"1 timed out: still waiting after 50 ms"}));
}

TEST_F(RetryTest, ALoadThePageStartsDuringAPauseIsNotTheStepsTry) {
    // The browser's error page for a refused connection may come as a load of its own.
    start("http://a.test/\n", 1);
    createBrowser();
    answer(0, QStringLiteral("net::ERR_CONNECTION_REFUSED"));
    ASSERT_TRUE(runner->retryPauseActive());
    browser.startLoad(QStringLiteral("http://a.test/"));
    browser.finishLoad(0);
    pump();
    // The end of that load must neither end the step nor cut the pause short, so the runner has to
    // know its own tries from loads that begin during a pause.
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(runner->retryPauseActive());
    ASSERT_TRUE(pumpUntil([&] { return browser.loaded.size() == 2; }, 3000));
    answer(200);
    ASSERT_TRUE(pumpUntil([&] { return records.size() == 1; }));
    // Three loads ended but only two tries are listed: the one from the page does not use up the
    // single retry.
    EXPECT_EQ(tryLines(), "1 1/2 failed net::ERR_CONNECTION_REFUSED 1000\n"
                          "1 2/2 done  -1");
    EXPECT_EQ(outcomes(), expected({"1 done"}));
}

TEST_F(RetryTest, ClosingDuringAPauseEndsTheStepAtOnce) {
    start("http://a.test/\nnext()\n", 3);
    // Set after start, which puts "0" there. Half a minute is long enough that the pause cannot
    // end by itself during the test.
    browser.retryAfter = QStringLiteral("30");
    createBrowser();
    answer(503);
    ASSERT_TRUE(runner->retryPauseActive());
    runner->endRun(StepOutcome::Interrupted, QStringLiteral("the window was closed"));
    EXPECT_FALSE(runner->retryPauseActive());
    pump();
    // The list keeps the planned pause of 30000 ms although the close cut it short, and no second
    // try is added for the close.
    EXPECT_EQ(tryLines(), "1 1/4 failed HTTP 503 30000");
    // The 503 was not yet the step's result, since three more tries were open, so the step counts
    // as interrupted and not as failed.
    EXPECT_EQ(outcomes(), expected({"1 interrupted: the window was closed",
                                    "2 skipped: not reached: the window was closed"}));
    EXPECT_EQ(records[0].tries, 1);
    EXPECT_EQ(browser.loaded.size(), 1);
}

TEST_F(StepOutcomeTest, ClosingEndsTheRunningStepAndSkipsTheRest) {
    const struct {
        // running is the outcome that endRun passes for the step under way, first the record
        // expected for it. A failure noted earlier wins over either outcome.
        StepOutcome running;
        const char* actionFailure; // of the running step, before the close; null: none
        const char* first;
    } cases[] = {
        {StepOutcome::Interrupted, nullptr, "1 interrupted: the window was closed"},
        // A page that quits ends its step as it asked.
        {StepOutcome::Done, nullptr, "1 done"},
        // What has failed already stays failed, however the run ends.
        {StepOutcome::Interrupted, "cannot create folder /x/",
         "1 failed: cannot create folder /x/"},
        {StepOutcome::Done, "cannot create folder /x/", "1 failed: cannot create folder /x/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        records.clear();
        browser.scripts.clear();
        start("a()\nb()\n");
        createBrowser();
        // The 1 is the number of the step, which starts at 1, and not its index.
        if (c.actionFailure) runner->actionFailed(1, QString::fromUtf8(c.actionFailure));
        runner->endRun(c.running, QStringLiteral("the window was closed"));
        // A done signal after the end must change nothing: a() keeps the record it got from
        // endRun, and b() is skipped and not started.
        runner->stepSignal(runner->stepId(), false, QString());
        pump();
        EXPECT_EQ(outcomes(), expected({c.first, "2 skipped: not reached: the window was closed"}));
        // Later steps do not start once the run has ended.
        EXPECT_EQ(browser.scripts.size(), 1);
    }
}

} // namespace
