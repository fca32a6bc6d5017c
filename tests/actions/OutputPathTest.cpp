#include "actions/OutputPath.h"
#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every case runs with the current directory in a fresh temporary folder, apart from appDir, so
// "relative to the current directory" and "below appDir" cannot be confused.
class OutputPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir(m_root.path()).mkpath("cwd"));
        ASSERT_TRUE(QDir::setCurrent(m_root.filePath("cwd")));
        m_appDir = m_root.filePath("app") + "/";
        m_cwd = QDir::currentPath() + "/";
    }
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    QTemporaryDir m_root;
    QString m_previousDir;
    QString m_appDir;
    QString m_cwd;
};

struct OutputCase {
    const char* given;
    const char* defaultName;
    const char* ext;
    const char* expectedBelowOut; // relative to appDir + "out/", or null
    const char* expectedBelowCwd; // relative to the current directory, or null
};

TEST_F(OutputPathTest, CompletesNameExtensionAndFolder) {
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
        EXPECT_TRUE(QFileInfo(QFileInfo(expected).path()).isDir());
        EXPECT_FALSE(QFileInfo::exists(expected)); // only the folder is prepared
    }
}

TEST_F(OutputPathTest, AbsolutePathKeepsItsFolderAndCreatesAllMissingParents) {
    const QString base = m_root.filePath("pics");
    EXPECT_EQ(completeOutputPath(base + "/day1/shot", m_appDir, "output.png", ".png"),
              base + "/day1/shot.png");
    EXPECT_TRUE(QFileInfo(base + "/day1").isDir());
    EXPECT_FALSE(QFileInfo::exists(m_appDir + "out")); // out/ is made only when it is used
}

TEST_F(OutputPathTest, FailsWhenAFolderCannotBeCreatedOrThePathHoldsNul) {
    QFile blocker(m_cwd + "file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(completeOutputPath("file/shot", m_appDir, "output.png", ".png"), TessaroError);
    EXPECT_THROW(
        completeOutputPath(QString("a") + QChar(u'\0') + "/b", m_appDir, "output.png", ".png"),
        TessaroError);
    // out/ cannot be made when appDir is blocked by a file
    QFile appBlocker(m_root.filePath("app"));
    ASSERT_TRUE(appBlocker.open(QIODevice::WriteOnly));
    appBlocker.close();
    EXPECT_THROW(completeOutputPath("shot", m_appDir, "output.png", ".png"), TessaroError);
    EXPECT_THROW(completeDownloadPath("x.csv", m_appDir), TessaroError);
}

TEST_F(OutputPathTest, DownloadTargets) {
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
    EXPECT_EQ(completeDownloadPath("", m_appDir), std::nullopt);
    EXPECT_TRUE(QFileInfo(m_appDir + "out").isDir()); // the output folder is prepared anyway
    for (const char* noName : {"sub/", ".", "..", "sub/..", "sub\\."}) {
        SCOPED_TRACE(noName);
        EXPECT_EQ(completeDownloadPath(noName, m_appDir), std::nullopt);
    }
    EXPECT_FALSE(QFileInfo::exists("sub"));
}

TEST_F(OutputPathTest, UnrequestedDownloadsGetAFreeNameOfTheirOwn) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        const QString out = m_appDir + "out/";
        const QString path = unrequestedDownloadPath(
            QString::fromUtf8(c.suggested), m_appDir, [&](const QString& p) {
                return p.startsWith(out) && c.taken.contains(p.mid(out.size()));
            });
        EXPECT_EQ(path.toStdString(), (out + QString::fromUtf8(c.expected)).toStdString());
    }
}

TEST(DispositionFileNameTest, GivesTheServersOwnNameInItsCharset) {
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
