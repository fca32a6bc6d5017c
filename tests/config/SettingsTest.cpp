/*
 * Checks how readSettings turns a config.ini into typed Settings, and what is derived from them:
 * the proxy settings and whether failures get a picture. Most tests pass the ini text to a helper
 * that writes it to a temporary folder and reads it back through IniFile, then compare fields. Bad
 * or absent values fall back to defaults, and flags beside the values record whether a key was
 * given.
 */
#include "config/Settings.h"

#include "config/IniFile.h"
#include "support/FakeBrowser.h"

#include <gtest/gtest.h>

namespace {

// The folder lives only for this call. That is enough, because the settings are read before it is
// removed and are returned as a value.
Settings read(const QByteArray& ini) {
    TempFolder folder;
    folder.write("config.ini", ini);
    return readSettings(IniFile(folder.file("config.ini")));
}

TEST(SettingsTest, MissingFileGivesEveryDefault) {
    TempFolder folder;
    const Settings s = readSettings(IniFile(folder.file("config.ini")));
    EXPECT_EQ(s.cmdMode, 0);
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 600);
    EXPECT_FALSE(s.userAgentPresent);
    EXPECT_FALSE(s.positionPresent);
    EXPECT_EQ(s.proxy().type, ProxySettings::Direct);
    EXPECT_EQ(s.engine, QString()); // the program's default engine
    // Every key of the table is one of the fields, once.
    QSet<QString> names;
    // The set drops repeated names, so equal sizes mean that no section and key pair occurs twice
    // in the table.
    for (const SettingKey& key : settingKeys())
        names.insert(QString::fromLatin1(key.section) + '/' + QString::fromLatin1(key.name));
    EXPECT_EQ(names.size(), static_cast<qsizetype>(settingKeys().size()));
}

// Presence and value are separate: an empty UserAgent still sets userAgentPresent, and Width=abc
// keeps 800 although the position counts as present. Timeout=0x10 is read as hex, giving 16.
TEST(SettingsTest, ValuesAreReadAsTheirTypes) {
    const Settings s =
        read("[browser]\nCMDMODE=2\nTimeout=0x10\nHome= \"http://h.test/\" \n"
             "Quit=true\nUserAgent=\nEngine=chromium\n[Position]\nTop=5\nLeft=-7\nWidth=abc\n");
    EXPECT_EQ(s.cmdMode, 2);
    EXPECT_EQ(s.timeout, 16);
    EXPECT_EQ(s.home, QStringLiteral("http://h.test/"));
    EXPECT_EQ(s.quit, 0); // not a number: the default
    EXPECT_EQ(s.engine, QStringLiteral("chromium"));
    EXPECT_TRUE(s.userAgentPresent);
    EXPECT_TRUE(s.positionPresent);
    EXPECT_EQ(QPoint(s.left, s.top), QPoint(-7, 5));
    EXPECT_EQ(s.width, 800);
}

// Only the upper end is limited. The note quotes the value as the file spells it, so 0x7fffffff is
// not shown in decimal.
TEST(SettingsTest, RetriesAreBoundedWhereTheyAreRead) {
    const struct {
        const char* value;
        int retries;
        const char* note; // empty: none
    } cases[] = {
        {"100", 100, ""},
        {"101", 100, "Retries=101 is more than 100: 100 is used"},
        // One more try than this would not fit an int.
        {"0x7fffffff", 100, "Retries=0x7fffffff is more than 100: 100 is used"},
        {"-5", -5, ""}, // 0 or less: never
    };
    for (const auto& c : cases) {
        const Settings s = read(QByteArray("[Browser]\nRetries=") + c.value + "\n");
        EXPECT_EQ(s.retries, c.retries) << c.value;
        EXPECT_EQ(s.outOfRange.join(u'|').toStdString(), c.note) << c.value;
    }
}

// Without the key, pictures need a CmdMode other than 0 together with Quit=1 or an offscreen run.
// With CmdMode=0 they stay off even when both of those hold. An empty CaptureOnFailure= counts as
// not given, so the offscreen run with CmdMode=2 has them on.
TEST(SettingsTest, FailurePicturesAreOnWhenAskedForOrWhenNobodyWatches) {
    const struct {
        const char* browser;
        bool offscreen;
        bool on;
    } cases[] = {
        // Not given: the run decides.
        {"CmdMode=1\nQuit=1\n", false, true},
        {"CmdMode=1\n", true, true},
        {"CmdMode=1\n", false, false},
        {"CmdMode=0\nQuit=1\n", true, false},
        {"CmdMode=2\nCaptureOnFailure=\n", true, true},
        // Given: exactly 1 is on, anywhere; any other value off.
        {"CaptureOnFailure=1\n", false, true},
        {"CmdMode=1\nQuit=1\nCaptureOnFailure=0\n", true, false},
        {"CmdMode=1\nQuit=1\nCaptureOnFailure=2\n", true, false},
        {"CmdMode=1\nQuit=1\nCaptureOnFailure=-1\n", true, false},
        {"CmdMode=1\nQuit=1\nCaptureOnFailure=yes\n", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capturesFailures(read(QByteArray("[Browser]\n") + c.browser), c.offscreen), c.on)
            << c.browser << " offscreen " << c.offscreen;
}

// Spelling matters here, unlike for section and key names: "pssocks5" is not psSOCKS5 and falls
// back to Http. The types 9 and -1 become Direct.
TEST(SettingsTest, ProxySchemeIsComparedExactlyAndUnknownTypesAreDirect) {
    struct Case {
        const char* keys;
        int type;
        int scheme;
    };
    for (const Case& c : {Case{"ProxyType=3\nProxyScheme=psSOCKS4", 3, ProxySettings::Socks4},
                          Case{"ProxyType=3\nProxyScheme=psSOCKS5", 3, ProxySettings::Socks5},
                          Case{"ProxyType=3\nProxyScheme=pssocks5", 3, ProxySettings::Http},
                          Case{"ProxyType=3\nProxyScheme=", 3, ProxySettings::Http},
                          Case{"ProxyType=9", ProxySettings::Direct, ProxySettings::Http},
                          Case{"ProxyType=-1", ProxySettings::Direct, ProxySettings::Http}}) {
        SCOPED_TRACE(c.keys);
        const ProxySettings p = read(QByteArray("[Browser]\n") + c.keys + "\n").proxy();
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.scheme, c.scheme);
    }
}

} // namespace
