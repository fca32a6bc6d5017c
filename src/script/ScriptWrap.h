#pragma once

#include <QString>

// Head of the asynchronous function around a script step.
extern const QString ScriptPrefix;
// Tail of that function: reports failure through excmd.stepFail and completion through
// excmd.stepDone, so the runner learns when the step has ended.
extern const QString ScriptSuffix;

// Wraps one script step's (already expanded) text for the page, with LF line ends.
QString WrapScriptStep(const QString& text);

// Reads a UTF-8 script file and returns its lines each ended by CR LF; throws TessaroError when
// the file cannot be read.
QString ReadTextFile(const QString& path);
