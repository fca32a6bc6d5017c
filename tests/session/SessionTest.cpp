/*
 * Runs a Session over a fake browser and window, and checks what the person at the window, the run
 * folder's files and the exit status get to see. The session is built from the settings in
 * config.ini, show asks for the browser, and the test then plays loads, page messages and signals
 * by hand. Much of the work passes through the event loop, so tests pump between an event and its
 * check. requestClose ends a run: it answers false while something is still being written, and
 * true once the run is over and its files can be read.
 */
#include "session/Session.h"

#include "config/IniFile.h"
#include "log/RunLog.h"
#include "support/FakeBrowser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The lines of the run folder's journal, first to last.
QList<QJsonObject> journalLines(const TempFolder& folder) {
    // The files are taken in the order of their names and their lines as written. Splitting leaves
    // an empty piece after the last newline, which is skipped, and a line that is no valid JSON
    // would come back as an empty object.
    QList<QJsonObject> lines;
    const QDir logDir(folder.file("log"));
    for (const QString& name : logDir.entryList({"run-*.jsonl"}, QDir::Files, QDir::Name))
        for (const QByteArray& line : folder.read("log/" + name).split('\n'))
            if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Keeps the raw bytes, because a search for secrets must see the files as they are on disk and not
// what parsing makes of them.
QByteArray journalBytes(const TempFolder& folder) {
    QByteArray bytes;
    for (const QString& name :
         QDir(folder.file("log")).entryList({"run-*.jsonl"}, QDir::Files, QDir::Name))
        bytes += folder.read("log/" + name);
    return bytes;
}

// A run of its own for a row of a table: its folder (config.ini and, unless null, cmd.txt),
// browser and window, and its session on them.
struct OwnRun {
    // The order of the members matters: the session is declared last and so destroyed first, while
    // the folder, browser and window it works on still exist.
    TempFolder folder;
    FakeBrowser browser;
    FakeWindow window;
    std::unique_ptr<Session> session;

    // The files are written before the settings are read, so a key has to be in config to count. A
    // null commands array leaves cmd.txt out altogether, while an empty one writes an empty file.
    // The window is not shown yet.
    OwnRun(const QByteArray& config, const QByteArray& commands, RunLog& log,
           const SessionOptions& options = {}) {
        folder.write("config.ini", config);
        if (!commands.isNull()) folder.write("cmd.txt", commands);
        const RunFolder runFolder(folder.path());
        session =
            std::make_unique<Session>(runFolder, readSettings(IniFile(runFolder.configFile())),
                                      browser, &window, log, options);
    }
    // The window shown, and the browser it asked for there.
    Session& shown() {
        // show merely asks for the browser, which is created through the event loop. Pumping here
        // hands the caller a session that already has it.
        session->show();
        pump();
        pump();
        return *session;
    }
};

// One run over a fake browser and window; the log's lines are kept as its line sink sees them.
class SessionTest : public ::testing::Test {
protected:
    TempFolder folder;
    FakeBrowser browser;
    FakeWindow window;
    RunLog log;
    QStringList lines;
    std::unique_ptr<Session> session;

    void SetUp() override {
        log.setLineSink([this](const QString& text) { lines << text; });
    }
    // The log is declared before lines and so outlives it. Taking the sink off keeps a late log
    // line from being added to a list that is already destroyed.
    void TearDown() override { log.setLineSink({}); }

    // Builds the session from what the folder holds at this moment, so a test writes its files
    // first. The browser is not asked for here; that takes createBrowser.
    Session& start() {
        const RunFolder runFolder(folder.path());
        session = std::make_unique<Session>(
            runFolder, readSettings(IniFile(runFolder.configFile())), browser, &window, log);
        return *session;
    }
    void createBrowser() {
        session->show();
        pump();
        pump();
    }
};

TEST_F(SessionTest, FirstStartCreatesConfigAndCloseSavesTokensAndPosition) {
    start();
    // The folder was empty, so the session wrote this file itself, with CRLF line ends and an
    // empty user agent.
    EXPECT_EQ(folder.read("config.ini"), QByteArray("[Browser]\r\nUserAgent=\r\n"));
    EXPECT_TRUE(window.centred);
    EXPECT_EQ(window.geometry.size(), QSize(800, 600));
    window.geometry = QRect(10, 20, 640, 480);
    EXPECT_TRUE(session->requestClose());
    // Without tokens the saved list is just the UTF-8 byte order mark.
    EXPECT_EQ(folder.read("token.txt"), QByteArray("\xEF\xBB\xBF"));
    // In Qt's flags these bits are the rights of the group and of others, so token.txt must be
    // open to its owner alone.
    EXPECT_EQ(QFile(folder.file("token.txt")).permissions() & 0x0077, 0);
    // The rectangle's x becomes Left and its y becomes Top: QRect(10, 20, 640, 480) gives Top=20
    // and Left=10.
    EXPECT_TRUE(folder.read("config.ini")
                    .contains("[Position]\r\nTop=20\r\nLeft=10\r\nWidth=640\r\nHeight=480"));
}

TEST_F(SessionTest, AWindowOffScreenKeepsThePositionAsItWas) {
    folder.write("config.ini", "[Browser]\nUserAgent=\n[Position]\nTop=5\n");
    window.onScreen = false;
    start();
    // A position such as this one would bring the window back out of sight at the next start, so
    // it must not be saved.
    window.geometry = QRect(-198, -1098, 640, 480);
    EXPECT_TRUE(session->requestClose());
    // The file stays byte for byte as it was, with its LF line ends and the Top that has no Left.
    EXPECT_EQ(folder.read("config.ini"), QByteArray("[Browser]\nUserAgent=\n[Position]\nTop=5\n"));
}

TEST_F(SessionTest, PositionNeedsBothTopAndLeft) {
    struct Case {
        QByteArray position;
        bool moved;
        QRect geometry;
    };
    // In the first row Top=5 and Left=7 place the window at x 7, y 5; the width is no number and
    // falls back to 800, and 0x200 is read as hex, 512. The second row has no Left, so the window
    // is centred, yet its width of 900 still applies.
    for (const Case& c :
         {Case{"Top=5\nLeft=7\nWidth=abc\nHeight=0x200\n", true, QRect(7, 5, 800, 512)},
          Case{"Top=5\nWidth=900\n", false, QRect(0, 0, 900, 600)}}) {
        SCOPED_TRACE(c.position.constData());
        TempFolder other;
        other.write("config.ini", "[Browser]\nUserAgent=\n[Position]\n" + c.position);
        FakeWindow view;
        const RunFolder runFolder(other.path());
        Session s(runFolder, readSettings(IniFile(runFolder.configFile())), browser, &view, log);
        EXPECT_EQ(view.moved, c.moved);
        EXPECT_EQ(view.centred, !c.moved);
        EXPECT_EQ(view.geometry, c.geometry);
    }
}

TEST_F(SessionTest, RefusedUserAgentWriteIsReportedAndTheRunStillLoads) {
    // A folder in place of config.ini: every write is refused, even for root.
    QDir().mkpath(folder.file("config.ini"));
    folder.write("cmd.txt", "http://a.test/\n");
    folder.write("token.txt", "user=bob\n");
    start();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith(QLatin1String("TForm1 - Error ")));
    // The failed write does not cut the start short: the command file and the token file are
    // loaded all the same.
    EXPECT_EQ(session->runner().steps().size(), 1u);
    // The file spells the name in lower case; the lookup does not mind.
    EXPECT_EQ(session->tokens().value(QStringLiteral("USER")), QStringLiteral("bob"));
}

