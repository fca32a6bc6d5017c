/*
 * Checks how the text of a command file becomes a list of steps: URLs, pauses, includes and
 * scripts. Most tests pass a text through the parse() helper, which calls parseCommandText() and
 * clears the line numbers, then compare the result with steps built by small factory functions.
 * One test calls parseCommandText() directly to check the line numbers, and the last one runs raw
 * bytes through decodeText() first. The tests share no state, so their order doesn't matter.
 */
#include "script/CommandFile.h"
#include "common/TextFile.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// The switch has no default, so compilers that check enum switches can warn when a new kind lacks
// a name. A value outside the cases gives "?".
const char* kindName(StepKind kind) {
    switch (kind) {
    case StepKind::Url:
        return "Url";
    case StepKind::Sleep:
        return "Sleep";
    case StepKind::Include:
        return "Include";
    case StepKind::Script:
        return "Script";
    }
    return "?";
}

// These factories share their names with the enumerators, which causes no clash because the
// enumerators are always written with StepKind:: in front. None of them sets a line number, which
// is why parse() resets it before comparing.
Step Url(const QString& text) {
    return {StepKind::Url, text, 0};
}
Step Sleep(int32_t ms) {
    return {StepKind::Sleep, QString(), ms};
}
Step Include(const QString& name) {
    return {StepKind::Include, name, 0};
}
Step Script(const QString& text) {
    return {StepKind::Script, text, 0};
}

// The steps of a text, without their line numbers (the cases below are about the rest).
std::vector<Step> parse(const QString& text, int defaultSleep) {
    std::vector<Step> steps = parseCommandText(text, defaultSleep);
    for (Step& step : steps)
        step.line = 0;
    return steps;
}

struct ParseCase {
    const char* name;
    QString text;
    std::vector<Step> expected;
};

} // namespace

// Readable failure output for step lists.
static void PrintTo(const Step& step, std::ostream* os) {
    *os << "(" << kindName(step.kind) << ", \"" << step.text.toStdString() << "\", " << step.sleepMs
        << ")";
}

// A keyword counts only when a blank or the end of the line follows it, so "sleep5000" is a
// script. A sleep argument must be entirely a signed decimal number in 32-bit range: "1000ms" and
// 2147483648 both give a pause of 0, not a script or a clamped value. Quotes come off an include
// only as one matching pair. The smallest value is written as -2147483647 - 1 because 2147483648
// doesn't fit a 32-bit int before the minus applies.
TEST(CommandFileTest, ParsesEachLineKindWithoutAutomaticPause) {
    const std::vector<ParseCase> cases = {
        {"only blanks and comments",
         "\n   \n\t\n# comment\n   # indented\n\t#tabbed\n\x01\x1f\n",
         {}},
        {"empty text", "", {}},
        {"hash later in the line is no comment", "a = 1 # b", {Script("a = 1 # b")}},
        {"url in capitals keeps its case",
         "HTTPS://Example.COM/Path",
         {Url("HTTPS://Example.COM/Path")}},
        {"url with further words", "http://a.test/ x y", {Url("http://a.test/ x y")}},
        {"url is trimmed", " \t http://a.test/\t \x0b", {Url("http://a.test/")}},
        {"not a url scheme", "ftp://a.test/", {Script("ftp://a.test/")}},
        {"sleep after tab, capitals", "SLEEP\t1500", {Sleep(1500)}},
        {"sleep argument trimmed", "sleep \t 300 ", {Sleep(300)}},
        {"sleep alone", "sleep", {Sleep(0)}},
        {"sleep fraction", "sleep 1.5", {Sleep(0)}},
        {"sleep with unit", "sleep 1000ms", {Sleep(0)}},
        {"sleep two numbers", "sleep 10 20", {Sleep(0)}},
        {"sleep hex", "sleep 0x10", {Sleep(0)}},
        {"sleep sign only", "sleep -", {Sleep(0)}},
        {"sleep negative", "sleep -250", {Sleep(-250)}},
        {"sleep plus sign", "sleep +20", {Sleep(20)}},
        {"sleep max", "sleep 2147483647", {Sleep(2147483647)}},
        {"sleep min", "sleep -2147483648", {Sleep(-2147483647 - 1)}},
        {"sleep overflow", "sleep 2147483648", {Sleep(0)}},
        {"sleep underflow", "sleep -2147483649", {Sleep(0)}},
        {"sleep huge", "sleep 99999999999999999999", {Sleep(0)}},
        {"keyword glued to number", "sleep5000", {Script("sleep5000")}},
        {"keyword glued to name", "includefile.js", {Script("includefile.js")}},
        {"include double quotes", "include \"sub/a b.js\"", {Include("sub/a b.js")}},
        {"include single quotes", "INCLUDE\t'a.js'", {Include("a.js")}},
        {"include differing quotes", "include 'a.js\"", {Include("'a.js\"")}},
        {"include lone quote", "include \"", {Include("\"")}},
        {"include empty quotes", "include ''", {Include("")}},
        {"include removes one pair only", "include \"\"a\"\"", {Include("\"a\"")}},
        {"include unquoted, trimmed", "include   my file.js  ", {Include("my file.js")}},
        {"include without argument", "include", {Include("")}},
        {"include with blank argument", "include \t ", {Include("")}},
        {"tab before space splits at tab", "include\tx y", {Include("x y")}},
        {"space before tab splits at space", "include x\ty", {Include("x\ty")}},
        {"tags are kept as written", "alert('<#user>')", {Script("alert('<#user>')")}},
        {"no-break space is not trimmed",
         QString(QChar(0xA0)) + "sleep 5",
         {Script(QString(QChar(0xA0)) + "sleep 5")}},
    };
    for (const ParseCase& c : cases) {
        // EXPECT_EQ doesn't stop the loop, so the trace is what ties each failure to its case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text, 0), c.expected);
    }
}

