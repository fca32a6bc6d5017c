/*
 * Pins down how TokenStore reads, changes and writes an ordered list of name=value lines. The
 * tests seed a store from bytes, alter it with setToken() or setRunValue(), and compare what
 * lines(), value(), pagePairs() and toFileBytes() give back. Run values shadow the list for
 * lookups and page pairs but stay out of the saved bytes. Later tests go through real files in a
 * temporary folder, and the last one shares a single store between two threads.
 */
#include "tokens/TokenStore.h"
#include "common/Errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Goes through the real parser, so a fill replaces whatever the store held before. An empty list
// becomes zero bytes, which must load as no lines rather than as one empty line; the cases that
// start from {} depend on that.
void Fill(TokenStore& list, const QStringList& lines) {
    list.loadFromBytes(lines.join(u'\n').toUtf8());
}

// QString already holds UTF-16 code units, so each is written low byte first without further
// conversion: "€" (U+20AC) becomes AC 20.
QByteArray Utf16LeWithBom(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

} // namespace

// One row of the table below: the lines loaded, the single setToken() call, and the whole list
// expected afterwards. The text in what is printed when a row fails.
struct SetTokenCase {
    const char* what;
    QStringList before;
    QString name;
    QString value;
    QStringList after;
};

TEST(TokenListTest, SetTokenKeepsOnlyTokNamesAndChangesOnlyTheFirstMatch) {
    // tok_x occurs twice, differing only in case, so a row shows both that matching ignores case
    // and that the second line is left alone. The "tok_" filter itself is case-sensitive.
    const QStringList base{"a=1", "tok_x=old", "TOK_X=second", "plain=p"};
    const SetTokenCase cases[] = {
        {"tok_ anywhere in the name", {}, "my_tok_id", "v", {"my_tok_id=v"}},
        {"upper-case TOK_ is not kept", {}, "TOK_x", "v", {}},
        {"name without tok_", base, "plain", "changed", base},
        {"new name, empty value adds a line", {"a=1"}, "tok_new", "", {"a=1", "tok_new="}},
        {"new name appended at the end", base, "tok_y", "y", base + QStringList{"tok_y=y"}},
        {"replace first match with the name as given",
         base,
         "tok_X",
         "new",
         {"a=1", "tok_X=new", "TOK_X=second", "plain=p"}},
        {"empty value deletes only the first match",
         base,
         "tok_x",
         "",
         {"a=1", "TOK_X=second", "plain=p"}},
        {"value may contain =", {}, "tok_q", "a=b=", {"tok_q=a=b="}},
        {"line without = is not a match", {"tok_x"}, "tok_x", "1", {"tok_x", "tok_x=1"}},
        // Line breaks or an "=" in the name cannot be written back faithfully, and would let a
        // page plant lines of any name in the token file.
        {"value with a line break is refused", base, "tok_x", "a\r\nplain=evil", base},
        {"name with = is refused", base, "tok_a=b", "c", base},
    };
    for (const auto& c : cases) {
        TokenStore list;
        Fill(list, c.before);
        list.setToken(c.name, c.value);
        EXPECT_EQ(list.lines(), c.after) << c.what;
    }
}

TEST(TokenListTest, ValueFindsTheFirstLineWithoutRegardToCase) {
    TokenStore list;
    // Values start after the first "=", so "eq=a=b" yields "a=b". A line without "=" counts as
    // missing (nullopt), which differs from "empty=", whose value is present but empty.
    Fill(list, {"novalue", "User=first", "USER=second", "empty=", "eq=a=b"});
    EXPECT_EQ(list.value("user"), QString("first"));
    EXPECT_EQ(list.value("EMPTY"), QString(""));
    EXPECT_EQ(list.value("eq"), QString("a=b"));
    EXPECT_EQ(list.value("novalue"), std::nullopt);
    EXPECT_EQ(list.value("missing"), std::nullopt);
}

TEST(TokenListTest, TokInitPairsSkipNamelessLinesAndRepeatTheFirstValue) {
    TokenStore list;
    Fill(list, {"noequals", "=nameless", "tok_a=1", "name=", "TOK_A=2", "eq=x=y"});
    // The result is flat, with names and values alternating. TOK_A keeps its own spelling but
    // carries "1", not its own "2", because the value comes from the first line whose name matches
    // without regard to case.
    EXPECT_EQ(list.pagePairs(), QStringList({"tok_a", "1", "name", "", "TOK_A", "1", "eq", "x=y"}));
    Fill(list, {"noequals", "=x"});
    EXPECT_TRUE(list.pagePairs().isEmpty());
}

TEST(TokenListTest, ARunsOwnTokensWinForTheRunButNeverReachTheFile) {
    TokenStore list;
    Fill(list, {"tok_pw=from file", "user=bob"});
    list.setRunValue("TOK_PW", "given");
    list.setRunValue("env:HOME_PW", "from env");
    // Replaces the value given as TOK_PW, since run names are also matched without regard to case.
    list.setRunValue("tok_pw", "given again");
    EXPECT_EQ(list.value("tok_pw"), QString("given again"));
    EXPECT_EQ(list.value("ENV:home_pw"), QString("from env"));
    // A page cannot change them: the run keeps the given value, the file its own.
    list.setToken("tok_pw", "from page");
    // An empty value normally deletes the line. Here the file's line has to survive, which the
    // toFileBytes() check at the end confirms.
    list.setToken("tok_pw", "");
    EXPECT_EQ(list.value("tok_pw"), QString("given again"));
    // Pages see them in place of the file's value, the others after the file's lines.
    EXPECT_EQ(list.pagePairs(),
              QStringList({"tok_pw", "given again", "user", "bob", "env:HOME_PW", "from env"}));
    EXPECT_EQ(list.toFileBytes(), QByteArray("\xEF\xBB\xBFtok_pw=from file\r\nuser=bob\r\n"));
}

