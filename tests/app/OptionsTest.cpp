#include "app/Options.h"

#include "support/FakeBrowser.h"

#include <gtest/gtest.h>

namespace {

TEST(OptionsTest, ReadsOurOptionsAndPassesQtItsOwn) {
    TempFolder folder;
    const QString dir = folder.path();
    const Options o =
        parseOptions({"tessaro", "--dir=" + dir, "--quiet", "--junit", "r.xml", "-platform",
                      "offscreen", "--check", "--reverse", "--webEngineArgs", "--junit", "x"},
                     "/opt/tessaro");
    EXPECT_TRUE(o.error.isEmpty() && o.folderError.isEmpty());
    EXPECT_EQ(o.appDir, withTrailingSlash(dir));
    EXPECT_TRUE(o.quiet && o.check);
    EXPECT_TRUE(o.junitPath.endsWith("/r.xml") && o.junitPath.startsWith('/'));
    // Everything after --webEngineArgs is the engine's, even what looks like ours.
    EXPECT_EQ(o.remaining, (QStringList{"tessaro", "-platform", "offscreen", "--reverse",
                                        "--webEngineArgs", "--junit", "x"}));
    EXPECT_TRUE(o.dirGiven);
    const Options plain = parseOptions({"tessaro"}, "/opt/tessaro");
    EXPECT_EQ(plain.appDir, QStringLiteral("/opt/tessaro/"));
    EXPECT_FALSE(plain.dirGiven);
    EXPECT_FALSE(plain.record || plain.envPasswords);
    const Options recording =
        parseOptions({"tessaro", "--env-passwords", "--record"}, "/opt/tessaro");
    EXPECT_TRUE(recording.error.isEmpty()) << recording.error.toStdString();
    EXPECT_TRUE(recording.record && recording.envPasswords);
}

TEST(OptionsTest, ACommandLineThatCannotMeanARunIsRefused) {
    const struct {
        QStringList args;
        const char* error;
        const char* folderError;
    } cases[] = {
        {{"tessaro", "--junti", "r.xml"}, "unknown option --junti", ""},
        {{"tessaro", "cmd.txt"}, "unexpected argument cmd.txt", ""},
        {{"tessaro", "--junit"}, "--junit needs a value", ""},
        {{"tessaro", "--dir"}, "--dir needs a value", ""},
        // A missing folder is a start-up failure (3), not a usage one (2).
        {{"tessaro", "--dir", "/nonexistent/x"},
         "",
         "the run folder /nonexistent/x does not exist"},
        {{"tessaro", "--dir="}, "", "the run folder  does not exist"},
        // Without a name before the first "=" there is no token to give a value.
        {{"tessaro", "--set", "s3cret"},
         "--set needs NAME=VALUE, with a token name before the first =",
         ""},
        {{"tessaro", "--set", "=value"},
         "--set needs NAME=VALUE, with a token name before the first =",
         ""},
        {{"tessaro", "--set", "a\nb=1"},
         "--set needs NAME=VALUE, with a token name before the first =",
         ""},
        {{"tessaro", "--set"}, "--set needs a value", ""},
        // A recording runs nothing to check.
        {{"tessaro", "--record", "--check"}, "--record and --check cannot be combined", ""},
        // Passwords are kept only where a recording types them.
        {{"tessaro", "--env-passwords"}, "--env-passwords needs --record", ""},
        {{"tessaro", "--env-passwords", "--check"}, "--env-passwords needs --record", ""},
    };
    for (const auto& c : cases) {
        const Options o = parseOptions(c.args, "/opt/tessaro");
        EXPECT_EQ(o.error.toStdString(), c.error) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.folderError.toStdString(), c.folderError) << c.args.join(' ').toStdString();
    }
}

TEST(OptionsTest, SetAndTokenGiveTokensSplitAtTheFirstEqualsSignInOrder) {
    const Options o =
        parseOptions({"tessaro", "--set", "pw=a=b=c", "--set=user=", "--set", "pw=c4t5", "--set",
                      "Name with blanks=x y z", "--token", "n=1", "--token=user=alice"},
                     "/opt/tessaro");
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    const QList<QPair<QString, QString>> secrets{
        {"pw", "a=b=c"}, {"user", ""}, {"pw", "c4t5"}, {"Name with blanks", "x y z"}};
    EXPECT_EQ(o.tokens, secrets);
    const QList<QPair<QString, QString>> plain{{"n", "1"}, {"user", "alice"}};
    EXPECT_EQ(o.plainTokens, plain);
    EXPECT_EQ(o.remaining, QStringList{"tessaro"});
}

TEST(OptionsTest, ASecretTooShortToMaskIsRefusedWithoutShowingIt) {
    for (const char* given : {"n=1", "pin=123"}) {
        const Options o = parseOptions({"tessaro", "--set", given}, "/opt/tessaro");
        const QString name = QString::fromLatin1(given).section(u'=', 0, 0);
        EXPECT_EQ(o.error.toStdString(),
                  ("the value of --set " + name +
                   " is shorter than 4 characters: a secret that short cannot be masked without "
                   "making the log and the journal untrue (give a value that is no secret with "
                   "--token NAME=VALUE)")
                      .toStdString());
    }
    EXPECT_EQ(parseOptions({"tessaro", "--token", "=1"}, "/opt/tessaro").error.toStdString(),
              "--token needs NAME=VALUE, with a token name before the first =");
}

