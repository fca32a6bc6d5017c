#pragma once

#include <QString>
#include <cstdint>

// Kind of one command-file step; the values are fixed (3 and 4 are unassigned).
enum StepKind : int32_t { skUrl = 0, skSleep = 1, skInclude = 2, skCallJS = 5 };

// One entry of the step list: a URL, a pause, an include file name or a page script.
struct Step {
    StepKind Kind;
    QString Text;    // URL, include file name or script text; empty for skSleep
    int32_t SleepMs; // pause length for skSleep; 0 for every other kind

    bool operator==(const Step&) const = default;
};