TEST_F(SessionTest, MissingCommandFileIsReportedAndLeavesNoSteps) {
    // The folder has no cmd.txt. The session is built nevertheless, with an empty step list and
    // the failure in the log.
    start();
    EXPECT_TRUE(session->runner().steps().empty());
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QLatin1String("LoadCmdFile - Error ")));
}

TEST_F(SessionTest, AValueBeyondItsBoundIsLoggedAndJournaledAsUsed) {
    folder.write("config.ini", "[Browser]\nUserAgent=\nRetries=500\n");
    start();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("TForm1 - Retries=500 is more than 100: 100 is used")));
    // The journal's first line carries the settings in force, so it must show the bounded 100 and
    // not the 500 from the file.
    EXPECT_EQ(journalLines(folder).first().value("settings").toObject().value("Retries").toInt(),
              100);
}

TEST_F(SessionTest, AnUnreadableTokenFileIsLeftAsItIs) {
    // A folder where token.txt should be: it cannot be read, whoever runs.
    QDir().mkpath(folder.file("token.txt/inside"));
    start();
    EXPECT_TRUE(lines.join('\n').contains(QLatin1String("TForm1 - Error ")));
    // Closing normally writes the token list back. This one was never read, so saving it would
    // replace what stands there with a list that lacks the file's tokens.
    EXPECT_TRUE(session->requestClose());
    EXPECT_TRUE(lines.contains(
        QStringLiteral("FormClose - token.txt was not readable at start; left as it is")));
    // Leaving the file alone is a decision and not a failed write, so no error may be logged for
    // it.
    EXPECT_FALSE(lines.join('\n').contains(QLatin1String("FormClose - Error")));
    EXPECT_TRUE(QFileInfo(folder.file("token.txt/inside")).isDir());
}

TEST_F(SessionTest, BrowserIsRequestedOnceAndRetriedOnceWhenRefused) {
    start();
    createBrowser();
    // The browser already exists, so showing the window again must not ask for another.
    session->show();
    pump();
    EXPECT_EQ(browser.createCalls, 1);
    // With 1 refusal the second request succeeds. With 2 both fail and no third follows, so the
    // count is 2 in both cases but a browser exists in the first alone.
    for (int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        FakeBrowser other;
        other.refuseCreate = refusals;
        const RunFolder runFolder(folder.path());
        Session s(runFolder, Settings{}, other, &window, log);
        s.show();
        pump();
        pump();
        EXPECT_EQ(other.createCalls, 2);
        EXPECT_EQ(other.isCreated(), refusals == 1);
    }
}

TEST_F(SessionTest, BrowserSetUpAppliesUserAgentDevToolsAndProxyAndLoadsHome) {
    folder.write("config.ini",
                 "[Browser]\nUserAgent=Agent/1\nShowDevTools=1\nProxyType=3\nProxyScheme=psSOCKS5\n"
                 "ProxyServer=proxy.test\nProxyPort=0x1F90\nProxyUsername=u\nProxyPassword=p\n"
                 "Home=http://home.test/\n");
    start();
    createBrowser();
    EXPECT_EQ(browser.userAgent, QStringLiteral("Agent/1"));
    EXPECT_EQ(browser.devTools, 1);
    // ProxyType=3 stands for fixed servers, and the scheme is given by its name, psSOCKS5.
    EXPECT_EQ(browser.proxy.type, ProxySettings::FixedServers);
    EXPECT_EQ(browser.proxy.scheme, ProxySettings::Socks5);
    // The port is written in hex in config.ini: 0x1F90 is 8080.
    EXPECT_EQ(browser.proxy.port, 0x1F90);
    EXPECT_EQ(browser.proxy.password, QStringLiteral("p"));
    EXPECT_EQ(browser.loaded, QStringList{"http://home.test/"});
    // The user agent reaches the browser but does not show up in the log.
    EXPECT_FALSE(lines.join(QString()).contains(QLatin1String("Agent/1")));
}

