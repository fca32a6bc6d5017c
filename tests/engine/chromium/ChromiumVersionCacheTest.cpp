#include "engine/chromium/ChromiumVersionCache.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

// A cached version must never outlive the program it was read from.
TEST(ChromiumVersionCacheTest, AProgramReplacedOrChangedIsAskedAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("chromium");
    const QString cache = dir.filePath("cache/tessaro/chromium-versions");
    writeFile(program, "version 1");
    const QString first = programIdentity(program);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(programIdentity(program), first);
    EXPECT_FALSE(cachedChromiumVersion(cache, first)); // nothing remembered yet

    ASSERT_TRUE(rememberChromiumVersion(cache, first, "156.0.8078.149"));
    EXPECT_EQ(cachedChromiumVersion(cache, first), "156.0.8078.149");

    // The same size and name, but a new change time: an upgrade written in place.
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_NE(programIdentity(program), first);
    EXPECT_FALSE(cachedChromiumVersion(cache, programIdentity(program)));

    // Replaced by another file (a package upgrade): another identity too.
    QFile::remove(program);
    writeFile(program, "version 2");
    EXPECT_NE(programIdentity(program), first);
    EXPECT_FALSE(cachedChromiumVersion(cache, programIdentity(program)));

    EXPECT_EQ(programIdentity(dir.filePath("missing")), QString());
    EXPECT_FALSE(cachedChromiumVersion(cache, QString()));
}

TEST(ChromiumVersionCacheTest, TheFileKeepsTheLatestFewAndSurvivesDamage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cache = dir.filePath("chromium-versions");
    writeFile(cache, "garbage without a tab\n\t\nonly-key\t\n/usr/lib/chromium/chromium|1|2|3|4.5"
                     "\t120.0.1.2\n");
    EXPECT_EQ(cachedChromiumVersion(cache, "/usr/lib/chromium/chromium|1|2|3|4.5"), "120.0.1.2");
    EXPECT_FALSE(cachedChromiumVersion(cache, "only-key"));

    // Asked again, a program's line is replaced, not added.
    ASSERT_TRUE(
        rememberChromiumVersion(cache, "/usr/lib/chromium/chromium|1|2|3|4.5", "121.0.0.0"));
    EXPECT_EQ(cachedChromiumVersion(cache, "/usr/lib/chromium/chromium|1|2|3|4.5"), "121.0.0.0");
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(rememberChromiumVersion(cache, QStringLiteral("p%1").arg(i), "1.2.3.4"));
    EXPECT_FALSE(cachedChromiumVersion(cache, "/usr/lib/chromium/chromium|1|2|3|4.5"));
    EXPECT_EQ(cachedChromiumVersion(cache, "p0"), "1.2.3.4");
    EXPECT_EQ(cachedChromiumVersion(cache, "p7"), "1.2.3.4");
    QFile file(cache);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 8);

    // Nothing that would break the file's lines is written, and an unwritable place only says
    // so.
    EXPECT_FALSE(rememberChromiumVersion(cache, "p8", "1.2\n3.4"));
    EXPECT_FALSE(rememberChromiumVersion(cache, "p\t8", "1.2.3.4"));
    EXPECT_FALSE(
        rememberChromiumVersion(dir.filePath("chromium-versions/below/a/file"), "p9", "1.2.3.4"));
    EXPECT_FALSE(rememberChromiumVersion(QString(), "p9", "1.2.3.4"));
}
