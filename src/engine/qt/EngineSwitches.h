// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#pragma once

#include "engine/Browser.h"
#include "engine/ProxySwitches.h"

#include <QStringList>

// The engine's flags: the user's own `existing` ones, the proxy's, and those the program
// relies on.
QStringList engineSwitches(const QString& existing, const ProxySettings& proxy);

// Sets the engine flags; must run before the application object exists.
void applyEngineSwitches(const ProxySettings& proxy);
