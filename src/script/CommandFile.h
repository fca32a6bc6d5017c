// The command file read into steps.
#pragma once

#include "script/Step.h"

#include <QString>
#include <vector>

// Turns the decoded text of a command file into its step list; every line yields a step or is
// skipped, none is rejected.
std::vector<Step> parseCommandText(const QString& text, int defaultSleepMs);
