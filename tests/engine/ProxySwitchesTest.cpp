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

} // namespace
