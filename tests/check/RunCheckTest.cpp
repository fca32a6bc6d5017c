/*
 * Checks the findings reported about a run folder before it is run. checkConfig reads config.ini,
 * and checkCommands reads the command text and collects the scripts to be compiled; RunCheck
 * combines the two, passes the scripts to a ScriptChecker and signals finished on a later turn.
 * The earlier tests call the functions directly on small files, and the later ones run a whole
 * RunCheck with TableChecker standing in for the engine. Expected text is compared word for word,
 * so a change of wording, line number or order shows up here.
 */
#include "check/RunCheck.h"

#include "config/RunFolder.h"
#include "engine/ScriptChecker.h"
#include "support/FakeBrowser.h"
#include "tokens/TokenStore.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Findings as "LINE: MESSAGE" lines, file left out: readable when a test fails.
std::string lines(const QList<Finding>& findings, const QString& prefix = {}) {
    QStringList out;
    // The line number goes in first and the message last, so a %1 inside a message is not taken
    // for a placeholder. The prefix is cut from a copy; it is a temporary folder's path, which
    // differs from run to run.
    for (const Finding& f : findings)
        out << QStringLiteral("%1: %2").arg(f.line).arg(QString(f.message).remove(prefix));
    return out.join(u'\n').toStdString();
}

