// The local storage a run on a browser elsewhere carries between runs, kept as origin → items.
#include "engine/chromium/CarriedStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {
// Keeps a two-level map, origin to key to value, in step with the local storage of a remote
// browser's pages. fromJson fills it from saved text, replaceItems and apply update it from what
// the browser reports, and toJson writes it out again; items and storageFillScript turn one
// origin's part into a script that puts it back into a page. isCarriedOrigin guards the three ways
// in from outside data. An origin whose last item goes is dropped from the map, so origins() lists
// only those with something to restore.
QString text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}
} // namespace

// The origin must be just what is left of it once path, query, fragment and user info are removed.
// So a trailing slash is enough to be refused, and one origin cannot be stored under two such
// spellings.
bool isCarriedOrigin(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return false;
    // Nothing past the port: an origin, not an address.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                        QUrl::RemoveUserInfo)
                   .toString() == origin &&
           url.path().isEmpty();
}

CarriedStorage CarriedStorage::fromJson(const QByteArray& json) {
    CarriedStorage storage;
    // Text that is not a JSON object gives an empty one here, so the loop does not run and nothing
    // is carried.
    const QJsonObject origins = QJsonDocument::fromJson(json).object();
    for (auto origin = origins.begin(); origin != origins.end(); ++origin) {
        // Bad entries are passed over one by one; the good ones beside them are still read.
        if (!isCarriedOrigin(origin.key()) || !origin.value().isObject()) continue;
        const QJsonObject items = origin.value().toObject();
        for (auto item = items.begin(); item != items.end(); ++item)
            if (item.value().isString())
                storage.setItem(origin.key(), item.key(), item.value().toString());
    }
    return storage;
}

QByteArray CarriedStorage::toJson() const {
    QJsonObject origins;
    for (auto origin = m_items.begin(); origin != m_items.end(); ++origin)
        origins.insert(origin.key(), items(origin.key()));
    return QJsonDocument(origins).toJson();
}

// Looks up with find(), so asking for an unknown origin gives an empty object and adds nothing to
// the map.
QJsonObject CarriedStorage::items(const QString& origin) const {
    QJsonObject object;
    const auto found = m_items.find(origin);
    if (found == m_items.end()) return object;
    for (auto item = found->begin(); item != found->end(); ++item)
        object.insert(item.key(), item.value());
    return object;
}

// Creates the origin's entry when needed and does not check the origin: fromJson, replaceItems and
// apply do that before they call it, and a new caller must too.
void CarriedStorage::setItem(const QString& origin, const QString& key, const QString& value) {
    m_items[origin][key] = value;
}

bool CarriedStorage::replaceItems(const QString& origin, const QJsonArray& entries) {
    if (!isCarriedOrigin(origin)) return false;
    // Removed before the new pairs go in, so keys the page no longer has disappear, and an empty
    // list leaves the origin out altogether. Entries that are not two strings are skipped.
    m_items.remove(origin);
    for (const QJsonValue& entry : entries) {
        const QJsonArray pair = entry.toArray();
        if (pair.size() == 2 && pair.at(0).isString() && pair.at(1).isString())
            setItem(origin, pair.at(0).toString(), pair.at(1).toString());
    }
    return true;
}

bool CarriedStorage::apply(const QString& method, const QJsonObject& params) {
    const QJsonObject id = params.value(QLatin1String("storageId")).toObject();
    const QString origin = text(id, "securityOrigin");
    // A first-party storage key is the origin and a slash; a partitioned one says more.
    const QString storageKey = text(id, "storageKey");
    if (!id.value(QLatin1String("isLocalStorage")).toBool() || !isCarriedOrigin(origin) ||
        (!storageKey.isEmpty() && storageKey != origin + u'/'))
        return false;
    const QString key = text(params, "key");
    if (method == QLatin1String("DOMStorage.domStorageItemAdded") ||
        method == QLatin1String("DOMStorage.domStorageItemUpdated")) {
        setItem(origin, key, text(params, "newValue"));
    } else if (method == QLatin1String("DOMStorage.domStorageItemRemoved")) {
        const auto found = m_items.find(origin);
        // Still true: the event is about carried storage, there is just nothing to remove.
        if (found == m_items.end()) return true;
        found->remove(key);
        // An origin left with an empty map would still count in isEmpty() and origins().
        if (found->isEmpty()) m_items.erase(found);
    } else if (method == QLatin1String("DOMStorage.domStorageItemsCleared")) {
        m_items.remove(origin);
    } else {
        return false;
    }
    return true;
}

// Run as a function of its own, so its names do not reach the page's globals. Keys the page
// already has are overwritten when they are among the items and otherwise left alone.
QString storageFillScript(const QJsonObject& items) {
    // JSON is a JavaScript literal; the items go in as data, never as code.
    return QStringLiteral("(items => { for (const key of Object.keys(items)) "
                          "localStorage.setItem(key, items[key]); })(%1)")
        .arg(QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)));
}
