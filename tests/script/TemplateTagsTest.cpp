#include "script/TemplateTags.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <map>

namespace {

// Case-insensitive token lookup like the token list's, recording every name asked for.
struct FakeTokens {
    std::map<QString, QString> values; // keys in lower case
    QStringList asked;

    TagLookup Lookup() {
        return [this](const QString& name) -> std::optional<QString> {
            asked << name;
            const auto it = values.find(name.toLower());
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    }
};

FakeTokens Tokens() {
    return FakeTokens{{{"user", "bob"},
                       {"a", "1"},
                       {"nested", "<#user>"},
                       {"-", "dash"},
                       {"", "nameless"},
                       {QString(QChar(0xE9)), "e-acute"},
                       {"1", "one"}},
                      {}};
}

} // namespace

TEST(TemplateTagsTest, ExpandsTags) {
    const QString eAcute(QChar(0xE9));
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {"<#user>", "bob"},
        {"<#USER>", "bob"},
        {"[<#missing>]", "[]"},
        {"a < b, c<d and <>", "a < b, c<d and <>"},
        {"<", "<"},
        {"x <  ", "x <  "},
        {"<<#user>", "<bob"},
        {"x<#user x=\">\">y", "xboby"},
        {"<#user x='>' y=\"'\">!", "bob!"},
        {"<#user-name>", "bob"},
        {"< # user >", "bob"},
        {"<\t#\r\nuser\n>", "bob"},
        {"<#a>-<#a><#a>", "1-11"},
        {"<#nested>", "<#user>"},
        {"pre <#user and the rest", "pre bob"},
        {"<#user x=\"> unterminated quote", "bob"},
        {smiley + "<#a>" + smiley + eAcute, smiley + "1" + smiley + eAcute},
        {"<#_>", ""},
        // A name starts with an ASCII letter or "_"; anything else is plain text.
        {"<#" + eAcute + ">", "<#" + eAcute + ">"},
        {"<#" + smiley + "a>b", "<#" + smiley + "a>b"},
        {"<#-x>", "<#-x>"},
        {"<#1abc>", "<#1abc>"},
        {"a <#", "a <#"},
        {"a < # ", "a < # "},
        {"<#>a>", "<#>a>"},
        {"<#><#a>", "<#>1"},
        {"< # 9 <#a>", "< # 9 1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        FakeTokens tokens = Tokens();
        EXPECT_EQ(expandTags(c.text, tokens.Lookup()), c.expected);
    }
}

TEST(TemplateTagsTest, LooksUpTheParsedName) {
    const struct {
        QString text;
        QStringList asked;
    } cases[] = {
        {"<#user-name x=1>", {"user"}},
        {"<#_a1.b>", {"_a1"}},
        {"<# First_Name2 >", {"First_Name2"}},
        // Not tags: nothing is looked up, not even the empty name.
        {"<#9lives>", {}},
        {"<#>a>", {}},
        {"<#", {}},
        {"<#" + QString(QChar(0xE9)) + ">", {}},
        {"< b <#a>", {"a"}},
        // "env:" before a variable name names an environment variable; nothing else does.
        {"<#env:PW>", {"env:PW"}},
        {"< # ENV:db_Pass2 x='>'>", {"env:db_Pass2"}},
        {"<#env:_x.y>", {"env:_x"}},
        {"<#env:1x>", {"env"}},
        {"<#env: x>", {"env"}},
        {"<#env:>", {"env"}},
        {"<#envy:x>", {"envy"}},
        {"<#my_env:x>", {"my_env"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        FakeTokens tokens = Tokens();
        expandTags(c.text, tokens.Lookup());
        EXPECT_EQ(tokens.asked, c.asked);
    }
}

TEST(TemplateTagsTest, HasTagsFindsEveryTagSpelling) {
    for (const char* text :
         {"<#a>", "x < # user >", "'<#missing>'", "a<<#b", "<#_>", "<#><#a", "<#env:PW>"})
        EXPECT_TRUE(hasTags(QString::fromUtf8(text))) << text;
    for (const char* text : {"", "a < b", "#<", "<b>#</b>", "< x #", "<#", "a <# ", "<#>", "<#1>",
                             "<#-a>", "<#\xC3\xA9>"})
        EXPECT_FALSE(hasTags(QString::fromUtf8(text))) << text;
}

TEST(TemplateTagsTest, MasksTheValuesOfTheTagsAStepUses) {
    FakeTokens tokens{{{"key", "s3cr3t value"},
                       {"short", "s3cr3t"},
                       {"user", "bob"},
                       {"env:key", "s3cr3t value"}},
                      {}};
    const struct {
        const char* text;
        const char* written;
        const char* masked;
    } cases[] = {
        // As inserted, and as the address bar percent-encodes it.
        {"http://a.test/?k=s3cr3t value", "http://a.test/?k=<#key>", "http://a.test/?k=<#key>"},
        {"http://a.test/?k=s3cr3t%20value", "http://a.test/?k=<#key>", "http://a.test/?k=<#key>"},
        // The longer value is masked whole even when a shorter one is inside it.
        {"http://a.test/s3cr3t value/s3cr3t", "http://a.test/<#short>/<#key>",
         "http://a.test/<#key>/<#short>"},
        // Only the tags the step uses: a value that merely occurs elsewhere stays.
        {"http://bob.test/", "http://<#key>.test/", "http://bob.test/"},
        {"http://a.test/", "http://a.test/<#missing>", "http://a.test/"},
        // An environment tag is masked as the tag it is written as.
        {"http://a.test/?k=s3cr3t%20value", "http://a.test/?k=<#env:KEY>",
         "http://a.test/?k=<#env:KEY>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(
            maskTagValues(QString::fromUtf8(c.text), QString::fromUtf8(c.written), tokens.Lookup())
                .toStdString(),
            c.masked);
    }
}

TEST(TemplateTagsTest, MasksAValueInEveryFormAnEngineReportsItIn) {
    FakeTokens tokens{{{"pw", "p@ss w!rd"},
                       {"sure", "100% sure"},
                       {"umlaut", "\u00e4 b!"},
                       {"query", "a+b&c=d"},
                       {"escaped", "x%41y"},
                       {"ab", "ab"},
                       {"bc", "b c"},
                       {"host", "Secret-Host"}},
                      {}};
    const struct {
        const char* written;
        const char* reported;
        const char* masked;
    } cases[] = {
        {"/?k=<#pw>", "/?k=p@ss w!rd", "/?k=<#pw>"},
        {"/?k=<#pw>", "/?k=p@ss%20w!rd", "/?k=<#pw>"},
        {"/?k=<#pw>", "/?k=p%40ss%20w%21rd", "/?k=<#pw>"},
        {"/<#pw>#<#pw>", "/p@ss%20w!rd#p@ss%20w!rd", "/<#pw>#<#pw>"},
        {"/?k=<#sure>", "/?k=100%25 sure", "/?k=<#sure>"},
        {"/?k=<#sure>", "/?k=100%25%20sure", "/?k=<#sure>"},
        {"/?k=<#sure>", "/?k=100%%20sure", "/?k=<#sure>"},
        {"/?k=<#umlaut>", "/?k=%C3%A4%20b!", "/?k=<#umlaut>"},
        {"/?k=<#umlaut>", "/?k=%c3%a4 b%21", "/?k=<#umlaut>"},
        {"/?k=<#umlaut>", "/?k=\u00e4%20b!", "/?k=<#umlaut>"},
        {"/?k=<#query>", "/?k=a+b&c=d", "/?k=<#query>"},
        {"/?k=<#query>", "/?k=a%2Bb%26c%3Dd", "/?k=<#query>"},
        // A value that looks encoded itself: as written, and as an engine may decode it.
        {"/<#escaped>", "/x%41y", "/<#escaped>"},
        {"/<#escaped>", "/xAy", "/<#escaped>"},
        // Two values that share characters leave nothing of either.
        {"/<#ab><#bc>", "/ab%20c", "/<#ab><#bc>"},
        // Escapes around a value stay as they are, broken ones included.
        {"/%FF<#ab>%2", "/%FFab%2", "/%FF<#ab>%2"},
        {"/%C3<#ab>", "/%C3ab", "/%C3<#ab>"},
        // A form sent with GET: a space is a "+", the rest percent-encoded in either case.
        {"/?k=<#pw>", "/?k=p%40ss+w%21rd", "/?k=<#pw>"},
        {"/?k=<#pw>", "/?k=p@ss+w!rd", "/?k=<#pw>"},
        {"/?k=<#umlaut>", "/?k=%c3%a4+b%21", "/?k=<#umlaut>"},
        // A value that holds a "+" is still found where it was written as one.
        {"/?k=<#query>", "/?k=a%2Bb%26c%3Dd&x=a+b&c=d", "/?k=<#query>&x=<#query>"},
        // A host name comes lower-cased.
        {"http://<#host>.test/", "http://secret-host.test/", "http://<#host>.test/"},
        {"http://<#host>.test/", "http://Secret-Host.test/", "http://<#host>.test/"},
        // A value that is not whole is not masked.
        {"/<#pw>", "/p@ss%20w", "/p@ss%20w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(maskTagValues(QString::fromUtf8(c.reported), QString::fromUtf8(c.written),
                                tokens.Lookup())
                      .toStdString(),
                  c.masked);
    }
}
