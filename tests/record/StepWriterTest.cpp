#include "record/StepWriter.h"
#include "common/Errors.h"
#include "common/TextFile.h"
#include "script/CommandFile.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray encoded(QStringConverter::Encoding encoding, const QString& text, bool bom) {
    QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom
                                         : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

} // namespace

TEST(StepWriterTest, AppendedLinesKeepTheFilesEncodingAndLineEnds) {
    const QStringList lines{"# Recorded",
                            QString::fromUtf16(u"await tessaro.type('#n', 'J\u00fcrgen')")};
    const QString added = lines.join("|") + "|";
    const struct {
        const char* what;
        QByteArray before;
        QByteArray after; // before + this
    } cases[] = {
        {"new file: UTF-8, LF", "", QString(added).replace("|", "\n").toUtf8()},
        {"LF", "a\nb\n", QString(added).replace("|", "\n").toUtf8()},
        {"CR LF", "a\r\nb\r\n", QString(added).replace("|", "\r\n").toUtf8()},
        {"CR", "a\rb\r", QString(added).replace("|", "\r").toUtf8()},
        {"no line end after the last line", "a\r\nb",
         "\r\n" + QString(added).replace("|", "\r\n").toUtf8()},
        {"one line without an end: LF", "a", "\n" + QString(added).replace("|", "\n").toUtf8()},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF"
         "a\r\n",
         QString(added).replace("|", "\r\n").toUtf8()},
        {"UTF-16 LE", encoded(QStringConverter::Utf16LE, "a\r\n", true),
         encoded(QStringConverter::Utf16LE, QString(added).replace("|", "\r\n"), false)},
        {"UTF-16 BE without an end", encoded(QStringConverter::Utf16BE, "a\nb", true),
         encoded(QStringConverter::Utf16BE, "\n" + QString(added).replace("|", "\n"), false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(appendedBytes(c.before, lines), c.after);
        // The whole file still reads as the old lines and then the new ones.
        const QStringList all = splitLines(decodeText(c.before + c.after));
        EXPECT_EQ(all.mid(all.size() - 2), lines);
    }
    EXPECT_EQ(appendedBytes("a\n", {}), QByteArray());
}

TEST(StepWriterTest, EveryBatchIsOnDiskAtOnceAndReadsBackAsSteps) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cmd.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF# mine\r\nhttp://127.0.0.1/old.html");
    }
    StepWriter writer(path);
    writer.begin(QDateTime(QDate(2026, 1, 15), QTime(14, 3, 7)));
    writer.append({"http://127.0.0.1/a.html"});
    // A second writer (a later batch) sees the first one's lines.
    writer.append({"await tessaro.click('#go')", "await tessaro.saveToPNG('a')"});
    writer.append({});

    const QByteArray bytes = readFileBytes(path);
    EXPECT_EQ(bytes, "\xEF\xBB\xBF# mine\r\nhttp://127.0.0.1/old.html\r\n"
                     "# Recorded on 2026-01-15 14:03:07\r\n"
                     "http://127.0.0.1/a.html\r\n"
                     "await tessaro.click('#go')\r\n"
                     "await tessaro.saveToPNG('a')\r\n");
    const auto steps = parseCommandText(decodeText(bytes), 0);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].kind, StepKind::Url);
    EXPECT_EQ(steps[2].kind, StepKind::Script);
    EXPECT_EQ(steps[3].text, "await tessaro.saveToPNG('a')");

    // A file it cannot write says where and why.
    StepWriter nowhere(dir.filePath("missing/cmd.txt"));
    try {
        nowhere.append({"x"});
        FAIL() << "no error";
    } catch (const TessaroError& e) {
        EXPECT_TRUE(
            e.message().startsWith("Cannot write " + dir.filePath("missing/cmd.txt") + ": "))
            << e.message().toStdString();
    }

    // A new file is made.
    StepWriter fresh(dir.filePath("new.txt"));
    fresh.append({"http://127.0.0.1/"});
    EXPECT_EQ(readFileBytes(dir.filePath("new.txt")), "http://127.0.0.1/\n");
}
