// The typed values of config.ini, read once at start: every key's name, type and default.
#include "config/Settings.h"

#include "config/IniFile.h"

namespace {
constexpr char kBrowser[] = "Browser";
constexpr char kPosition[] = "Position";
} // namespace

// Pairs each key with a pointer to the Settings member it fills; readSettings walks this table, so
// a new key needs a field in Settings and a row here. The member's type, int or QString, decides
// how the value is read. The list is built on the first call, and later calls return the same one.
const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = {
        {kBrowser, "DisableImageLoading", &Settings::disableImageLoading},
        {kBrowser, "CmdMode", &Settings::cmdMode},
        {kBrowser, "Timeout", &Settings::timeout},
        {kBrowser, "ShowDevTools", &Settings::showDevTools},
        {kBrowser, "DefaultSleep", &Settings::defaultSleep},
        {kBrowser, "SaveLog", &Settings::saveLog},
        {kBrowser, "Quit", &Settings::quit},
        {kBrowser, "Home", &Settings::home},
        {kBrowser, "UserAgent", &Settings::userAgent},
        {kBrowser, "LoadEndJS", &Settings::loadEndJs},
        {kBrowser, "ProxyType", &Settings::proxyType},
        {kBrowser, "ProxyScheme", &Settings::proxyScheme},
        {kBrowser, "ProxyServer", &Settings::proxyServer},
        {kBrowser, "ProxyPort", &Settings::proxyPort},
        {kBrowser, "ProxyUsername", &Settings::proxyUsername},
        {kBrowser, "ProxyPassword", &Settings::proxyPassword},
        {kBrowser, "TrustedOrigins", &Settings::trustedOrigins},
        {kBrowser, "StopOnError", &Settings::stopOnError},
        {kBrowser, "CaptureOnFailure", &Settings::captureOnFailure},
        {kBrowser, "Retries", &Settings::retries},
        {kBrowser, "Dialogs", &Settings::dialogs},
        {kBrowser, "Engine", &Settings::engine},
        {kBrowser, "Endpoint", &Settings::endpoint},
        {kBrowser, "EndpointHeaders", &Settings::endpointHeaders},
        {kBrowser, "GridCapabilities", &Settings::gridCapabilities},
        {kBrowser, "RemoteRunProgram", &Settings::remoteRunProgram},
        {kPosition, "Width", &Settings::width},
        {kPosition, "Height", &Settings::height},
        {kPosition, "Top", &Settings::top},
        {kPosition, "Left", &Settings::left},
    };
    return keys;
}

Settings readSettings(const IniFile& ini) {
    // Untouched copy whose field initialisers are the defaults: without a Width key,
    // defaults.width gives 800.
    const Settings defaults;
    Settings settings;
    for (const SettingKey& key : settingKeys()) {
        const QString section = QString::fromLatin1(key.section);
        const QString name = QString::fromLatin1(key.name);
        // The type held by the variant picks the reader, and the member pointer then names the
        // same field in settings and in defaults. A further field type would need a branch of its
        // own, or its keys would be skipped without a word.
        if (const auto* number = std::get_if<int Settings::*>(&key.field))
            settings.*(*number) = ini.readInteger(section, name, defaults.*(*number));
        else if (const auto* text = std::get_if<QString Settings::*>(&key.field))
            settings.*(*text) = ini.readString(section, name, defaults.*(*text));
    }
    // The value alone cannot tell a missing key from an empty one, since both leave userAgent
    // empty; a bare "UserAgent=" counts as present.
    settings.userAgentPresent = ini.valueExists(kBrowser, QStringLiteral("UserAgent"));
    // The window is placed only when both are given; otherwise it is centred.
    settings.positionPresent = ini.valueExists(kPosition, QStringLiteral("Top")) &&
                               ini.valueExists(kPosition, QStringLiteral("Left"));
    // An empty value gives the default, as for every key.
    settings.captureOnFailurePresent =
        !ini.readString(kBrowser, QStringLiteral("CaptureOnFailure"), QString()).isEmpty();
    // Bounded here, where it is read: every count of tries after it stays small.
    if (settings.retries > kMaxRetries) {
        // The text is read again so that the message quotes what the user wrote: 0x1F4, which is
        // 500, is reported as "Retries=0x1F4 is more than 100: 100 is used". Only the upper bound
        // is checked; a negative number stays as read.
        settings.outOfRange << QStringLiteral("Retries=%1 is more than %2: %2 is used")
                                   .arg(ini.readString(kBrowser, QStringLiteral("Retries"),
                                                       QString()))
                                   .arg(kMaxRetries);
        settings.retries = kMaxRetries;
    }
    return settings;
}

// Having no steps, or CmdMode 1, passes before anything else is looked at. CmdMode 0 is refused
// whatever Home says, while another value such as 2 is refused only when Home is empty.
QString offscreenRefusal(const Settings& settings, qsizetype steps) {
    if (steps == 0 || settings.cmdMode == 1) return QString();
    QString why;
    if (settings.cmdMode == 0)
        why = QStringLiteral("CmdMode is 0");
    else if (settings.home.isEmpty())
        why = QStringLiteral("CmdMode=%1 waits for a first page load, and there is no Home to load")
                  .arg(settings.cmdMode);
    else
        return QString();
    // The first arg fills %1, and the last call fills %2 and %3 together: one step gives "the 1
    // step of cmd.txt", three give "the 3 steps of cmd.txt".
    return QStringLiteral("offscreen, the %1 step%2 of cmd.txt would never run and this run would "
                          "never end, as %3: set CmdMode=1 and Quit=1 in the [Browser] section "
                          "of config.ini")
        .arg(steps)
        .arg(steps == 1 ? QString() : QStringLiteral("s"), why);
}

// The presence flag has to be asked first, because captureOnFailure is 0 both when the key is
// missing and when it is set to 0. Text that is no number, such as "yes", counts as given but
// reads as 0, so it turns the pictures off.
bool capturesFailures(const Settings& settings, bool offscreen) {
    if (settings.captureOnFailurePresent) return settings.captureOnFailure == 1;
    return settings.cmdMode != 0 && (offscreen || settings.quit == 1);
}

// A type outside 0 to 4 falls back to Direct, so ProxyType=7 means no proxy. The range test relies
// on Direct being the lowest and PacScript the highest value of the enum.
ProxySettings Settings::proxy() const {
    ProxySettings p;
    p.type = proxyType < ProxySettings::Direct || proxyType > ProxySettings::PacScript
                 ? ProxySettings::Direct
                 : proxyType;
    // Compared exactly, case included; anything else means HTTP.
    if (proxyScheme == QLatin1String("psSOCKS4"))
        p.scheme = ProxySettings::Socks4;
    else if (proxyScheme == QLatin1String("psSOCKS5"))
        p.scheme = ProxySettings::Socks5;
    else
        p.scheme = ProxySettings::Http;
    // Passed on as read, whatever the type; only type and scheme are normalised here.
    p.server = proxyServer;
    p.port = proxyPort;
    p.username = proxyUsername;
    p.password = proxyPassword;
    return p;
}
