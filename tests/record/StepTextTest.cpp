/*
 * Pins down the pieces of text that recorded steps are made of, with tables of inputs and exact
 * results: JavaScript literals, address steps, and names for files and tokens. Each function is
 * called on its own and no state passes between the cases. The literals are also given to hasTags,
 * which ties the quoting to the tag syntax of command files.
 */
#include "record/StepText.h"
#include "script/TemplateTags.h"

#include <gtest/gtest.h>

TEST(StepTextTest, JsStringsStayOneLineReadBackExactlyAndHoldNoTag) {
    const struct {
        QString text;
        QString literal;
    } cases[] = {
        {"ann", "'ann'"},
        {"", "''"},
        {"it's", "'it\\'s'"},
        {"C:\\dir", "'C:\\\\dir'"},
        {"a\nb\r\tc", "'a\\nb\\r\\tc'"},
        {QString::fromUtf16(u"x\u2028y\u0001z\u0085"), "'x\\u2028y\\u0001z\\u0085'"},
        {"<#pw>", "'\\x3c#pw>'"},
        {"< \t#pw>", "'\\x3c \\t#pw>'"},
        {"<b> & <i>", "'<b> & <i>'"},
        {QString::fromUtf16(u"caf\u00e9 \U0001F600"),
         QString::fromUtf16(u"'caf\u00e9 \U0001F600'")},
        {QString(QChar(0xD83D)) + "x" + QChar(0xDE00), "'\\ud83dx\\ude00'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString literal = jsString(c.text);
        EXPECT_EQ(literal, c.literal);
        EXPECT_FALSE(literal.contains(u'\n') || literal.contains(u'\r'));
        EXPECT_FALSE(hasTags(literal));
    }
}

// An empty step text means that there is nothing to open. Other addresses are written encoded: a
// blank becomes %20, and U+00E9 its two UTF-8 bytes, %C3%A9.
TEST(StepTextTest, AddressStepsReplayTheAddress) {
    const struct {
        QString address;
        QString step;
    } cases[] = {
        {"http://127.0.0.1:8080/a.html?q=1#top", "http://127.0.0.1:8080/a.html?q=1#top"},
        {"HTTPS://Example.com/", "https://example.com/"},
        {"http://example.com/a b/\u00e9", "http://example.com/a%20b/%C3%A9"},
        // Only http and https lines are URL steps: anything else would run as a script.
        {"file:///home/ann/page.html", "location.href = 'file:///home/ann/page.html'"},
        {"tessaro://start/", ""},
        {"https://tessaro.invalid/start", ""},
        {"about:blank", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(addressStep(c.address).text, c.step);
    }
}

TEST(StepTextTest, FileAndTokenNamesAreSafeAndReadable) {
    const struct {
        QString address;
        QString name;
    } files[] = {
        {"http://127.0.0.1:8080/login.html", "login"},
        {"http://127.0.0.1:8080/shop/cart/", "127-0-0-1"},
        {"https://example.com/a/Order%20Form.php?x=1", "Order-Form"},
        {"https://example.com/../..%2F..%2Fetc", "etc"},
        {"file:///", "page"},
    };
    for (const auto& c : files)
        EXPECT_EQ(pageFileName(c.address), c.name) << c.address.toStdString();

    // Characters that a name cannot hold become '_', but none is left at the end: "login[pass]"
    // gives "login_pass". A hint with nothing usable in it gives "password".
    const struct {
        QString hint;
        QString name;
    } tokens[] = {
        {"pw", "pw"},     {"user-password", "user_password"},
        {"2fa", "_2fa"},  {"login[pass]", "login_pass"},
        {"", "password"}, {"***", "password"},
    };
    for (const auto& c : tokens)
        EXPECT_EQ(secretTokenName(c.hint), c.name) << c.hint.toStdString();
}

// In the last two cases the '_' and the 9 take two of the 40 places, which leaves 38 for the
// letters, so both hints give the same name.
TEST(StepTextTest, TokenNamesAreAtMostFortyLongAlsoWithTheirUnderscoreOrNumber) {
    const QString forty(40, u'a');
    const struct {
        QString hint;
        QString name;
    } cases[] = {
        {forty, forty},
        {forty + "b", forty},
        // A leading digit's '_' is one of the 40.
        {"9" + forty, "_9" + QString(38, u'a')},
        {"9" + QString(38, u'a'), "_9" + QString(38, u'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        EXPECT_EQ(secretTokenName(c.hint), c.name);
    }
    EXPECT_EQ(numberedName("pw", 2), "pw2");
    // The base is shortened to make room for the number: 39 letters before "2", 38 before "10".
    EXPECT_EQ(numberedName(forty, 2), QString(39, u'a') + "2");
    EXPECT_EQ(numberedName(forty, 10), QString(38, u'a') + "10");
}
