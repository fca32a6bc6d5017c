/*
 * Exercises the text file helpers: decoding bytes, splitting text into lines, reading a whole file
 * and replacing one atomically. Decoding and splitting are checked by tables of input and expected
 * result, without touching the disk. The file tests each work in a temporary folder of their own
 * and read results back with readFileBytes, so a fault in reading shows up in the write tests too.
 * Failures are expected as TessaroError.
 */
#include "common/TextFile.h"
#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/WriteLimit.h"

namespace {

// The explicit size keeps zero bytes, which UTF-16 text is full of; a plain literal would end at
// the first one.
QByteArray Bytes(const char* data, qsizetype size) {
    return QByteArray(data, size);
}

// Uses QFile directly, so a starting file does not depend on the functions under test. A failed
// ASSERT leaves only this helper, and the calling test goes on. The file is closed, and so
// flushed, on return.
void WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(TextFileTest, DecodeTextHonoursByteOrderMarksAndReplacesInvalidBytes) {
    // Some literals are split after a hex escape because the escape would swallow a following A or
    // B as another digit. A byte order mark counts only once and only at the start; a second one
    // stays in the text as U+FEFF. An incomplete UTF-16 unit at the end gives one U+FFFD.
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"empty", QByteArray(), QString()},
        {"plain UTF-8", "a\xC3\xA4\xE2\x82\xAC", QStringLiteral(u"aä€")},
        {"UTF-8 BOM skipped", "\xEF\xBB\xBFk=v", QStringLiteral("k=v")},
        {"UTF-16 LE BOM",
         Bytes("\xFF\xFE"
               "A\0\xAC\x20",
               6),
         QStringLiteral(u"A€")},
        {"UTF-16 BE BOM", Bytes("\xFE\xFF\0A\x20\xAC", 6), QStringLiteral(u"A€")},
        {"UTF-16 odd last byte",
         Bytes("\xFF\xFE"
               "A\0B",
               5),
         QStringLiteral(u"A\uFFFD")},
        {"invalid byte mid-text",
         "a\xFF"
         "b",
         QStringLiteral(u"a\uFFFDb")},
        {"Latin-1 umlaut", "gr\xFC\xDF", QStringLiteral(u"gr\uFFFD\uFFFD")},
        {"sequence cut at end", "a\xC3", QStringLiteral(u"a\uFFFD")},
        {"BOM only at the start", "x\xEF\xBB\xBF", QStringLiteral(u"x\uFEFF")},
        {"UTF-16 single odd byte",
         Bytes("\xFF\xFE"
               "A",
               3),
         QStringLiteral(u"\uFFFD")},
        {"UTF-16 BE single odd byte", Bytes("\xFE\xFF\0", 3), QStringLiteral(u"\uFFFD")},
        {"second UTF-8 BOM is text", "\xEF\xBB\xBF\xEF\xBB\xBFk", QStringLiteral(u"\uFEFFk")},
        {"second UTF-16 BOM is text",
         Bytes("\xFF\xFE\xFF\xFE"
               "A\0",
               6),
         QStringLiteral(u"\uFEFFA")},
        {"UTF-16 lone surrogates",
         Bytes("\xFF\xFE\x00\xD8"
               "A\0\x00\xDC",
               8),
         QStringLiteral(u"\uFFFDA\uFFFD")},
        {"UTF-16 surrogate pair", Bytes("\xFF\xFE\x3D\xD8\x00\xDE", 6),
         QStringLiteral(u"\U0001F600")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText(c.bytes), c.expected) << c.name;
}

TEST(TextFileTest, SplitLinesAtEveryTerminatorWithoutTrailingEmptyLine) {
    // CR, LF and CR LF each end one line, but LF CR is two terminators: "a\n\r" gives "a" and an
    // empty line. In "a\r\r\nb" the first CR ends "a" and the CR LF ends an empty line.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"\n", {""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {"a\n\r\n", {"a", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitLines(c.text), c.expected) << c.text.toStdString();
}

TEST(TextFileTest, ReadFileBytesReturnsExactBytesOrNamesTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    // A zero byte, a CR LF and an invalid UTF-8 byte must all come back unchanged, so nothing may
    // be translated on reading.
    const QByteArray bytes = Bytes("a\0\r\n\xFF", 5);
    WriteRaw(path, bytes);
    EXPECT_EQ(readFileBytes(path), bytes);

    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    try {
        readFileBytes(missing);
        FAIL() << "no exception";
    } catch (const TessaroError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Cannot open file %1: No such file or directory").arg(missing));
    }
}

TEST(TextFileTest, WriteFileAtomicallyCreatesReplacesAndAppliesPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    writeFileAtomically(path, "first");
    // The file already exists here, so this covers the replacement and the permissions given for
    // it together.
    writeFileAtomically(path, "second", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readFileBytes(path), QByteArray("second"));
    const QFileDevice::Permissions perms = QFileInfo(path).permissions();
    // Single flags are tested instead of the whole value because Qt also reports flags for the
    // current user.
    EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                          QFileDevice::ReadOther | QFileDevice::WriteOther));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.txt"});
}

TEST(TextFileTest, WriteFileAtomicallyIntoMissingFolderThrows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/out.txt"));
    try {
        writeFileAtomically(path, "x");
        FAIL() << "no exception";
    } catch (const TessaroError& e) {
        // Only the start is compared; the reason after the colon is left open.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot write %1: ").arg(path)))
            << e.what();
    }
}

TEST(TextFileTest, RefusedWriteLeavesPreviousFileIntact) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.txt"));
    WriteRaw(path, "old contents");
    {
        // Writing is refused only inside this block, so the old file is created before it and
        // checked after it.
        NoFileWrites refused;
        EXPECT_THROW(writeFileAtomically(path, "new"), TessaroError);
    }
    EXPECT_EQ(readFileBytes(path), QByteArray("old contents"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.txt"});
}
