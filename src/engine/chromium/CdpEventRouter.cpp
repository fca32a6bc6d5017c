// Protocol events handed to the handlers registered for their method.
#include "engine/chromium/CdpEventRouter.h"

#include <QPointer>

void CdpEventRouter::on(const QString& method, Handler handler) {
    m_handlers[method].push_back(std::move(handler));
}

void CdpEventRouter::route(const QString& method, const QJsonObject& params,
                           const QString& sessionId) {
    const auto found = m_handlers.constFind(method);
    if (found == m_handlers.cend()) return;
    // Copied: a handler may register more, or delete us.
    const std::vector<Handler> handlers = *found;
    const QPointer<CdpEventRouter> self(this);
    for (const Handler& handler : handlers) {
        handler(params, sessionId);
        if (!self) return;
    }
}
