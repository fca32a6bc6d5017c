// The command file: its steps, template tags and the wrapper around script steps.
#pragma once

#include <QString>

// Kind of one command-file step.
enum class StepKind { Url, Sleep, Include, Script };

// One entry of the step list: a URL, a pause, an include file name or a page script.
struct Step {
    StepKind kind = StepKind::Script;
    QString text;    // URL, include file name or script text; empty for a pause
    int sleepMs = 0; // pause length; 0 for every other kind

    bool operator==(const Step&) const = default;
};