TEST_F(SessionTest, TheStartPageIsLeftOutOnlyWhenTheFirstUseOfThePageIsALoad) {
    // With CmdMode=1 the first step decides: a URL step brings its own page, while a script, a
    // pause or an empty list leaves the browser on the start page. Home makes no difference there,
    // as the fifth row shows. In modes 0 and 2 the page that loads first is Home, so without one
    // the start page stays even though the first step is a URL.
    const struct {
        const char* config;
        const char* commands;
        bool skipped;
    } cases[] = {
        {"CmdMode=1\n", "http://a.test/\ndocument.title\n", true},
        {"CmdMode=1\n", "document.title\nhttp://a.test/\n", false},
        {"CmdMode=1\n", "sleep 1000\nhttp://a.test/\n", false},
        {"CmdMode=1\n", "", false},
        {"CmdMode=1\nHome=http://home.test/\n", "document.title\n", false},
        {"CmdMode=2\nHome=http://home.test/\n", "document.title\n", true},
        {"CmdMode=0\nHome=http://home.test/\n", "", true},
        {"CmdMode=2\n", "http://a.test/\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + c.commands);
        folder.write("config.ini", QByteArray("[Browser]\n") + c.config);
        folder.write("cmd.txt", c.commands);
        // The browser has to be a new one for each row, since whether the start page was left out
        // is recorded while it is being created.
        FakeBrowser fresh;
        const RunFolder runFolder(folder.path());
        Session s(runFolder, readSettings(IniFile(runFolder.configFile())), fresh, &window, log);
        s.show();
        pump();
        EXPECT_EQ(fresh.startPageSkipped, c.skipped);
    }
}

TEST_F(SessionTest, TypedAddressesLoadOnceTheBrowserExistsAndBecomeTrusted) {
    start();
    // Typed before there is a browser, the address is dropped and not kept for later: it is
    // neither trusted now nor in the list of loads further down.
    session->openTypedAddress(QStringLiteral("http://early.test/"));
    EXPECT_FALSE(session->trust().isTrusted(QStringLiteral("http://early.test")));
    createBrowser();
    session->openTypedAddress(QStringLiteral("http://example.test/a"));
    session->openTypedAddress(QStringLiteral("file:///tmp/page.html"));
    // Completed as browsers do; it is the completed address that becomes trusted.
    session->openTypedAddress(QStringLiteral("localhost:8000/x"));
    // Blank input loads nothing, so the list below has three entries for these four calls.
    session->openTypedAddress(QStringLiteral("  "));
    EXPECT_EQ(browser.loaded, (QStringList{"http://example.test/a", "file:///tmp/page.html",
                                           "http://localhost:8000/x"}));
    EXPECT_TRUE(session->trust().isTrusted(QStringLiteral("http://www.example.test")));
    EXPECT_TRUE(session->trust().isTrusted(QStringLiteral("file:///other.html")));
    EXPECT_TRUE(session->trust().isTrusted(QStringLiteral("http://localhost:8000")));
}

TEST_F(SessionTest, EnterOnAMaskedAddressReloadsItAndAnEditedOneIsRefused) {
    folder.write("config.ini", "[Browser]\nCmdMode=0\n");
    SessionOptions options;
    // The value comes from the options, so it is known to the session without a token.txt in the
    // folder.
    options.tokens = {{QStringLiteral("pw"), QStringLiteral("hunter2")}};
    const RunFolder runFolder(folder.path());
    session = std::make_unique<Session>(runFolder, readSettings(IniFile(runFolder.configFile())),
                                        browser, &window, log, options);
    createBrowser();
    browser.playLoad(QStringLiteral("http://a.test/?a=hunter2"));
    // The page's address holds the value, but the bar shows the tag in its place. What the person
    // sends back with Enter is therefore not the address of the page.
    ASSERT_EQ(window.address, QStringLiteral("http://a.test/?a=<#pw>"));
    // Enter on the address as the bar shows it: the page it stands for, again.
    EXPECT_EQ(session->openTypedAddress(window.address), QString());
    EXPECT_EQ(browser.personNavigations, QStringList{"reload"});
    // Edited, the tag would be opened as the text it is.
    EXPECT_EQ(session->openTypedAddress(window.address + QStringLiteral("&b=1")), QString());
    EXPECT_TRUE(window.statuses.value(0).startsWith(
        QStringLiteral("Not opened: <#pw> stands for a hidden value")))
        << window.statuses.join(u'\n').toStdString();
    // The value itself opens as typed.
    EXPECT_EQ(session->openTypedAddress(QStringLiteral("http://a.test/?a=hunter2&b=1")),
              QStringLiteral("http://a.test/?a=hunter2&b=1"));
    // There is one load in the list: neither the reload nor the refused address went through as a
    // typed address.
    EXPECT_EQ(browser.loaded, QStringList{"http://a.test/?a=hunter2&b=1"});
    EXPECT_EQ(browser.personNavigations, QStringList{"reload"});
}

TEST_F(SessionTest, TheWindowFollowsThePageAndPassesOnAPersonsNavigations) {
    // CmdMode=0: the window is the person's, and the steps never run.
    folder.write("config.ini", "[Browser]\nCmdMode=0\n");
    folder.write("cmd.txt", "http://a.test/\n");
    start();
    // There is no browser to go back in yet, and the call must pass without effect instead of
    // being kept until there is one.
    session->goBack();
    EXPECT_TRUE(browser.personNavigations.isEmpty()) << "no browser yet";
    createBrowser();
    EXPECT_EQ(window.address, QString()) << "the program's start page shows as no address";
    // The start and the end of the load are played separately, so that the loading mark can be
    // seen both on and off.
    browser.startLoad(QStringLiteral("http://a.test/x"));
    EXPECT_TRUE(window.loading);
    EXPECT_EQ(window.address, QStringLiteral("http://a.test/x"));
    browser.finishLoad();
    EXPECT_FALSE(window.loading);
    browser.moveWithinPage(QStringLiteral("http://a.test/x#part"));
    EXPECT_EQ(window.address, QStringLiteral("http://a.test/x#part"));
    browser.setHistory(true, false);
    EXPECT_EQ(window.history, qMakePair(true, false));
    session->goBack();
    session->goForward();
    session->reload();
    session->stopLoading();
    // The four calls arrive in the order they were made, and the goBack from before the browser
    // existed is not among them.
    EXPECT_EQ(browser.personNavigations, (QStringList{"back", "forward", "reload", "stop"}));
    // A person's stop is no stop of the program's, and no step started or ended.
    EXPECT_EQ(browser.stops, 0);
    EXPECT_TRUE(window.statuses.isEmpty()) << window.statuses.join(u'\n').toStdString();
    EXPECT_TRUE(session->requestClose());
    EXPECT_EQ(window.runEnded, QString()) << "a run that never ran its steps did not finish";
}

TEST_F(SessionTest, ABrowserGoneEndsTheRunWithStatusOneAndTellsThePersonAtTheWindow) {
    for (const int cmdMode : {0, 1}) {
        SCOPED_TRACE(cmdMode);
        // The promise never settles, so with CmdMode=1 the browser goes while a step is still
        // waiting.
        OwnRun run(QByteArray("[Browser]\nCmdMode=") + QByteArray::number(cmdMode),
                   "await new Promise(() => {})\n", log);
        Session& lost = run.shown();
        const FakeBrowser& gone = run.browser;
        const FakeWindow& shown = run.window;
        // The rows share one log, so lines left by the row before must not satisfy the check.
        lines.clear();
        lost.browserLost(QStringLiteral("the browser closed the connection"));
        EXPECT_TRUE(lines.contains("FormShow - Error the browser closed the connection"))
            << lines.join(u'\n').toStdString();
        if (cmdMode == 0) {
            // Browsing by hand: the window stays and says why; the person's navigations go
            // nowhere.
            EXPECT_EQ(shown.closes, 0);
            ASSERT_FALSE(shown.statuses.isEmpty());
            EXPECT_EQ(shown.statuses.last().toStdString(),
                      "The browser is gone: the browser closed the connection. Close the window "
                      "to end.");
            // Neither a new address nor a reload may reach a browser that is gone, as the two
            // empty lists below show.
            lost.openTypedAddress(QStringLiteral("http://example.test/"));
            lost.reload();
            EXPECT_TRUE(gone.loaded.isEmpty());
            EXPECT_TRUE(gone.personNavigations.isEmpty());
        } else {
            // A run of steps cannot go on without its browser, so the window is closed at once
            // instead of staying open with a message.
            EXPECT_EQ(shown.closes, 1);
        }
        EXPECT_TRUE(lost.requestClose());
        // Losing the browser gives status 1 in both modes, even where a person was just browsing.
        EXPECT_EQ(lost.exitStatus(), 1);
        EXPECT_EQ(lost.browserLostReason().toStdString(), "the browser closed the connection");
    }
}

TEST_F(SessionTest, TheWindowTellsStepsRefusalsAndTheRunsEndInWordsForAPerson) {
    folder.write("config.ini", "[Browser]\nCmdMode=1\n");
    folder.write("cmd.txt", "http://a.test/\nhttp://b.test/\n");
    start();
    createBrowser();
    browser.playLoad(QStringLiteral("http://a.test/"));
    // runningStep counts from 1, and 0 means that no step is running, so 2 is the step for b.test.
    ASSERT_TRUE(pumpUntil([&] { return session->runner().runningStep() == 2; }));
    // A page from another site asks for something in the middle of step 2. The refusal has to show
    // between that step's start and its end, and the status line names the request without its
    // "Ext." prefix.
    browser.send({QStringLiteral("http://evil.test"), QStringLiteral("d1"), true, true},
                 QStringLiteral("Ext.SaveToPNG"), {QStringLiteral("x")});
    // Step 1 is done and a refusal has been shown, but the run is not over while step 2 is still
    // loading.
    EXPECT_EQ(window.runEnded, QString());
    browser.startLoad(QStringLiteral("http://b.test/"));
    // Status 0 with an error text is a load that failed. The step takes the text over as its
    // reason.
    browser.finishLoad(0, QStringLiteral("net::ERR_NAME_NOT_RESOLVED"));
    ASSERT_TRUE(pumpUntil([&] { return !window.runEnded.isEmpty(); }));
    EXPECT_EQ(window.statuses.join(u'\n').toStdString(),
              (QStringList{
                   "Step 1 of 2: URL http://a.test/",
                   "Step 1 of 2: URL http://a.test/ \u2014 done",
                   "Step 2 of 2: URL http://b.test/",
                   "A page at http://evil.test asked for SaveToPNG and was refused (not trusted)",
                   "Step 2 of 2 failed: net::ERR_NAME_NOT_RESOLVED",
               })
                  .join(u'\n')
                  .toStdString());
    // The summary counts the outcomes of the steps. The refused request is none of them and does
    // not appear.
    EXPECT_EQ(window.runEnded, QStringLiteral("finished: 1 failed, 1 done"));
    // The day log keeps its own lines.
    EXPECT_TRUE(lines.contains(QStringLiteral("Chromium1LoadEnd")));
}

TEST_F(SessionTest, WhatTheWindowShowsHoldsNoSecretValue) {
    folder.write("config.ini", "[Browser]\nCmdMode=1\n");
    folder.write("cmd.txt", "http://a.test/?pw=<#pw>\n");
    const RunFolder runFolder(folder.path());
    SessionOptions options;
    options.tokens = {{QStringLiteral("pw"), QStringLiteral("hunter2")}};
    session = std::make_unique<Session>(runFolder, readSettings(IniFile(runFolder.configFile())),
                                        browser, &window, log, options);
    createBrowser();
    // The value is offered to the window in three ways: in the page's address, in a link under the
    // pointer and in the engine's error text.
    browser.startLoad(QStringLiteral("http://a.test/?pw=hunter2"));
    emit browser.linkHovered(QStringLiteral("http://a.test/hunter2"));
    browser.finishLoad(0, QStringLiteral("the server said hunter2"));
    ASSERT_TRUE(pumpUntil([&] { return !window.runEnded.isEmpty(); }));
    const QString shown =
        window.address + u'\n' + window.link + u'\n' + window.statuses.join(u'\n');
    EXPECT_FALSE(shown.contains(QLatin1String("hunter2"))) << shown.toStdString();
    // The exact texts show that the value was replaced by its tag and not that the address and the
    // link were simply left empty.
    EXPECT_EQ(window.address, QStringLiteral("http://a.test/?pw=<#pw>"));
    EXPECT_EQ(window.link, QStringLiteral("http://a.test/<#pw>"));
}

TEST_F(SessionTest, QuitOneClosesOnceAfterTheLastStep) {
    struct Case {
        const char* quit;
        int closes;
    };
    for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"2", 0}}) {
        SCOPED_TRACE(c.quit);
        // The log is shared by the rows, and the count of "Quit" lines below must be that of this
        // row alone.
        lines.clear();
        OwnRun run(QByteArray("[Browser]\nCmdMode=1\nQuit=") + c.quit + "\n", "# nothing to do\n",
                   log);
        run.shown();
        FakeBrowser& b = run.browser;
        const FakeWindow& view = run.window;
        // Later main-frame loads reach the end again; Quit is logged each time, closes once.
        b.playLoad("http://typed.test/");
        b.playLoad("http://typed.test/2");
        pump();
        EXPECT_EQ(view.closes, c.closes);
        // The empty list ends 1 time at the start and 2 times after the loads, hence 3.
        EXPECT_EQ(lines.count(QStringLiteral("Quit")), c.closes ? 3 : 0);
    }
}

