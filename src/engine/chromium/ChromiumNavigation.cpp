// The Chromium engine's loads: navigate and stop, the start page, and each load's start and end.
#include "engine/chromium/ChromiumNavigation.h"

#include "engine/EngineRules.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumFrames.h"
#include "engine/chromium/ChromiumPage.h"

#include <QJsonArray>
#include <QPointer>
#include <QUrl>
#include <utility>

namespace {

bool isSameDocument(const QString& navigationType) {
    return navigationType.contains(QLatin1String("ameDocument"));
}

} // namespace

bool policyForbidsScripts(const QString& header) {
    // Several policies may come in one header, each a list of directives.
    for (const QString& policy : header.split(u','))
        for (const QString& directive : policy.split(u';')) {
            const QStringList words = directive.simplified().toLower().split(u' ');
            if (words.first() == QLatin1String("sandbox") &&
                !words.contains(QLatin1String("allow-scripts")))
                return true;
        }
    return false;
}

ChromiumNavigation::ChromiumNavigation(ChromiumPage& page, ChromiumFrames& frames,
                                       CdpEventRouter& events)
    : m_page(page), m_frames(frames) {
    events.on(QStringLiteral("Page.frameStartedNavigating"),
              [this](const QJsonObject& p, const QString&) { onFrameStartedNavigating(p); });
    events.on(QStringLiteral("Page.frameStartedLoading"),
              [this](const QJsonObject& p, const QString&) {
                  onFrameStartedLoading(stringField(p, "frameId"));
              });
    events.on(QStringLiteral("Page.frameStoppedLoading"),
              [this](const QJsonObject& p, const QString&) {
                  onFrameStoppedLoading(stringField(p, "frameId"));
              });
    events.on(QStringLiteral("Page.frameNavigated"), [this](const QJsonObject& p, const QString&) {
        onFrameNavigated(p.value(QLatin1String("frame")).toObject());
    });
    events.on(QStringLiteral("Page.navigatedWithinDocument"),
              [this](const QJsonObject& p, const QString&) {
                  if (m_page.isMainFrame(stringField(p, "frameId")) && m_page.startPageHeld()) {
                      m_mainUrl = stringField(p, "url");
                      emit m_page.browser().addressChanged(m_mainUrl);
                      refreshHistory();
                  }
              });
    events.on(QStringLiteral("Fetch.requestPaused"),
              [this](const QJsonObject& p, const QString&) { onDocumentResponse(p); });
    events.on(QStringLiteral("Inspector.targetCrashed"),
              [this](const QJsonObject&, const QString& s) { onRendererGone(s); });
    events.on(QStringLiteral("Inspector.detached"), [this](const QJsonObject& p, const QString& s) {
        if (stringField(p, "reason").contains(QLatin1String("Render process gone")))
            onRendererGone(s);
    });
}

bool ChromiumNavigation::create() {
    if (m_page.isGone()) return false;
    m_createRequested = true;
    if (m_page.startPage() == ChromiumPage::StartPage::NotAsked && !m_page.session().isEmpty())
        beginPage();
    return true;
}

void ChromiumNavigation::pageSessionReady() {
    m_rendererGone = false;
    if (m_page.startPage() == ChromiumPage::StartPage::NotAsked && m_createRequested) beginPage();
    if (!m_pendingLoad.isEmpty()) {
        const QString url = m_pendingLoad;
        m_pendingLoad.clear();
        load(url);
    }
}

void ChromiumNavigation::beginPage() {
    if (!m_skipStartPage) return navigateToStartPage();
    m_page.setStartPage(ChromiumPage::StartPage::Skipped);
    // A load that commits nothing (a download, an empty answer) leaves that page there, as it
    // would leave the start page: no failure.
    m_emptyPageHeld = true;
    m_page.setCreated();
    // Told from the event loop, as the start page's end is: the caller of create() may not be
    // ready for it.
    QPointer<ChromiumNavigation> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->m_page.isGone()) emit self->m_page.browser().created();
        },
        Qt::QueuedConnection);
}

