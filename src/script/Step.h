// A step of the command file: a URL, a script, a pause.
#pragma once

#include <QDateTime>
#include <QString>

// Kind of one command-file step.
enum class StepKind { Url, Sleep, Include, Script };

// How a started step ended (or why it never started: skipped).
enum class StepOutcome { Done, Failed, TimedOut, RendererDied, Interrupted, Skipped };

// "url", "sleep", "include", "script"; "done", "failed", "timed out", "renderer died",
// "interrupted", "skipped".
const char* stepKindName(StepKind kind);
const char* stepOutcomeName(StepOutcome outcome);

// One entry of the step list: a URL, a pause, an include file name or a page script.
struct Step {
    StepKind kind = StepKind::Script;
    QString text;    // URL, include file name or script text; empty for a pause
    int sleepMs = 0; // pause length; 0 for every other kind
    // Line of the command file (from 1); an automatic pause has the line of its step.
    int line = 0;

    bool operator==(const Step&) const = default;
};

// How one step of a run went: what the journal, the progress lines and the test report say.
struct StepRecord {
    int number = 0; // 1 for the first step of the list
    Step step;      // as written in the command file, tags unexpanded
    QDateTime started;
    qint64 durationMs = 0;
    StepOutcome outcome = StepOutcome::Done;
    QString reason; // why it failed or was skipped
    // URL steps: where the main frame ended up, and the response's status (0 when none).
    QString url;
    int httpStatus = 0;
    // A step that failed or timed out: its picture (relative to the run folder), or why it has
    // none; both empty when no picture was asked for.
    QString failurePicture;
    QString failurePictureMissing;
    // A URL step with [Browser] Retries: how many tries it had; 0 otherwise.
    int tries = 0;
};

// One try of a URL step that may be tried again ([Browser] Retries).
struct TryRecord {
    int step = 0;   // the step's number
    int number = 0; // of the try, from 1
    int of = 0;     // tries at most
    StepOutcome outcome = StepOutcome::Done;
    QString reason;
    int httpStatus = 0;
    qint64 durationMs = 0;
    qint64 pauseMs = -1; // before the next try; -1: none follows
};
