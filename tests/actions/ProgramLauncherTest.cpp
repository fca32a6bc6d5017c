#include "actions/ProgramLauncher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// A temporary tree with an application folder, two search folders and a separate current
// directory; PATH and the current directory are restored afterwards.
class ProgramLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        for (const char* folder : {"app", "bin1", "bin2", "cwd/sub", "empty"})
            ASSERT_TRUE(QDir(m_root.path()).mkpath(folder));
        m_previousDir = QDir::currentPath();
        m_previousPath = qgetenv("PATH");
        ASSERT_TRUE(QDir::setCurrent(Dir("cwd")));
        m_appDir = Dir("app") + "/";
    }
    void TearDown() override {
        QDir::setCurrent(m_previousDir);
        qputenv("PATH", m_previousPath);
    }

    QString Dir(const QString& name) const { return m_root.filePath(name); }

    // What a page's RunProgram does, with PATH as the process has it.
    ProgramLaunch Launch(const QString& exename, const QString& arg) const {
        return launchProgram(exename, arg, m_appDir, QString::fromLocal8Bit(qgetenv("PATH")));
    }

    void WriteFile(const QString& path, const QByteArray& content, bool executable) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        file.close();
        auto permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) permissions |= QFile::ExeOwner;
        ASSERT_TRUE(file.setPermissions(permissions));
    }

    // A script that records its working folder, its session and one argument per line, then
    // renames the record into place so a reader never sees it half-written.
    void WriteRecorder(const QString& path, const QString& marker) {
        WriteFile(path,
                  QString("#!/bin/sh\n"
                          "{ pwd; cut -d' ' -f6 /proc/$$/stat\n"
                          "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '%1.tmp'\n"
                          "mv '%1.tmp' '%1'\n")
                      .arg(marker)
                      .toUtf8(),
                  true);
    }

    // The marker's lines once it appears, or an empty list after a bounded wait.
    static QStringList WaitForMarker(const QString& marker) {
        QDeadlineTimer deadline(10000);
        while (!QFileInfo::exists(marker) && !deadline.hasExpired())
            QThread::msleep(20);
        QFile file(marker);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_root;
    QString m_previousDir;
    QByteArray m_previousPath;
    QString m_appDir;
};

struct ResolveCase {
    const char* exename;
    const char* expected; // "@name" = below the root; anything else is returned as it stands
};

TEST_F(ProgramLauncherTest, ResolvesAppDirFirstThenTheSearchPath) {
    WriteFile(Dir("app/tool"), "#!/bin/sh\n", true);
    WriteFile(Dir("bin1/tool"), "#!/bin/sh\n", true);
    WriteFile(Dir("app/notes.txt"), "text", false);
    WriteFile(Dir("app/win.exe"), "#!/bin/sh\n", true);
    WriteFile(Dir("bin1/onpath"), "not executable", false);
    WriteFile(Dir("bin2/onpath"), "#!/bin/sh\n", true);
    WriteFile(Dir("cwd/sub/here"), "#!/bin/sh\n", true);
    WriteFile(Dir("cwd/local"), "#!/bin/sh\n", true);
    const QString pathEnv = Dir("bin1") + ":" + Dir("bin2");

    const ResolveCase cases[] = {
        {"tool", "@app/tool"},             // beside the program wins over PATH
        {"notes.txt", "@app/notes.txt"},   // a document needs no execute bit there
        {"onpath", "@bin2/onpath"},        // PATH takes only executable files
        {"sub/onpath", "@bin2/onpath"},    // folder exists, file missing: bare name on PATH
        {"sub\\onpath", "@bin2/onpath"},   // "\" is a folder separator
        {"/nowhere/x/tool", "@bin1/tool"}, // missing folder too; AppDir is not asked
        {"sub/here", "@cwd/sub/here"},     // folder part relative to the current directory
        {"missing", "@app/missing"},       // found nowhere: the AppDir path as it stands
        {"sub/missing", "sub/missing"},    // found nowhere: the given path as it stands
        {"win", "@app/win"},               // no ".exe" is appended
        {"", "@app/"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.exename);
        QString expected = QString(c.expected);
        if (expected.startsWith(u'@')) expected = m_root.path() + "/" + expected.mid(1);
        EXPECT_EQ(resolveProgram(c.exename, m_appDir, pathEnv), expected);
    }
    // An empty search-path entry is the current directory, as for execvp.
    EXPECT_EQ(resolveProgram("local", m_appDir, Dir("bin1") + "::"), Dir("cwd/local"));
}

