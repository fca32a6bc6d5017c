/*
 * Feeds recorded actions to a StepMaker and compares the script lines it returns. Typed text is
 * held per field until a blur, another action or finish writes it; other actions give their line
 * at once, after any text still held. A secret's value is put in the token store under a name made
 * from its hint, or given an environment variable's name, and the step refers to that name alone.
 * The maker remembers names of files and variables already used, so results depend on the order of
 * the actions.
 */
#include "record/StepMaker.h"
#include "tokens/TokenStore.h"

#include <gtest/gtest.h>

namespace {

using Kind = RecordedAction::Kind;

// The selector is "#" plus the field, so that act(Kind::Blur, "#user") made below names the same
// field as input("user", ...).
RecordedAction input(const QString& field, const QString& value, bool secret = false,
                     const QString& hint = {}) {
    RecordedAction a;
    a.kind = Kind::Input;
    a.field = field;
    a.selector = "#" + field;
    a.value = value;
    a.secret = secret;
    a.hint = hint;
    return a;
}

// The field is the selector without its first character: "#note" gives "note". An empty selector,
// as for an address or a picture, gives an empty field.
RecordedAction act(Kind kind, const QString& selector = {}, const QString& value = {}) {
    RecordedAction a;
    a.kind = kind;
    a.selector = selector;
    a.field = selector.mid(1);
    a.value = value;
    return a;
}

// One action can give no step, one, or several, so the lists are joined. The maker is kept by the
// caller, and text still pending after one call can come out in the next.
QStringList run(StepMaker& maker, const QList<RecordedAction>& actions) {
    QStringList steps;
    for (const RecordedAction& a : actions)
        steps += maker.take(a);
    return steps;
}

} // namespace

TEST(StepMakerTest, TypingIsOneStepPerFieldWrittenWhenTheFieldIsLeft) {
    TokenStore tokens;
    StepMaker maker(tokens);
    // Keys of two fields interleave (a page that moves the focus itself); each field's last
    // text counts, and a field's step comes when it is left, or before any other action.
    EXPECT_EQ(run(maker, {input("user", "a"), input("user", "an"), input("note", "x"),
                          input("user", "ann")}),
              QStringList{});
    // Writes the last of the three texts of this field. The other field's text stays pending until
    // its own key press below.
    EXPECT_EQ(run(maker, {act(Kind::Blur, "#user")}),
              QStringList{"await tessaro.type('#user', 'ann')"});
    // Enter may send the form, so the text typed before it has to be the earlier step.
    EXPECT_EQ(
        run(maker, {act(Kind::Key, "#note", "Enter")}),
        (QStringList{"await tessaro.type('#note', 'x')", "await tessaro.press('#note', 'Enter')"}));
    // Left without a step pending: nothing.
    EXPECT_EQ(run(maker, {act(Kind::Blur, "#note")}), QStringList{});
    // The quote in the text is escaped, as the step puts it in a quoted script string.
    EXPECT_EQ(run(maker, {input("q", "it's"), act(Kind::Click, "#go")}),
              (QStringList{"await tessaro.type('#q', 'it\\'s')", "await tessaro.click('#go')"}));
    // Nothing ends this typing, so finish writes it; the second finish finds nothing left.
    run(maker, {input("last", "end")});
    EXPECT_EQ(maker.finish(), QStringList{"await tessaro.type('#last', 'end')"});
    EXPECT_EQ(maker.finish(), QStringList{});
}

