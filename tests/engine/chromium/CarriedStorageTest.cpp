// The local storage carried between runs on a browser elsewhere: what the protocol's storage
// events change, what is left out, and the run folder's file read back.
#include "engine/chromium/CarriedStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QJsonObject event(const char* origin, const char* storageKey, bool local, const char* key = "k",
                  const char* value = "v") {
    QJsonObject id{{"securityOrigin", origin}, {"isLocalStorage", local}};
    if (storageKey) id.insert("storageKey", storageKey);
    return {{"storageId", id}, {"key", key}, {"newValue", value}};
}

QString shown(const CarriedStorage& storage) {
    return QString::fromUtf8(
        QJsonDocument::fromJson(storage.toJson()).toJson(QJsonDocument::Compact));
}

TEST(CarriedStorageTest, FollowsFirstPartyLocalStorageOnly) {
    const char* const added = "DOMStorage.domStorageItemAdded";
    const char* const site = "https://a.example";
    struct Row {
        const char* what;
        const char* method;
        QJsonObject params;
        bool applied;
        const char* after;
    };
    // Each row starts from {"https://a.example":{"k":"old","x":"1"}}.
    const Row rows[] = {
        {"an item added", added, event(site, "https://a.example/", true, "n", "new"), true,
         R"({"https://a.example":{"k":"old","n":"new","x":"1"}})"},
        {"an item updated", "DOMStorage.domStorageItemUpdated",
         event(site, "https://a.example/", true, "k", "new"), true,
         R"({"https://a.example":{"k":"new","x":"1"}})"},
        {"an item removed", "DOMStorage.domStorageItemRemoved", event(site, nullptr, true, "k"),
         true, R"({"https://a.example":{"x":"1"}})"},
        {"the origin cleared", "DOMStorage.domStorageItemsCleared", event(site, nullptr, true),
         true, R"({})"},
        {"another origin", added, event("http://127.0.0.1:8080", "http://127.0.0.1:8080/", true),
         true, R"({"http://127.0.0.1:8080":{"k":"v"},"https://a.example":{"k":"old","x":"1"}})"},
        {"session storage", added, event(site, "https://a.example/", false), false,
         R"({"https://a.example":{"k":"old","x":"1"}})"},
        {"a frame's partitioned storage", added,
         event(site, "https://a.example/^0https://b.example", true), false,
         R"({"https://a.example":{"k":"old","x":"1"}})"},
        {"an opaque origin", added, event("null", nullptr, true), false,
         R"({"https://a.example":{"k":"old","x":"1"}})"},
        {"a file origin", added, event("file://", nullptr, true), false,
         R"({"https://a.example":{"k":"old","x":"1"}})"},
        {"another event", "DOMStorage.somethingElse", event(site, nullptr, true), false,
         R"({"https://a.example":{"k":"old","x":"1"}})"},
    };
    for (const Row& row : rows) {
        CarriedStorage storage;
        storage.setItem(site, "k", "old");
        storage.setItem(site, "x", "1");
        EXPECT_EQ(storage.apply(row.method, row.params), row.applied) << row.what;
        EXPECT_EQ(shown(storage), row.after) << row.what;
    }
}

TEST(CarriedStorageTest, RemovingTheLastItemForgetsTheOrigin) {
    CarriedStorage storage;
    storage.setItem("https://a.example", "k", "v");
    storage.apply("DOMStorage.domStorageItemRemoved", event("https://a.example", nullptr, true));
    EXPECT_TRUE(storage.isEmpty());
}

TEST(CarriedStorageTest, APagesWholeStorageReplacesWhatWasKnownOfItsOrigin) {
    CarriedStorage storage;
    storage.setItem("https://a.example", "gone", "1");
    storage.setItem("https://b.example", "kept", "2");
    const QJsonArray entries{QJsonArray{"k", "v"}, QJsonArray{"bad"}, QJsonArray{"n", 1}};
    EXPECT_TRUE(storage.replaceItems("https://a.example", entries));
    EXPECT_FALSE(storage.replaceItems("null", entries));
    EXPECT_EQ(shown(storage),
              R"({"https://a.example":{"k":"v"},"https://b.example":{"kept":"2"}})");
    // An empty storage forgets the origin.
    EXPECT_TRUE(storage.replaceItems("https://b.example", {}));
    EXPECT_EQ(shown(storage), R"({"https://a.example":{"k":"v"}})");
}

TEST(CarriedStorageTest, ReadsBackWhatItWroteAndNothingElse) {
    CarriedStorage written;
    written.setItem("https://a.example", "login", "t\u00f6k \"1\"\n</script>");
    written.setItem("http://localhost:8080", "", "empty key");
    const CarriedStorage read = CarriedStorage::fromJson(written.toJson());
    EXPECT_EQ(shown(read), shown(written));

    // A damaged file carries nothing rather than something wrong; what is not an origin's item
    // is left out.
    for (const char* damaged : {"", "not json", "[1,2]", "{\"https://a.example\": 3}"})
        EXPECT_TRUE(CarriedStorage::fromJson(damaged).isEmpty()) << damaged;
    const QByteArray mixed = R"j({"https://a.example":{"k":"v","n":1},"https://a.example/path":)j"
                             R"j({"k":"v"},"javascript:alert(1)":{"k":"v"},)j"
                             R"j("https://b.example:8443":{"k":"v"}})j";
    EXPECT_EQ(shown(CarriedStorage::fromJson(mixed)),
              R"({"https://a.example":{"k":"v"},"https://b.example:8443":{"k":"v"}})");
}

TEST(CarriedStorageTest, TheFillScriptTakesTheItemsAsData) {
    const QString script =
        storageFillScript(QJsonObject{{"k", "'); alert(1); ('"}, {"</script>", "\u2028"}});
    // The items are one JSON literal: whatever they hold, they end as strings.
    const qsizetype open = script.indexOf(QStringLiteral("})(")) + 3;
    const QString literal = script.mid(open, script.size() - open - 1);
    const QJsonDocument items = QJsonDocument::fromJson(literal.toUtf8());
    ASSERT_TRUE(items.isObject()) << script.toStdString();
    EXPECT_EQ(items.object().value("k").toString(), "'); alert(1); ('");
}

} // namespace