TEST_F(ProgramLauncherTest, StartsDetachedWithLiteralArgumentsInItsOwnFolder) {
    const QString marker = Dir("marker");
    WriteRecorder(Dir("app/recorder"), marker);
    const QString arg = R"~(plain "two words" 'it''s' "$(touch pwned)" ; * `touch pwned2` $HOME)~";

    const ProgramLaunch launch = Launch("recorder", arg);
    ASSERT_EQ(launch.error, QString());
    EXPECT_EQ(launch.program, Dir("app/recorder"));
    const QStringList lines = WaitForMarker(marker);
    ASSERT_EQ(lines.size(), 11) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], Dir("app"));
    EXPECT_NE(lines[1].toLong(), long(getsid(0))); // a session of its own
    EXPECT_EQ(lines.mid(2), (QStringList{"[plain]", "[two words]", "[its]", "[$(touch pwned)]",
                                         "[;]", "[*]", "[`touch]", "[pwned2`]", "[$HOME]"}));
    EXPECT_FALSE(QFileInfo::exists(Dir("app/pwned")));
    EXPECT_FALSE(QFileInfo::exists(Dir("app/pwned2")));
    // The started program was handed to init: there is no child of ours left to reap.
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProgramLauncherTest, ProgramFoundOnPathRunsInTheFolderItWasFoundIn) {
    const QString marker = Dir("marker");
    WriteRecorder(Dir("bin1/pathrecorder"), marker);
    qputenv("PATH", (Dir("bin1") + ":" + QString::fromLocal8Bit(m_previousPath)).toLocal8Bit());
    ASSERT_EQ(Launch("sub\\pathrecorder", "").error, QString());
    const QStringList lines = WaitForMarker(marker);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], Dir("bin1"));
}

TEST_F(ProgramLauncherTest, DocumentsOpenThroughXdgOpenOnlyWhenItIsInstalled) {
    const QString marker = Dir("marker");
    WriteFile(Dir("app/notes.txt"), "text", false);
    WriteRecorder(Dir("bin1/xdg-open"), marker);

    qputenv("PATH", Dir("empty").toLocal8Bit());
    EXPECT_EQ(Launch("notes.txt", "").error, "not executable, and xdg-open is not installed");

    qputenv("PATH", (Dir("bin1") + ":" + QString::fromLocal8Bit(m_previousPath)).toLocal8Bit());
    ASSERT_EQ(Launch("notes.txt", "ignored for documents").error, QString());
    const QStringList lines = WaitForMarker(marker);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], Dir("app"));
    EXPECT_EQ(lines[2], "[" + Dir("app/notes.txt") + "]");
}

TEST_F(ProgramLauncherTest, ReportsWhyAProgramCouldNotBeStarted) {
    const QString trueProgram = QStandardPaths::findExecutable("true");
    ASSERT_FALSE(trueProgram.isEmpty());
    WriteFile(Dir("app/garbage"), "neither ELF nor #!", true); // exec fails with ENOEXEC
    WriteFile(Dir("app/ok"), "#!/bin/sh\nexit 0\n", true);
    WriteFile(Dir("app/locked"), "#!/bin/sh\n", false);
    qputenv("PATH", Dir("empty").toLocal8Bit());

    const struct {
        QString exename;
        QString arg;
        QString program;
        QString error;
    } cases[] = {
        {"no-such-program", "", Dir("app/no-such-program"), "no such file"},
        {"", "", Dir("app") + "/", "a folder is not a program"},
        {"garbage", "", Dir("app/garbage"), "Exec format error"},
        {"locked", "", Dir("app/locked"), "not executable, and xdg-open is not installed"},
        {QString("ok") + QChar(u'\0') + "x", "", "", "program name contains a NUL character"},
        {"ok", QString("a") + QChar(u'\0'), Dir("app/ok"), "an argument contains a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exename.toStdString());
        const ProgramLaunch launch = Launch(c.exename, c.arg);
        EXPECT_EQ(launch.program, c.program);
        EXPECT_EQ(launch.error, c.error);
    }
    EXPECT_EQ(startProgram(Dir("app/ok"), {}, Dir("no/such/folder")),
              "cannot enter " + Dir("no/such/folder") + ": No such file or directory");
    EXPECT_EQ(startProgram(trueProgram, {}, QDir::rootPath()), QString());
}
