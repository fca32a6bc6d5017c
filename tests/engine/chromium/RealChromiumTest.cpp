// With Debian's real Chromium: a page over the pipe, and no process of it left behind.
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpTargetTracker.h"
#include "engine/chromium/ChromiumProcess.h"
#include "engine/chromium/ChromiumSwitches.h"

#include "support/CdpPeer.h"
#include "support/ProcessScan.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>

namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would end only the helper and the test would go on. The do-while makes it one
// statement.
#define SKIP_WITHOUT_CHROMIUM()                                                                    \
    do {                                                                                           \
        if (!QFileInfo(DefaultChromiumProgram).isExecutable())                                     \
            GTEST_SKIP() << DefaultChromiumProgram << " is not installed";                         \
    } while (false)

void printBrowserLog(const QString& profile) {
    QFile log(profile + "/browser.log");
    if (log.open(QIODevice::ReadOnly))
        std::cout << "The browser's output:\n" << log.readAll().toStdString() << std::endl;
}

// A started browser with its first page attached and prepared.
struct StartedBrowser {
    // Members are destroyed in reverse order, so the order here matters: the tracker goes before
    // the process whose connection it uses, and the profile folder is removed only after the
    // process object is gone.
    QTemporaryDir profile;
    ChromiumProcess process;
    // Empty while the browser runs; the waits below look at it to notice an exit.
    std::optional<ChromiumExit> exit;
    std::unique_ptr<CdpTargetTracker> tracker;
    std::optional<CdpTarget> page;
    qint64 msToFirstPage = 0;

    // Chromium's complaints (no D-Bus and the like) are shown only when a test failed.
    ~StartedBrowser() {
        // The destructor's body runs before the members are destroyed, so the log in the profile
        // folder can still be read.
        if (::testing::Test::HasFailure()) printBrowserLog(profile.path());
    }

    // False (with a test failure) when the browser does not start or shows no page.
    bool start() {
        // Connected before the start, so that an early exit is not missed.
        QObject::connect(&process, &ChromiumProcess::finished,
                         [this](const ChromiumExit& e) { exit = e; });
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(profile.isValid());
        process.setOutputFile(profile.filePath("browser.log"));
        if (!process.start(DefaultChromiumProgram,
                           chromiumSwitches(profile.path(), QSize(800, 600)))) {
            ADD_FAILURE() << process.errorString().toStdString();
            return false;
        }
        tracker = std::make_unique<CdpTargetTracker>(process.connection());
        // Set before the attach command below is sent, so that the first page already gets these
        // commands. Without Page.enable there would be no Page.loadEventFired for the test to wait
        // for.
        tracker->setSessionSetup([](const CdpTarget&) {
            return QList<CdpCommand>{{"Page.enable", {}}, {"Runtime.enable", {}}};
        });
        // The clock is captured by copy because the connection outlives this function. The copy
        // keeps the same starting point, so elapsed() still measures from before the launch.
        QObject::connect(tracker.get(), &CdpTargetTracker::targetReady,
                         [this, clock](const CdpTarget& target) {
                             // Only the first page is kept; later targets must not replace the
                             // session the tests are using.
                             if (target.type != "page" || page) return;
                             page = target;
                             msToFirstPage = clock.elapsed();
                         });
        const CdpCommand attach = autoAttachCommand({"page"});
        cdp().send(attach.method, attach.params);
        // An exit also ends the wait, so a browser that dies at once does not cost the full 30
        // seconds; the return value then tells the two apart.
        EXPECT_TRUE(waitUntil([&] { return page || exit; }, 30000)) << "no page within 30 s";
        return page.has_value();
    }
    CdpConnection& cdp() { return *process.connection(); }

    // The answer to a command on the page's session, waiting for it.
    QJsonObject call(const QString& method, const QJsonObject& params) {
        // Needs a page, so start() must have returned true. An error answer is recorded as a
        // failure but still ends the wait, and a timeout gives an empty object.
        std::optional<QJsonObject> answer;
        cdp().send(method, params, page->sessionId,
                   [&](const QJsonObject& result, const CdpError& error) {
                       EXPECT_FALSE(error.isError()) << error.message.toStdString();
                       answer = result;
                   });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000)) << "no answer";
        return answer.value_or(QJsonObject());
    }
    // The answer nests the value as result.value. If either part is missing the chain gives an
    // undefined value, which toInt() reads as 0.
    QJsonValue evaluate(const QString& expression) {
        return call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}})
            .value("result")
            .toObject()
            .value("value");
    }
};

} // namespace

