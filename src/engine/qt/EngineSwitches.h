#pragma once

#include "engine/BrowserEngine.h"

#include <QStringList>

// The engine switches that give the browser the configured proxy.
QStringList ProxySwitches(const ProxySettings& proxy);

// Adds the proxy switches to the engine's flags; must run before the application object exists.
void ApplyEngineSwitches(const ProxySettings& proxy);