TEST_F(SessionTest, TheLoadEndScriptRunsWithItsTagsAfterEveryMainFrameLoad) {
    folder.write("config.ini", "[Browser]\nLoadEndJS=end.js\n");
    folder.write("token.txt", "who=bob\n");
    folder.write("include/end.js", "hello('<#who>')");
    start();
    createBrowser();
    // Opening the address as a person would makes its page trusted, which a script with a token
    // value needs in order to run there.
    session->openTypedAddress(QStringLiteral("http://a.test/"));
    browser.playLoad(QStringLiteral("http://a.test/"));
    ASSERT_TRUE(pumpUntil([&] { return browser.scripts.size() == 1; }));
    // The file has no line end, but reading it adds the CRLF, and the tag is replaced before the
    // script goes out.
    EXPECT_EQ(browser.scripts[0], QStringLiteral("hello('bob')\r\n"));
    // A missing "IncludeJS end.js" line would have the index -1 and fail here as well.
    EXPECT_GT(lines.indexOf("IncludeJS end.js"), lines.indexOf("Chromium1LoadEnd"));
}

TEST_F(SessionTest, ClosingWaitsForFilesStillBeingWrittenThenGivesUp) {
    start();
    createBrowser();
    // The limit is set low so that the test can watch it pass. The pump of 60 further down has to
    // stay below it.
    session->setCloseWaitLimit(200);
    browser.beginPdf(folder.path() + "out/a.pdf");
    browser.beginPdf(folder.path() + "out/b.pdf");
    // Two files are pending, so the close is put off and the log names both of them.
    EXPECT_FALSE(session->requestClose());
    EXPECT_TRUE(lines.contains("FormClose - waiting for " + folder.path() + "out/a.pdf, " +
                               folder.path() + "out/b.pdf"));
    // token.txt is written when the run ends, so its absence shows that the close really is still
    // waiting.
    EXPECT_FALSE(QFileInfo::exists(folder.file("token.txt")));
    // One finishes: still waiting. The limit passes: the window is closed with the other.
    browser.finishPdf(folder.path() + "out/a.pdf", true);
    pump(60);
    EXPECT_EQ(window.closes, 0);
    ASSERT_TRUE(pumpUntil([&] { return window.closes == 1; }, 2000));
    EXPECT_TRUE(lines.contains("FormClose - still pending " + folder.path() + "out/b.pdf"));
    // Once the limit has passed the request is granted, although b.pdf has never finished.
    EXPECT_TRUE(session->requestClose());
    EXPECT_TRUE(QFileInfo::exists(folder.file("token.txt")));
}