TEST(TokenListTest, AValueThatHoldsASecretNeverReachesTheFile) {
    TokenStore list;
    Fill(list, {"tok_copy=old", "user=bob", "tok_keep=1"});
    // Pages copied a secret into tokens of their own: one the file had, one it did not.
    list.setToken("tok_copy", "xx s3cr3t xx");
    list.setToken("tok_new", "s3cr3t");
    list.setToken("tok_keep", "2");
    QStringList withheld;
    // A withheld name falls back to the value it was loaded with: tok_copy is written as "old",
    // while tok_new had no loaded value and gets no line. Both are reported through withheld, and
    // tok_keep shows that ordinary changes still go through.
    EXPECT_EQ(list.toFileBytes([](const QString& v) { return v.contains("s3cr3t"); }, &withheld),
              QByteArray("\xEF\xBB\xBFtok_copy=old\r\nuser=bob\r\ntok_keep=2\r\n"));
    EXPECT_EQ(withheld, QStringList({"tok_copy", "tok_new"}));
    // Pages of the run still see what they set.
    EXPECT_EQ(list.value("tok_new"), QString("s3cr3t"));
}

// The inputs differ in encoding and line ends but must give the same four lines. CR LF counts as
// one line end, whereas the LF CR in the UTF-16 row counts as two and so produces the empty line.
// A final line end adds no extra line.
TEST(TokenListTest, LoadDecodesByByteOrderMarkAndSplitsAnyLineEnd) {
    const QStringList expected{"tok_ä=€", "b=2", "", "c"};
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 with BOM, CRLF", "\xEF\xBB\xBFtok_\xC3\xA4=\xE2\x82\xAC\r\nb=2\r\n\r\nc\r\n"},
        {"UTF-8 without BOM, LF", "tok_\xC3\xA4=\xE2\x82\xAC\nb=2\n\nc"},
        {"CR only", "tok_\xC3\xA4=\xE2\x82\xAC\rb=2\r\rc\r"},
        {"UTF-16 LE with BOM", Utf16LeWithBom(QStringLiteral("tok_ä=€\r\nb=2\n\rc"))},
    };
    for (const auto& c : cases) {
        TokenStore list;
        // Leaves a line behind that would show up in the comparison if loading appended instead of
        // replacing.
        Fill(list, {"stale=1"});
        list.loadFromBytes(c.bytes);
        EXPECT_EQ(list.lines(), expected) << c.what;
    }
}

TEST(TokenListTest, FileBytesAreBomAndCrLfAfterEveryLine) {
    EXPECT_EQ(TokenStore().toFileBytes(), QByteArray("\xEF\xBB\xBF"));
    TokenStore list;
    Fill(list, {"a=1", "", "tok_ä="});
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows, and the "a" of "a=1" would become part of \xBF.
    EXPECT_EQ(list.toFileBytes(), QByteArray("\xEF\xBB\xBF"
                                             "a=1\r\n\r\ntok_\xC3\xA4=\r\n"));
}

TEST(TokenListTest, SavedFileRoundTripsAndIsPrivateToItsOwner) {
    QTemporaryDir dir;
    const QString path = dir.filePath("token.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old=1\n");
    }
    // Starts from a file that others can read, so the 0600 check below proves that saving tightens
    // an existing file's mode and not just that of a new one.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    const QStringList lines{"tok_a=x=y", "noequals", "name=", "ü=€"};
    TokenStore list;
    Fill(list, lines);
    list.saveToFile(path);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    TokenStore reloaded;
    reloaded.loadFromFile(path);
    EXPECT_EQ(reloaded.lines(), lines);
}

TEST(TokenListTest, FileFailuresThrowAndKeepTheList) {
    QTemporaryDir dir;
    TokenStore list;
    Fill(list, {"a=1"});
    EXPECT_THROW(list.loadFromFile(dir.filePath("missing.txt")), TessaroError);
    EXPECT_EQ(list.lines(), QStringList{"a=1"});
    // The parent folders do not exist, and saving is expected to throw rather than create them.
    EXPECT_THROW(list.saveToFile(dir.filePath("no/such/folder/token.txt")), TessaroError);
}

TEST(TokenListTest, ConcurrentChangesAreNotLost) {
    TokenStore list;
    constexpr int perThread = 500;
    // The two prefixes keep the names distinct, so each setToken() adds a line and a lost update
    // would leave fewer than 1000. The value() and toFileBytes() calls mix reads in with the other
    // thread's writes.
    auto addTokens = [&list](const QString& prefix) {
        for (int i = 0; i < perThread; ++i) {
            list.setToken(prefix + QString::number(i), "v");
            list.value(prefix + QString::number(i));
            list.toFileBytes();
        }
    };
    std::thread window(addTokens, QStringLiteral("tok_w"));
    std::thread engine(addTokens, QStringLiteral("tok_e"));
    window.join();
    engine.join();
    EXPECT_EQ(list.lines().size(), 2 * perThread);
}
