// The wrapper around a script step's code: its end and its failure signalled to the runner.
#pragma once

#include <QString>

// Wraps one script step's (already expanded) text for the page, with LF line ends, in an
// asynchronous function that reports failure and completion through the page script's own
// entry (window.__tessaroPage), so the runner learns when the step has ended. Both signals
// carry stepId, and the wrapper first tells its document the id, so that only this document's
// signals can end this step.
QString wrapScriptStep(const QString& text, const QString& stepId);

// Reads a UTF-8 script file and returns its lines each ended by CR LF; throws TessaroError when
// the file cannot be read.
QString readTextFile(const QString& path);
