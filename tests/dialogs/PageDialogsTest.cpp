/*
 * Checks how the dialogs of a page are answered when there may be nobody to click them. modeFor
 * turns the setting, the display and the command mode into one mode, and answerDialog uses that
 * mode to answer a dialog and write a line to the log.
 */
#include "dialogs/PageDialogs.h"

#include "support/FakeBrowser.h"

#include <gtest/gtest.h>

namespace {

using Mode = PageDialogs::Mode;

// The setting is compared without case or outer blanks, and an unknown one counts as empty. A set
// mode overrides the command mode, but Show without a display becomes Accept, since the dialog
// would wait for good.
TEST(PageDialogsTest, NoRunWaitsOnADialogNobodyCanSee) {
    const struct {
        const char* setting;
        bool display;
        int cmdMode;
        Mode mode;
    } cases[] = {
        // By default only a window on a display with no command file shows them.
        {"", true, 0, Mode::Show},         {"", true, 1, Mode::Accept},
        {"", false, 0, Mode::Accept},      {"bogus", true, 0, Mode::Show},
        {" Show ", true, 1, Mode::Show},   {"show", false, 0, Mode::Accept},
        {"ACCEPT", true, 0, Mode::Accept}, {"dismiss", false, 1, Mode::Dismiss},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " " << c.display << " " << c.cmdMode);
        EXPECT_EQ(PageDialogs::modeFor(QString::fromUtf8(c.setting), c.display, c.cmdMode), c.mode);
    }
}

// The default text is handed back in every case, also for a dismissed dialog, so the caller has to
// look at accept first. A shown dialog is logged as shown, whatever the user then chooses.
TEST(PageDialogsTest, AnswersEachKindAndLogsIt) {
    const struct {
        Mode mode;
        PageDialog::Kind kind;
        bool show, accept;
        const char* log;
    } cases[] = {
        {Mode::Accept, PageDialog::Confirm, false, true, "Dialog - confirm: sure? (accepted)"},
        {Mode::Dismiss, PageDialog::Confirm, false, false, "Dialog - confirm: sure? (dismissed)"},
        {Mode::Dismiss, PageDialog::Prompt, false, false, "Dialog - prompt: sure? (dismissed)"},
        // An alert has only its OK, and a page the run navigates away from is left.
        {Mode::Dismiss, PageDialog::Alert, false, true, "Dialog - alert: sure? (accepted)"},
        {Mode::Dismiss, PageDialog::BeforeUnload, false, true,
         "Dialog - beforeunload: sure? (accepted)"},
        {Mode::Show, PageDialog::Prompt, true, true, "Dialog - prompt: sure? (shown)"},
    };
    for (const auto& c : cases) {
        RecordingLog log;
        PageDialogs dialogs(c.mode, log);
        const DialogAnswer answer = dialogs.answerDialog({c.kind, "sure?", "default"});
        EXPECT_EQ(answer.show, c.show) << c.log;
        EXPECT_EQ(answer.accept, c.accept) << c.log;
        EXPECT_EQ(answer.text, QStringLiteral("default")) << c.log;
        EXPECT_EQ(log.lines, QStringList{QString::fromUtf8(c.log)});
    }
}

// The message has 100000 characters, but the line must stay below 600, prefix and answer included.
TEST(PageDialogsTest, APageCannotFloodTheLogThroughADialog) {
    RecordingLog log;
    PageDialogs dialogs(Mode::Accept, log);
    dialogs.answerDialog({PageDialog::Alert, QString(100000, u'x'), {}});
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_LT(log.lines[0].size(), 600);
}

} // namespace