TEST(RunCheckTest, NearestNameCatchesTyposNotOtherWords) {
    const QStringList keys{"Timeout", "Quit", "CmdMode", "DefaultSleep", "Dialogs"};
    const struct {
        const char* name;
        // Empty when nothing is near enough to suggest. Case is ignored and one letter too many or
        // too few is accepted, so timeouts gives Timeout. Exit differs from Quit in two of its
        // four letters and gives nothing, as does SleepDefault, which has the right words in the
        // wrong order.
        const char* nearest;
    } cases[] = {
        {"Timout", "Timeout"}, {"timeouts", "Timeout"},
        {"CmdMod", "CmdMode"}, {"Dialog", "Dialogs"},
        {"Quiet", "Quit"},     {"Exit", ""},
        {"SleepDefault", ""},  {"x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearestName(c.name, keys).toStdString(), c.nearest) << c.name;
}

TEST(RunCheckTest, ConfigValuesThatDoNotMeanWhatTheySay) {
    TempFolder folder;
    // Written so that LoadEndJS=end.js below names a file that exists and draws no finding.
    folder.write("include/end.js", "x()");
    folder.write("config.ini", "[Browser]\n"
                               "CmdMode=1\n"
                               "Timout=5000\n"
                               "Quit=true\n"
                               "Timeout=5s\n"
                               "StopOnError=2\n"
                               "Quit=1\n"
                               "Dialogs=Accept\n"
                               "Dialogs2=x\n"
                               "ProxyScheme=psSOCKS5\n"
                               "LoadEndJS=end.js\n"
                               "UserAgent=\n"
                               "[browser]\n"
                               "ProxyScheme=pssocks5\n"
                               "[Browsr]\n"
                               "Home=x\n"
                               "[Mine]\n"
                               "Anything=goes\n"
                               "[Position]\n"
                               "Widht=10\n"
                               "Top=$10\n");
    const QString include = folder.path() + "include/";
    // The braces fill the first field of a CheckContext, the number of steps in cmd.txt. CmdMode=1
    // runs them, so the 3 adds no finding here.
    EXPECT_EQ(lines(checkConfig(folder.path() + "config.ini", include, {3})),
              "3: [Browser] Timout is not a key Tessaro knows (did you mean Timeout?)\n"
              "4: Quit=true is not a whole number: Quit is 0, its default\n"
              "5: Timeout=5s is not a whole number: Timeout is 0, its default\n"
              "6: StopOnError=2 turns StopOnError off: only 1 turns it on\n"
              "7: Quit is set again: only the value on line 4 is read\n"
              "9: [Browser] Dialogs2 is not a key Tessaro knows (did you mean Dialogs?)\n"
              "14: ProxyScheme is set again: only the value on line 10 is read\n"
              "15: [Browsr] is not a section Tessaro reads (did you mean [Browser]?): its keys "
              "are not read\n"
              "20: [Position] Widht is not a key Tessaro knows (did you mean Width?)");

    // What a file without CmdMode means for a command file with steps.
    folder.write("other.ini", "[Browser]\nLoadEndJS=gone.js\nShowDevTools=1\n");
    EXPECT_EQ(lines(checkConfig(folder.path() + "other.ini", include, {2}), include),
              "2: the script file gone.js does not exist\n"
              "0: [Browser] CmdMode is not set: the 2 steps of cmd.txt will not run (CmdMode=1 "
              "runs them)");
    EXPECT_EQ(lines(checkConfig(folder.path() + "missing.ini", include, {1})),
              "0: there is no such file: the 1 step of cmd.txt will not run (CmdMode=1 runs them)");
    // With no steps there is nothing that fails to run, so even a missing config.ini is no
    // finding.
    EXPECT_EQ(lines(checkConfig(folder.path() + "missing.ini", include, {0})), "");
}

TEST(RunCheckTest, RetriesAndFailurePicturesItCannotUse) {
    TempFolder folder;
    // The limits are tested on both sides: up to 10 passes silently, 11 to 100 is used but called
    // a lot, and above 100 is cut to 100. Tries are one more than retries, as the first attempt
    // counts, so 11 gives 12. A hexadecimal value is read as a number but quoted as it was
    // written. An empty CaptureOnFailure counts as not set.
    const struct {
        const char* entry;
        const char* finding; // empty: none
    } cases[] = {
        {"Retries=0", ""},
        {"Retries=3", ""},
        {"Retries=10", ""},
        {"Retries=11", "Retries=11 is a lot: a URL step that keeps failing is tried 12 times, up "
                       "to 60 s apart (likely a mistake)"},
        {"Retries=100", "Retries=100 is a lot: a URL step that keeps failing is tried 101 times, "
                        "up to 60 s apart (likely a mistake)"},
        {"Retries=101", "Retries=101 is more than 100: 100 is used"},
        {"Retries=0x7fffffff", "Retries=0x7fffffff is more than 100: 100 is used"},
        {"Retries=-1", "Retries=-1 is less than 0: no step is tried again"},
        {"Retries=two", "Retries=two is not a whole number: Retries is 0, its default"},
        {"CaptureOnFailure=0", ""},
        {"CaptureOnFailure=1", ""},
        {"CaptureOnFailure=", ""},
        {"CaptureOnFailure=2", "CaptureOnFailure=2 turns CaptureOnFailure off: only 1 turns it on"},
        {"CaptureOnFailure=yes",
         "CaptureOnFailure=yes turns CaptureOnFailure off: only 1 turns it on"},
    };
    for (const auto& c : cases) {
        // The entry is the third line of the file, hence the "3: " below. CmdMode=1 keeps the one
        // step from causing a finding of its own.
        folder.write("config.ini", QByteArray("[Browser]\nCmdMode=1\n") + c.entry + "\n");
        const std::string expected = *c.finding ? "3: " + std::string(c.finding) : "";
        EXPECT_EQ(lines(checkConfig(folder.path() + "config.ini", folder.path(), {1})), expected)
            << c.entry;
    }
}

TEST(RunCheckTest, RunsThatWillNeverCloseAndEnginesThatWillNotStart) {
    const QStringList engines{"qt", "chromium"};
    const struct {
        const char* config;
        bool offscreen;
        // True when a script of the run itself asks to quit, which makes up for a missing Quit=1.
        bool scriptsQuit;
        const char* expected;
    } cases[] = {
        {"[Browser]\nCmdMode=1\nQuit=1\n", true, false, ""},
        {"[Browser]\nCmdMode=1\n", true, false,
         "0: offscreen, this run will never close: set Quit=1"},
        {"[Browser]\nCmdMode=1\nQuit=0\n", true, false,
         "3: offscreen, this run will never close: set Quit=1"},
        // A script that quits ends the run itself.
        {"[Browser]\nCmdMode=1\n", true, true, ""},
        {"[Browser]\nHome=http://a.test/\n", true, false,
         "0: offscreen, nothing runs and this run will never close: set CmdMode=1 and Quit=1"},
        // On a display somebody can close the window.
        {"[Browser]\nCmdMode=1\n", false, false, ""},
        {"[Browser]\n", false, false, ""},
        {"[Browser]\nCmdMode=1\nQuit=1\nEngine=firefox\n", false, false,
         "4: Engine=firefox is not an engine Tessaro knows (qt, chromium): the run will not "
         "start"},
        {"[Browser]\nCmdMode=1\nQuit=1\nEngine= Chromium \n", false, false, ""},
        // A browser elsewhere: its address, its headers and the Grid's capabilities are checked,
        // and what is shown of them carries no secret.
        {"[Browser]\nCmdMode=1\nQuit=1\nEndpoint=grid+http://me:pw@h.test:4444\n"
         "EndpointHeaders=X-Key: k\nGridCapabilities={\"se:name\":\"n\"}\n",
         false, false, ""},
        {"[Browser]\nCmdMode=1\nQuit=1\nEndpoint=ftp://me:pw@h.test/x?k=secret\n", false, false,
         "4: Endpoint: ftp://h.test/… is not a ws://, wss://, http://, https://, grid+http:// or "
         "grid+https:// address: the run will not start"},
        {"[Browser]\nCmdMode=1\nQuit=1\nEngine=qt\nEndpoint=ws://h.test/\n", false, false,
         "5: Endpoint needs the chromium engine, and Engine is qt: the run will not start"},
        {"[Browser]\nCmdMode=1\nQuit=1\nEndpointHeaders=Bearer secret\n", false, false,
         "4: EndpointHeaders: header 1 is not \"Name: value\": the run will not start"},
        {"[Browser]\nCmdMode=1\nQuit=1\nGridCapabilities=[1]\n", false, false,
         "4: GridCapabilities is not a JSON object: the run will not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TempFolder folder;
        folder.write("config.ini", c.config);
        // Zero steps keep findings about steps that will not run out of this table, leaving only
        // those about closing, the engine and the endpoint.
        CheckContext context{0, c.scriptsQuit, c.offscreen, engines};
        EXPECT_EQ(lines(checkConfig(folder.path() + "config.ini", folder.path(), context)),
                  c.expected);
    }
}

TEST(RunCheckTest, OffscreenARunWhoseStepsCouldNeverStartWillNotStart) {
    // %1 takes the number of steps with its noun, %2 the reason they cannot start.
    const char* refused = "0: the run will not start: offscreen, the %1 of cmd.txt would never run "
                          "and this run would never end, as %2: set CmdMode=1 and Quit=1 in the "
                          "[Browser] section of config.ini";
    // Steps that can never start are worse than a window left open: the run is refused outright.
    // CmdMode=2 depends on a first page load, so the same setting is refused without Home and
    // accepted with it. With 0 steps the milder finding about never closing is given instead.
    const struct {
        const char* config;
        int steps;
        std::string expected;
    } cases[] = {
        {"[Browser]\nCmdMode=0\nQuit=1\n", 2,
         QString::fromLatin1(refused).arg("2 steps", "CmdMode is 0").toStdString()},
        {"[Browser]\nCmdMode=2\nQuit=1\n", 1,
         QString::fromLatin1(refused)
             .arg("1 step", "CmdMode=2 waits for a first page load, and there is no Home to load")
             .toStdString()},
        // Home's load starts them.
        {"[Browser]\nCmdMode=2\nQuit=1\nHome=http://a.test/\n", 1, ""},
        // Nothing to start: a page may still quit.
        {"[Browser]\nCmdMode=0\nQuit=1\n", 0,
         "0: offscreen, nothing runs and this run will never close: set CmdMode=1 and Quit=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TempFolder folder;
        folder.write("config.ini", c.config);
        // Fixed for all cases: no script quits, and the run is offscreen, so nobody could close
        // the window by hand.
        CheckContext context{c.steps, false, true, {"qt", "chromium"}};
        EXPECT_EQ(lines(checkConfig(folder.path() + "config.ini", folder.path(), context)),
                  c.expected);
    }
}

TEST(RunCheckTest, PercentSignsInWhatAFindingQuotesStayAsTheyAre) {
    TempFolder folder;
    // The value holds a %1 of its own, which must not be filled in when the message is put
    // together around it.
    folder.write("config.ini", "[Browser]\nQuit=5%1s\n");
    EXPECT_EQ(lines(checkConfig(folder.path() + "config.ini", folder.path() + "include/", {0})),
              "2: Quit=5%1s is not a whole number: Quit is 0, its default");
    // Both the path and the message hold something that looks like a placeholder, so neither may
    // be scanned again after the other is inserted.
    EXPECT_EQ(findingText({"/runs/a%2b/cmd.txt", 3, "x %1"}).toStdString(),
              "/runs/a%2b/cmd.txt:3: x %1");
}

TEST(RunCheckTest, CommandLinesThatWillGoWrong) {
    TempFolder folder;
    // The included file has a tag itself, to show that tags are expanded inside includes and not
    // only in cmd.txt.
    folder.write("include/ok.js", "ok(<#user>)");
    TokenStore tokens;
    // A token with an empty value is still defined: <#empty> expands to nothing without a finding,
    // while <#nothing> and <#pw> are reported.
    tokens.loadFromBytes("user=bob\r\nempty=\r\n");
    QList<CompileRequest> compile;
    const QString include = folder.path() + "include/";
    const QList<Finding> findings = checkCommands("cmd.txt",
                                                  "http://a.test/<#user>\n"
                                                  "htp://a.test/\n"
                                                  "www.a.test\n"
                                                  "about:blank\n"
                                                  "sleep 1s\n"
                                                  "sleep 0\n"
                                                  "sleep 99999999999\n"
                                                  "include ok.js\n"
                                                  "include gone.js\n"
                                                  "include <#nothing>\n"
                                                  "go('<#pw>', '<#empty>', '<#USER>')\n"
                                                  "# <#commented>\n",
                                                  include, tokens, &compile);
    EXPECT_EQ(lines(findings, include),
              "2: htp://a.test/ runs as a script, not as an address: only lines that start with "
              "http:// or https:// are loaded\n"
              "3: www.a.test runs as a script, not as an address: only lines that start with "
              "http:// or https:// are loaded\n"
              "4: about:blank runs as a script, not as an address: only lines that start with "
              "http:// or https:// are loaded\n"
              "5: \"1s\" is not a whole number of milliseconds: this pause lasts 0 ms\n"
              "7: \"99999999999\" is not a whole number of milliseconds: this pause lasts 0 ms\n"
              "9: the include file gone.js does not exist\n"
              "10: no token in token.txt defines <#nothing>: it is left out\n"
              "11: no token in token.txt defines <#pw>: it is left out");
    // Script steps are compiled as the run wraps them, tags expanded; included files as read.
    ASSERT_EQ(compile.size(), 5);
    EXPECT_EQ(compile[3].line, 8);
    // Compared whole, since an included file is not wrapped; the script step below is wrapped and
    // can only be searched.
    EXPECT_EQ(compile[3].code, QStringLiteral("ok(bob)"));
    EXPECT_EQ(compile[3].what, include + "ok.js");
    EXPECT_EQ(compile[4].line, 11);
    // This flag separates errors in the script as typed from errors that may come from an expanded
    // value; the finding then says "with its tags expanded".
    EXPECT_TRUE(compile[4].tagged);
    // The undefined pw and the empty token both become an empty string, and USER finds user
    // because case is ignored in token names.
    EXPECT_TRUE(compile[4].code.contains("go('', '', 'bob')"));
}

// Starts the check and waits for its end, which always comes on a later turn.
QList<Finding> finish(RunCheck& check) {
    bool finished = false;
    // Connected before start so that the signal cannot be missed.
    QObject::connect(&check, &RunCheck::finished, [&finished] { finished = true; });
    check.start();
    // TableChecker answers inside start(), yet finished must still wait for the event loop, so a
    // caller sees the same order whether the engine is quick or slow.
    EXPECT_FALSE(finished);
    // Bounded, so a check that never ends fails the expectation below instead of hanging the test
    // program.
    for (int i = 0; i < 100 && !finished; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(finished);
    return check.findings();
}

// Compiles what it is told does not compile; says nothing at all when told it cannot.
class TableChecker : public ScriptChecker {
public:
    // Pieces of text, not whole scripts: a script fails if it contains one of them, which also
    // works for steps the run has wrapped in code of its own.
    QStringList failing;
    bool answers = true;
    void checkScripts(const QStringList& scripts,
                      std::function<void(const QStringList&)> done) override {
        // One entry for each script, in the order given, and empty for a script that compiles. The
        // position is all that ties an error to its line in cmd.txt.
        QStringList errors;
        for (const QString& s : scripts) {
            const auto bad = std::find_if(failing.begin(), failing.end(),
                                          [&](const QString& f) { return s.contains(f); });
            errors << (bad == failing.end() ? QString() : "SyntaxError: " + *bad);
        }
        // An empty list for a request that had scripts means that the engine could not compile at
        // all, which differs from a list of empty strings, where all is well.
        done(answers ? errors : QStringList());
    }
};

TEST(RunCheckTest, EngineMessagesLandOnTheirLinesInOrder) {
    TempFolder folder;
    folder.write("config.ini", "[Browser]\nCmdMode=1\nQuit=yes\n");
    folder.write("cmd.txt", "wait 1000\nhttp://a.test/\ninclude bad.js\nx = '<#q>'\n");
    folder.write("include/bad.js", "x = (;");
    folder.write("token.txt", "q=it's\r\n");
    const RunFolder runFolder(folder.path());
    TableChecker checker;
    checker.failing = QStringList{"wait 1000", "x = (;", "'it's'"};
    RunCheck check(runFolder, checker);
    QStringList text;
    for (const Finding& f : finish(check))
        text << findingText(f).remove(folder.path());
    EXPECT_EQ(text.join('\n').toStdString(),
              "cmd.txt:1: does not compile: SyntaxError: wait 1000\n"
              "cmd.txt:3: include/bad.js does not compile: SyntaxError: x = (;\n"
              "cmd.txt:4: does not compile with its tags expanded: SyntaxError: 'it's'\n"
              "config.ini:3: Quit=yes is not a whole number: Quit is 0, its default");

    checker.answers = false;
    RunCheck unanswered(runFolder, checker);
    // finish() is not needed here: TableChecker answers within start(), so the findings are there
    // already, before the finished signal.
    unanswered.start();
    ASSERT_FALSE(unanswered.findings().isEmpty());
    // A finding about the whole file is printed without a line number, and it comes first in the
    // list.
    EXPECT_EQ(findingText(unanswered.findings()[0]).remove(folder.path()).toStdString(),
              "cmd.txt: the engine could not compile the scripts to check them");
}

TEST(RunCheckTest, EnvironmentTagsWhoseVariablesAreNotSetAndTokensTheCommandLineGives) {
    TempFolder folder;
    folder.write("config.ini", "[Browser]\nCmdMode=1\nLoadEndJS=end.js\n");
    folder.write("cmd.txt", "http://a.test/?pw=<#env:PW>&k=<#env:GONE>\n"
                            "login('<#env:PW>', '<#given>', '<#env:GONE>')\n"
                            "include in.js\n"
                            "use('<#nothing>')\n");
    folder.write("include/in.js", "x('<#env:INCLUDED>')");
    folder.write("include/end.js", "y('<#env:AT_LOAD_END>', '<#env:PW>')");
    const RunFolder runFolder(folder.path());
    TableChecker checker;
    // The value goes into the compiled code as the run would send it.
    checker.failing = QStringList{"login('s3cret', 'yes', '')"};
    CheckContext context;
    // Tokens given this way count as defined although there is no token.txt here. The name is in
    // capitals while the tag is in small letters, as case does not matter.
    context.tokens = {{"GIVEN", "yes"}};
    // A lookup of the test's own keeps the result independent of the machine's variables. An empty
    // optional means not set, which differs from set but empty.
    context.environment = [](const QString& name) {
        return name == QLatin1String("PW") ? std::optional<QString>("s3cret") : std::nullopt;
    };
    RunCheck check(runFolder, checker, context);
    QStringList text;
    for (const Finding& f : finish(check))
        text << findingText(f).remove(folder.path());
    EXPECT_EQ(
        text.join('\n').toStdString(),
        "cmd.txt:1: the environment variable GONE is not set: this step, which uses <#env:GONE>, "
        "will fail\n"
        "cmd.txt:2: the environment variable GONE is not set: this step, which uses <#env:GONE>, "
        "will fail\n"
        "cmd.txt:2: does not compile with its tags expanded: SyntaxError: login('s3cret', 'yes', "
        "'')\n"
        "cmd.txt:3: include/in.js uses <#env:INCLUDED>, but the environment variable INCLUDED is "
        "not set: this step will fail\n"
        "cmd.txt:4: no token in token.txt defines <#nothing>: it is left out\n"
        "config.ini:3: include/end.js uses <#env:AT_LOAD_END>, but the environment variable "
        "AT_LOAD_END is not set: a step that loads a page will fail");
}

TEST(RunCheckTest, VariablesAScriptReadsFromTheGlobalsButTheEnvironmentLacks) {
    TempFolder folder;
    folder.write("config.ini", "[Browser]\nCmdMode=1\nLoadEndJS=end.js\n");
    // A name that a tag of the same step already reports is reported once; a set one, an
    // unquoted one or one with a broken name is none.
    folder.write("cmd.txt", "type(__GV['env:PW'], __GV[\"env:GONE\"], __GV[`env:GONE`])\n"
                            "type('<#env:TAGGED>', __GV['env:TAGGED'], env.NOPE, '1env:X')\n"
                            "include in.js\n");
    folder.write("include/in.js", "x(__GV['env:INCLUDED'])");
    folder.write("include/end.js", "y(__GV['env:AT_LOAD_END'], __GV['env:PW'])");
    const RunFolder runFolder(folder.path());
    // No failing text is listed, so every script compiles and the findings come from the variables
    // alone.
    TableChecker checker;
    CheckContext context;
    context.environment = [](const QString& name) {
        return name == QLatin1String("PW") ? std::optional<QString>("s3cret") : std::nullopt;
    };
    RunCheck check(runFolder, checker, context);
    QStringList text;
    for (const Finding& f : finish(check))
        text << findingText(f).remove(folder.path());
    EXPECT_EQ(text.join('\n').toStdString(),
              "cmd.txt:1: the environment variable GONE is not set: __GV['env:GONE'] is undefined\n"
              "cmd.txt:2: the environment variable TAGGED is not set: this step, which uses "
              "<#env:TAGGED>, will fail\n"
              "cmd.txt:3: include/in.js: the environment variable INCLUDED is not set: "
              "__GV['env:INCLUDED'] is undefined\n"
              "config.ini:3: include/end.js: the environment variable AT_LOAD_END is not set: "
              "__GV['env:AT_LOAD_END'] is undefined");
}

TEST(RunCheckTest, ProgramsARunOnABrowserElsewhereWillNotStart) {
    // The setting matters only together with an endpoint. Elsewhere with 0, both the step and the
    // included file are reported; with 1 neither is; and without an endpoint the 0 has no effect,
    // because the browser is on this machine.
    for (const auto& [endpoint, allowed, expected] :
         {std::tuple{"ws://127.0.0.1:9222/devtools/browser/b", "0",
                     "cmd.txt:2: RunProgram starts no program for a browser elsewhere: "
                     "RemoteRunProgram=1 in config.ini allows it\n"
                     "cmd.txt:3: include/in.js: RunProgram starts no program for a browser "
                     "elsewhere: RemoteRunProgram=1 in config.ini allows it"},
          std::tuple{"ws://127.0.0.1:9222/devtools/browser/b", "1", ""}, std::tuple{"", "0", ""}}) {
        SCOPED_TRACE(std::string(endpoint) + " " + allowed);
        TempFolder folder;
        folder.write("config.ini",
                     QByteArray("[Browser]\nCmdMode=1\nQuit=1\nRemoteRunProgram=") + allowed);
        folder.write("cmd.txt", "http://a.test/\nexternal.RunProgram('x', '')\ninclude in.js\n");
        folder.write("include/in.js", "external.RunProgram('y', '')");
        const RunFolder runFolder(folder.path());
        TableChecker checker;
        CheckContext context;
        // The endpoint is handed over in the context, not written to config.ini, so the check must
        // take account of it from there.
        context.endpoint = QString::fromLatin1(endpoint);
        RunCheck check(runFolder, checker, context);
        QStringList text;
        for (const Finding& f : finish(check))
            text << findingText(f).remove(folder.path());
        EXPECT_EQ(text.join('\n').toStdString(), expected);
    }
}

TEST(RunCheckTest, AMissingCommandFileMattersOnlyToARunThatRunsIt) {
    TableChecker checker;
    // Each pair holds a config and the number of findings expected. No cmd.txt is written in
    // either case; with CmdMode=0 the run would not use it, so its absence is no finding.
    for (const auto& [config, findings] :
         {std::pair{"[Browser]\nCmdMode=1\n", 1}, std::pair{"[Browser]\nCmdMode=0\n", 0}}) {
        TempFolder folder;
        folder.write("config.ini", config);
        const RunFolder runFolder(folder.path());
        RunCheck check(runFolder, checker);
        // Asserted, not just expected, because the next check reads the first finding and would go
        // past the end of an empty list.
        ASSERT_EQ(finish(check).size(), findings) << config;
        if (findings)
            EXPECT_TRUE(check.findings()[0].message.startsWith("Cannot open file"))
                << findingText(check.findings()[0]).toStdString();
    }
}

} // namespace
