/*
 * Checks how IniFile reads and rewrites a config.ini, down to the exact bytes. The tests share a
 * fixture that holds one IniFile on a path in a temporary folder; they put bytes there, call the
 * reader or writer, and compare the value returned or the file left behind. Reading is lenient and
 * falls back to the caller's default, while writing keeps foreign content as it was and throws
 * TessaroError when it cannot store a value. The same IniFile object serves before and after the
 * file changes, so nothing it read earlier may be reused.
 */
#include "config/IniFile.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "support/WriteLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <unistd.h>

namespace {

// The members depend on their order: m_path is built from m_dir, and m_ini from m_path. The file
// itself does not exist until a test calls SetFile or writes through m_ini.
class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QString m_path = m_dir.filePath(QStringLiteral("config.ini"));
    IniFile m_ini{m_path};

    // The QFile is closed when this returns, which flushes the bytes before m_ini reads them. A
    // failed ASSERT in here leaves this helper but not the test that called it.
    void SetFile(const QByteArray& bytes) {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray FileBytes() const { return readFileBytes(m_path); }
};

} // namespace

// Sections and keys match without regard to case, and blanks around names and values are dropped.
// Quotes go only as a matching pair, so "abc' and a lone quote stay as written. Of two equal keys
// the first counts, a key above the first section belongs to no section, and an empty value,
// quoted or not, yields the default.
TEST_F(IniFileTest, ReadStringFollowsTheFormatRules) {
    SetFile("Home=before any section\r\n"
            "[bRoWsEr]\r\n"
            "  HOME \t=  \t http://a/?x=1 \t\r\n"
            "Spaced=\"  kept  \"\r\n"
            "Single='x y'\r\n"
            "Mismatched=\"abc'\r\n"
            "Lone=\"\r\n"
            "Empty=\r\n"
            "QuotedEmpty=\"\"\r\n"
            ";Commented=1\r\n"
            "#Hashed=1\r\n"
            "NoEquals\r\n"
            "Twice=first\r\n"
            "twice=second\r\n"
            "[ Other ]\r\n"
            "Only=other\r\n");
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Browser", "Home", "http://a/?x=1"}, {"BROWSER", "home", "http://a/?x=1"},
        {"Browser", "Spaced", "  kept  "},    {"Browser", "Single", "x y"},
        {"Browser", "Mismatched", "\"abc'"},  {"Browser", "Lone", "\""},
        {"Browser", "Empty", "default"},      {"Browser", "QuotedEmpty", "default"},
        {"Browser", "Commented", "default"},  {"Browser", "Hashed", "default"},
        {"Browser", "NoEquals", "default"},   {"Browser", "Twice", "first"},
        {"Browser", "Only", "default"},       {"other", "ONLY", "other"},
        {"Missing", "Home", "default"},       {"", "Home", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_ini.readString(c.section, c.key, QStringLiteral("default")), c.expected)
            << c.section << "/" << c.key;
    // Since readString gives the default for an empty value as well as for an absent key,
    // valueExists is the way to tell them apart.
    EXPECT_TRUE(m_ini.valueExists("browser", "EMPTY"));
    EXPECT_FALSE(m_ini.valueExists("Browser", "Commented"));
    EXPECT_FALSE(m_ini.valueExists("Browser", "Only"));
}

// The limit applies to the value without its quotes: the result is 2047 times 'v'. Cutting the raw
// text first would leave the opening quote and 2046 letters.
TEST_F(IniFileTest, LongValueIsCutAt2047Characters) {
    const QString value(3000, u'v');
    SetFile("[Browser]\nHome=\"" + value.toUtf8() + "\"\n");
    EXPECT_EQ(m_ini.readString("Browser", "Home", ""), value.left(2047));
}

// The whole text must be a number, with a minus as the only sign. Values just past the int range,
// such as 2147483648 and 0x80000000, give the default instead of wrapping to a negative number.
// The default of -99 equals no valid case, so a fallback cannot pass for a parsed value.
TEST_F(IniFileTest, ReadIntegerAcceptsDecimalAndHexOnly) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-12", -12},
        {"007", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$ff", 255},
        {"\"8080\"", 8080},
        {"2147483647", std::numeric_limits<int>::max()},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", -99},
        {"0x80000000", -99},
        {"", -99},
        {"abc", -99},
        {"12abc", -99},
        {"1.5", -99},
        {"-", -99},
        {"0x", -99},
        {"$", -99},
        {"+5", -99},
        {"- 5", -99},
        {"0xG1", -99},
    };
    QByteArray file = "[Position]\n";
    // Case i is stored under the key K followed by i, so one file serves the whole table and the
    // second loop finds each text again by its index.
    for (qsizetype i = 0; i < std::size(cases); ++i)
        file += "K" + QByteArray::number(i) + " = " + cases[i].text + "\n";
    SetFile(file);
    for (qsizetype i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m_ini.readInteger("Position", "K" + QString::number(i), -99), cases[i].expected)
            << cases[i].text;
}

