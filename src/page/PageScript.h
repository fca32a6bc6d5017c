// The page script every frame gets: an engine's transport, then the page API and the helpers.
#pragma once

#include <QString>

// The script every frame gets before its own scripts: the page API (excmd, __GV, external)
// after transport, an engine's text that defines how messages travel (see bridge.js).
QString pageScript(const QString& transport);