void ChromiumNavigation::navigateToStartPage() {
    m_page.setStartPage(ChromiumPage::StartPage::Loading);
    m_page.send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), m_page.startPageUrl()}},
                m_page.session());
}

void ChromiumNavigation::load(const QString& url) {
    if (!m_page.isCreated()) return;
    if (m_page.isGone()) return m_page.reportGoneLater();
    if (m_page.session().isEmpty()) {
        // The page is being attached again (its renderer died): the load follows.
        m_pendingLoad = url;
        return;
    }
    if (m_loadHold && m_loadHold(url)) return;
    // The text is handed over as typed; an address without a scheme is made one.
    QUrl target(url);
    if (target.scheme().isEmpty()) target = QUrl::fromUserInput(url);
    ++m_programNavigations;
    QPointer<ChromiumNavigation> self(this);
    m_page.send(QStringLiteral("Page.navigate"),
                {{QStringLiteral("url"), QString::fromUtf8(target.toEncoded())}}, m_page.session(),
                [self](const QJsonObject& result, const CdpError& error) {
                    if (!self) return;
                    --self->m_programNavigations;
                    emit self->navigationAnswered(result);
                    if (!self) return;
                    const QString failure =
                        error.isError() ? error.message : stringField(result, "errorText");
                    if (failure.isEmpty() || failure == QLatin1String("net::ERR_ABORTED")) return;
                    self->m_navigateError = failure;
                    // An address the browser refuses outright starts no load: its end is
                    // reported all the same, so that nobody waits for it.
                    if (error.isError() && !self->m_loading) {
                        ChromiumBrowser& browser = self->m_page.browser();
                        emit browser.loadFinished(true, 0, failure);
                        emit browser.loadingChanged(false, false);
                    }
                });
}

void ChromiumNavigation::stop() {
    // The end of the load this cuts short is reported later, as the program's.
    if (m_loading) m_stopRequested = true;
    if (!m_page.session().isEmpty())
        m_page.send(QStringLiteral("Page.stopLoading"), {}, m_page.session());
}

void ChromiumNavigation::refreshHistory() {
    if (m_page.session().isEmpty() || m_page.isGone()) return;
    QPointer<ChromiumNavigation> self(this);
    m_page.send(QStringLiteral("Page.getNavigationHistory"), {}, m_page.session(),
                [self](const QJsonObject& result, const CdpError& error) {
                    if (!self || error.isError()) return;
                    const QJsonArray entries = result.value(QLatin1String("entries")).toArray();
                    const int current = result.value(QLatin1String("currentIndex")).toInt();
                    const auto entryAt = [&](int i) { return entries.at(i).toObject(); };
                    // Back goes no further than the program's start page, or the first load
                    // when there was none: what lies before is the browser's own empty page.
                    int first = 0;
                    for (int i = 0; i < current && i < entries.size(); ++i) {
                        const QString url = stringField(entryAt(i), "url");
                        if (url == self->m_page.startPageUrl() ||
                            (i == 0 && url == QLatin1String("about:blank")))
                            first = i + 1;
                    }
                    const int back = current - 1 >= first
                                         ? entryAt(current - 1).value(QLatin1String("id")).toInt(-1)
                                         : -1;
                    const int forward =
                        current + 1 < entries.size()
                            ? entryAt(current + 1).value(QLatin1String("id")).toInt(-1)
                            : -1;
                    if (back == self->m_backEntry && forward == self->m_forwardEntry) return;
                    self->m_backEntry = back;
                    self->m_forwardEntry = forward;
                    emit self->m_page.browser().historyChanged();
                });
}

void ChromiumNavigation::goToHistoryEntry(int entryId) {
    if (entryId < 0 || m_page.session().isEmpty() || m_page.isGone()) return;
    m_page.send(QStringLiteral("Page.navigateToHistoryEntry"),
                {{QStringLiteral("entryId"), entryId}}, m_page.session());
}