TEST_F(IniFileTest, ReadsUnicodeFilesAndInvalidUtf8) {
    const struct {
        const char* name;
        // The UTF-16 bytes contain zeros, so their length is passed: 2 for the byte order mark and
        // 16 for eight characters. Without it the array would end at the first zero. The invalid
        // UTF-8 literal is split after \xFC because the 'b' would otherwise be taken as another
        // hex digit.
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"UTF-8", "[A]\nK=gr\xC3\xBC\xC3\x9F\n", QStringLiteral(u"grüß")},
        {"UTF-8 BOM", "\xEF\xBB\xBF[A]\nK=\xE2\x82\xAC\n", QStringLiteral(u"€")},
        {"UTF-16 LE BOM", QByteArray("\xFF\xFE[\0A\0]\0\r\0\n\0K\0=\0\xAC\x20", 18),
         QStringLiteral(u"€")},
        {"invalid UTF-8",
         "[A]\nK=a\xFC"
         "b\n",
         QStringLiteral(u"a\uFFFDb")},
    };
    for (const auto& c : cases) {
        SetFile(c.bytes);
        EXPECT_EQ(m_ini.readString("a", "k", ""), c.expected) << c.name;
    }
}

TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow) {
    EXPECT_EQ(m_ini.readInteger("Position", "Width", 800), 800);
    EXPECT_FALSE(m_ini.valueExists("Position", "Width"));
    SetFile("[Position]\nWidth=1024\n");
    EXPECT_EQ(m_ini.readInteger("Position", "Width", 800), 1024);
    EXPECT_TRUE(m_ini.valueExists("Position", "Width"));
}

// A new file gets CRLF line ends. A section that is not there yet is added at the end after one
// blank line, while the next key for it goes straight below its last entry.
TEST_F(IniFileTest, FirstWriteCreatesTheFileThenSectionsAreAppended) {
    m_ini.writeString("Browser", "UserAgent", "");
    EXPECT_EQ(FileBytes(), QByteArray("[Browser]\r\nUserAgent=\r\n"));
    m_ini.writeInteger("Position", "Top", -5);
    m_ini.writeInteger("Position", "Left", 10);
    EXPECT_EQ(FileBytes(), QByteArray("[Browser]\r\nUserAgent=\r\n"
                                      "\r\n"
                                      "[Position]\r\nTop=-5\r\nLeft=10\r\n"));
    EXPECT_TRUE(m_ini.valueExists("Browser", "UserAgent"));
    EXPECT_EQ(m_ini.readInteger("Position", "Top", 0), -5);
}

