// The proxy as a browser's command-line switches, for both engines.
#pragma once

#include "engine/Browser.h"

#include <QStringList>
#include <optional>

// The Chromium switches that give the browser the configured proxy; both engines take them.
QStringList proxySwitches(const ProxySettings& proxy);

// The proxy of a browser context of its own, as Target.createBrowserContext takes it
// ("direct://" for none); nullopt when the proxy can only be the browser's own (detected, or the
// system's).
std::optional<QString> contextProxyServer(const ProxySettings& proxy);
