/*
 * Checks that a line StepMaker writes for a recorded action, once parsed and run again, makes the
 * call the action stood for. Each action goes through maker.take, and replayed() then parses the
 * line, fills in its tags and evaluates a script step in a QJSEngine whose tessaro object only
 * records calls. The maker and tokenValues share one TokenStore: the maker puts passwords into it
 * while it takes actions, so the values have to be read afterwards. The address test takes the
 * same path and also covers addresses that give no line or a refusal.
 */
#include "common/TextFile.h"
#include "record/StepMaker.h"
#include "script/CommandFile.h"
#include "script/TemplateTags.h"
#include "tokens/TokenStore.h"

#include <QJSEngine>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using Kind = RecordedAction::Kind;

// Texts a page can hand over: quotes, escapes, line ends of every kind, tag openers, script
// and comment look-alikes, halves of surrogate pairs.
const QStringList& trickyTexts() {
    // Static, so the list is built once and the returned reference stays valid for the loops that
    // walk it.
    static const QStringList texts{
        "plain",
        "it's",
        "say \"hi\"",
        "back\\slash",
        "\\",
        "'\\",
        "a\nb",
        "a\r\nb\r",
        "tab\there",
        QString::fromUtf16(u"\u2028\u2029\u0085\u00a0\u007f\u009f"),
        QString(QChar(0)) + "nul",
        "<#pw>",
        "< #pw>",
        "<\t#pw>",
        "<\x01#pw>",
        "<\n#pw>",
        "<#env:HOME>",
        "\\x3c#pw>",
        "${pw}`",
        "*/ // </script>",
        "  spaced  ",
        "# not a comment",
        "http://x/",
        "sleep 5",
        QString::fromUtf16(u"caf\u00e9 \U0001F600"),
        QString(QChar(0xD83D)) + "x" + QChar(0xDE00),
        "",
    };
    return texts;
}

// Values of tags by name, as a run has them: tokens, and "env:NAME" for environment variables.
using TagValues = QList<QPair<QString, QString>>;

// A line is split at its first '=' only, so a value may hold one itself: "pw=a=b" gives pw and
// "a=b". A line with no '=' (-1) or with nothing before it (0) gives no pair.
TagValues tokenValues(const TokenStore& tokens) {
    TagValues values;
    for (const QString& line : tokens.lines()) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0) values.append({line.left(equals), line.mid(equals + 1)});
    }
    return values;
}

// What a line does on replay: the step the parser reads from it (none: nothing), its tags filled
// in as the runner fills a script step's (twice), and a script step run with stand-ins for
// tessaro, location and a trusted page's __GV: the calls it makes, each [name, arguments…]; a
// URL step is ["url", address].
QVariantList replayed(const QString& line, const TagValues& values) {
    // With a default sleep of 0 the parser adds no pause after a step, so one line should give at
    // most one step.
    const std::vector<Step> steps = parseCommandText(line, 0);
    if (steps.empty()) return {};
    // More than one step means that page text broke out of its line. The count is returned in
    // place of the calls, so the comparison fails and shows it.
    if (steps.size() != 1) return {QVariantList{"steps", int(steps.size())}};
    // Names match without regard to case and the first match wins. A tag with an empty value is
    // found and gives "", while nullopt says that there is no such name.
    const TagLookup lookup = [&values](const QString& name) -> std::optional<QString> {
        for (const auto& [known, value] : values)
            if (known.compare(name, Qt::CaseInsensitive) == 0) return value;
        return std::nullopt;
    };
    // An address gets one pass of expansion, against two for a script step below, so a tag that a
    // value brings in stays as it is here.
    if (steps[0].kind == StepKind::Url)
        return {QVariantList{"url", trimControls(expandTags(steps[0].text, lookup))}};
    if (steps[0].kind != StepKind::Script)
        return {QVariantList{"kind", stepKindName(steps[0].kind)}};
    // The second pass fills in tags that came with a value: with pw=<#inner> and inner=x, <#pw>
    // becomes <#inner> and then x. Page text that turns into a tag at either pass changes the call
    // and fails the test.
    QString code = expandTags(expandTags(steps[0].text, lookup), lookup);
    // The engine here runs no async code; each recorded line awaits one call at its start.
    if (code.startsWith("await ")) code.remove(0, 6);
    // A new engine for each line, so no global left behind by one script can affect the next.
    QJSEngine engine;
    QJSValue gv = engine.newObject();
    for (const auto& [name, value] : values)
        gv.setProperty(name, value);
    engine.globalObject().setProperty("__GV", gv);
    // The code runs inside a function so that it can return the recorded calls. The proxy answers
    // any method name with a function that notes the name and its arguments, and the setter notes
    // an assignment to location.href. The line break after the code ends a trailing // comment,
    // and the ';' an unfinished statement, so the return is still reached.
    const QJSValue result = engine.evaluate(
        "(function () {\n"
        "  const calls = [];\n"
        "  const tessaro = new Proxy({}, {get: (_, name) => (...args) => {\n"
        "    calls.push([name].concat(args)); }});\n"
        "  const location = {set href(value) { calls.push(['location', value]); }};\n" +
        code + "\n;return calls;\n})()");
    // A syntax error or an exception comes back as an entry named "error", so the failed
    // comparison shows its text.
    if (result.isError()) return {QVariantList{"error", result.toString()}};
    return result.toVariant().toList();
}