TEST_F(SessionTest, ClosingEndsAsSoonAsTheLastWriteIsDone) {
    start();
    createBrowser();
    browser.beginPdf(folder.path() + "out/a.pdf");
    // The first request starts the waiting. Nothing else asks for the close after these two calls,
    // so the window's one close comes from the session itself.
    EXPECT_FALSE(session->requestClose());
    EXPECT_FALSE(session->requestClose()); // asked again meanwhile: still one waiting line
    EXPECT_EQ(lines.filter(QStringLiteral("FormClose - waiting for")).size(), 1);
    browser.finishPdf(folder.path() + "out/a.pdf", true);
    // At once, not at the next of the regular looks; and once.
    pump();
    EXPECT_EQ(window.closes, 1);
    // Running the loop for a while longer would bring out a second close, had the waiting not
    // ended with the first.
    pump(60);
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(lines.join('\n').contains(QLatin1String("still pending")));
    EXPECT_TRUE(session->requestClose());
}

TEST_F(SessionTest, ASignalNamesItselfAndPassesNoRunThatDidNotRunItsSteps) {
    // Status 4 is for a run that was cut off with steps still to do. In the first row the running
    // pause is interrupted and the step behind it is skipped, both naming the signal. In CmdMode=0
    // the journal has no step lines, and the status is 0 if the window was closed by hand or there
    // were no steps to begin with.
    const struct {
        const char* config;
        const char* commands;
        const char* signal; // empty: the window's close button
        int exitStatus;
        const char* steps; // "outcome: reason" of each step the journal has
    } cases[] = {
        {"CmdMode=1", "sleep 5000\nx()\n", "SIGTERM", 4,
         "interrupted: SIGTERM\nskipped: not reached: SIGTERM"},
        {"CmdMode=1", "sleep 5000\n", "", 4, "interrupted: the window was closed"},
        // Steps that never run: by hand that is browsing, which passes; a signal ends a run
        // that did nothing it was given.
        {"CmdMode=0", "http://a.test/\n", "SIGHUP", 4, ""},
        {"CmdMode=0", "http://a.test/\n", "", 0, ""},
        {"CmdMode=0", "# nothing\n", "SIGINT", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.commands + " " + c.signal);
        lines.clear();
        OwnRun run(QByteArray("[Browser]\nUserAgent=\n") + c.config + "\n", c.commands, log);
        Session& s = run.shown();
        const FakeWindow& view = run.window;
        const TempFolder& other = run.folder;
        if (*c.signal) {
            s.endOnSignal(QString::fromLatin1(c.signal));
            // A signal does no more than ask the window to close. The run ends with the
            // requestClose that follows, just as it does for the close button.
            EXPECT_EQ(view.closes, 1);
            EXPECT_TRUE(lines.contains(
                QStringLiteral("FormClose - %1 received: the run ends").arg(c.signal)));
        }
        ASSERT_TRUE(s.requestClose());
        EXPECT_EQ(s.exitStatus(), c.exitStatus);
        QStringList steps;
        // The journal also has lines for the run and its end, so the list is narrowed to the
        // steps.
        for (const QJsonObject& line : journalLines(other))
            if (line.value("type") == QLatin1String("step"))
                steps << line.value("outcome").toString() + ": " + line.value("reason").toString();
        EXPECT_EQ(steps.join(u'\n').toStdString(), c.steps);
    }
}

