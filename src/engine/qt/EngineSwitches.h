#pragma once

#include "engine/BrowserEngine.h"

#include <QStringList>

// The switches that give the browser the configured proxy.
QStringList ProxySwitches(const ProxySettings& proxy);

// The engine's flags: the user's own `existing` ones, the proxy's, and those the program
// relies on.
QStringList EngineSwitches(const QString& existing, const ProxySettings& proxy);

// Sets the engine flags; must run before the application object exists.
void ApplyEngineSwitches(const ProxySettings& proxy);