// Every action has the field "f", so an Input and the Blur after it name the same field. What is
// not set here keeps its default until the test changes it.
RecordedAction action(Kind kind, const QString& selector, const QString& value = {}) {
    RecordedAction a;
    a.kind = kind;
    a.selector = selector;
    a.field = "f";
    a.value = value;
    return a;
}

} // namespace

// Takes each text through both places where a password can be kept. The text serves as selector,
// key, value, file name and password hint, so each of these uses meets every kind of quote, line
// end and tag opener in the list.
TEST(StepRoundTripTest, EveryLineOfPageTextReplaysAsTheCallItWasMadeFor) {
    for (const SecretStore store : {SecretStore::Tokens, SecretStore::Environment})
        for (const QString& text : trickyTexts()) {
            // Percent-encoded, because control characters, line ends and half surrogate pairs
            // would garble the message.
            SCOPED_TRACE(QString(text).toUtf8().toPercentEncoding().toStdString());
            const bool environment = store == SecretStore::Environment;
            SCOPED_TRACE(environment ? "passwords from the environment" : "passwords as tokens");
            // A store and a maker for each text: a password from an earlier text would otherwise
            // still be among the values and could already hold the token name.
            TokenStore tokens;
            StepMaker maker(tokens, store);
            const QString selector = u'#' + text;
            RecordedAction select = action(Kind::Select, selector);
            select.values = {text};
            RecordedAction selectMany = action(Kind::Select, selector);
            selectMany.values = {text, "b"};
            RecordedAction upload = action(Kind::Upload, selector);
            upload.values = {text, "c"};
            RecordedAction off = action(Kind::Check, selector);
            RecordedAction typed = action(Kind::Input, selector, text);
            // The added "!" keeps the password from being empty and makes it differ from the hint,
            // so a mix-up of the two would show.
            RecordedAction secret = action(Kind::Input, selector, text + "!");
            secret.secret = true;
            secret.hint = text;
            // token.txt holds no line break (nor does a password field).
            const bool keptSecret = environment || (!text.contains(u'\n') && !text.contains(u'\r'));
            // calls is what replayed() has to return for the line the actions give. A select with
            // one value passes a plain string and one with two values a list. Typed text comes
            // with a Blur, and the two actions together must still give a single line.
            const struct {
                QList<RecordedAction> actions;
                QVariantList calls;
            } cases[] = {
                {{action(Kind::Click, text)}, {QVariantList{"click", text}}},
                {{action(Kind::Key, selector, text)}, {QVariantList{"press", selector, text}}},
                {{select}, {QVariantList{"select", selector, text}}},
                {{selectMany}, {QVariantList{"select", selector, QVariantList{text, "b"}}}},
                {{upload}, {QVariantList{"upload", selector, QVariantList{text, "c"}}}},
                {{off}, {QVariantList{"check", selector, false}}},
                {{action(Kind::WaitFor, selector)},
                 {QVariantList{"waitFor", selector, QVariantMap{{"visible", true}}}}},
                {{typed, action(Kind::Blur, selector)}, {QVariantList{"type", selector, text}}},
                // A secret reaches the field as it was typed, whether by its tag or from __GV.
                {{secret, action(Kind::Blur, selector)},
                 {QVariantList{"type", selector, text + "!"}}},
            };
            // One maker takes all the cases in turn, so text it still held back from one case
            // would show up as an extra line in the next.
            for (const auto& c : cases) {
                QStringList lines;
                for (const RecordedAction& a : c.actions)
                    lines += maker.take(a);
                const QStringList refused = maker.takeRefused();
                // A password with a line break gives no line under the token store, only a message
                // that names its selector. With the environment the same password is kept and goes
                // on to the replay below.
                if (c.actions[0].secret && !keptSecret) {
                    EXPECT_EQ(lines, QStringList());
                    EXPECT_EQ(refused, QStringList{"the password typed into " + selector +
                                                   ": token.txt cannot keep it (a line break)"});
                    continue;
                }
                // An ASSERT, because lines[0] is read below.
                ASSERT_EQ(lines.size(), 1) << lines.join(" | ").toStdString();
                // The run has the tokens, or the variables set to what was typed.
                TagValues values = tokenValues(tokens);
                // Names are asked for after the actions were taken. Each can get the same value,
                // since this maker was given only one password.
                for (const QString& name : maker.environmentNames())
                    values.append({"env:" + name, secret.value});
                EXPECT_EQ(replayed(lines[0], values), c.calls) << lines[0].toStdString();
                EXPECT_EQ(refused, QStringList());
            }
        }
}