TEST_F(SessionTest, ARecordingMakesTheCommandFileItIsMissingAndEndsOnASignalAsOnStop) {
    for (const bool withSteps : {false, true}) {
        SCOPED_TRACE(withSteps ? "steps recorded before" : "no cmd.txt");
        lines.clear();
        SessionOptions options;
        options.recording = true;
        // The null array in the second case makes OwnRun leave cmd.txt out, which is the case of a
        // recording in a new folder.
        OwnRun run("[Browser]\nUserAgent=\nCmdMode=0\n",
                   withSteps ? QByteArray("http://a.test/\n") : QByteArray(), log, options);
        Session& s = *run.session;
        // In another run a missing cmd.txt is logged as an error. A recording is there to produce
        // the file, so it must start without a complaint.
        EXPECT_EQ(s.startupError(), QString());
        EXPECT_FALSE(lines.join(u'\n').contains(QLatin1String("LoadCmdFile")));
        // The session was never shown and has no browser, and the signal must still end it
        // properly.
        s.endOnSignal(QStringLiteral("SIGTERM"));
        ASSERT_TRUE(s.requestClose());
        // In the test above, steps left unrun at a signal give status 4 in this mode. A recording
        // is not meant to run them and ends with 0.
        EXPECT_EQ(s.exitStatus(), 0);
    }
}

TEST_F(SessionTest, TheJournalHoldsNoPasswordAndNoTokenValue) {
    folder.write("config.ini", "[Browser]\nCmdMode=1\nProxyType=3\nProxyServer=proxy.test\n"
                               "ProxyUsername=alice\nProxyPassword=pr0xy S3cret\n");
    // The values hold a space, an @, a letter beyond ASCII and a bare percent sign, which an
    // engine may report raw or percent-encoded. Masking has to recognize them in either form.
    folder.write("token.txt", "pw=p@ss w!rd\nkey=\xC3\xA4 b&c+d%\n");
    // Each URL step as written, where the engine then says the page is, and what the journal
    // must say.
    const struct {
        const char* written;
        const char* reported;
        const char* journaled;
    } steps[] = {
        {"http://a.test/?k=<#pw>", "http://a.test/?k=p@ss%20w!rd", "http://a.test/?k=<#pw>"},
        {"http://a.test/<#key>#<#pw>", "http://a.test/%C3%A4%20b&c+d%25#p@ss%20w!rd",
         "http://a.test/<#key>#<#pw>"},
        {"http://a.test/?<#key>", "http://a.test/?%C3%A4%20b&c+d%", "http://a.test/?<#key>"},
        {"http://<#pw>@a.test/", "http://p%40ss%20w%21rd@a.test/", "http://<#pw>@a.test/"},
    };
    QByteArray cmd;
    for (const auto& step : steps)
        cmd += QByteArray(step.written) + '\n';
    folder.write("cmd.txt", cmd);
    start();
    createBrowser();
    for (const auto& step : steps) {
        // The next step must be running before its load is played, or the load would not count for
        // the step it is meant for.
        ASSERT_TRUE(pumpUntil([&] { return session->runner().runningStep() != 0; }));
        browser.playLoad(QString::fromUtf8(step.reported));
        pump();
    }
    EXPECT_TRUE(session->requestClose());

    const QList<QJsonObject> journal = journalLines(folder);
    // Besides the four step lines there is one for the run and one for its end, which makes 6.
    ASSERT_EQ(journal.size(), 2 + std::size(steps));
    const QJsonObject settings = journal.first().value("settings").toObject();
    // The proxy's name and user are kept in the journal; the password's key is missing altogether,
    // not just emptied.
    EXPECT_EQ(settings.value("ProxyUsername").toString(), QStringLiteral("alice"));
    EXPECT_EQ(settings.value("ProxyServer").toString(), QStringLiteral("proxy.test"));
    EXPECT_FALSE(settings.contains("ProxyPassword"));
    // The line at index 0 describes the run, so step i stands at i + 1.
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(journal[qsizetype(i) + 1].value("url").toString().toStdString(),
                  steps[i].journaled);
    const QByteArray bytes = journalBytes(folder);
    // Besides the whole values the list has pieces of them, so that a value masked in part would
    // be found as well.
    for (const QString secret :
         {QStringLiteral("pr0xy S3cret"), QStringLiteral("S3cret"), QStringLiteral("p@ss w!rd"),
          QStringLiteral("w!rd"), QStringLiteral("\u00e4 b&c+d%"), QStringLiteral("b&c+d")}) {
        // Three spellings are searched for: the raw text, the fully percent-encoded one, and one
        // in which @, !, & and + stay as they are while the rest is encoded.
        EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(bytes.contains(QUrl::toPercentEncoding(secret))) << secret.toStdString();
        EXPECT_FALSE(bytes.contains(QUrl::toPercentEncoding(secret, "@!&+")))
            << secret.toStdString();
    }
}