// Empty lines yield no steps, so this test would also pass if CR LF counted as two breaks; the
// line number test tells the two apart.
TEST(CommandFileTest, SplitsLinesAtLfCrAndCrLf) {
    EXPECT_EQ(parse("a()\rb()\nc()\r\nd()\r\n\r\n", 0),
              (std::vector<Step>{Script("a()"), Script("b()"), Script("c()"), Script("d()")}));
}

// A pause is added only when the default is above zero, and also after the last step. A bare
// "sleep" still counts as a pause, so with a default of 250 it stays Sleep(0) with nothing added
// behind it.
TEST(CommandFileTest, AddsAutomaticPauseAfterEveryStepButPauses) {
    const struct {
        const char* text;
        int defaultSleep;
        std::vector<Step> expected;
    } cases[] = {
        {"http://a.test/\nsleep 100\ndocument.title='x'",
         500,
         {Url("http://a.test/"), Sleep(500), Sleep(100), Script("document.title='x'"), Sleep(500)}},
        {"include a.js\nsleep\n", 250, {Include("a.js"), Sleep(250), Sleep(0)}},
        {"sleep 100\nx()", 500, {Sleep(100), Script("x()"), Sleep(500)}},
        {"http://a.test/\ninclude a.js\nx()",
         0,
         {Url("http://a.test/"), Include("a.js"), Script("x()")}},
        {"http://a.test/\ninclude a.js\nx()",
         -5,
         {Url("http://a.test/"), Include("a.js"), Script("x()")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, c.defaultSleep), c.expected);
    }
}

TEST(CommandFileTest, StepsKnowTheirLineAndAutomaticPausesTheirStepsLine) {
    std::vector<int> lines;
    for (const Step& step : parseCommandText("# comment\n\nhttp://a.test/\r\nsleep 5\n\nx()", 100))
        lines.push_back(step.line);
    EXPECT_EQ(lines, (std::vector<int>{3, 3, 4, 6, 6}));
}

TEST(CommandFileTest, DecodedFileWithBomAndInvalidBytes) {
    // The way the main window reads cmd.txt: a BOM must not become part of the first keyword.
    const QByteArray bytes = "\xEF\xBB\xBFsleep 5\nalert('\xFF')\n";
    // The byte 0xFF can't occur in UTF-8, so it decodes to the replacement character U+FFFD, and
    // the rest of the line survives.
    EXPECT_EQ(parse(decodeText(bytes), 0),
              (std::vector<Step>{Sleep(5), Script(QString("alert('") + QChar(0xFFFD) + "')")}));
}
