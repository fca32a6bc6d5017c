// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#include "engine/qt/RequestInterceptor.h"

#include "engine/qt/BridgeSchemeHandler.h"

namespace {
// Enough for the downloads pages can start at once; older entries are of no use.
constexpr qsizetype kRemembered = 64;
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
    Navigation navigation;
    if (!info.initiator().isEmpty())
        navigation.initiator =
            info.initiator().toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    navigation.mainFrame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    navigation.typed = info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeTyped;
    m_recent.append({info.requestUrl(), navigation});
    if (m_recent.size() > kRemembered) m_recent.removeFirst();
}

std::optional<RequestInterceptor::Navigation>
RequestInterceptor::navigationTo(const QUrl& url) const {
    for (qsizetype i = m_recent.size() - 1; i >= 0; --i)
        if (m_recent[i].first == url) return m_recent[i].second;
    return std::nullopt;
}
