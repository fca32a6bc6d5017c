/*
 * Checks how output and download names become full paths and how names suggested by a server are
 * made fit for the disk. The fixture gives each path test its own temporary tree, with the current
 * directory and appDir side by side in it. The first tests cover paths the user gives, the later
 * ones downloads nobody asked for: reading the name from the header, cleaning it, shortening it
 * and finding a free variant. Results are compared as exact text, and some tests also look at
 * which folders were created.
 */
#include "actions/OutputPath.h"
#include "common/Errors.h"
#include "engine/DownloadAttribution.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every case runs with the current directory in a fresh temporary folder, apart from appDir, so
// "relative to the current directory" and "below appDir" cannot be confused.
class OutputPathTest : public ::testing::Test {
protected:
    // The folder "app" is named but not created, so a test can see whether the code under test
    // makes it, or can put a file in its place.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir(m_root.path()).mkpath("cwd"));
        ASSERT_TRUE(QDir::setCurrent(m_root.filePath("cwd")));
        m_appDir = m_root.filePath("app") + "/";
        // Read back from the system rather than joined from m_root, because the temporary folder
        // may be reached through a symbolic link and the expected paths must have the resolved
        // form.
        m_cwd = QDir::currentPath() + "/";
    }
    // Runs before m_root is destroyed, so the process has left the temporary folder by the time it
    // is deleted.
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    QTemporaryDir m_root;
    QString m_previousDir;
    QString m_appDir;
    QString m_cwd;
};

// A row sets one of the two expected paths and leaves the other null; the test picks the base
// folder by that.
struct OutputCase {
    const char* given;
    const char* defaultName;
    const char* ext;
    const char* expectedBelowOut; // relative to appDir + "out/", or null
    const char* expectedBelowCwd; // relative to the current directory, or null
};

TEST_F(OutputPathTest, CompletesNameExtensionAndFolder) {
    // A bare name goes below out/, a name with a slash or backslash below the current directory.
    // An extension that matches in any case is kept, another one is replaced, so "archive.tar"
    // becomes "archive.png". A path ending in a separator gets the default name.
    const OutputCase cases[] = {
        {"", "output.png", ".png", "output.png", nullptr},
        {"shot", "output.png", ".png", "shot.png", nullptr},
        {"shot.PNG", "output.png", ".png", "shot.PNG", nullptr},
        {"shot.Png", "output.png", ".png", "shot.Png", nullptr},
        {"shot.jpg", "output.png", ".png", "shot.png", nullptr},
        {"shot.", "output.png", ".png", "shot.png", nullptr},
        {"archive.tar", "output.png", ".png", "archive.png", nullptr},
        {"C:shot", "output.png", ".png", "C:shot.png", nullptr}, // ":" is part of the name
        {"sub/shot", "output.png", ".png", nullptr, "sub/shot.png"},
        {"sub\\shot", "output.png", ".png", nullptr, "sub/shot.png"},
        {"a.b/shot", "output.png", ".png", nullptr, "a.b/shot.png"}, // dot in folder only
        {"deep\\er/shot.png", "output.png", ".png", nullptr, "deep/er/shot.png"},
        {"sub/", "output.png", ".png", nullptr, "sub/output.png"},
        {"", "output.pdf", ".pdf", "output.pdf", nullptr},
        {"report.PDF", "output.pdf", ".pdf", "report.PDF", nullptr},
        {"report.png", "output.pdf", ".pdf", "report.pdf", nullptr},
        {"sub\\report", "output.pdf", ".pdf", nullptr, "sub/report.pdf"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.given);
        const QString expected = c.expectedBelowOut ? m_appDir + "out/" + c.expectedBelowOut
                                                    : m_cwd + c.expectedBelowCwd;
        EXPECT_EQ(completeOutputPath(c.given, m_appDir, c.defaultName, c.ext), expected);
        // The folder must exist after the call, since the caller is going to write the file
        // straight away.
        EXPECT_TRUE(QFileInfo(QFileInfo(expected).path()).isDir());
        EXPECT_FALSE(QFileInfo::exists(expected)); // only the folder is prepared
    }
}

