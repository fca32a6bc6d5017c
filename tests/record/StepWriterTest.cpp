/*
 * Checks that recorded steps can be added to a command file without changing a byte it already
 * holds. appendedBytes works out the bytes to add from those already there, appendProblem tells
 * whether both together would read back as the given lines, and StepWriter does the work on a
 * path. Whole byte arrays are compared, because encoding, byte-order mark and line ends are what
 * has to be kept. Calling begin is optional: it gives the heading line that stands before the
 * first batch.
 */
#include "record/StepWriter.h"
#include "common/Errors.h"
#include "common/TextFile.h"
#include "script/CommandFile.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// With bom set the bytes are like the start of a file. Bytes to be added need it unset, or a
// second mark would stand in the middle of the text.
QByteArray encoded(QStringConverter::Encoding encoding, const QString& text, bool bom) {
    QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom
                                         : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

} // namespace

TEST(StepWriterTest, AppendedLinesKeepTheFilesEncodingAndLineEnds) {
    const QStringList lines{"# Recorded",
                            QString::fromUtf16(u"await tessaro.type('#n', 'J\u00fcrgen')")};
    // The '|' marks where a line end goes; none of the lines holds one itself. Since replace()
    // changes a string in place, each case works on a copy of this text.
    const QString added = lines.join("|") + "|";
    // The line end is taken from what the file holds. "a\r\nb" has none after b, so the added
    // bytes start with CR LF and use it from there on. A file with no line end at all gets LF.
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
        // Only the last two lines are compared, since the number of old ones differs from case to
        // case.
        EXPECT_EQ(all.mid(all.size() - 2), lines);
    }
    // An empty batch adds nothing, not even a line end.
    EXPECT_EQ(appendedBytes("a\n", {}), QByteArray());
}

TEST(StepWriterTest, EveryBatchIsOnDiskAtOnceAndReadsBackAsSteps) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cmd.txt");
    {
        // The file is closed at the end of this block, so its bytes are on disk before the writer
        // reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The last step has no line end on purpose: unless the writer adds one first, its heading
        // would run on in the address.
        file.write("\xEF\xBB\xBF# mine\r\nhttp://127.0.0.1/old.html");
    }
    StepWriter writer(path);
    writer.begin(QDateTime(QDate(2026, 1, 15), QTime(14, 3, 7)));
    writer.append({"http://127.0.0.1/a.html"});
    // A second writer (a later batch) sees the first one's lines.
    writer.append({"await tessaro.click('#go')", "await tessaro.saveToPNG('a')"});
    writer.append({});

    // Read while the writer still exists, so each append has to put its lines on disk itself and
    // not leave them for the destructor.
    const QByteArray bytes = readFileBytes(path);
    EXPECT_EQ(bytes, "\xEF\xBB\xBF# mine\r\nhttp://127.0.0.1/old.html\r\n"
                     "# Recorded on 2026-01-15 14:03:07\r\n"
                     "http://127.0.0.1/a.html\r\n"
                     "await tessaro.click('#go')\r\n"
                     "await tessaro.saveToPNG('a')\r\n");
    const auto steps = parseCommandText(decodeText(bytes), 0);
    // Of the six lines two are comments, which give no step. That leaves the old address and the
    // three added lines.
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
        // Only the start of the message is compared; the reason after the colon is left open.
        EXPECT_TRUE(
            e.message().startsWith("Cannot write " + dir.filePath("missing/cmd.txt") + ": "))
            << e.message().toStdString();
    }

    // A new file is made.
    StepWriter fresh(dir.filePath("new.txt"));
    // Without begin there is no heading, so the file holds just the step and an LF.
    fresh.append({"http://127.0.0.1/"});
    EXPECT_EQ(readFileBytes(dir.filePath("new.txt")), "http://127.0.0.1/\n");
}

// Each case is tried on the bytes alone with appendProblem and then on a real file with check and
// append. An empty problem means that the lines are accepted.
TEST(StepWriterTest, StepsThatWouldNotReadBackAreRefusedAndTheFileKept) {
    const QStringList lines{"# Recorded", "await tessaro.click('#go')"};
    const QByteArray utf16le = encoded(QStringConverter::Utf16LE, "http://127.0.0.1/\r\n", true);
    const QByteArray utf16be = encoded(QStringConverter::Utf16BE, "# mine", true);
    // UTF-16 takes two bytes for each unit. After a stray byte every added unit would be read one
    // byte off, and no added line would come back as it was written.
    const QString odd = "it is UTF-16 with an odd number of bytes, so steps added would not read "
                        "back; remove the stray byte at its end first";
    const struct {
        const char* what;
        QByteArray existing;
        QStringList lines;
        QString problem;
    } cases[] = {
        {"UTF-16 LE with a stray byte", utf16le + 'x', lines, odd},
        {"UTF-16 BE with a stray byte", utf16be + '\0', lines, odd},
        {"a mark and one byte", "\xFF\xFE\x41", lines, odd},
        {"a line with a break of its own",
         "a\n",
         {"one\ntwo"},
         "steps added to it would not read back as written"},
        {"UTF-16 LE, even", utf16le, lines, ""},
        {"UTF-8 cut off in a character", "a\r\n\xE2\x82", lines, ""},
        {"UTF-16 ending in half a pair", utf16le + "\x3D\xD8", lines, ""},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lines go in a second time to be compared with what is read back: "one\ntwo" was
        // passed as one line but reads as two, so it is refused.
        EXPECT_EQ(appendProblem(c.existing, appendedBytes(c.existing, c.lines), c.lines),
                  c.problem);
        const QString path = dir.filePath("cmd.txt");
        {
            QFile file(path);
            // All cases use the same path, so Truncate has to drop what the case before left
            // there.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.existing);
        }
        StepWriter writer(path);
        const QString expected =
            c.problem.isEmpty() ? QString() : "Cannot write " + path + ": " + c.problem;
        // Turns a thrown error into its message and a normal return into an empty string, so one
        // comparison covers both.
        const auto errorOf = [](const std::function<void()>& write) {
            try {
                write();
            } catch (const TessaroError& e) {
                return e.message();
            }
            return QString();
        };
        // The check at the start knows the file, not the lines to come.
        EXPECT_EQ(errorOf([&] { writer.check(); }), c.problem == odd ? expected : QString());
        EXPECT_EQ(errorOf([&] { writer.append(c.lines); }), expected);
        // Refused: not a byte more; written: the steps read back.
        const QByteArray after = readFileBytes(path);
        // A refusal must leave the file exactly as it was. For a file that was written, the old
        // lines are skipped by their count, which also works where the old text ends in a broken
        // character.
        if (!c.problem.isEmpty())
            EXPECT_EQ(after, c.existing);
        else
            EXPECT_EQ(splitLines(decodeText(after)).mid(splitLines(decodeText(c.existing)).size()),
                      c.lines);
    }
}
