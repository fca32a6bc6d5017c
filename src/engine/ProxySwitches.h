// The proxy as a browser's command-line switches, for both engines.
#pragma once

#include "engine/Browser.h"

#include <QStringList>

// The Chromium switches that give the browser the configured proxy; both engines take them.
QStringList proxySwitches(const ProxySettings& proxy);
