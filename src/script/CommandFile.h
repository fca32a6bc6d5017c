#pragma once

#include "script/Step.h"

#include <QString>
#include <vector>

// Appends a step and, when autoSleepMs > 0 and the step is no pause, an automatic pause after it.
void AddStep(std::vector<Step>& steps, const Step& step, int autoSleepMs);

// Turns the decoded text of a command file into its step list; every line yields a step or is
// skipped, none is rejected.
std::vector<Step> ParseCommandText(const QString& text, int defaultSleepMs);