TEST_F(SessionTest, ValuesFromTheEnvironmentAndTheCommandLineAreWrittenNowhere) {
    // The variable is set before the session is built and removed after the close, so that it is
    // there whenever the step's tag is expanded.
    qputenv("TESSARO_SESSION_TEST_PW", "env-p@ss!");
    folder.write("config.ini", "[Browser]\nCmdMode=1\nSaveLog=1\n");
    folder.write("token.txt", "tok_pw=file value\r\n");
    folder.write("cmd.txt", "http://a.test/?k=<#env:TESSARO_SESSION_TEST_PW>\nsend('<#tok_pw>')\n");
    SessionOptions options;
    // The same name has another value in token.txt. The given one must win while the run lasts and
    // yet stay out of the file.
    options.tokens = {{QStringLiteral("tok_pw"), QStringLiteral("s3t v@lue")}};
    options.junitPath = folder.file("report.xml");
    options.quiet = true;
    const RunFolder runFolder(folder.path());
    session = std::make_unique<Session>(runFolder, readSettings(IniFile(runFolder.configFile())),
                                        browser, &window, log, options);
    createBrowser();
    // A trusted page gets both in its token list from the start; another site gets none.
    const PageSender trusted{QStringLiteral("http://a.test"), QStringLiteral("d1"), true, true};
    const PageSender untrusted{QStringLiteral("http://evil.test"), QStringLiteral("d2"), false,
                               true};
    ASSERT_TRUE(pumpUntil([&] { return session->runner().runningStep() == 1; }));
    EXPECT_EQ(browser.loaded, QStringList{"http://a.test/?k=env-p@ss!"});
    // The engine reports the address with the value percent-encoded, which differs from the text
    // that was loaded.
    browser.playLoad(QStringLiteral("http://a.test/?k=env-p%40ss%21"));
    ASSERT_TRUE(pumpUntil([&] { return session->runner().runningStep() == 2; }));
    // The reply lists names and values in turn. tok_pw has the given value and not the file's, and
    // the environment variable appears under its name with "env:" before it.
    EXPECT_EQ(browser.send(trusted, QStringLiteral("Tok.Dump"))->reply,
              (QStringList{"tok_pw", "s3t v@lue", "env:TESSARO_SESSION_TEST_PW", "env-p@ss!"}));
    EXPECT_EQ(browser.send(untrusted, QStringLiteral("Tok.Dump"))->reply, QStringList());
    ASSERT_EQ(browser.scripts.size(), 1);
    // The page itself gets the real value, since the step could not do its work with the tag.
    EXPECT_TRUE(browser.scripts[0].contains(QStringLiteral("send('s3t v@lue')")));
    // The page tells them back in every way it can; it cannot change the given token.
    browser.send(trusted, QStringLiteral("Ext.SetGlobalVar"), {"tok_pw", "from the page"});
    browser.moveWithinPage(QStringLiteral("http://a.test/#s3t%20v%40lue"));
    browser.send(trusted, QStringLiteral("Ext.SaveToPNG"), {"/nonexistent/env-p@ss!/x"});
    const QString step = session->runner().stepId();
    // The failure is reported first and the end of the step after it, in the order in which the
    // wrapper's catch and finally blocks run.
    browser.send(trusted, QStringLiteral("excmd.stepFail"),
                 {QStringLiteral("Error: s3t v@lue and env-p@ss! refused"), step});
    browser.send(trusted, QStringLiteral("excmd.stepDone"), {step});
    pump();
    EXPECT_TRUE(session->requestClose());
    qunsetenv("TESSARO_SESSION_TEST_PW");

    // The file keeps its own value: neither the one given for this run nor the one the page tried
    // to set has been saved over it.
    EXPECT_EQ(folder.read("token.txt"), QByteArray("\xEF\xBB\xBFtok_pw=file value\r\n"));
    // The journal, the report, the log's lines and the text files in the log folder are joined, so
    // that one search covers them together.
    QByteArray written =
        journalBytes(folder) + folder.read("report.xml") + lines.join('\n').toUtf8();
    for (const QString& name : QDir(folder.file("log")).entryList({"*.txt"}))
        written += folder.read("log/" + name);
    // These lines show that the texts did get into the output with tags in place of the values.
    // Without them, the search below would also pass on a run that wrote nothing.
    EXPECT_TRUE(written.contains("Chromium1AddressChange URL=http://a.test/#<#tok_pw>"));
    EXPECT_TRUE(written.contains("excmd.stepFail Error: <#tok_pw> and "
                                 "<#env:TESSARO_SESSION_TEST_PW> refused"));
    for (const char* value : {"s3t v@lue", "s3t%20v%40lue", "env-p@ss!", "env-p%40ss%21"})
        EXPECT_FALSE(written.contains(value)) << value;
}

