/*
 * Runs the main form against a fake view and a fake browser engine and checks what it leaves in
 * its files, its log and those fakes. A test writes config.ini, cmd.txt or token.txt into the
 * fixture's folder before Start(), because the form reads them there. CreateBrowser() then stands
 * for the engine becoming ready, and FormClose() saves the tokens and the window position.
 */
#include "support/FakeBrowser.h"

#include "app/RunLog.h"

#include <gtest/gtest.h>

namespace {

// Yields an empty array when the file cannot be opened, so a missing file shows up as a failed
// comparison in the caller.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

TEST(TForm1Test, FirstStartCreatesConfigAndCloseSavesTokensAndPosition) {
    RunFixture run;
    run.Start();
    EXPECT_EQ(ReadAll(run.dir.filePath("config.ini")), QByteArray("[Browser]\r\nUserAgent=\r\n"));
    EXPECT_TRUE(run.view.centred);
    EXPECT_EQ(run.view.geometry.size(), QSize(800, 600));
    // QRect takes x before y, so 10 is saved as Left and 20 as Top.
    run.view.geometry = QRect(10, 20, 640, 480);
    EXPECT_TRUE(run.form->FormClose());
    // No tokens were loaded or set, so the saved file holds the byte order mark alone.
    EXPECT_EQ(ReadAll(run.dir.filePath("token.txt")), QByteArray("\xEF\xBB\xBF"));
    // In Qt's permission flags the low two hex digits are the group's and others' rights, so zero
    // means that only the owner has access.
    EXPECT_EQ(QFile(run.dir.filePath("token.txt")).permissions() & 0x0077, 0);
    const QByteArray ini = ReadAll(run.dir.filePath("config.ini"));
    EXPECT_TRUE(ini.contains("[Position]\r\nTop=20\r\nLeft=10\r\nWidth=640\r\nHeight=480"));
}

TEST(TForm1Test, AWindowOffScreenKeepsThePositionAsItWas) {
    RunFixture run;
    // The UserAgent key is present, so starting has no default to write. The file can then be
    // compared byte for byte, LF line ends included, to show that closing left it alone.
    run.Write("config.ini", "[Browser]\nUserAgent=\n[Position]\nTop=5\n");
    run.view.onScreen = false;
    run.Start();
    run.view.geometry = QRect(-198, -1098, 640, 480);
    EXPECT_TRUE(run.form->FormClose());
    EXPECT_EQ(ReadAll(run.dir.filePath("config.ini")),
              QByteArray("[Browser]\nUserAgent=\n[Position]\nTop=5\n"));
}

TEST(TForm1Test, PositionNeedsBothTopAndLeft) {
    struct Case {
        QByteArray position;
        bool moved;
        QRect geometry;
    };
    // In the first row "abc" is no number and falls back to 800, while 0x200 is read as hex, 512.
    // In the second row Left is missing, so Top is ignored and the window is centred, yet the
    // width of 900 still applies beside the default height of 600.
    for (const Case& c :
         {Case{"Top=5\nLeft=7\nWidth=abc\nHeight=0x200\n", true, QRect(7, 5, 800, 512)},
          Case{"Top=5\nWidth=900\n", false, QRect(0, 0, 900, 600)}}) {
        SCOPED_TRACE(c.position.constData());
        RunFixture run;
        run.Write("config.ini", "[Browser]\nUserAgent=\n[Position]\n" + c.position);
        run.Start();
        EXPECT_EQ(run.view.moved, c.moved);
        EXPECT_EQ(run.view.centred, !c.moved);
        EXPECT_EQ(run.view.geometry, c.geometry);
    }
}

TEST(TForm1Test, RefusedUserAgentWriteIsReportedAndTheRunStillLoads) {
    RunFixture run;
    // A folder in place of config.ini: every write is refused, even for root.
    QDir().mkpath(run.dir.filePath("config.ini"));
    run.Write("cmd.txt", "http://a.test/\n");
    run.Write("token.txt", "user=bob\n");
    run.Start();
    ASSERT_FALSE(run.view.log.isEmpty());
    EXPECT_TRUE(run.view.log.first().startsWith(QLatin1String("TForm1 - Error ")));
    EXPECT_EQ(run.form->Steps().size(), 1u);
    // The file spells the name "user"; lookup through the form ignores case as well.
    EXPECT_EQ(run.form->Tokens().Value(QStringLiteral("USER")), QStringLiteral("bob"));
    EXPECT_GE(LogStream, 0);
}

TEST(TForm1Test, MissingCommandFileIsReportedAndLeavesNoSteps) {
    RunFixture run;
    // No cmd.txt was written, so loading the steps has to fail, and the failure goes to the log
    // instead of stopping the start.
    run.Start();
    EXPECT_TRUE(run.form->Steps().empty());
    EXPECT_TRUE(
        run.view.log.join(QLatin1Char('\n')).contains(QLatin1String("LoadCmdFile - Error ")));
}

TEST(TForm1Test, BrowserIsRequestedOnceAndRetriedOnceWhenRefused) {
    {
        RunFixture run;
        run.Start();
        run.CreateBrowser();
        // Showing the form after the browser exists must not ask for a second one.
        run.form->FormShow();
        Pump();
        EXPECT_EQ(run.engine.createCalls, 1);
    }
    // With one refusal the second request succeeds. With two, the retry is refused as well and the
    // count stays at 2, so there is no third attempt.
    for (int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        RunFixture run;
        run.engine.refuseCreate = refusals;
        run.Start();
        run.form->FormShow();
        Pump();
        Pump();
        EXPECT_EQ(run.engine.createCalls, 2);
        EXPECT_EQ(run.engine.created, refusals == 1);
    }
}

TEST(TForm1Test, BrowserSetUpAppliesUserAgentDevToolsAndProxy) {
    RunFixture run;
    // The port is given in hex to show that the number is parsed that way: 0x1F90 is 8080.
    run.Write("config.ini",
              "[Browser]\nUserAgent=Agent/1\nShowDevTools=1\nProxyType=3\nProxyScheme=psSOCKS5\n"
              "ProxyServer=proxy.test\nProxyPort=0x1F90\nProxyUsername=u\nProxyPassword=p\n");
    run.Start();
    run.CreateBrowser();
    EXPECT_EQ(run.engine.userAgent, QStringLiteral("Agent/1"));
    EXPECT_EQ(run.engine.devTools, 1);
    EXPECT_EQ(run.engine.proxy.type, ProxySettings::FixedServers);
    EXPECT_EQ(run.engine.proxy.scheme, ProxySettings::Socks5);
    EXPECT_EQ(run.engine.proxy.port, 0x1F90);
    EXPECT_EQ(run.engine.proxy.password, QStringLiteral("p"));
    // The user agent reaches the engine, but its text must not appear in the log.
    EXPECT_FALSE(run.view.log.join(QString()).contains(QLatin1String("Agent/1")));
}

TEST(TForm1Test, ProxySchemeIsComparedExactly) {
    struct Case {
        const char* scheme;
        int expected;
    };
    // The wrong letter case in "pssocks5" is not corrected: like an empty scheme, it falls back to
    // Http.
    for (const Case& c :
         {Case{"psSOCKS4", ProxySettings::Socks4}, Case{"psSOCKS5", ProxySettings::Socks5},
          Case{"pssocks5", ProxySettings::Http}, Case{"", ProxySettings::Http}}) {
        SCOPED_TRACE(c.scheme);
        QTemporaryDir dir;
        QFile f(dir.filePath("config.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("[Browser]\nProxyType=3\nProxyScheme=") + c.scheme + "\n");
        // Closing flushes the buffered text to disk, which has to happen before TIniFile reads the
        // same path.
        f.close();
        EXPECT_EQ(ReadProxySettings(TIniFile(dir.filePath("config.ini"))).scheme, c.expected);
    }
}

TEST(TForm1Test, TypedAddressLoadsOnlyOnceTheBrowserExists) {
    RunFixture run;
    run.Start();
    // An address entered before the browser exists is dropped, not queued: after CreateBrowser()
    // only the second one appears in loaded.
    run.form->Edit1KeyPress(QStringLiteral("early.test"));
    run.CreateBrowser();
    run.form->Edit1KeyPress(QStringLiteral("example.test"));
    EXPECT_EQ(run.engine.loaded, QStringList{QStringLiteral("example.test")});
}

} // namespace
