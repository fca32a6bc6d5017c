// The local storage a run on a browser elsewhere carries between runs, kept as origin → items.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// A browser elsewhere gives each run an empty context: what its pages kept in local storage is
// brought back here from the run folder at start and taken from the protocol's storage events
// during the run. Only first-party local storage of http(s) origins is carried: session storage
// ends with the run, and a frame's partitioned storage belongs to the page that framed it.
class CarriedStorage {
public:
    // A file this program wrote; anything else reads as nothing carried.
    static CarriedStorage fromJson(const QByteArray& json);
    QByteArray toJson() const;

    bool isEmpty() const { return m_items.isEmpty(); }
    QStringList origins() const { return m_items.keys(); }
    QJsonObject items(const QString& origin) const;
    void setItem(const QString& origin, const QString& key, const QString& value);
    // What a page of origin holds now (DOMStorage.getDOMStorageItems' entries: [key, value]
    // pairs) in place of what was known of it; false when origin is not carried.
    bool replaceItems(const QString& origin, const QJsonArray& entries);

    // Applies a DOMStorage event (domStorageItemAdded / Updated / Removed / ItemsCleared);
    // false when it is about storage that is not carried or not an event of those.
    bool apply(const QString& method, const QJsonObject& params);

private:
    QMap<QString, QMap<QString, QString>> m_items;
};

// An http(s) origin written as browsers do (scheme://host[:port]), which is all that is carried.
bool isCarriedOrigin(const QString& origin);

// The script that puts an origin's items into its local storage, run in a page of that origin.
QString storageFillScript(const QJsonObject& items);