// The outcomes differ in what is written: Url a line that is the address itself, Location a script
// line that assigns location.href, Nothing neither a line nor a message, and Refused a message
// alone.
TEST(StepRoundTripTest, AnAddressIsWrittenAsTheStepThatOpensItOrNotAtAll) {
    enum Outcome { Url, Location, Nothing, Refused };
    const struct {
        QString address;
        Outcome outcome;
    } cases[] = {
        {"http://127.0.0.1:8080/a.html?q=1#top", Url},
        {"HTTPS://Example.com/", Url},
        {QString::fromUtf16(u"http://b\u00fccher.example/a b/\u00e4"), Url},
        {"http://x/<#pw>", Url},
        {"http://x/?q=<#pw>&a='b\"", Url},
        {"http://x/#<#pw>", Url},
        {"http://x/%3C%23pw%3E", Url},
        {QString::fromUtf16(u"http://x/\u2028\u0085"), Url},
        {"http://x/a\nb\r", Url},
        {"http:///x", Url},
        // Without "//" an http address's line is a script step: JavaScript with a label.
        {"http:alert(1)", Refused},
        {"HTTPS:alert(1)", Refused},
        {"http:/x", Refused},
        {"javascript:alert('<#pw>')", Location},
        {"data:text/html,<#pw>'\\", Location},
        {"file:///tmp/it's.html", Location},
        {"tessaro://start/", Nothing},
        {"about:blank", Nothing},
        {"", Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        TokenStore tokens;
        // With a token named pw in the store, a "<#pw>" that was written unescaped would turn into
        // s3cret on replay and fail the comparison.
        tokens.loadFromBytes("pw=s3cret\n");
        StepMaker maker(tokens);
        RecordedAction a;
        a.kind = Kind::Address;
        a.value = c.address;
        const QStringList lines = maker.take(a);
        const QStringList refused = maker.takeRefused();
        const QString encoded = QString::fromLatin1(QUrl(c.address).toEncoded());
        switch (c.outcome) {
        case Url:
        case Location:
            ASSERT_EQ(lines.size(), 1);
            {
                // The braces give step a scope of its own. Without them the later case labels
                // would jump past its initialisation, which C++ does not allow.
                const QVariantList step{c.outcome == Url ? "url" : "location", encoded};
                EXPECT_EQ(replayed(lines[0], tokenValues(tokens)), QVariantList{step})
                    << lines[0].toStdString();
            }
            EXPECT_EQ(refused, QStringList());
            break;
        case Nothing:
            EXPECT_EQ(lines, QStringList());
            EXPECT_EQ(refused, QStringList());
            break;
        case Refused:
            EXPECT_EQ(lines, QStringList());
            EXPECT_EQ(refused, QStringList{encoded + " would read back as a script step"});
            break;
        }
    }
}
