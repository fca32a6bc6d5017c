// Configuration: the run folder of an installed program and its first config.ini.
#include "config/DefaultRunFolder.h"

#include "check/RunCheck.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "support/FakeBrowser.h"
#include "tokens/TokenStore.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Permission bits of the entry at path with the file type masked off, so results compare directly
// with values such as 0700. lstat does not follow a link: a link in place of a folder shows its
// own mode, not its target's. A path that cannot be looked up gives 0, which matches none of the
// modes expected below.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The whole path decides, not its beginning: "/usr/binx" and "/usr/bin/tessaro" both start with
// "/usr/bin" and still do not count, while a trailing slash makes no difference.
TEST(DefaultRunFolderTest, OnlyTheSystemsProgramFoldersCountAsInstalled) {
    const struct {
        const char* folder;
        bool installed;
    } cases[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/bin", true},
        {"/usr/local/bin", true},
        {"/home/ann/tessaro/build", false},
        {"/opt/tessaro", false},
        {"/usr/bin/tessaro", false},
        {"/usr", false},
        {"/usr/binx", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSystemProgramFolder(QString::fromLatin1(c.folder)), c.installed) << c.folder;
}

// The join leaves no double slash: "/data/ann/" becomes "/data/ann/tessaro" and "/" becomes
// "/tessaro". HOME has to be absolute as well. When neither variable is, the result is empty, and
// prepareRunFolder answers an empty folder with an error message.
TEST(DefaultRunFolderTest, XdgDataHomeWhenAbsoluteElseTheHomeFolder) {
    const struct {
        const char* xdgDataHome;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/data/ann", "/home/ann", "/data/ann/tessaro"},
        {"/data/ann/", "/home/ann", "/data/ann/tessaro"},
        {"", "/home/ann", "/home/ann/.local/share/tessaro"},
        {"/", "/home/ann", "/tessaro"},
        // A relative XDG_DATA_HOME is no setting at all.
        {"share", "/home/ann", "/home/ann/.local/share/tessaro"},
        {"", "/home/ann/", "/home/ann/.local/share/tessaro"},
        {"", "", ""},
        {"", "home/ann", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userRunFolder(QString::fromLatin1(c.xdgDataHome), QString::fromLatin1(c.home))
                      .toStdString(),
                  c.folder)
            << c.xdgDataHome << " | " << c.home;
}

// Ties the written text to settingKeys(): a key in that table that newConfigText leaves out fails
// here, and so does an active value in the text that differs from the field's default in Settings.
TEST(DefaultRunFolderTest, TheNewFilesHoldEveryKeyAtItsDefaultAndPassTheCheck) {
    TempFolder folder;
    folder.write("config.ini", newConfigText("chromium"));
    const QString path = folder.file("config.ini");
    const Settings read = readSettings(IniFile(path));
    const Settings defaults;
    const QString text = QString::fromUtf8(newConfigText("chromium"));
    for (const SettingKey& key : settingKeys()) {
        const QString name = QString::fromLatin1(key.name);
        SCOPED_TRACE(name.toStdString());
        // Written out (commented out where no value is the default), after a comment on it.
        const QRegularExpression line(QStringLiteral("\\n;[^\\n]*\\n(?:;?\\w+=[^\\n]*\\n)*;?") +
                                      name + QStringLiteral("=[^\\n]*\\n"));
        // The pattern wants a line starting with ';', then perhaps other key lines, then the key
        // itself, so neighbouring keys may share one comment above them. An active "Key=" and a
        // commented ";Key=" both match.
        EXPECT_TRUE(line.match(text).hasMatch());
        // Each key holds a pointer to its Settings member, and the type of that member picks the
        // branch. A further member type would need a branch of its own, or its default would go
        // uncompared.
        if (const auto* number = std::get_if<int Settings::*>(&key.field))
            EXPECT_EQ(read.*(*number), defaults.*(*number));
        else if (const auto* value = std::get_if<QString Settings::*>(&key.field))
            EXPECT_EQ(read.*(*value), defaults.*(*value));
    }
    EXPECT_TRUE(IniFile(path).valueExists("Browser", "CmdMode"));
    // No position: the window is centred.
    EXPECT_FALSE(read.positionPresent);
    CheckContext context;
    context.engines = {"qt", "chromium"};
    EXPECT_TRUE(checkConfig(path, folder.path() + "include/", context).isEmpty());
    // Nor has --check anything to say of the new command file: it has no step.
    QList<CompileRequest> compile;
    EXPECT_TRUE(checkCommands(folder.file("cmd.txt"), QString::fromUtf8(newCommandText()),
                              folder.path() + "include/", TokenStore(), &compile)
                    .isEmpty());
    EXPECT_TRUE(compile.isEmpty());
}

TEST(DefaultRunFolderTest, TheEngineCommentNamesTheDefaultOfThisMachine) {
    for (const char* engine : {"chromium", "qt"}) {
        const QString text = QString::fromUtf8(newConfigText(QString::fromLatin1(engine)));
        EXPECT_TRUE(text.contains(QStringLiteral("Empty: %1, the default here").arg(engine)))
            << engine;
        EXPECT_FALSE(text.contains(u'@')) << engine;
    }
}

TEST(DefaultRunFolderTest, MakesTheFolderForTheUserAloneWithCommentedFiles) {
    TempFolder base;
    const QString folder = base.path() + "data/share/tessaro";

    // An empty string means success. The test stops here on a failure, since the checks below look
    // at what this call made.
    ASSERT_EQ(prepareRunFolder(folder, "chromium"), QString());

    // The parents missing on the way are made with mode 0700 too, not just the last folder.
    for (const QString& made : {base.path() + "data", base.path() + "data/share", folder})
        EXPECT_EQ(modeOf(made), mode_t(0700)) << made.toStdString();
    EXPECT_EQ(base.read("data/share/tessaro/config.ini"), newConfigText("chromium"));
    EXPECT_EQ(base.read("data/share/tessaro/cmd.txt"), newCommandText());
    EXPECT_EQ(modeOf(folder + "/config.ini"), mode_t(0600));
    // With Hidden the list includes dot files, so a temporary file left behind would show.
    // entryList sorts by name, which puts cmd.txt before config.ini.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"cmd.txt", "config.ini"}));
    // The command file has no step: CmdMode 0 or not, nothing runs until the user writes one.
    for (const QString& line : QString::fromUtf8(newCommandText()).split(u'\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith(u'#')) << line.toStdString();

    // A second start finds the folder and changes nothing, edits included.
    base.write("data/share/tessaro/config.ini", "; edited\n");
    // Removed so that a second call which filled in missing files would be noticed, not just one
    // that overwrote the edited file.
    QFile::remove(folder + "/cmd.txt");
    EXPECT_EQ(prepareRunFolder(folder, "chromium"), QString());
    EXPECT_EQ(base.read("data/share/tessaro/config.ini"), QByteArray("; edited\n"));
    EXPECT_FALSE(QFile::exists(folder + "/cmd.txt"));
}

TEST(DefaultRunFolderTest, AFolderThatIsThereIsLeftAsItIs) {
    TempFolder base;
    // Made by the user, without the files a new folder gets, and open to others.
    base.write("mine/cmd.txt", "https://example.com/\n");
    ::chmod(QFile::encodeName(base.path() + "mine").constData(), 0755);

    // Success, as for a new folder: no config.ini is added, and mode 0755 is not narrowed to 0700.
    EXPECT_EQ(prepareRunFolder(base.path() + "mine", "chromium"), QString());

    EXPECT_EQ(QDir(base.path() + "mine").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"cmd.txt"});
    EXPECT_EQ(base.read("mine/cmd.txt"), QByteArray("https://example.com/\n"));
    EXPECT_EQ(modeOf(base.path() + "mine"), mode_t(0755));
}

TEST(DefaultRunFolderTest, AFolderThatCannotBeMadeSaysWhy) {
    TempFolder base;
    base.write("file", "not a folder");
    // In the first path the plain file is the run folder itself, in the second it stands where a
    // parent should be. The message names both the folder asked for and the entry in the way.
    for (const QString& folder : {base.path() + "file", base.path() + "file/share/tessaro"})
        EXPECT_EQ(prepareRunFolder(folder, "chromium"),
                  QStringLiteral("cannot create the run folder %1: %2 is not a folder")
                      .arg(folder, base.path() + "file"));
    // Linux file systems commonly limit one name to 255 bytes, so 300 characters make the system
    // call fail. The message ends with the system's reason and names the parent that failed, not
    // the whole path.
    const QString tooLong = base.path() + QString(300, u'x');
    EXPECT_EQ(prepareRunFolder(tooLong + "/tessaro", "chromium"),
              QStringLiteral("cannot create the run folder %1/tessaro: %1: File name too long")
                  .arg(tooLong));
    EXPECT_EQ(prepareRunFolder(QString(), "chromium"),
              QStringLiteral("cannot create the run folder: neither XDG_DATA_HOME nor HOME is an "
                             "absolute path"));
}

} // namespace
