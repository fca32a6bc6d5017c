// Which engine a run uses when neither the command line nor config.ini names one, and why.
#include "app/EngineDefault.h"

namespace {
EngineReason reason(const QString& engine, const QString& why, bool note = false) {
    // The two-argument arg() fills both places in one pass, so a "%1" inside a configured engine
    // name stays as text; chained calls would replace it.
    return {engine, QStringLiteral("Engine: %1, %2").arg(engine, why), note};
}
} // namespace

QString defaultEngine(bool chromiumInstalled) {
    return chromiumInstalled ? QStringLiteral("chromium") : QStringLiteral("qt");
}

// The first check that matches decides, so their order is the precedence: command line,
// config.ini, then what is installed and which profiles exist.
EngineReason explainEngine(const EngineFacts& f) {
    const QString chromium = QStringLiteral("chromium"), qt = QStringLiteral("qt");
    // Comes before --engine: with both given, the result is chromium even for --engine qt.
    if (f.endpointOption)
        return reason(chromium, QStringLiteral("because --endpoint names a browser elsewhere"));
    if (!f.option.isEmpty())
        return reason(f.option, QStringLiteral("because --engine %1 was given").arg(f.option));
    // " Qt " gives the engine "qt", while the line shows "Qt"; blanks alone count as not given.
    const QString configured = f.configured.trimmed().toLower();
    if (!configured.isEmpty())
        return reason(
            configured,
            QStringLiteral("because config.ini sets Engine=%1").arg(f.configured.trimmed()));
    // Reached only without an Engine setting, so Engine=qt wins over a configured Endpoint.
    if (f.configEndpoint)
        return reason(chromium,
                      QStringLiteral("because config.ini names an Endpoint, a browser elsewhere"));
    if (!f.chromiumInstalled)
        return reason(defaultEngine(false),
                      QStringLiteral("because /usr/bin/chromium is missing (install Debian's "
                                     "chromium package to use the current Chromium)"),
                      true);
    // Chromium is installed from here on; a folder holding both profiles falls through to it.
    if (!f.qtProfile.isEmpty() && !f.chromiumProfile)
        return reason(qt,
                      QStringLiteral("because this folder's browser profile (%1) belongs to it; "
                                     "set Engine=chromium in config.ini to move (logins do not "
                                     "move along)")
                          .arg(f.qtProfile),
                      true);
    return reason(defaultEngine(true),
                  QStringLiteral("the default where /usr/bin/chromium is installed"));
}