TEST_F(OutputPathTest, AbsolutePathKeepsItsFolderAndCreatesAllMissingParents) {
    const QString base = m_root.filePath("pics");
    // Neither "pics" nor "day1" exists yet, so this passes only if the whole chain of folders is
    // created.
    EXPECT_EQ(completeOutputPath(base + "/day1/shot", m_appDir, "output.png", ".png"),
              base + "/day1/shot.png");
    EXPECT_TRUE(QFileInfo(base + "/day1").isDir());
    EXPECT_FALSE(QFileInfo::exists(m_appDir + "out")); // out/ is made only when it is used
}

TEST_F(OutputPathTest, FailsWhenAFolderCannotBeCreatedOrThePathHoldsNul) {
    // A plain file where a folder is needed makes the creation fail on every platform, without
    // depending on access rights.
    QFile blocker(m_cwd + "file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(completeOutputPath("file/shot", m_appDir, "output.png", ".png"), TessaroError);
    // The system's file calls end a name at NUL, so "a" would be used in place of the path that
    // was given.
    EXPECT_THROW(
        completeOutputPath(QString("a") + QChar(u'\0') + "/b", m_appDir, "output.png", ".png"),
        TessaroError);
    // out/ cannot be made when appDir is blocked by a file
    QFile appBlocker(m_root.filePath("app"));
    // Possible because SetUp left "app" uncreated. With a file of that name, neither appDir nor
    // out/ below it can be made, and both functions must throw.
    ASSERT_TRUE(appBlocker.open(QIODevice::WriteOnly));
    appBlocker.close();
    EXPECT_THROW(completeOutputPath("shot", m_appDir, "output.png", ".png"), TessaroError);
    EXPECT_THROW(completeDownloadPath("x.csv", m_appDir), TessaroError);
}

TEST_F(OutputPathTest, DownloadTargets) {
    // Folders follow the same rule as for pictures and PDFs, but no extension is added or
    // replaced: "noext" stays as it is.
    EXPECT_EQ(completeDownloadPath("data.csv", m_appDir), m_appDir + "out/data.csv");
    EXPECT_EQ(completeDownloadPath("noext", m_appDir), m_appDir + "out/noext");
    EXPECT_EQ(completeDownloadPath("sub/x.csv", m_appDir), m_cwd + "sub/x.csv");
    EXPECT_TRUE(QFileInfo(m_cwd + "sub").isDir());
    EXPECT_EQ(completeDownloadPath("win\\y.csv", m_appDir), m_cwd + "win/y.csv");
    const QString absolute = m_root.filePath("dl/a/b/z.bin");
    EXPECT_EQ(completeDownloadPath(absolute, m_appDir), absolute);
    EXPECT_TRUE(QFileInfo(m_root.filePath("dl/a/b")).isDir());
}

TEST_F(OutputPathTest, DownloadWithoutFileNameDownloadsNothing) {
    // No name is not an error here: the result is empty instead of a thrown TessaroError.
    EXPECT_EQ(completeDownloadPath("", m_appDir), std::nullopt);
    EXPECT_TRUE(QFileInfo(m_appDir + "out").isDir()); // the output folder is prepared anyway
    // These name a folder, not a file. The last one shows that the backslash is turned into a
    // slash before the check, as "sub\." has to count as "sub/.".
    for (const char* noName : {"sub/", ".", "..", "sub/..", "sub\\."}) {
        SCOPED_TRACE(noName);
        EXPECT_EQ(completeDownloadPath(noName, m_appDir), std::nullopt);
    }
    // The path is relative to the current directory, so this shows that a refused name leaves no
    // folder "sub" behind.
    EXPECT_FALSE(QFileInfo::exists("sub"));
}

TEST_F(OutputPathTest, UnrequestedDownloadsGetAFreeNameOfTheirOwn) {
    // Counting starts at 2 and takes the first free number, so with "report (2).csv" taken the
    // result is "report (3).csv". The number goes before the last extension only, and the leading
    // dot of ".profile" does not start one. "-rf" is cleaned to "_rf" first, and that is the name
    // looked up.
    const struct {
        const char* suggested;
        QStringList taken; // names already in out/
        const char* expected;
    } cases[] = {
        {"report.csv", {}, "report.csv"},
        {"report.csv", {"report.csv", "report (2).csv"}, "report (3).csv"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"README", {"README"}, "README (2)"},
        {".profile", {".profile"}, ".profile (2)"},
        // Percent signs are part of the name, not places to fill.
        {"invoice%1.pdf", {"invoice%1.pdf"}, "invoice%1 (2).pdf"},
        {"a%3b.pdf", {"a%3b.pdf"}, "a%3b (2).pdf"},
        {"%2%1", {"%2%1"}, "%2%1 (2)"},
        {"\xE2\x80\xAE"
         "fdp.exe",
         {},
         "fdp.exe"},
        {"-rf", {"_rf"}, "_rf (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        const QString out = m_appDir + "out/";
        // Whether a name is taken is asked through the callback, so the test needs no real files.
        // A path outside out/ counts as free and then fails the comparison below.
        const QString path = unrequestedDownloadPath(
            QString::fromUtf8(c.suggested), m_appDir, [&](const QString& p) {
                return p.startsWith(out) && c.taken.contains(p.mid(out.size()));
            });
        // Compared as std::string because gtest prints that readably when a row fails.
        EXPECT_EQ(path.toStdString(), (out + QString::fromUtf8(c.expected)).toStdString());
    }
}

TEST(CleanDownloadNameTest, KeepsOnlyWhatAFileManagerShowsAsItIs) {
    // Only the part after the last slash or backslash counts, and a name with nothing left becomes
    // "download". Blanks are trimmed before the leading dash is looked at, so " -x" still turns
    // into "_x". The literal with \x01 is split in two because a hex escape takes in every hex
    // digit that follows, and the "c" would become part of it.
    const struct {
        QString suggested;
        QString name;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\a.txt", "a.txt"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"a\tb\x01"
         "c\x7f.txt",
         "abc.txt"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {"\x1b\x07", "download"},
        // Shown as "exe.pdf" with the override, though it is a program.
        {QStringLiteral("\u202efdp.exe"), "fdp.exe"},
        {QStringLiteral("a\u202ab\u202bc\u202cd\u202de\u2066f\u2067g\u2068h\u2069i"), "abcdefghi"},
        {QStringLiteral("in\u200evo\u200fice\u061c.pdf"), "invoice.pdf"},
        // C1 controls, among them CSI.
        {QStringLiteral("a\u009b2Jb\u0085c\u0080.txt"), "a2Jbc.txt"},
        // Invisible format characters: zero width ones, soft hyphen, tag characters.
        {QStringLiteral("p\u200bd\u200df\u00ad\ufeff\U000E0041.pdf"), "pdf.pdf"},
        {QStringLiteral("line\u2028para\u2029.txt"), "linepara.txt"},
        // Letters of every script stay, pairs of surrogates included.
        {QStringLiteral("gr\u00fc\u00dfe \u65e5\u672c \U0001F600.txt"),
         QStringLiteral("gr\u00fc\u00dfe \u65e5\u672c \U0001F600.txt")},
        // Half a surrogate pair is no character: it shows as the replacement character.
        {QString(QChar(0xD800)) + "x", QStringLiteral("\ufffdx")},
        // Not an option to whatever program is given the name.
        {"-rf", "_rf"},
        {"--help.txt", "_-help.txt"},
        {" -x", "_x"},
        {"a-b", "a-b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanDownloadName(c.suggested).toStdString(), c.name.toStdString())
            << c.suggested.toStdString();
}

// Room for the stem is maxBytes less suffix and extension, counted in UTF-8. With 12 bytes, " (2)"
// and ".csv" take 8 and leave "repo"; with 14 the whole of "report" fits.
TEST(FittedFileNameTest, CutsTheStemKeepingSuffixAndExtension) {
    const QString umlauts(200, QChar(0xFC)); // two bytes each
    const QString emoji = QStringLiteral("\U0001F600");
    // For the umlauts 203 bytes are left, which hold 101 letters and leave one byte unused. An
    // emoji takes 4 bytes: a limit of 9 leaves 5, enough for "a" and one emoji, while 8 leaves 4
    // and the emoji is dropped whole. In the last row the suffix keeps its 4 bytes, so "a." and
    // 201 letters fill the other 203.
    const struct {
        QString stem;
        QString suffix;
        QString extension;
        int maxBytes;
        QString fitted;
    } cases[] = {
        {"report", "", ".csv", 20, "report.csv"},
        {"report", " (2)", ".csv", 14, "report (2).csv"},
        {"report", " (2)", ".csv", 12, "repo (2).csv"},
        {QString(300, u'a'), "", ".pdf", 207, QString(203, u'a') + ".pdf"},
        {QString(300, u'a'), " (12)", ".pdf", 207, QString(198, u'a') + " (12).pdf"},
        // Whole characters only: 2-byte letters, surrogate pairs.
        {umlauts, "", ".pdf", 207, QString(101, QChar(0xFC)) + ".pdf"},
        {"a" + emoji + emoji, "", ".txt", 9, "a" + emoji + ".txt"},
        {"a" + emoji + emoji, "", ".txt", 8, "a.txt"},
        // An extension that leaves no room is cut with the rest.
        {"a", "", "." + QString(300, u'x'), 207, "a." + QString(205, u'x')},
        {"a", " (2)", "." + QString(300, u'x'), 207, "a." + QString(201, u'x') + " (2)"},
    };
    for (const auto& c : cases) {
        const QString fitted = fittedFileName(c.stem, c.suffix, c.extension, c.maxBytes);
        EXPECT_EQ(fitted.toStdString(), c.fitted.toStdString());
        // At most, not exactly: a letter that does not fit whole leaves bytes unused.
        EXPECT_LE(fitted.toUtf8().size(), c.maxBytes);
    }
}

TEST(DispositionFileNameTest, GivesTheServersOwnNameInItsCharset) {
    // A filename* with a known charset wins over the plain filename, and its percent codes are
    // read in that charset: ü is %C3%BC in UTF-8 but %FC in ISO-8859-1. Folder parts come back
    // untouched, as in "../config.ini", so the result is still the server's raw text and needs
    // cleanDownloadName before it names a file. No usable name gives an empty text.
    const struct {
        const char* header;
        const char* name;
    } cases[] = {
        {"attachment; filename=\"../config.ini\"", "../config.ini"},
        {"attachment; filename=report.csv", "report.csv"},
        {"attachment; filename=\"a\\\"b.txt\"", "a\"b.txt"},
        {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%C3%BCber%20all.txt",
         "\u00fcber all.txt"},
        {"attachment;filename*=utf-8'en'%2Ftmp%2Fx", "/tmp/x"},
        // ISO-8859-1: one byte a letter.
        {"attachment; filename*=iso-8859-1''%FCber%20%E9t%E9.txt", "\u00fcber \u00e9t\u00e9.txt"},
        {"attachment; filename*=ISO-8859-1'de'gr%FC%DFe", "gr\u00fc\u00dfe"},
        // A charset a server may not use: the plain name counts.
        {"attachment; filename=\"plain.txt\"; filename*=x-unknown''%FC.txt", "plain.txt"},
        {"attachment; filename*=no-quotes.txt", ""},
        {"inline", ""},
        {"", ""},
        {"attachment; filename=", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispositionFileName(QString::fromUtf8(c.header)).toStdString(), c.name)
            << c.header;
}

TEST_F(OutputPathTest, AVeryLongNameIsCutSoItAndItsTemporaryNameCanBeCreated) {
    const QString stem(300, QChar(0xE4)); // 600 bytes
    QStringList made;
    // Answers that a path is free the first time and taken from then on, as if the first download
    // had been written. The second round therefore has to come up with " (2)".
    const auto takenOnce = [&](const QString& path) {
        if (made.contains(path)) return true;
        made << path;
        return false;
    };
    for (int round = 0; round < 2; ++round) {
        // The temporary ending used below is 42 bytes long: a dot, 36 characters and ".part". That
        // leaves 213 of the 255 bytes for the name itself.
        const QString path = unrequestedDownloadPath(stem + ".pdf", m_appDir, takenOnce);
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.endsWith(round == 0 ? ".pdf" : " (2).pdf"));
        // At least 90 letters, or 180 bytes, of the stem must survive, so the name is not cut much
        // shorter than needed.
        EXPECT_TRUE(name.startsWith(QString(90, QChar(0xE4))));
        // The engines write "NAME.ID.part" first: that must fit in the 255 bytes too.
        EXPECT_LE(name.toUtf8().size() +
                      QByteArray(".0123456789abcdef0123456789abcdef0123.part").size(),
                  255);
        // Creating the file puts the length to the test on the real file system. It also needs
        // out/ to exist, which nothing but unrequestedDownloadPath has made in this test.
        QFile file(path + ".0123456789abcdef0123456789abcdef0123.part");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    }
}
