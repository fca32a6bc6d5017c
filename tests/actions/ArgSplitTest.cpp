/*
 * Checks splitArguments against a table of command lines and the exact lists expected from them.
 * Quotes and backslashes work as in a shell, but variables, wildcards, pipes and semicolons stay
 * plain text.
 */
#include "actions/ArgSplit.h"

#include <gtest/gtest.h>

struct SplitCase {
    const char* arg;
    QStringList expected;
};

TEST(ArgSplitTest, SplitsLikeAShellWithoutExpandingAnything) {
    // An empty line gives no argument, whereas '' gives one that is empty. Inside double quotes a
    // backslash is dropped before a quote, backslash, dollar, backtick or line end, so \n there
    // stays two characters. A quote left open runs to the end.
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc\nd", {"a", "b", "c", "d"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"'a b' \"c d\"", {"a b", "c d"}},
        {"pre'mid dle'post", {"premid dlepost"}},
        {"''", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"'it''s'", {"its"}},
        {R"('single \keeps \' x)", {R"(single \keeps \)", "x"}},
        {R"("dq \" \\ \$ \` \n \a")", {R"(dq " \ $ ` \n \a)"}},
        {R"(out\ side \"q\" back\\slash)", {"out side", "\"q\"", R"(back\slash)"}},
        {"trailing\\", {"trailing\\"}},
        {"joined\\\nline next", {"joinedline", "next"}},
        {"a \\\n b", {"a", "b"}},
        {"\"in dq\\\nline\"", {"in dqline"}},
        {"'unterminated single", {"unterminated single"}},
        {"\"unterminated double \\\"", {"unterminated double \""}},
        {"a;b", {"a;b"}},
        {"a ; rm -rf x", {"a", ";", "rm", "-rf", "x"}},
        {"$(touch x) `id` $HOME", {"$(touch", "x)", "`id`", "$HOME"}},
        {"* ?.txt ~ a|b a&&b >out", {"*", "?.txt", "~", "a|b", "a&&b", ">out"}},
        {"\"$(touch x)\"", {"$(touch x)"}},
        {"C:\\\\dir\\\\file", {"C:\\dir\\file"}},
        {"'grüße' 日本", {"grüße", "日本"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.arg);
        // The last row holds letters beyond ASCII, hence the explicit UTF-8.
        EXPECT_EQ(splitArguments(QString::fromUtf8(c.arg)), c.expected);
    }
}
