// The proxy as a browser's command-line switches, for both engines.
#include "engine/ProxySwitches.h"

QStringList proxySwitches(const ProxySettings& proxy) {
    switch (proxy.type) {
    case ProxySettings::AutoDetect:
        return {QStringLiteral("--proxy-auto-detect")};
    case ProxySettings::System:
        // Without a switch the engine follows the system's proxy settings.
        return {};
    case ProxySettings::FixedServers: {
        if (proxy.server.isEmpty()) return {QStringLiteral("--no-proxy-server")};
        QString prefix;
        if (proxy.scheme == ProxySettings::Socks4) prefix = QStringLiteral("socks4://");
        if (proxy.scheme == ProxySettings::Socks5) prefix = QStringLiteral("socks5://");
        // The flags are split on blanks; a server name never holds one.
        QString server = proxy.server;
        server.remove(QLatin1Char(' '));
        return {QStringLiteral("--proxy-server=%1%2:%3")
                    .arg(prefix, server, QString::number(proxy.port))};
    }
    case ProxySettings::PacScript:
        // No script address is ever configured, so there is no script to use.
    case ProxySettings::Direct:
    default:
        return {QStringLiteral("--no-proxy-server")};
    }
}

std::optional<QString> contextProxyServer(const ProxySettings& proxy) {
    if (proxy.type == ProxySettings::AutoDetect || proxy.type == ProxySettings::System)
        return std::nullopt;
    const QStringList switches = proxySwitches(proxy);
    const QString fixed = QStringLiteral("--proxy-server=");
    if (!switches.isEmpty() && switches.first().startsWith(fixed)) {
        QString server = switches.first().mid(fixed.size());
        if (!server.contains(QLatin1String("://"))) server.prepend(QStringLiteral("http://"));
        return server;
    }
    return QStringLiteral("direct://");
}
