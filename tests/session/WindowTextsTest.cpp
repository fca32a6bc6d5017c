// What the window tells a person: status texts, the title, and typed addresses completed.
#include "session/WindowTexts.h"

#include <gtest/gtest.h>

namespace {

StepRecord record(int number, StepKind kind, const QString& text, StepOutcome outcome,
                  const QString& reason = {}) {
    StepRecord r;
    r.number = number;
    r.step.kind = kind;
    r.step.text = text;
    r.outcome = outcome;
    r.reason = reason;
    return r;
}

TEST(WindowTextsTest, StepsSayWhatRunsAndHowItEnded) {
    Step url{StepKind::Url, "http://localhost:8000/a", 0, 1};
    EXPECT_EQ(stepStartedText(3, 8, url), "Step 3 of 8: URL http://localhost:8000/a");
    const struct {
        StepRecord record;
        const char* text;
    } cases[] = {
        {record(3, StepKind::Url, "http://h.test/", StepOutcome::Done),
         "Step 3 of 8: URL http://h.test/ \u2014 done"},
        {record(4, StepKind::Script, "x()", StepOutcome::Failed, "ReferenceError: x"),
         "Step 4 of 8 failed: ReferenceError: x"},
        {record(4, StepKind::Url, "http://h.test/", StepOutcome::TimedOut, "no answer in 5 s"),
         "Step 4 of 8 timed out: no answer in 5 s"},
        {record(5, StepKind::Url, "http://h.test/", StepOutcome::RendererDied, "(crashed)"),
         "Step 5 of 8 failed: the page's renderer died: (crashed)"},
        {record(6, StepKind::Script, "x()", StepOutcome::Interrupted, "the window was closed"),
         "Step 6 of 8 interrupted: the window was closed"},
        // A page chooses its failure's words: they stay on one line.
        {record(7, StepKind::Script, "x()", StepOutcome::Failed, "a\nStep 8 of 8 \u2014 done"),
         "Step 7 of 8 failed: a\\nStep 8 of 8 \u2014 done"},
        // What caused the skip said why already.
        {record(8, StepKind::Script, "x()", StepOutcome::Skipped, "an earlier step failed"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepEndedText(c.record, 8).toStdString(), c.text);
    // A long script is named by its start, on one line.
    const Step script{StepKind::Script, "a = 1;\n" + QString(200, u'b'), 0, 2};
    const QString started = stepStartedText(1, 1, script);
    EXPECT_TRUE(started.startsWith("Step 1 of 1: script a = 1; bbb")) << started.toStdString();
    EXPECT_LT(started.size(), 100);
}

TEST(WindowTextsTest, ARefusalAndALateActionFailureInPlainWords) {
    EXPECT_EQ(refusalText("http://localhost:8000", "Ext.SaveToPNG"),
              "A page at http://localhost:8000 asked for SaveToPNG and was refused (not trusted)");
    EXPECT_EQ(refusalText("null", "Tok.Dump"),
              "A page without an origin of its own (a local file, a data: address or a "
              "sandboxed frame) asked for Tok.Dump and was refused (not trusted)");
    EXPECT_EQ(actionFailedText("SaveToPDF", "out/a.pdf", "disk full\r\n"),
              "SaveToPDF out/a.pdf failed: disk full\\r\\n");
}

TEST(WindowTextsTest, TheTitleSaysHowTheRunFinished) {
    const struct {
        RunTotals totals;
        const char* text;
    } cases[] = {
        {{8, 0, 0, 0, 0, 0, 0}, "finished: 8 done"},
        {{7, 1, 0, 0, 0, 0, 0}, "finished: 1 failed, 7 done"},
        {{0, 1, 0, 0, 0, 7, 0}, "finished: 1 failed, 7 skipped"},
        {{3, 0, 1, 1, 0, 0, 2},
         "finished: 1 timed out, 1 lost the page's renderer, 2 actions "
         "failed, 3 done"},
        {{3, 0, 0, 0, 1, 4, 0}, "finished: interrupted, 3 done, 4 skipped"},
        {{0, 0, 0, 0, 0, 0, 0}, "finished: 0 done"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runEndedText(c.totals).toStdString(), c.text);
    EXPECT_EQ(runTitle({}), "Tessaro");
    EXPECT_EQ(runTitle(runEndedText({8, 0, 0, 0, 0, 0, 0})), "Tessaro \u2014 finished: 8 done");
}

TEST(WindowTextsTest, TypedAddressesAreCompletedAsBrowsersDo) {
    const struct {
        const char* typed;
        const char* address;
    } cases[] = {
        {"localhost:8000/a?b#c", "http://localhost:8000/a?b#c"},
        {"LOCALHOST", "http://LOCALHOST"},
        {"app.localhost/x", "http://app.localhost/x"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"10.0.0.1/path", "http://10.0.0.1/path"},
        {"[::1]:8080/", "http://[::1]:8080/"},
        {"user:secret@127.0.0.1/", "http://user:secret@127.0.0.1/"},
        {"example.com", "https://example.com"},
        {"example.com:8443/a", "https://example.com:8443/a"},
        {"300.1.1.1", "https://300.1.1.1"},
        {"1.2.3", "https://1.2.3"},
        {"localhost.example.com", "https://localhost.example.com"},
        {"  example.com/a b  ", "https://example.com/a b"},
        {"/tmp/page.html", "file:///tmp/page.html"},
        {"http://example.com", "http://example.com"},
        {"HTTPS://example.com", "HTTPS://example.com"},
        {"file:///tmp/a.html", "file:///tmp/a.html"},
        {"about:blank", "about:blank"},
        {"data:text/html,<p>hi", "data:text/html,<p>hi"},
        {"ftp://h.test/f", "ftp://h.test/f"},
        {"   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(completeTypedAddress(c.typed).toStdString(), c.address) << c.typed;
}

TEST(WindowTextsTest, AnAddressHoldingASecretsTagReloadsAsShownAndIsRefusedEdited) {
    const QString shown = QStringLiteral("http://a.test/?a=<#env:PW>&b=<#pin>");
    const QStringList masks{QStringLiteral("<#env:PW>"), QStringLiteral("<#pin>")};
    const struct {
        const char* typed;
        TypedAddress::Kind kind;
        const char* address;
    } cases[] = {
        {"http://a.test/?a=<#env:PW>&b=<#pin>", TypedAddress::Reload, ""},
        {"  http://a.test/?a=<#env:PW>&b=<#pin> ", TypedAddress::Reload, ""},
        {"http://a.test/?a=<#env:PW>&b=<#pin>&c=1", TypedAddress::Refused, ""},
        {"a.test/?b=<#pin>", TypedAddress::Refused, ""},
        // The values themselves, or tags the run has no secret for, are an address like any.
        {"http://a.test/?a=s3cret", TypedAddress::Open, "http://a.test/?a=s3cret"},
        {"a.test/?a=<#other>", TypedAddress::Open, "https://a.test/?a=<#other>"},
        {" ", TypedAddress::Nothing, ""},
    };
    for (const auto& c : cases) {
        const TypedAddress typed = typedAddress(c.typed, shown, masks);
        EXPECT_EQ(typed.kind, c.kind) << c.typed;
        if (c.kind == TypedAddress::Open) EXPECT_EQ(typed.address.toStdString(), c.address);
    }
    // Without secrets nothing is a tag: the address shown is opened again.
    EXPECT_EQ(typedAddress(QStringLiteral("http://a.test/?a=<#pin>"),
                           QStringLiteral("http://a.test/?a=<#pin>"), {})
                  .kind,
              TypedAddress::Open);
    EXPECT_EQ(maskedAddressRefusedText(QStringLiteral("http://a.test/?b=<#pin>&c=1"), masks),
              QStringLiteral("Not opened: <#pin> stands for a hidden value (Enter on the unedited "
                             "address reloads)"));
}

} // namespace