void ChromiumNavigation::reload() {
    if (!m_page.isCreated() || m_page.session().isEmpty() || m_page.isGone()) return;
    m_page.send(QStringLiteral("Page.reload"), {}, m_page.session());
}

void ChromiumNavigation::stopLoading() {
    if (!m_page.session().isEmpty() && !m_page.isGone())
        m_page.send(QStringLiteral("Page.stopLoading"), {}, m_page.session());
}

void ChromiumNavigation::onFrameStartedNavigating(const QJsonObject& params) {
    // A frame's own content (about:srcdoc, about:blank) is no navigation to the other engine,
    // nor is one to the program's own host, which goes nowhere.
    const QString url = stringField(params, "url");
    if (isSameDocument(stringField(params, "navigationType")) ||
        url.startsWith(QLatin1String("about:")) || QUrl(url).host() == QLatin1String(kReservedHost))
        return;
    // A frame in another process may be reported by both sessions: once is enough.
    const QString loader = stringField(params, "loaderId");
    if (!loader.isEmpty()) {
        if (m_seenLoaders.contains(loader)) return;
        if (m_seenLoaders.size() > EngineRules::kMaxDocuments) m_seenLoaders.clear();
        m_seenLoaders.insert(loader);
    }
    const bool mainFrame = m_page.isMainFrame(stringField(params, "frameId"));
    if (mainFrame) emit mainNavigationStarting();
    if (!m_page.startPageHeld()) return;
    ChromiumBrowser& browser = m_page.browser();
    if (mainFrame && m_loading && m_stopRequested) {
        // The browser does not always report the end of a load it stopped when the next one
        // follows at once: it ends here, as the program's, and the new load is a load of its
        // own.
        m_loading = false;
        m_stopRequested = false;
        m_navigateError.clear();
        emit browser.loadFinished(true, 0, QString());
        emit browser.loadingChanged(false, true);
    }
    emit browser.navigationRequested(mainFrame);
}

void ChromiumNavigation::onFrameStartedLoading(const QString& frameId) {
    if (!m_page.isMainFrame(frameId) || !m_page.startPageHeld()) return;
    m_loadCommitted = false;
    if (m_loading) return;
    m_loading = true;
    emit m_page.browser().loadStarted(true);
    emit m_page.browser().loadingChanged(true, false);
}

void ChromiumNavigation::onFrameStoppedLoading(const QString& frameId) {
    if (!m_page.isMainFrame(frameId)) return;
    ChromiumBrowser& browser = m_page.browser();
    if (m_page.startPage() == ChromiumPage::StartPage::Committed) {
        m_page.setStartPage(ChromiumPage::StartPage::Held);
        m_page.setCreated();
        emit browser.created();
        return;
    }
    if (!m_page.startPageHeld() || !m_loading) return;
    m_loading = false;
    // Whatever happened meanwhile, the end of the load stop() cut short is the program's.
    const bool stoppedByProgram = m_stopRequested;
    m_stopRequested = false;
    // The load failed when it ended on the browser's error page (whose address is the one it
    // could not reach), unless that page stands for an answer that came without a body (an
    // empty 503): then the load ends with the answer's status, as on the other engine.
    const bool failed = (m_mainUrl.isEmpty() && !m_emptyPageHeld) ||
                        (m_loadCommitted && m_mainUnreachable && m_documentStatus == 0);
    QString error;
    if (failed && !stoppedByProgram)
        error = m_mainUnreachable           ? m_mainLoadError
                : m_navigateError.isEmpty() ? QStringLiteral("net::ERR_FAILED")
                                            : m_navigateError;
    m_navigateError.clear();
    // Asked now, not at the commit: the page may not have taken its new document by then.
    refreshHistory();
    emit browser.loadFinished(true, failed ? 0 : m_documentStatus, error);
    emit browser.loadingChanged(false, stoppedByProgram);
}