TEST(OptionsTest, EngineIsOneOfTheKnownNamesAndTheRunStaysUntouchedOtherwise) {
    TempFolder dir;
    const struct {
        QStringList args;
        const char* engine;
        const char* error; // nullptr: none
    } cases[] = {
        {{}, "", nullptr},
        {{"--engine", "chromium"}, "chromium", nullptr},
        {{"--engine=qt"}, "qt", nullptr},
        {{"--engine", "qt", "--engine", "chromium"}, "chromium", nullptr},
        {{"--engine", "Chromium"}, "", "--engine: unknown engine Chromium (known: qt, chromium)"},
        {{"--engine="}, "", "--engine: unknown engine  (known: qt, chromium)"},
        {{"--engine"}, "", "--engine needs a value"},
        {{"--engines", "qt"}, "", "unknown option --engines"},
    };
    for (const auto& c : cases) {
        const QStringList args = QStringList{"tessaro", "--dir", dir.path()} + c.args;
        SCOPED_TRACE(args.join(u' ').toStdString());
        const Options o = parseOptions(args, "/opt/tessaro");
        EXPECT_EQ(o.engine.toStdString(), c.engine);
        EXPECT_EQ(o.error.toStdString(), c.error ? c.error : "");
        // Nothing of it reaches Qt.
        if (!c.error) EXPECT_EQ(o.remaining, QStringList{"tessaro"});
    }
    EXPECT_TRUE(usageText().contains("--engine NAME"));
}

TEST(OptionsTest, AnEndpointMeansTheChromiumEngineAndTheCommandLineWins) {
    TempFolder dir;
    const struct {
        QStringList args;
        const char* configEngine;
        const char* configEndpoint;
        const char* engine;
        const char* endpoint;
        const char* problem; // exit 2 for the command line's, 3 for config.ini's
    } cases[] = {
        // Nothing names one: the default the folder's facts give (see explainEngine).
        {{}, "", "", "chromium", "", ""},
        {{}, "", " ws://h.test/x ", "chromium", "ws://h.test/x", ""},
        {{}, "Chromium", "http://h.test:9222", "chromium", "http://h.test:9222", ""},
        {{"--endpoint", "grid+http://g.test:4444"},
         "",
         "ws://h.test/x",
         "chromium",
         "grid+http://g.test:4444",
         ""},
        {{"--endpoint=ws://h.test/x"}, "qt", "", "chromium", "ws://h.test/x", ""},
        {{"--engine", "chromium", "--endpoint", "ws://h.test/x"},
         "",
         "",
         "chromium",
         "ws://h.test/x",
         ""},
        // --engine qt runs here, whatever the file names.
        {{"--engine", "qt"}, "", "ws://h.test/x", "qt", "", ""},
        {{"--engine", "chromium"}, "qt", "ws://h.test/x", "chromium", "ws://h.test/x", ""},
        {{"--engine", "qt", "--endpoint", "ws://h.test/x"},
         "",
         "",
         "",
         "",
         "--endpoint needs the chromium engine, not qt"},
        {{"--endpoint", "h.test:9222"},
         "",
         "",
         "",
         "",
         "--endpoint: (an endpoint that is no address) is not a ws://, wss://, http://, "
         "https://, grid+http:// or grid+https:// address"},
        {{"--endpoint"}, "", "", "", "", "--endpoint needs a value"},
        {{},
         "qt",
         "ws://h.test/x",
         "",
         "",
         "config.ini names the qt engine and an Endpoint, which needs the chromium engine"},
        {{},
         "",
         "ftp://u:secret@h.test/",
         "",
         "",
         "config.ini's Endpoint: ftp://h.test is not a ws://, wss://, http://, https://, "
         "grid+http:// or grid+https:// address"},
        {{},
         "edge",
         "ws://h.test/x",
         "",
         "",
         "config.ini names an unknown engine edge (known: qt, chromium)"},
    };
    for (const auto& c : cases) {
        const QStringList args = QStringList{"tessaro", "--dir", dir.path()} + c.args;
        SCOPED_TRACE(args.join(u' ').toStdString() + " / " + c.configEngine + " / " +
                     c.configEndpoint);
        const Options o = parseOptions(args, "/opt/tessaro");
        if (!o.error.isEmpty()) {
            EXPECT_EQ(o.error.toStdString(), c.problem);
            continue;
        }
        const EngineChoice choice = chooseEngine(o, c.configEngine, c.configEndpoint, "chromium");
        EXPECT_EQ(choice.engine.toStdString(), c.engine);
        EXPECT_EQ(choice.endpoint.toStdString(), c.endpoint);
        EXPECT_EQ(choice.problem.toStdString(), c.problem);
    }
    EXPECT_TRUE(usageText().contains("--endpoint URL"));
}

TEST(OptionsTest, QtPlatformOptionInEveryFormQtTakes) {
    const struct {
        QStringList remaining;
        const char* platform;
    } cases[] = {
        {{"tessaro"}, ""},
        {{"tessaro", "-platform", "offscreen"}, "offscreen"},
        {{"tessaro", "--platform=xcb"}, "xcb"},
        {{"tessaro", "-platform=offscreen", "-platform", "xcb"}, "xcb"},
        {{"tessaro", "-reverse", "--webEngineArgs", "-platform", "offscreen"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qtPlatformOption(c.remaining).toStdString(), c.platform)
            << c.remaining.join(u' ').toStdString();
}

} // namespace
