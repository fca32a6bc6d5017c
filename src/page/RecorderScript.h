// The page protocol: the recorder's page-side script, for an engine to run in a script world
// of its own.
#pragma once

#include <QString>

// The page side: the selectors, the recorder, and before them the engine's `report` text,
// which must define function report(action) that hands the action to the program.
QString recorderScript(const QString& report);