void ChromiumNavigation::onFrameNavigated(const QJsonObject& frameObject) {
    if (!m_page.isMainFrame(stringField(frameObject, "id"))) return;
    ++m_mainDocument;
    // A new document has a renderer again, whose end is news.
    m_rendererGone = false;
    const QString unreachable = stringField(frameObject, "unreachableUrl");
    // A document that came without a response of the network's (about:blank, data:) is one
    // that arrived, as the other engine counts it. The browser's error page for an answer
    // without a body (an empty 503) keeps the answer's status; one for a network error none.
    m_documentStatus = !unreachable.isEmpty() ? (m_responseStatus >= 400 ? m_responseStatus : 0)
                       : m_responseStatus     ? m_responseStatus
                                              : 200;
    m_responseStatus = 0;
    m_documentRetryAfter = std::exchange(m_responseRetryAfter, QString());
    m_loadCommitted = true;
    m_mainUnreachable = !unreachable.isEmpty();
    // The page script runs there too, but none of its signals would ever leave.
    m_mainScriptless = !m_mainUnreachable && m_responseScriptless;
    m_responseScriptless = false;
    // The browser answers a navigation of ours with its error before the error page commits;
    // for one the page started it says nothing.
    m_mainLoadError = !m_mainUnreachable          ? QString()
                      : m_navigateError.isEmpty() ? QStringLiteral("net::ERR_FAILED")
                                                  : m_navigateError;
    QString url = stringField(frameObject, "url") + stringField(frameObject, "urlFragment");
    if (!unreachable.isEmpty()) {
        // An error page: the address it stands for, as the other engine reports it; never the
        // program's own host, whose trust no error page may borrow.
        url = QUrl(unreachable).host() == QLatin1String(kReservedHost)
                  ? QStringLiteral("chrome-error://chromewebdata/")
                  : unreachable;
    }
    m_mainUrl = url;
    if (m_page.startPage() == ChromiumPage::StartPage::Loading && url == m_page.startPageUrl()) {
        m_page.setStartPage(ChromiumPage::StartPage::Committed);
        return;
    }
    if (!m_page.startPageHeld()) return;
    emit m_page.browser().addressChanged(url);
}

void ChromiumNavigation::onDocumentResponse(const QJsonObject& params) {
    // The main frame's document's own status, for the end of its load.
    if (!params.contains(QLatin1String("responseStatusCode")) ||
        !m_page.isMainFrame(stringField(params, "frameId")) ||
        stringField(params, "resourceType") != QLatin1String("Document"))
        return;
    const int status = params.value(QLatin1String("responseStatusCode")).toInt();
    if (status >= 300 && status < 400) return;
    bool scriptless = false;
    QString retryAfter;
    for (const QJsonValue& header : params.value(QLatin1String("responseHeaders")).toArray()) {
        const QString name = stringField(header.toObject(), "name");
        if (name.compare(QLatin1String("Retry-After"), Qt::CaseInsensitive) == 0)
            retryAfter = stringField(header.toObject(), "value");
        if (name.compare(QLatin1String("Content-Security-Policy"), Qt::CaseInsensitive) == 0)
            scriptless =
                scriptless || policyForbidsScripts(stringField(header.toObject(), "value"));
    }
    m_responseStatus = status;
    m_responseRetryAfter = retryAfter;
    m_responseScriptless = scriptless;
}

void ChromiumNavigation::onRendererGone(const QString& sessionId) {
    // Only the page's own renderer counts, as on the other engine; a frame's is its own loss.
    if (sessionId.isEmpty() || sessionId != m_page.session() || m_rendererGone) return;
    // The browser tells it twice (the crash, then the session's end): it is reported once.
    m_rendererGone = true;
    m_frames.forgetMainContext();
    const bool wasLoading = m_loading;
    m_loading = false;
    m_stopRequested = false;
    ChromiumBrowser& browser = m_page.browser();
    if (m_page.isCreated()) emit browser.renderProcessGone({RenderProcessEnd::Crashed, 0, {}});
    if (wasLoading) emit browser.loadingChanged(false, false);
}
