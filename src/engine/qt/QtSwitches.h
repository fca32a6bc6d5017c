// The Qt WebEngine engine's command-line flags: the proxy's and those the program relies on.
#pragma once

#include "engine/Browser.h"
#include "engine/ProxySwitches.h"

#include <QStringList>

// The engine's flags: the user's own `existing` ones, the proxy's, and those the program
// relies on.
QStringList qtSwitches(const QString& existing, const ProxySettings& proxy);

// Sets the engine flags; must run before the application object exists.
void applyQtSwitches(const ProxySettings& proxy);
