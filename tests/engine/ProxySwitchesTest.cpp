#include "engine/ProxySwitches.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxySwitchesTest, AFixedProxyIsNamedAsConfigured) {
    ProxySettings proxy;
    proxy.type = ProxySettings::FixedServers;
    proxy.scheme = ProxySettings::Socks5;
    proxy.port = 1080;
    const struct {
        const char* server;
        const char* switchText;
    } cases[] = {
        {"proxy.test", "--proxy-server=socks5://proxy.test:1080"},
        {"prox y", "--proxy-server=socks5://proxy:1080"},
        // The name is the file's text: nothing in it is read as a place for the port.
        {"a%3b%1", "--proxy-server=socks5://a%3b%1:1080"},
    };
    for (const auto& c : cases) {
        proxy.server = QString::fromUtf8(c.server);
        EXPECT_EQ(proxySwitches(proxy).join(u' ').toStdString(), c.switchText);
    }
}

TEST(ProxySwitchesTest, ABrowserContextGetsTheSameProxyOrNoneAtAll) {
    const struct {
        int type;
        int scheme;
        const char* server;
        const char* expected; // nullptr: only the browser's own proxy can apply
    } cases[] = {
        {ProxySettings::FixedServers, ProxySettings::Http, "p.test", "http://p.test:3128"},
        {ProxySettings::FixedServers, ProxySettings::Socks4, "p.test", "socks4://p.test:3128"},
        // No server named, no proxy: the browser's own must not apply either.
        {ProxySettings::FixedServers, ProxySettings::Http, "", "direct://"},
        {ProxySettings::Direct, ProxySettings::Http, "p.test", "direct://"},
        {ProxySettings::PacScript, ProxySettings::Http, "", "direct://"},
        {ProxySettings::AutoDetect, ProxySettings::Http, "", nullptr},
        {ProxySettings::System, ProxySettings::Http, "", nullptr},
    };
    for (const auto& c : cases) {
        ProxySettings proxy;
        proxy.type = c.type;
        proxy.scheme = c.scheme;
        proxy.server = QString::fromLatin1(c.server);
        proxy.port = 3128;
        const auto server = contextProxyServer(proxy);
        SCOPED_TRACE(c.type);
        ASSERT_EQ(server.has_value(), c.expected != nullptr);
        if (server) EXPECT_EQ(server->toStdString(), c.expected);
    }
}

} // namespace