TEST(StepMakerTest, EachActionBecomesItsHelperCall) {
    TokenStore tokens;
    StepMaker maker(tokens);
    // A single value is written as a plain string, several as an array; uploads below follow the
    // same rule.
    RecordedAction one = act(Kind::Select, "#size");
    one.values = {"m"};
    RecordedAction many = act(Kind::Select, "#tags");
    many.values = {"a", "b'c"};
    RecordedAction on = act(Kind::Check, "#terms");
    on.checked = true;
    // Its checked flag is not set, and the step then says false outright, while a ticked box needs
    // no second argument.
    RecordedAction off = act(Kind::Check, "#news");
    RecordedAction file = act(Kind::Upload, "#cv");
    file.values = {"uploads/cv.pdf"};
    RecordedAction files = act(Kind::Upload, "label=\"Photos\"");
    files.values = {"uploads/a b.png", "it's.png"};
    // The two pictures and the PDF share one count: "a", "a-2", then "A-3", though the PDF has
    // another extension. The start page's address at the end gives no step.
    EXPECT_EQ(run(maker, {act(Kind::Address, {}, "http://127.0.0.1/a.html"), one, many, on, off,
                          file, files, act(Kind::WaitFor, "iframe >> #done"),
                          act(Kind::Picture, {}, "http://127.0.0.1/a.html"),
                          act(Kind::Picture, {}, "http://127.0.0.1/a.html"),
                          act(Kind::Pdf, {}, "http://127.0.0.1/A.html"),
                          act(Kind::Address, {}, "tessaro://start/")}),
              (QStringList{
                  "http://127.0.0.1/a.html",
                  "await tessaro.select('#size', 'm')",
                  "await tessaro.select('#tags', ['a', 'b\\'c'])",
                  "await tessaro.check('#terms')",
                  "await tessaro.check('#news', false)",
                  "await tessaro.upload('#cv', 'uploads/cv.pdf')",
                  "await tessaro.upload('label=\"Photos\"', ['uploads/a b.png', 'it\\'s.png'])",
                  "await tessaro.waitFor('iframe >> #done', {visible: true})",
                  "await tessaro.saveToPNG('a')",
                  "await tessaro.saveToPNG('a-2')",
                  // File names differ in more than case, for file systems that ignore it.
                  "await tessaro.saveToPDF('A-3')",
              }));
}

