// The Qt engine's request interceptor: the bridge guarded, navigations remembered.
#include "engine/qt/RequestInterceptor.h"

#include "engine/qt/BridgeSchemeHandler.h"

namespace {
// Enough for the downloads pages can start at once; older entries are of no use.
constexpr qsizetype kRemembered = 64;
// A navigation's request follows its acceptance at once; a few are enough.
constexpr qsizetype kAcceptedRemembered = 16;
} // namespace

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const auto type = info.resourceType();
    if (info.requestUrl().scheme() == QLatin1String(kBridgeScheme)) {
        // The page script talks to the program by XMLHttpRequest only; the start page is
        // loaded by the program alone, into the main frame.
        const bool startPage = info.requestUrl() == QUrl(QString::fromLatin1(kStartPageUrl)) &&
                               type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                               info.initiator().isEmpty();
        if (type != QWebEngineUrlRequestInfo::ResourceTypeXhr && !startPage) info.block(true);
        return;
    }
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return;
    Request request;
    if (!info.initiator().isEmpty())
        request.initiator = info.initiator().toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    request.mainFrame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    request.typed = info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeTyped;
    // A download's request (a link's, or one the engine makes itself) is no navigation: the
    // page was never asked to accept it.
    request.navigation = m_accepted.removeOne(info.requestUrl());
    m_recent.append({info.requestUrl(), request});
    if (m_recent.size() > kRemembered) m_recent.removeFirst();
}

void RequestInterceptor::navigationAccepted(const QUrl& url) {
    m_accepted.append(url);
    if (m_accepted.size() > kAcceptedRemembered) m_accepted.removeFirst();
}

std::optional<RequestInterceptor::Request> RequestInterceptor::requestFor(const QUrl& url) const {
    for (qsizetype i = m_recent.size() - 1; i >= 0; --i)
        if (m_recent[i].first == url) return m_recent[i].second;
    return std::nullopt;
}

bool RequestInterceptor::requestedByEngine(const QUrl& url) const {
    for (const auto& [address, request] : m_recent)
        if (address == url && request.mainFrame && request.initiator.isEmpty() && !request.typed &&
            !request.navigation)
            return true;
    return false;
}
