// Protocol events handed to the handlers registered for their method: a table, not a chain.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

// Each part of the engine registers what it handles; an event goes to every handler of its
// method in the order they were registered, and events nobody registered for are dropped.
// A handler may delete the router (with the browser that owns it): the rest are skipped.
class CdpEventRouter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QJsonObject& params, const QString& sessionId)>;

    using QObject::QObject;

    void on(const QString& method, Handler handler);
    // Whether some handler takes method's events.
    bool handles(const QString& method) const { return m_handlers.contains(method); }

    void route(const QString& method, const QJsonObject& params, const QString& sessionId);

private:
    QHash<QString, std::vector<Handler>> m_handlers;
};