TEST(StepMakerTest, SecretsGoToTheTokenStoreAndTheStepNamesTheirTag) {
    TokenStore tokens;
    // Two tokens come from the file and one is set for the run alone. Both kinds take up names,
    // but only the file's kind shows in lines().
    tokens.loadFromBytes("pw=older\nuser=ann\n");
    tokens.setRunValue("pin", "1234");
    StepMaker maker(tokens);
    // Types a secret and leaves the field, which is what writes the step, and checks that the
    // value itself is not in it.
    const auto typed = [&](const QString& field, const QString& value, const QString& hint) {
        QStringList steps =
            run(maker, {input(field, value, true, hint), act(Kind::Blur, "#" + field)});
        for (const QString& step : steps)
            EXPECT_FALSE(step.contains(value)) << step.toStdString();
        return steps;
    };
    // The cases share one store and build on each other. "password" is taken by the first, so the
    // empty hint of field f, which falls back to that word, ends up as "password2".
    const struct {
        QString field, value, hint, step;
        bool stored;
    } cases[] = {
        {"a", "s3cret", "password", "await tessaro.type('#a', '<#password>')", true},
        // The same value again: the same token.
        {"b", "s3cret", "password", "await tessaro.type('#b', '<#password>')", false},
        // The name holds another value: a name of its own, and the file's line stays.
        {"c", "other", "pw", "await tessaro.type('#c', '<#pw2>')", true},
        {"d", "older", "pw", "await tessaro.type('#d', '<#pw>')", false},
        // A value given for this run only is never replaced nor written.
        {"e", "9999", "pin", "await tessaro.type('#e', '<#pin2>')", true},
        // Quotes and backslashes would break the script around a tag: handed over as a value.
        {"f", "it's\\x", "", "await tessaro.type('#f', __GV['password2'])", true},
        {"g", "<#user>", "g", "await tessaro.type('#g', __GV['g'])", true},
        // A name of 40 that holds another value: its number takes the last place.
        {"h", "one", QString(41, u'x'), "await tessaro.type('#h', '<#" + QString(40, u'x') + ">')",
         true},
        {"i", "two", QString(41, u'x'), "await tessaro.type('#i', '<#" + QString(39, u'x') + "2>')",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        EXPECT_EQ(typed(c.field, c.value, c.hint), QStringList{c.step});
        // Asking also resets the answer: field d reports false right after c reported true. It is
        // true only when a value was stored that the store did not have under that name.
        EXPECT_EQ(maker.takeTokensChanged(), c.stored);
    }
    // The loaded lines keep their place and content, and new ones follow in the order they were
    // typed. The value "<#user>" is stored as it was typed, and "pin" is missing because it
    // belongs to the run only.
    EXPECT_EQ(tokens.lines(),
              (QStringList{"pw=older", "user=ann", "password=s3cret", "pw2=other", "pin2=9999",
                           "password2=it's\\x", "g=<#user>", QString(40, u'x') + "=one",
                           QString(39, u'x') + "2=two"}));
    EXPECT_EQ(tokens.value("pin"), "1234");
}

TEST(StepMakerTest, WithPasswordsFromTheEnvironmentTheStepNamesAVariableAndNothingIsKept) {
    TokenStore tokens;
    tokens.loadFromBytes("pw=older\n");
    StepMaker maker(tokens, SecretStore::Environment);
    // Names are the hint in upper case, with other characters turned into underscores and at most
    // 32 characters kept: "1-time code" gives 1_TIME_CODE, and 50 letters are cut to 32. A name
    // already standing for another text gets a number, as PW_2 does for "other".
    const struct {
        QString field, value, hint, step;
    } cases[] = {
        {"a", "s3cret", "pw", "await tessaro.type('#a', __GV['env:TESSARO_PW'])"},
        // The same text again, a confirmation say: the same variable.
        {"b", "s3cret", "pw_again", "await tessaro.type('#b', __GV['env:TESSARO_PW'])"},
        {"c", "other", "pw", "await tessaro.type('#c', __GV['env:TESSARO_PW_2'])"},
        // Not PWD, the current folder every shell has.
        {"d", "third", "pwd", "await tessaro.type('#d', __GV['env:TESSARO_PWD'])"},
        {"e", "it's", "", "await tessaro.type('#e', __GV['env:TESSARO_PASSWORD'])"},
        {"f", "5", "1-time code", "await tessaro.type('#f', __GV['env:TESSARO_1_TIME_CODE'])"},
        {"g", "6", QString(50, u'x'),
         "await tessaro.type('#g', __GV['env:TESSARO_" + QString(32, u'X') + "'])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        const QStringList steps =
            run(maker, {input(c.field, c.value, true, c.hint), act(Kind::Blur, "#" + c.field)});
        EXPECT_EQ(steps, QStringList{c.step});
        EXPECT_FALSE(maker.takeTokensChanged());
    }
    // The store's own "pw" neither changes nor takes up the name: the first field still gets
    // TESSARO_PW.
    EXPECT_EQ(tokens.lines(), QStringList{"pw=older"});
    // Six names for seven fields, in order of first use, as the repeated text shares its variable.
    EXPECT_EQ(maker.environmentNames(),
              (QStringList{"TESSARO_PW", "TESSARO_PW_2", "TESSARO_PWD", "TESSARO_PASSWORD",
                           "TESSARO_1_TIME_CODE", "TESSARO_" + QString(32, u'X')}));
    EXPECT_EQ(maker.takeRefused(), QStringList());
}

TEST(StepMakerTest, AStepByAPathThroughTheLayoutHasACommentAboveIt) {
    TokenStore tokens;
    StepMaker maker(tokens);
    const QString comment = "# The next step's selector depends on the page's layout: nothing "
                            "else names its element alone";
    RecordedAction path = act(Kind::Click, "#list > li:nth-of-type(2) > a");
    // This flag, not the look of the selector, is what the test sets to ask for the comment.
    path.positional = true;
    RecordedAction typed = input("note", "hi");
    // Only the selector is replaced. The field stays "note", and the blur on "#note" below finds
    // the pending text by that field, while the step uses the selector of the input.
    typed.selector = "form > input:nth-of-type(3)";
    typed.positional = true;
    // The comment stands directly above each step it is about, also for text written later at the
    // blur, and the plain click has none.
    EXPECT_EQ(run(maker, {act(Kind::Click, "#go"), path, typed, act(Kind::Blur, "#note")}),
              (QStringList{"await tessaro.click('#go')", comment,
                           "await tessaro.click('#list > li:nth-of-type(2) > a')", comment,
                           "await tessaro.type('form > input:nth-of-type(3)', 'hi')"}));
}
