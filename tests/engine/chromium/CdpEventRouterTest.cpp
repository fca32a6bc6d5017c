// Events reach the handlers of their method, in the order registered, and no further once a
// handler has deleted the router.
#include "engine/chromium/CdpEventRouter.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

TEST(CdpEventRouterTest, HandlersOfTheMethodRunInOrderUntilOneDeletesTheRouter) {
    auto router = std::make_unique<CdpEventRouter>();
    QStringList log;
    router->on("A.one", [&](const QJsonObject& params, const QString& session) {
        log << "first " + params["x"].toString() + " " + session;
    });
    router->on("A.two", [&](const QJsonObject&, const QString&) { log << "two"; });
    router->on("A.one", [&](const QJsonObject&, const QString&) { log << "second"; });

    router->route("A.one", {{"x", "1"}}, "S");
    router->route("A.unknown", {}, "S");
    EXPECT_EQ(log, QStringList({"first 1 S", "second"}));

    log.clear();
    router->on("A.gone", [&](const QJsonObject&, const QString&) { router.reset(); });
    router->on("A.gone", [&](const QJsonObject&, const QString&) { log << "after delete"; });
    router->route("A.gone", {}, {});
    EXPECT_FALSE(router);
    EXPECT_TRUE(log.isEmpty());
}
