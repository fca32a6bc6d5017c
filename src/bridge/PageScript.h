// The page bridge: page messages in, replies out, and who may ask for what.
#pragma once

#include <QString>

// The script every frame gets before its own scripts: the page API (excmd, __GV, external)
// after transport, an engine's text that defines how messages travel (see bridge.js).
QString pageScript(const QString& transport);
