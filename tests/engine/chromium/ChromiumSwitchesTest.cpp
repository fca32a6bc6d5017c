/*
 * Pins down how Chromium's command line is built and how its version is found. The switch tests
 * compare or search the lists that chromiumSwitches and chromiumRunSwitches return, without
 * starting a browser. The version tests first feed plain text to parseChromiumVersion, then have
 * readChromiumVersion run small shell scripts that stand in for the program. Each test sets up its
 * own data, so they can run in any order.
 */
#include "engine/chromium/ChromiumSwitches.h"

#include "support/CdpPeer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ChromiumSwitchesTest, SwitchesTurnTheSandboxOffOnlyForRoot) {
    // The space in the profile path is deliberate: it must come through as it is, with no quotes
    // or escapes added.
    const QStringList common{
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=/tmp/run dir/profile",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--mute-audio",
        "--disable-gpu",
    };
    const QStringList user =
        chromiumSwitches("/tmp/run dir/profile", QSize(1280, 720), /*runningAsRoot=*/false);
    EXPECT_EQ(lines(user), lines(common + QStringList{"--window-size=1280,720", "about:blank"}));
    // Root gets one more switch, --no-sandbox, between the common ones and the window size. The
    // second size shows that the numbers come from the argument: QSize(800, 600) becomes 800,600.
    const QStringList root = chromiumSwitches("/tmp/run dir/profile", QSize(800, 600), true);
    EXPECT_EQ(lines(root),
              lines(common + QStringList{"--no-sandbox", "--window-size=800,600", "about:blank"}));
}

// The pages are untrusted: a run's browser keeps every process in its sandbox (the GPU
// process runs WebGL shaders), whatever it saves in start-up time.
TEST(ChromiumSwitchesTest, ARunsBrowserKeepsItsProcessesApart) {
    LocalChromiumConfig config;
    config.profileDir = "/tmp/run/cef/chromium";
    const QStringList switches = chromiumRunSwitches(config, /*runningAsRoot=*/false);
    for (const char* weakening :
         {"--no-sandbox", "--in-process-gpu", "--single-process", "--disable-gpu-sandbox",
          "--no-zygote", "--disable-seccomp-filter-sandbox", "--disable-setuid-sandbox",
          "--enable-unsafe-swiftshader"}) {
        EXPECT_FALSE(switches.contains(QString::fromLatin1(weakening))) << weakening;
    }
    // This is a feature name, which would stand inside the value of a longer switch, so the joined
    // text is searched instead of whole entries.
    EXPECT_FALSE(switches.join(' ').contains("NetworkServiceInProcess"));
}

TEST(ChromiumSwitchesTest, VersionsAreReadFromBothPlacesTheyAppear) {
    // A version needs exactly four numbers; three or five give none. The product is the text
    // before it on the same line, after a space or a slash: "Google Chrome 120.0.6099.71 \n" gives
    // "Google Chrome", and a warning on an earlier line is left out.
    const struct {
        const char* text;
        const char* product; // nullptr: no version
        const char* number;
        int major;
    } cases[] = {
        {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", "Chromium",
         "156.0.8078.149", 156},
        {"Chrome/156.0.8078.149", "Chrome", "156.0.8078.149", 156},
        {"HeadlessChrome/156.0.0.0", "HeadlessChrome", "156.0.0.0", 156},
        {"Google Chrome 120.0.6099.71 \n", "Google Chrome", "120.0.6099.71", 120},
        {"some warning\nChromium 99.1.2.3\n", "Chromium", "99.1.2.3", 99},
        {"", nullptr, nullptr, 0},
        {"Chromium", nullptr, nullptr, 0},
        {"Chromium 156.0.8078", nullptr, nullptr, 0},
        {"Chromium 156.0.8078.1.5", nullptr, nullptr, 0},
        {"/usr/bin/chromium: 9: [: 25275994112: unexpected operator", nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = parseChromiumVersion(c.text);
        // Must stop the test on a mismatch, because the lines below dereference the version and
        // build strings from the expected texts.
        ASSERT_EQ(version.has_value(), c.product != nullptr);
        if (!version) continue;
        EXPECT_EQ(version->product.toStdString(), c.product);
        EXPECT_EQ(version->number.toStdString(), c.number);
        EXPECT_EQ(version->major, c.major);
    }
}

// Start-up can fail early with a message that names the cause.
TEST(ChromiumSwitchesTest, ReadingTheVersionExplainsWhatIsWrong) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Returns the path of a new script. The file is closed before anyone runs it, since Linux
    // refuses to execute a file still open for writing.
    const auto script = [&](const QString& name, const QByteArray& body, bool executable = true) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                            (executable ? QFile::ExeOwner : QFile::Permissions()));
        return path;
    };
    // Building this table writes the scripts. "good" also complains on stderr, which must not hide
    // the version on stdout. "hangs" uses exec so that the process that overruns is sleep itself,
    // not a shell waiting for it.
    const struct {
        QString program;
        const char* expected; // the version, or a part of the error
    } cases[] = {
        {script("good", "echo '[: unexpected operator' >&2\n"
                        "echo 'Chromium 156.0.8078.73 built on Debian GNU/Linux 12'\n"),
         "156.0.8078.73"},
        {dir.filePath("missing"), "missing is not installed"},
        {script("plain", "echo 'Chromium 1.2.3.4'\n", false), "plain is not an executable file"},
        {dir.path(), "is not an executable file"},
        {script("broken", "echo 'cannot load libfoo.so' >&2\nexit 127\n"),
         "broken --version failed (exit code 127): cannot load libfoo.so"},
        {script("odd", "echo hello\n"), "odd --version printed no version: hello"},
        {script("hangs", "exec sleep 30\n"), "hangs --version did not finish within 500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QString error;
        const auto version = readChromiumVersion(c.program, 500, &error);
        // One string serves both outcomes: a version found where an error is expected fails too,
        // as its number does not contain the message.
        const QString outcome = version ? version->number : error;
        EXPECT_TRUE(outcome.contains(c.expected)) << outcome.toStdString();
    }
}