// Compares whole files, because an edit must leave the other bytes alone, even those that are not
// valid UTF-8. New lines take over the line ending in use: adding n to "[A]\rk=1" puts a "\r"
// before "n=2" and none after it. UTF-16 is the exception, as the whole file is converted to
// UTF-8.
TEST_F(IniFileTest, WriteChangesOnlyItsKeyAndKeepsTheRestOfTheFile) {
    const struct {
        const char* name;
        QByteArray before;
        std::function<void(IniFile&)> write;
        QByteArray after;
    } cases[] = {
        {"replace keeps spelling, blanks, comments and order",
         "; settings\n[browser]\nhome = old\n\n# proxy\nProxyPort=1\n",
         [](IniFile& ini) { ini.writeString("Browser", "HOME", "new"); },
         "; settings\n[browser]\nhome = new\n\n# proxy\nProxyPort=1\n"},
        {"new key goes after the section's last entry",
         "[Browser]\r\nHome=x\r\n\r\n; window\r\n[Position]\r\nWidth=1\r\n",
         [](IniFile& ini) { ini.writeString("browser", "UserAgent", ""); },
         "[Browser]\r\nHome=x\r\nUserAgent=\r\n\r\n; window\r\n[Position]\r\nWidth=1\r\n"},
        {"new section in the file's line-ending style", "[Browser]\nHome=x",
         [](IniFile& ini) { ini.writeInteger("Position", "Width", 640); },
         "[Browser]\nHome=x\n\n[Position]\nWidth=640\n"},
        {"missing final terminator stays missing", "[A]\r\nk=1\r\nz=2",
         [](IniFile& ini) { ini.writeString("A", "k", "9"); }, "[A]\r\nk=9\r\nz=2"},
        {"key appended to a last line without terminator", "[A]\rk=1",
         [](IniFile& ini) { ini.writeString("A", "n", "2"); }, "[A]\rk=1\rn=2"},
        {"first of two equal keys is written", "[A]\nk=1\nK=2\n",
         [](IniFile& ini) { ini.writeString("A", "k", "3"); }, "[A]\nk=3\nK=2\n"},
        {"keys before the first section belong to none", "k=1\n[A]\n",
         [](IniFile& ini) { ini.writeString("A", "k", "2"); }, "k=1\n[A]\nk=2\n"},
        {"bytes that are not UTF-8 and the UTF-8 BOM survive",
         "\xEF\xBB\xBF; f\xFCr mich\n[A]\nk=\xE9t\xE9\n",
         [](IniFile& ini) { ini.writeString("A", "n", QStringLiteral(u"\u00e9")); },
         "\xEF\xBB\xBF; f\xFCr mich\n[A]\nk=\xE9t\xE9\nn=\xC3\xA9\n"},
        {"UTF-16 file is rewritten as UTF-8", QByteArray("\xFF\xFE;\0\n\0[\0A\0]\0\n\0", 14),
         [](IniFile& ini) { ini.writeString("A", "k", "v"); }, ";\n[A]\nk=v\n"},
        {"value that would read back differently is quoted", "[A]\n",
         [](IniFile& ini) {
             // Reading trims blanks and strips one pair of quotes, so a bare " x " would come back
             // as "x" and 'y' as y. The added double quotes are the pair that reading removes.
             ini.writeString("A", "blank", " x ");
             ini.writeString("A", "quoted", "'y'");
         },
         "[A]\nblank=\" x \"\nquoted=\"'y'\"\n"},
    };
    for (const auto& c : cases) {
        SetFile(c.before);
        c.write(m_ini);
        EXPECT_EQ(FileBytes(), c.after) << c.name;
    }
}

// The values go into the same key one after another, so each write also replaces the one before.
// "; not a comment" needs no special care in reading, as a semicolon starts a comment only at the
// beginning of a line.
TEST_F(IniFileTest, WrittenValuesReadBackUnchanged) {
    for (const QString& value :
         {QStringLiteral(u" lead"), QStringLiteral(u"trail\t"), QStringLiteral(u"\"both\""),
          QStringLiteral(u"'single'"), QStringLiteral(u"a=b"), QStringLiteral(u"; not a comment"),
          QStringLiteral(u"€ ü")}) {
        m_ini.writeString("Browser", "Home", value);
        EXPECT_EQ(m_ini.readString("Browser", "Home", "default"), value) << value.toStdString();
    }
}

// Each of these would be parsed as something else later: the line break would open a section
// [Evil], "k=v" would read as key k, and "A]" would end the section name early. A name that is
// empty or blank is refused too. The final comparison shows that nothing was written before the
// throw.
TEST_F(IniFileTest, ValuesAndNamesThatBreakTheFileAreRefused) {
    SetFile("[A]\nk=1\n");
    const std::function<void()> writes[] = {
        [&] { m_ini.writeString("A", "k", "x\r\n[Evil]"); },
        [&] { m_ini.writeString("A", "k=v", "x"); },
        [&] { m_ini.writeString("A]", "k", "x"); },
        [&] { m_ini.writeString("", "k", "x"); },
        [&] { m_ini.writeString("A", " ", "x"); },
    };
    for (const auto& write : writes)
        EXPECT_THROW(write(), TessaroError);
    EXPECT_EQ(FileBytes(), QByteArray("[A]\nk=1\n"));
}

TEST_F(IniFileTest, RefusedWriteThrowsAndKeepsTheOldFile) {
    SetFile("[Browser]\nHome=x\n");
    {
        // Kept in a block of its own so that the object is gone before the checks below, which
        // include a refusal with a different cause.
        NoFileWrites refused;
        try {
            m_ini.writeInteger("Position", "Width", 1);
            ADD_FAILURE() << "no exception";
        } catch (const TessaroError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot write %1: ").arg(m_path)))
                << e.what();
        }
    }
    EXPECT_EQ(FileBytes(), QByteArray("[Browser]\nHome=x\n"));
    // The folder must hold config.ini alone: a refused write may not leave a temporary file beside
    // it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QFileInfo(m_path).fileName()});
    // A read-only file is refused as well, for a user that permission bits stop.
    if (::geteuid() != 0) {
        QFile::setPermissions(m_path, QFileDevice::ReadOwner);
        EXPECT_THROW(m_ini.writeString("Browser", "Home", "y"), TessaroError);
        EXPECT_EQ(m_ini.readString("Browser", "Home", ""), "x");
    }
}