TEST(RealChromiumTest, EvaluatesInAPageAndLeavesNoProcessAfterStop) {
    SKIP_WITHOUT_CHROMIUM();
    QString versionError;
    // Read from the installed program before the launch, to be compared below with what the
    // running browser reports over the pipe.
    const auto installed = readChromiumVersion(DefaultChromiumProgram, 10000, &versionError);
    ASSERT_TRUE(installed) << versionError.toStdString();

    StartedBrowser browser;
    ASSERT_TRUE(browser.start());
    for (const CdpTarget& target : browser.tracker->targets())
        EXPECT_EQ(target.type.toStdString(), "page") << "the filter keeps the browser's own out";

    // The listener is connected before the navigation, so that a quick load cannot finish unseen.
    bool loaded = false;
    QObject::connect(&browser.cdp(), &CdpConnection::event,
                     [&](const QString& method, const QJsonObject&, const QString& session) {
                         if (method == "Page.loadEventFired" && session == browser.page->sessionId)
                             loaded = true;
                     });
    QElapsedTimer navigation;
    navigation.start();
    browser.call("Page.navigate", {{"url", "data:text/html,<title>Tessaro</title><p>hi</p>"}});
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 10000));
    EXPECT_EQ(browser.evaluate("1+1").toInt(), 2);
    // Taken before the title is read, so the figure covers the navigation and a single evaluation.
    const qint64 msToNavigateAndEvaluate = navigation.elapsed();
    EXPECT_EQ(browser.evaluate("document.title").toString().toStdString(), "Tessaro");

    // Each evaluation is sent from the previous one's callback, so that the time is the round
    // trip's and not the waiting loop's. Right after a load the renderer is still busy: round
    // trips take 1-3 ms then, about 0.6 ms a second later.
    constexpr int Rounds = 50;
    int done = 0;
    // The function captures itself by reference so that the callback can call it again. The answer
    // that raises done to 49 sends the 50th command, and the one that raises it to 50 sends
    // nothing.
    std::function<void()> next = [&] {
        browser.cdp().send("Runtime.evaluate", {{"expression", "1+1"}}, browser.page->sessionId,
                           [&](const QJsonObject& result, const CdpError&) {
                               EXPECT_EQ(result["result"].toObject()["value"].toInt(), 2);
                               if (++done < Rounds) next();
                           });
    };
    QElapsedTimer clock;
    clock.start();
    next();
    ASSERT_TRUE(waitUntil([&] { return done == Rounds; }, 10000));
    // Nanoseconds to milliseconds, then per round: 30,000,000 ns in total are 30 ms, or 0.6 ms for
    // each of the 50.
    const double msPerEvaluate = static_cast<double>(clock.nsecsElapsed()) / 1e6 / Rounds;

    std::optional<ChromiumVersion> running;
    requestChromiumVersion(browser.cdp(),
                           [&](const std::optional<ChromiumVersion>& v, const QString& error) {
                               EXPECT_TRUE(v) << error.toStdString();
                               // On an error a placeholder is stored, so that the wait below ends
                               // and the comparison of the numbers fails.
                               running = v.value_or(ChromiumVersion{"?", "?", -1});
                           });
    ASSERT_TRUE(waitUntil([&] { return running.has_value(); }));
    EXPECT_EQ(running->number, installed->number);

    // The browser's pid also serves as the id of its process group. The members are listed before
    // the stop, while they can still be found.
    const pid_t group = browser.process.pid();
    const QList<pid_t> members = liveProcessesInGroup(group);
    EXPECT_GE(members.size(), 3) << "browser, zygote and renderer at least";

    clock.restart();
    browser.process.stop();
    ASSERT_TRUE(waitUntil([&] { return browser.exit.has_value(); }, 15000));
    const qint64 msToStop = clock.elapsed();
    EXPECT_EQ(browser.exit->describe().toStdString(), "exited with code 0");
    EXPECT_TRUE(browser.exit->requested);
    // Helpers may end a little after the browser itself, hence the wait. The listed pids are
    // checked one by one as well as the group, which also catches a process that has left the
    // group since.
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::none_of(members.begin(), members.end(), isLive) &&
                   liveProcessesInGroup(group).isEmpty();
        },
        5000));

    // The times are only printed; no limit is set on them, so a slow machine fails only at the
    // timeouts.
    std::cout << "Chromium " << installed->number.toStdString() << ": first page ready after "
              << browser.msToFirstPage << " ms, navigate and evaluate " << msToNavigateAndEvaluate
              << " ms, Runtime.evaluate " << msPerEvaluate << " ms per round trip, stopped in "
              << msToStop << " ms" << std::endl;
}

