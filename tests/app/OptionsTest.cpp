#include "app/Options.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(OptionsTest, EngineIsOneOfTheKnownNamesAndTheRunStaysUntouchedOtherwise) {
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char* engine;
        const char* error; // nullptr: none
    } cases[] = {
        {{}, "", nullptr},
        {{"--engine", "chromium"}, "chromium", nullptr},
        {{"--engine=qt"}, "qt", nullptr},
        {{"--engine", "qt", "--engine", "chromium"}, "chromium", nullptr},
        {{"--engine", "Chromium"}, "", "--engine: unknown engine Chromium (known: qt, chromium)"},
        {{"--engine="}, "", "--engine: unknown engine  (known: qt, chromium)"},
        {{"--engine"}, "", "--engine needs a name"},
        {{"--engines", "qt"}, "", "unknown option --engines"},
    };
    for (const auto& c : cases) {
        const QStringList args = QStringList{"tessaro", "--dir", dir.path()} + c.args;
        SCOPED_TRACE(args.join(u' ').toStdString());
        const Options o = parseOptions(args, "/opt/tessaro");
        EXPECT_EQ(o.engine.toStdString(), c.engine);
        EXPECT_EQ(o.error.toStdString(), c.error ? c.error : "");
        // Nothing of it reaches Qt.
        if (!c.error) EXPECT_EQ(o.remaining, QStringList{"tessaro"});
    }
    EXPECT_TRUE(usageText().contains("--engine NAME"));
}