TEST_F(SessionTest, ALoadEndScriptThatNeedsAnUnsetVariableFailsTheStepAndNeverRuns) {
    folder.write("config.ini", "[Browser]\nCmdMode=1\nLoadEndJS=end.js\n");
    folder.write("cmd.txt", "http://a.test/\n");
    folder.write("include/end.js", "login('<#env:TESSARO_SESSION_TEST_UNSET>')");
    // The variable is removed first, so the result does not depend on the environment the tests
    // run in.
    qunsetenv("TESSARO_SESSION_TEST_UNSET");
    start();
    createBrowser();
    // The load itself succeeds. What fails the URL step is the script that belongs to its end.
    browser.playLoad(QStringLiteral("http://a.test/"));
    pump();
    EXPECT_TRUE(session->requestClose());
    // The script is held back as a whole; it is not sent with an empty text where the value should
    // be.
    EXPECT_TRUE(browser.scripts.isEmpty());
    const QString reason =
        QStringLiteral("the environment variable TESSARO_SESSION_TEST_UNSET is not set");
    EXPECT_TRUE(lines.contains("IncludeJS end.js refused: " + reason));
    const QList<QJsonObject> journal = journalLines(folder);
    // One line each for the run, the step and the end, so the step is at index 1.
    ASSERT_EQ(journal.size(), 3);
    EXPECT_EQ(journal[1].value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_EQ(journal[1].value("reason").toString(), reason);
}

TEST_F(SessionTest, ClosingWaitsForAFailedStepsPictureSoTheJournalKeepsItsOrder) {
    folder.write("config.ini", "[Browser]\nCmdMode=1\nCaptureOnFailure=1\n");
    folder.write("cmd.txt", "fail()\nnext()\n");
    start();
    createBrowser();
    ASSERT_TRUE(pumpUntil([&] { return !session->runner().stepId().isEmpty(); }));
    // No URL step comes before fail(), so it runs on the start page, and the signals name that
    // page as their sender.
    const PageSender page{browser.startPageUrl(), QStringLiteral("d1"), true, true};
    const QString step = session->runner().stepId();
    browser.send(page, QStringLiteral("excmd.stepFail"), {QStringLiteral("Error: boom"), step});
    browser.send(page, QStringLiteral("excmd.stepDone"), {step});
    // The failed step has asked for a picture that has not come yet. Its journal line is to name
    // the picture, so it cannot be completed before.
    ASSERT_EQ(browser.pendingCaptures(), 1);
    EXPECT_FALSE(session->requestClose());
    EXPECT_EQ(window.closes, 0);
    // A picture of one pixel is enough: 4 bytes of data in a line of 4 bytes.
    Snapshot view;
    view.width = view.height = 1;
    view.bytesPerLine = 4;
    view.pixels = QByteArray(4, '\0');
    browser.deliverCapture(view);
    // The close follows from the delivery itself; the event loop is not pumped in between.
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(session->requestClose());

    QStringList seen;
    for (const QJsonObject& line : journalLines(folder))
        seen << QStringLiteral("%1 %2 %3")
                    .arg(line.value("type").toString(), line.value("outcome").toString(),
                         line.value("failurePicture").toString());
    // The failed step comes before the skipped one and the end, although its picture arrived after
    // the close was asked for. The run and end lines have neither an outcome nor a picture, which
    // leaves the blanks.
    EXPECT_EQ(seen.join(u',').toStdString(),
              "run  ,step failed out/failures/step-001.png,step skipped ,end  ");
    EXPECT_TRUE(folder.read("out/failures/step-001.png").startsWith("\x89PNG"));
    // The failed step decides the status: it is 1 although the close also kept next() from
    // running.
    EXPECT_EQ(session->exitStatus(), 1);
}

TEST_F(SessionTest, TheJournalsSettingsLeaveOutKeysThatWereNotGiven) {
    const struct {
        const char* config;
        const char* present; // of Top, Left, Dialogs, Engine, Endpoint…, as "Key=value" lines
    } cases[] = {
        {"[Browser]\nUserAgent=\n", ""},
        // The window is placed only when both are given.
        {"[Browser]\nUserAgent=\n[Position]\nTop=5\n", ""},
        {"[Browser]\nUserAgent=\nDialogs=accept\nEngine=chromium\n[Position]\nTop=5\nLeft=0\n",
         "Top=5\nLeft=0\nDialogs=accept\nEngine=chromium"},
        // The endpoint without its secrets, its headers never.
        {"[Browser]\nUserAgent=\nEndpoint=ws://me:pw@h.test:9222/devtools/browser/u?t=T\n"
         "EndpointHeaders=X-Key: k\n",
         "Endpoint=ws://h.test:9222/…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TempFolder other;
        other.write("config.ini", c.config);
        FakeWindow view;
        const RunFolder runFolder(other.path());
        {
            // Building the session is enough to journal its settings. The inner scope ends it
            // before the file is read.
            Session s(runFolder, readSettings(IniFile(runFolder.configFile())), browser, &view,
                      log);
        }
        const QJsonObject settings = journalLines(other).first().value("settings").toObject();
        QStringList present;
        // The result follows the order of this list and not that of config.ini. Top therefore
        // comes before Dialogs in the third row, where Left=0 also shows that a zero counts as
        // given.
        for (const char* key : {"Top", "Left", "Dialogs", "Engine", "Endpoint", "EndpointHeaders",
                                "GridCapabilities"})
            if (settings.contains(key))
                present << QStringLiteral("%1=%2").arg(key,
                                                       settings.value(key).toVariant().toString());
        EXPECT_EQ(present.join('\n').toStdString(), c.present);
        // Keys with a default of their own are always there.
        EXPECT_EQ(settings.value("Width").toInt(), 800);
        EXPECT_EQ(settings.value("Home").toString(), QString());
    }
}

TEST_F(SessionTest, JournalLinesNameAStepOnlyWhenOneWasRunning) {
    folder.write("config.ini", "[Browser]\nCmdMode=1\n");
    folder.write("cmd.txt", "a()\n");
    start();
    createBrowser();
    ASSERT_EQ(session->runner().runningStep(), 1);
    const PageSender evil{QStringLiteral("http://evil.test"), QStringLiteral("d1"), true, true};
    const PageSender other{QStringLiteral("http://other.test"), QStringLiteral("d2"), true, true};
    // Step 1 is running, so this refusal is journaled with its number.
    browser.send(evil, QStringLiteral("Ext.SaveToPNG"), {QStringLiteral("x")});
    // A link the page clicked: its download is still on its way when the window closes.
    const QString target = browser.respondDownload(
        {QStringLiteral("http://a.test/f"), QStringLiteral("f.bin"), QString(), QString()});
    ASSERT_FALSE(target.isEmpty());
    // The request ends the running step at once, while the download still under way keeps the
    // answer at false. The refusal that follows therefore belongs to no step.
    EXPECT_FALSE(session->requestClose());
    browser.send(other, QStringLiteral("Ext.SaveToPNG"), {QStringLiteral("x")});
    // The download began during step 1, so its line names that step even though the step is over.
    // A failed download counts as finished, and the next request to close is granted.
    browser.finishDownload(target, false, QStringLiteral("HTTP 500"));
    EXPECT_TRUE(session->requestClose());

    QStringList seen;
    for (const QJsonObject& line : journalLines(folder))
        seen << line.value("type").toString() + u' ' +
                    (line.contains("step") ? QString::number(line.value("step").toInt())
                                           : QStringLiteral("-"));
    EXPECT_EQ(seen.join(u',').toStdString(), "run -,refusal 1,step 1,refusal -,action 1,end -");
}

} // namespace