// The browser also quits at the end of its command pipe, with no signal from us.
TEST(RealChromiumTest, ClosingThePipeEndsTheBrowser) {
    SKIP_WITHOUT_CHROMIUM();
    StartedBrowser browser;
    ASSERT_TRUE(browser.start());
    const pid_t group = browser.process.pid();
    browser.cdp().close();
    ASSERT_TRUE(browser.process.waitForFinished(10000));
    ASSERT_TRUE(browser.exit.has_value());
    EXPECT_EQ(browser.exit->describe().toStdString(), "exited with code 0");
    // The browser ended without stop() having been called, so the exit must not count as
    // requested, although its code is 0 as after a stop.
    EXPECT_FALSE(browser.exit->requested);
    EXPECT_TRUE(waitUntil([&] { return liveProcessesInGroup(group).isEmpty(); }, 5000));
}

// A parent killed with SIGKILL has no chance to stop anything. Whether the pipe closes with it
// or stays open in a left-over child of the parent, the browser and every one of its helpers
// (found by process group, and the crash handlers, which leave the group, by a mark in their
// environment) must go.
TEST(RealChromiumTest, NothingOutlivesAParentKilledWithSigkill) {
    SKIP_WITHOUT_CHROMIUM();
    for (const char* mode : {"close-pipe", "keep-pipe"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir profile;
        ASSERT_TRUE(profile.isValid());
        const QString markName = QStringLiteral("TESSARO_KILL_TEST");
        // A new value for each round, so that processes of another round or another run are not
        // taken for this one's.
        const QString markValue = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray mark = (markName + u'=' + markValue).toUtf8();
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(markName, markValue);
        helper.setProcessEnvironment(environment);
        // The helper's error output goes straight to the test's own, while its standard output
        // stays readable for the line awaited below.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(TESSARO_CHROMIUM_KILL_HELPER, {mode, profile.path()});
        ASSERT_TRUE(helper.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [&] { return helper.canReadLine() || helper.state() == QProcess::NotRunning; }, 30000));
        // The line has three words: the second is the browser's pid, the third the holder's, with
        // the line end still on it. A helper that ended without a word gives an empty line, which
        // splits into one part and fails the check.
        const QStringList ready = QString::fromUtf8(helper.readLine()).split(u' ');
        ASSERT_EQ(ready.size(), 3) << "the helper did not get its page ready";
        const pid_t browserPid = ready[1].toInt();
        const pid_t holder = ready[2].trimmed().toInt();
        const pid_t helperPid = static_cast<pid_t>(helper.processId());

        QList<pid_t> ours = liveProcessesInGroup(browserPid);
        // The helper was started with the mark itself, and the holder may have inherited it.
        // Neither is part of the browser, so both are left out.
        for (const pid_t pid : liveProcessesWithEnvironment(mark))
            if (pid != helperPid && pid != holder && !ours.contains(pid)) ours << pid;
        EXPECT_GE(ours.size(), 3);

        ASSERT_EQ(kill(helperPid, SIGKILL), 0);
        EXPECT_TRUE(helper.waitForFinished(5000));
        // Looks afresh at each call: first the pids known before the kill, then whatever the group
        // or the mark finds now, so that a process started in the meantime counts too.
        const auto leftOver = [&] {
            QList<pid_t> live;
            for (const pid_t pid : ours)
                if (isLive(pid)) live << pid;
            for (const pid_t pid :
                 liveProcessesInGroup(browserPid) + liveProcessesWithEnvironment(mark))
                if (pid != holder && !live.contains(pid)) live << pid;
            return live;
        };
        EXPECT_TRUE(waitUntil([&] { return leftOver().isEmpty(); }, 5000))
            << leftOver().size() << " processes of the browser are still there";
        // No StartedBrowser prints the log in this test, and the profile folder goes at the end of
        // the round, so it is printed here.
        if (::testing::Test::HasFailure()) printBrowserLog(profile.path());
        // The check for a positive pid matters: kill() with 0 would signal the test's own process
        // group. A live holder proves that the browser ended although the pipe was still open, and
        // afterwards the test has to end it itself.
        if (holder > 0) {
            EXPECT_TRUE(isLive(holder)) << "the holder must have kept the pipe open meanwhile";
            kill(holder, SIGKILL);
        }
    }
}
