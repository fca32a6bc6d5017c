// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
#include "engine/chromium/CdpBrowser.h"

#include "actions/OutputPath.h"
#include "bridge/PageScript.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/CdpTargetTracker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <utility>

// The transport is a resource of this static library: it must be pulled in by name.
static void initChromiumTransportResource() {
    Q_INIT_RESOURCE(chromium_transport);
}

namespace {
constexpr int kMaxProxyAnswersPerLoad = 3;
// Documents are not reported gone one by one; the idle ones are forgotten beyond this.
constexpr int kMaxDocuments = 1000;
// The token list in a response header; larger ones are asked for by request.
constexpr qsizetype kMaxTimingEntry = 64 * 1024;
// A call's id, as the page script makes it, is far shorter.
constexpr qsizetype kMaxCallId = 64;

const QString kHello = QStringLiteral("Tok.Dump");

QString readTransport() {
    initChromiumTransportResource();
    QFile file(QStringLiteral(":/tessaro/chromium/transport.js"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("The page script's transport is missing");
    return QString::fromUtf8(file.readAll());
}

QString stringField(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

// What the browser says of an opaque origin ("://", or nothing) is "null" to us.
QString originText(const QString& origin) {
    if (origin.isEmpty() || origin == QLatin1String("://") || origin == QLatin1String("null"))
        return QStringLiteral("null");
    return origin;
}

QString headerValue(const QJsonObject& headers, const QString& name) {
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.value().toString();
    return QString();
}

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

CdpBrowser::CdpBrowser(const CdpBrowserConfig& config, QObject* parent)
    : Browser(parent), m_config(config) {
    QString transport = readTransport();
    transport.replace(QStringLiteral("@BINDING@"), bindingName());
    transport.replace(QStringLiteral("@HELLO_PATH@"), helloPath());
    transport.replace(QStringLiteral("@TIMING@"), timingName());
    transport.replace(QStringLiteral("@REPLY@"), replyName());
    m_pageScript = pageScript(transport);
    m_events = new CdpEventRouter(this);
    registerEvents();
}

CdpBrowser::~CdpBrowser() = default;

QString CdpBrowser::engineName() const {
    return QStringLiteral("Chromium");
}

QString CdpBrowser::bindingName() const {
    return QStringLiteral("__tessaro_") + m_config.runId;
}

QString CdpBrowser::replyName() const {
    return QStringLiteral("__tessaro_reply_") + m_config.runId;
}

QString CdpBrowser::timingName() const {
    return QStringLiteral("tessaro-") + m_config.runId;
}

QString CdpBrowser::helloPath() const {
    return QStringLiteral("/.tessaro-%1/hello").arg(m_config.runId);
}

QString CdpBrowser::startPageUrl() const {
    return QString::fromLatin1(kChromiumStartPage);
}

void CdpBrowser::send(const QString& method, const QJsonObject& params, const QString& sessionId,
                      std::function<void(const QJsonObject&, const CdpError&)> done) {
    if (!m_connection) {
        if (done) done({}, CdpError{CdpError::Closed, 0, QStringLiteral("no browser")});
        return;
    }
    m_connection->send(method, params, sessionId, std::move(done));
}

void CdpBrowser::watch(CdpConnection* connection) {
    m_connection = connection;
    m_tracker = new CdpTargetTracker(connection, this);
    m_tracker->setSessionSetup([this](const CdpTarget& target) { return sessionSetup(target); });
    connect(m_tracker, &CdpTargetTracker::targetAttached, this, &CdpBrowser::onTargetAttached);
    connect(m_tracker, &CdpTargetTracker::targetReady, this, &CdpBrowser::onTargetReady);
    connect(m_tracker, &CdpTargetTracker::targetDetached, this, &CdpBrowser::onTargetDetached);
    connect(connection, &CdpConnection::event, m_events, &CdpEventRouter::route);
    connect(connection, &CdpConnection::closed, this,
            [this](const QString& reason) { browserGone(reason); });
}

void CdpBrowser::attachToPage(CdpConnection* connection, const QString& targetId) {
    watch(connection);
    m_pageTarget = targetId;
    send(QStringLiteral("Target.attachToTarget"),
         {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}, {});
}

void CdpBrowser::attach(CdpConnection* connection) {
    watch(connection);
    QDir().mkpath(m_config.downloadDir);
    // Every download lands under a name of the browser's (its guid) in a folder of ours and is
    // moved to where the router says once it is complete; a refused one never leaves it.
    send(QStringLiteral("Browser.setDownloadBehavior"),
         {{QStringLiteral("behavior"), QStringLiteral("allowAndName")},
          {QStringLiteral("downloadPath"), QDir(m_config.downloadDir).absolutePath()},
          {QStringLiteral("eventsEnabled"), true}},
         {});
    const CdpCommand pages = autoAttachCommand({QStringLiteral("page")});
    send(pages.method, pages.params, {});
}

void CdpBrowser::browserGone(const QString& reason) {
    if (m_gone) return;
    m_gone = true;
    m_pageSession.clear();
    m_mainContext = 0;
    // Nothing will finish now: the steps, the closing and the files waited for go on.
    for (auto it = m_pendingPdf.begin(); it != m_pendingPdf.end(); ++it)
        emit pdfFinished(it.key(), false);
    m_pendingPdf.clear();
    m_pdfQueue.clear();
    const QList<FetchedDownload> fetched = m_fetchedDownloads;
    for (const FetchedDownload& download : fetched)
        finishDownload(download.serial, false, reason);
    const QStringList guids = m_browserDownloads.keys();
    for (const QString& guid : guids)
        finishBrowserDownload(guid, false);
    if (m_created) emit renderProcessGone(QStringLiteral("(browser gone: %1)").arg(reason));
}

QJsonObject CdpBrowser::fetchPatterns() const {
    QJsonArray patterns;
    const bool credentials = (m_config.proxy.type == ProxySettings::FixedServers &&
                              !m_config.proxy.username.isEmpty()) ||
                             m_loginPresenter;
    if (credentials) {
        // Only requests the protocol holds get their authentication challenges reported.
        patterns.append(QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")}});
    } else {
        patterns.append(QJsonObject{
            {QStringLiteral("urlPattern"), QStringLiteral("https://%1/*").arg(kReservedHost)}});
        patterns.append(
            QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*") + helloPath() + "*"}});
    }
    // Documents are held once more when their response is there, for their redirects.
    // Documents (and downloads, which are of no type) are held once more when their response
    // is there: for their redirects, and for the file name a download's server suggests.
    if (m_config.blockImages)
        patterns.append(QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")},
                                    {QStringLiteral("resourceType"), QStringLiteral("Image")}});
    for (const char* type : {"Document", "Other"})
        patterns.append(QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")},
                                    {QStringLiteral("resourceType"), QString::fromLatin1(type)},
                                    {QStringLiteral("requestStage"), QStringLiteral("Response")}});
    return {{QStringLiteral("patterns"), patterns},
            {QStringLiteral("handleAuthRequests"), credentials}};
}

QList<CdpCommand> CdpBrowser::sessionSetup(const CdpTarget& target) {
    const bool page = target.type == QLatin1String("page") && target.targetId == m_pageTarget;
    if (!page && target.type != QLatin1String("iframe")) return {};
    // The binding and the request interception are in place before the page script runs, and
    // all of it before the target's first document does.
    QList<CdpCommand> commands{
        {QStringLiteral("Page.enable"), {}},
        {QStringLiteral("Runtime.enable"), {}},
        {QStringLiteral("Inspector.enable"), {}},
        {QStringLiteral("Runtime.addBinding"), {{QStringLiteral("name"), bindingName()}}},
        {QStringLiteral("Fetch.enable"), fetchPatterns()},
    };
    if (!m_userAgent.isEmpty())
        commands.append({QStringLiteral("Emulation.setUserAgentOverride"),
                         {{QStringLiteral("userAgent"), m_userAgent}}});
    if (page && m_viewSize.isValid())
        commands.append({QStringLiteral("Emulation.setDeviceMetricsOverride"),
                         {{QStringLiteral("width"), m_viewSize.width()},
                          {QStringLiteral("height"), m_viewSize.height()},
                          {QStringLiteral("deviceScaleFactor"), 1},
                          {QStringLiteral("mobile"), false}}});
    if (page && m_config.hideScrollbars)
        commands.append(
            {QStringLiteral("Emulation.setScrollbarsHidden"), {{QStringLiteral("hidden"), true}}});
    // A frame's session may come after its document was made: the script runs there at once
    // too. The page's first document is the browser's own empty one, which gets nothing.
    commands.append(
        {QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
         {{QStringLiteral("source"), m_pageScript}, {QStringLiteral("runImmediately"), !page}}});
    commands.append(autoAttachCommand({QStringLiteral("iframe")}));
    return commands;
}

void CdpBrowser::onTargetAttached(const CdpTarget& target) {
    if (target.type != QLatin1String("page")) return;
    if (m_pageTarget.isEmpty()) m_pageTarget = target.targetId;
    if (target.targetId != m_pageTarget) {
        // The program shows one page; a page of its own (a popup) is not opened, as on the
        // other engine.
        send(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), target.targetId}},
             {});
    }
}

void CdpBrowser::onTargetReady(const CdpTarget& target) {
    if (target.targetId != m_pageTarget || target.type != QLatin1String("page")) return;
    m_pageSession = target.sessionId;
    pageSessionReady();
    emit pageSessionChanged(m_pageSession);
}

void CdpBrowser::pageSessionReady() {
    m_rendererGone = false;
    if (m_startPage == StartPage::NotAsked && m_createRequested) navigateToStartPage();
    if (!m_pendingLoad.isEmpty()) {
        const QString url = m_pendingLoad;
        m_pendingLoad.clear();
        load(url);
    }
}

void CdpBrowser::onTargetDetached(const CdpTarget& target) {
    // Each session's frames and contexts go with it.
    for (auto it = m_contexts.begin(); it != m_contexts.end();) {
        if (it.key().startsWith(target.sessionId + u'#'))
            it = m_contexts.erase(it);
        else
            ++it;
    }
    if (target.sessionId != m_pageSession) return;
    m_pageSession.clear();
    m_mainContext = 0;
    emit pageSessionChanged(QString());
    if (m_gone || !m_connection) return;
    // The page outlives a crashed renderer: attach to it again, for the next load.
    send(QStringLiteral("Target.attachToTarget"),
         {{QStringLiteral("targetId"), m_pageTarget}, {QStringLiteral("flatten"), true}}, {});
}

bool CdpBrowser::create() {
    if (m_gone) return false;
    m_createRequested = true;
    if (m_startPage == StartPage::NotAsked && !m_pageSession.isEmpty()) navigateToStartPage();
    return true;
}

void CdpBrowser::navigateToStartPage() {
    m_startPage = StartPage::Loading;
    send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), startPageUrl()}}, m_pageSession);
}

// ----------------------------------------------------------------------------- events

void CdpBrowser::registerEvents() {
    CdpEventRouter& r = *m_events;
    const auto param = [](auto handler) {
        return [handler](const QJsonObject& params, const QString&) { handler(params); };
    };
    r.on(QStringLiteral("Runtime.bindingCalled"),
         [this](const QJsonObject& p, const QString& s) { onBindingCalled(p, s); });
    r.on(QStringLiteral("Fetch.requestPaused"),
         [this](const QJsonObject& p, const QString& s) { onRequestPaused(p, s); });
    r.on(QStringLiteral("Runtime.executionContextCreated"),
         [this](const QJsonObject& p, const QString& s) {
             onContextCreated(p.value(QLatin1String("context")).toObject(), s);
         });
    r.on(QStringLiteral("Runtime.executionContextDestroyed"),
         [this](const QJsonObject& p, const QString& s) {
             onContextDestroyed(p.value(QLatin1String("executionContextId")).toInt(), s);
         });
    r.on(QStringLiteral("Runtime.executionContextsCleared"),
         [this](const QJsonObject&, const QString& s) { onContextsCleared(s); });
    r.on(QStringLiteral("Page.frameNavigated"), [this](const QJsonObject& p, const QString& s) {
        onFrameNavigated(p.value(QLatin1String("frame")).toObject(), s);
    });
    r.on(QStringLiteral("Page.frameAttached"), param([this](const QJsonObject& p) {
             Frame& frame = m_frames[stringField(p, "frameId")];
             frame.parentId = stringField(p, "parentFrameId");
         }));
    r.on(QStringLiteral("Page.frameDetached"), param([this](const QJsonObject& p) {
             // A frame that moves to a process of its own is detached here and goes on there.
             if (stringField(p, "reason") != QLatin1String("swap"))
                 m_frames.remove(stringField(p, "frameId"));
         }));
    r.on(QStringLiteral("Page.frameStartedNavigating"), param([this](const QJsonObject& p) {
             noteNavigationStart(p);
             onFrameStartedNavigating(p);
         }));
    r.on(QStringLiteral("Page.frameStartedLoading"),
         param([this](const QJsonObject& p) { onFrameStartedLoading(stringField(p, "frameId")); }));
    r.on(QStringLiteral("Page.frameStoppedLoading"),
         param([this](const QJsonObject& p) { onFrameStoppedLoading(stringField(p, "frameId")); }));
    r.on(QStringLiteral("Page.navigatedWithinDocument"), param([this](const QJsonObject& p) {
             if (stringField(p, "frameId") == m_pageTarget && m_startPage == StartPage::Held) {
                 m_mainUrl = stringField(p, "url");
                 emit addressChanged(m_mainUrl);
                 refreshHistory();
             }
         }));
    r.on(QStringLiteral("Page.javascriptDialogOpening"),
         [this](const QJsonObject& p, const QString& s) { onDialog(p, s); });
    r.on(QStringLiteral("Runtime.consoleAPICalled"),
         param([this](const QJsonObject& p) { onConsole(p); }));
    r.on(QStringLiteral("Runtime.exceptionThrown"),
         param([this](const QJsonObject& p) { onException(p); }));
    r.on(QStringLiteral("Inspector.targetCrashed"), [this](const QJsonObject&, const QString& s) {
        onRendererGone(s, QStringLiteral("(crashed)"));
    });
    r.on(QStringLiteral("Inspector.detached"), [this](const QJsonObject& p, const QString& s) {
        if (stringField(p, "reason").contains(QLatin1String("Render process gone")))
            onRendererGone(s, QStringLiteral("(crashed)"));
    });
    r.on(QStringLiteral("Fetch.authRequired"),
         [this](const QJsonObject& p, const QString& s) { onAuthRequired(p, s); });
    r.on(QStringLiteral("Browser.downloadWillBegin"),
         param([this](const QJsonObject& p) { onDownloadWillBegin(p); }));
    r.on(QStringLiteral("Browser.downloadProgress"),
         param([this](const QJsonObject& p) { onDownloadProgress(p); }));
}

void CdpBrowser::onFrameStartedNavigating(const QJsonObject& params) {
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
        if (m_seenLoaders.size() > kMaxDocuments) m_seenLoaders.clear();
        m_seenLoaders.insert(loader);
    }
    const bool mainFrame = stringField(params, "frameId") == m_pageTarget;
    if (mainFrame) m_proxyAnswers = 0;
    if (m_startPage != StartPage::Held) return;
    if (mainFrame && m_loading && m_stopRequested) {
        // The browser does not always report the end of a load it stopped when the next one
        // follows at once: it ends here, as the program's, and the new load is a load of its
        // own.
        m_loading = false;
        m_stopRequested = false;
        m_navigateError.clear();
        emit loadFinished(true, 0, QString());
        emit loadingChanged(false, true);
    }
    emit navigationRequested(mainFrame);
}

void CdpBrowser::onFrameStartedLoading(const QString& frameId) {
    if (frameId != m_pageTarget || m_startPage != StartPage::Held) return;
    m_loadCommitted = false;
    if (m_loading) return;
    m_loading = true;
    emit loadStarted(true);
    emit loadingChanged(true, false);
}

void CdpBrowser::onFrameStoppedLoading(const QString& frameId) {
    if (frameId != m_pageTarget) return;
    if (m_startPage == StartPage::Committed) {
        m_startPage = StartPage::Held;
        m_created = true;
        emit created();
        return;
    }
    if (m_startPage != StartPage::Held || !m_loading) return;
    m_loading = false;
    // Whatever happened meanwhile, the end of the load stop() cut short is the program's.
    const bool stoppedByProgram = m_stopRequested;
    m_stopRequested = false;
    // The load failed when it ended on the browser's error page (whose address is the one it
    // could not reach), unless that page stands for an answer that came without a body (an
    // empty 503): then the load ends with the answer's status, as on the other engine.
    const bool failed =
        m_mainUrl.isEmpty() || (m_loadCommitted && m_mainUnreachable && m_documentStatus == 0);
    QString error;
    if (failed && !stoppedByProgram)
        error = m_mainUnreachable           ? m_mainLoadError
                : m_navigateError.isEmpty() ? QStringLiteral("net::ERR_FAILED")
                                            : m_navigateError;
    m_navigateError.clear();
    // Asked now, not at the commit: the page may not have taken its new document by then.
    refreshHistory();
    emit loadFinished(true, failed ? 0 : m_documentStatus, error);
    emit loadingChanged(false, stoppedByProgram);
}

void CdpBrowser::onFrameNavigated(const QJsonObject& frameObject, const QString& sessionId) {
    Q_UNUSED(sessionId);
    const QString id = stringField(frameObject, "id");
    Frame& frame = m_frames[id];
    frame.parentId = stringField(frameObject, "parentId");
    frame.origin = originText(stringField(frameObject, "securityOrigin"));
    frame.loaderId = stringField(frameObject, "loaderId");
    frame.contextOrigin.clear();
    // about:blank and about:srcdoc hold their creator's origin, which the browser reports as
    // an opaque one until the document's script world exists.
    frame.inherits = stringField(frameObject, "url").startsWith(QLatin1String("about:"));
    if (id != m_pageTarget) return;

    ++m_mainDocument;
    m_mainContext = 0;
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
    if (m_startPage == StartPage::Loading && url == startPageUrl()) {
        m_startPage = StartPage::Committed;
        return;
    }
    if (m_startPage != StartPage::Held) return;
    emit addressChanged(url);
}

void CdpBrowser::onContextCreated(const QJsonObject& object, const QString& sessionId) {
    const QJsonObject aux = object.value(QLatin1String("auxData")).toObject();
    Context context;
    context.frameId = stringField(aux, "frameId");
    context.origin = originText(stringField(object, "origin"));
    context.uniqueId = stringField(object, "uniqueId");
    context.isDefault = aux.value(QLatin1String("isDefault")).toBool();
    const int id = object.value(QLatin1String("id")).toInt();
    const auto frame = m_frames.find(context.frameId);
    const QString loader = frame != m_frames.end() && !frame->loaderId.isEmpty()
                               ? frame->loaderId
                               : QStringLiteral("initial");
    context.documentId = context.frameId + u'/' + loader;
    if (context.isDefault && frame != m_frames.end()) frame->contextOrigin = context.origin;
    m_contexts.insert(sessionId + u'#' + QString::number(id), context);
    if (context.isDefault && context.frameId == m_pageTarget && sessionId == m_pageSession) {
        m_mainContext = id;
        flushScripts();
    }
}

void CdpBrowser::onContextDestroyed(int contextId, const QString& sessionId) {
    const auto context = m_contexts.constFind(sessionId + u'#' + QString::number(contextId));
    if (context == m_contexts.cend()) return;
    const auto doc = m_documents.constFind(context->documentId);
    if (doc != m_documents.cend() && !doc->busy && doc->waiting.isEmpty())
        m_documents.remove(context->documentId);
    m_contexts.erase(context);
    if (sessionId == m_pageSession && contextId == m_mainContext) m_mainContext = 0;
}

void CdpBrowser::onContextsCleared(const QString& sessionId) {
    for (auto it = m_contexts.begin(); it != m_contexts.end();) {
        if (it.key().startsWith(sessionId + u'#'))
            it = m_contexts.erase(it);
        else
            ++it;
    }
    if (sessionId == m_pageSession) m_mainContext = 0;
}

void CdpBrowser::onRendererGone(const QString& sessionId, const QString& reason) {
    // Only the page's own renderer counts, as on the other engine; a frame's is its own loss.
    if (sessionId.isEmpty() || sessionId != m_pageSession || m_rendererGone) return;
    // The browser tells it twice (the crash, then the session's end): it is reported once.
    m_rendererGone = true;
    m_mainContext = 0;
    const bool wasLoading = m_loading;
    m_loading = false;
    m_stopRequested = false;
    if (m_created) emit renderProcessGone(reason);
    if (wasLoading) emit loadingChanged(false, false);
}

// ------------------------------------------------------------------------ page messages

QString CdpBrowser::frameOrigin(const QString& frameId) const {
    // A frame without a document of its own yet holds its creator's: its parent's.
    QString id = frameId;
    for (int depth = 0; depth < 64 && !id.isEmpty(); ++depth) {
        const auto frame = m_frames.constFind(id);
        if (frame == m_frames.cend()) return QString();
        if (!frame->contextOrigin.isEmpty()) return frame->contextOrigin;
        if (!frame->loaderId.isEmpty() && !frame->inherits) return frame->origin;
        id = frame->parentId;
    }
    return QString();
}

void CdpBrowser::onBindingCalled(const QJsonObject& params, const QString& sessionId) {
    if (stringField(params, "name") != bindingName()) return;
    const QJsonDocument payload = QJsonDocument::fromJson(stringField(params, "payload").toUtf8());
    const QJsonObject object = payload.object();
    Message message;
    message.message.name = stringField(object, "n");
    for (const QJsonValue& arg : object.value(QLatin1String("a")).toArray())
        message.message.args << arg.toString();
    if (message.message.name.isEmpty()) return;
    const int contextId = params.value(QLatin1String("executionContextId")).toInt();
    // A call waits for its reply, which goes back into the context that called.
    const QString callId = stringField(object, "c");
    if (!callId.isEmpty() && callId.size() <= kMaxCallId) {
        QPointer<CdpBrowser> self(this);
        message.answer = [self, sessionId, contextId, callId](const QStringList* reply) {
            if (!self) return;
            self->send(
                QStringLiteral("Runtime.callFunctionOn"),
                {{QStringLiteral("functionDeclaration"),
                  QStringLiteral("function (name, id, reply) { window[name](id, reply); }")},
                 {QStringLiteral("executionContextId"), contextId},
                 {QStringLiteral("arguments"),
                  QJsonArray{QJsonObject{{QStringLiteral("value"), self->replyName()}},
                             QJsonObject{{QStringLiteral("value"), callId}},
                             QJsonObject{{QStringLiteral("value"),
                                          reply ? QJsonValue(QJsonArray::fromStringList(*reply))
                                                : QJsonValue()}}}}},
                sessionId);
        };
    }
    const auto context = m_contexts.constFind(sessionId + u'#' + QString::number(contextId));
    if (context == m_contexts.cend() || !context->isDefault) {
        // Not the page script of a document we know: reported, never acted on.
        message.sender.origin = QStringLiteral("null");
        message.sender.verified = false;
        const auto answer = message.answer;
        routePageMessage(message.sender, message.message,
                         PageReply([answer](const QStringList* reply) {
                             if (answer) answer(reply);
                         }));
        return;
    }
    message.sender.origin = context->origin;
    message.sender.documentId = context->documentId;
    message.sender.mainFrame = context->frameId == m_pageTarget;
    deliver(std::move(message), context->documentId);
}

void CdpBrowser::deliver(Message message, const QString& documentId) {
    if (!m_documents.contains(documentId) && m_documents.size() >= kMaxDocuments) {
        for (auto it = m_documents.begin(); it != m_documents.end();) {
            if (!it->busy && it->waiting.isEmpty())
                it = m_documents.erase(it);
            else
                ++it;
        }
    }
    m_documents[documentId].waiting.append(std::move(message));
    pump(documentId);
}

void CdpBrowser::pump(const QString& documentId) {
    auto it = m_documents.find(documentId);
    if (it == m_documents.end() || it->busy || it->waiting.isEmpty()) return;
    Message message = it->waiting.takeFirst();
    it->busy = true;
    QPointer<CdpBrowser> self(this);
    auto answer = message.answer;
    // A document's later messages wait until this one is answered (a picture is on disk).
    PageReply reply([self, documentId, answer](const QStringList* tokens) {
        if (answer) answer(tokens);
        if (!self) return;
        auto found = self->m_documents.find(documentId);
        if (found == self->m_documents.end()) return;
        found->busy = false;
        QMetaObject::invokeMethod(
            self,
            [self, documentId] {
                if (self) self->pump(documentId);
            },
            Qt::QueuedConnection);
    });
    routePageMessage(message.sender, message.message, reply);
}

void CdpBrowser::onRequestPaused(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    if (m_config.blockImages && stringField(params, "resourceType") == QLatin1String("Image")) {
        send(QStringLiteral("Fetch.failRequest"),
             {{QStringLiteral("requestId"), requestId},
              {QStringLiteral("errorReason"), QStringLiteral("BlockedByClient")}},
             sessionId);
        return;
    }
    if (params.contains(QLatin1String("responseStatusCode"))) {
        // Chromium 156 ends itself (a failed check) when a frame of a page with a frame-src
        // policy is redirected to an address of an unknown scheme: such a redirect fails here.
        const int status = params.value(QLatin1String("responseStatusCode")).toInt();
        QString location;
        QString disposition;
        QString retryAfter;
        bool scriptless = false;
        for (const QJsonValue& header : params.value(QLatin1String("responseHeaders")).toArray()) {
            const QString name = stringField(header.toObject(), "name");
            if (name.compare(QLatin1String("Location"), Qt::CaseInsensitive) == 0)
                location = stringField(header.toObject(), "value");
            if (name.compare(QLatin1String("Content-Disposition"), Qt::CaseInsensitive) == 0)
                disposition = stringField(header.toObject(), "value");
            if (name.compare(QLatin1String("Retry-After"), Qt::CaseInsensitive) == 0)
                retryAfter = stringField(header.toObject(), "value");
            if (name.compare(QLatin1String("Content-Security-Policy"), Qt::CaseInsensitive) == 0)
                scriptless =
                    scriptless || policyForbidsScripts(stringField(header.toObject(), "value"));
        }
        const QString requestUrl =
            stringField(params.value(QLatin1String("request")).toObject(), "url");
        noteDocumentResponse(params);
        // The main frame's document's own status, for the end of its load.
        if (stringField(params, "frameId") == m_pageTarget &&
            stringField(params, "resourceType") == QLatin1String("Document") &&
            (status < 300 || status >= 400)) {
            m_responseStatus = status;
            m_responseRetryAfter = retryAfter;
            m_responseScriptless = scriptless;
        }
        // The browser hands downloads a name it has cleaned its own way; the program cleans the
        // server's name itself, as on the other engine.
        const QString suggested = dispositionFileName(disposition);
        if (!suggested.isEmpty()) {
            if (m_suggestedNames.size() >= kMaxDocuments) m_suggestedNames.clear();
            m_suggestedNames.insert(requestUrl, suggested);
        }
        const QString scheme = QUrl(requestUrl).resolved(QUrl(location)).scheme();
        const bool blocked = status >= 300 && status < 400 && !location.isEmpty() &&
                             scheme != QLatin1String("http") && scheme != QLatin1String("https");
        if (blocked) {
            send(QStringLiteral("Fetch.failRequest"),
                 {{QStringLiteral("requestId"), requestId},
                  {QStringLiteral("errorReason"), QStringLiteral("BlockedByClient")}},
                 sessionId);
            return;
        }
        // A redirect is a navigation of its own to the other engine, and so it is logged;
        // one to the program's own host goes nowhere.
        const QUrl target = QUrl(requestUrl).resolved(QUrl(location));
        if (status >= 300 && status < 400 && !location.isEmpty() &&
            stringField(params, "resourceType") == QLatin1String("Document") &&
            target.host() != QLatin1String(kReservedHost) && m_startPage == StartPage::Held)
            emit navigationRequested(stringField(params, "frameId") == m_pageTarget);
        if (m_config.streamAttachments && status >= 200 && status < 300 &&
            disposition.trimmed().startsWith(QLatin1String("attachment"), Qt::CaseInsensitive)) {
            streamAttachment(params, sessionId);
            return;
        }
        if (!answerWithResponse(params, sessionId))
            send(QStringLiteral("Fetch.continueRequest"),
                 {{QStringLiteral("requestId"), requestId}}, sessionId);
        return;
    }
    const QJsonObject request = params.value(QLatin1String("request")).toObject();
    const QUrl url(stringField(request, "url"));
    const QString type = stringField(params, "resourceType");
    const bool reserved =
        url.host() == QLatin1String(kReservedHost) && url.scheme() == QLatin1String("https");
    if (url.path() == helloPath() && type == QLatin1String("XHR") &&
        stringField(request, "method") == QLatin1String("GET")) {
        answerHello(params, sessionId);
        return;
    }
    if (reserved) {
        // The start page is the program's alone: loaded by it, into the main frame.
        if (url == QUrl(startPageUrl()) && type == QLatin1String("Document") &&
            stringField(params, "frameId") == m_pageTarget && m_startPage == StartPage::Loading) {
            fulfill(sessionId, requestId, "text/html",
                    "<!doctype html><html><head><meta charset=\"utf-8\"><title></title></head>"
                    "<body></body></html>");
            return;
        }
        send(QStringLiteral("Fetch.failRequest"),
             {{QStringLiteral("requestId"), requestId},
              {QStringLiteral("errorReason"), QStringLiteral("BlockedByClient")}},
             sessionId);
        return;
    }
    send(QStringLiteral("Fetch.continueRequest"), {{QStringLiteral("requestId"), requestId}},
         sessionId);
}

void CdpBrowser::answerHello(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    const QString frameId = stringField(params, "frameId");
    const QJsonObject headers = params.value(QLatin1String("request"))
                                    .toObject()
                                    .value(QLatin1String("headers"))
                                    .toObject();
    const QString requestOrigin = headerValue(headers, QStringLiteral("Origin"));
    Message message;
    message.message.name = kHello;
    message.sender.mainFrame = frameId == m_pageTarget;
    const QString known = frameOrigin(frameId);
    QString origin = known;
    // The browser sets Origin itself on a request across origins; an opaque document's is
    // "null", whatever address its frame shows.
    if (!requestOrigin.isEmpty() && requestOrigin != origin) origin = QStringLiteral("null");
    const auto frame = m_frames.constFind(frameId);
    QString loader = frame != m_frames.cend() ? frame->loaderId : QString();
    if (loader.isEmpty()) loader = QStringLiteral("initial");
    message.sender.documentId = frameId + u'/' + loader;
    message.sender.origin = origin.isEmpty() ? QStringLiteral("null") : origin;
    // A frame the browser never told us of is nobody we can name.
    message.sender.verified = !known.isEmpty();
    QPointer<CdpBrowser> self(this);
    const QString allowOrigin = requestOrigin.isEmpty() ? QStringLiteral("*") : requestOrigin;
    message.answer = [self, sessionId, requestId, allowOrigin](const QStringList* tokens) {
        if (!self) return;
        QJsonObject greeting;
        if (tokens) greeting.insert(QStringLiteral("tokens"), QJsonArray::fromStringList(*tokens));
        self->fulfill(sessionId, requestId, "application/json",
                      QJsonDocument(greeting).toJson(QJsonDocument::Compact), allowOrigin);
    };
    if (!message.sender.verified) {
        auto answer = message.answer;
        routePageMessage(message.sender, message.message,
                         PageReply([answer](const QStringList*) { answer(nullptr); }));
        return;
    }
    const QString documentId = message.sender.documentId;
    deliver(std::move(message), documentId);
}

bool CdpBrowser::answerWithResponse(const QJsonObject& params, const QString& sessionId) {
    // A web page for the main frame gets its token list with its own response, as a timing
    // entry of ours that the page script reads at once: no request of its own, which costs a
    // new document its first-request set-up (about 10 ms). Everything else asks by request.
    const int status = params.value(QLatin1String("responseStatusCode")).toInt();
    const QUrl url(stringField(params.value(QLatin1String("request")).toObject(), "url"));
    if (stringField(params, "frameId") != m_pageTarget ||
        stringField(params, "resourceType") != "Document" || (status >= 300 && status < 400) ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    QJsonArray headers;
    bool withList = true;
    bool planted = false;
    for (const QJsonValue& header : params.value(QLatin1String("responseHeaders")).toArray()) {
        const QString name = stringField(header.toObject(), "name").toLower();
        const QString value = stringField(header.toObject(), "value");
        // Only pages shown as such, in their own origin: a download, or a page that the
        // server sandboxes (whose origin is opaque), asks by request if it becomes a document.
        if (name == QLatin1String("content-disposition") &&
            value.trimmed().startsWith(QLatin1String("attachment"), Qt::CaseInsensitive))
            withList = false;
        if (name == QLatin1String("content-type") &&
            !value.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive) &&
            !value.startsWith(QLatin1String("application/xhtml+xml"), Qt::CaseInsensitive))
            withList = false;
        if (name.startsWith(QLatin1String("content-security-policy")) &&
            value.contains(QLatin1String("sandbox"), Qt::CaseInsensitive))
            withList = false;
        // A server's entry of our name never reaches the page, which would take it for its
        // list: the name is no secret (every frame can read the run's id).
        if (name == QLatin1String("server-timing") && value.contains(timingName())) {
            planted = true;
            continue;
        }
        headers.append(header);
    }
    if (!withList) {
        if (planted)
            send(QStringLiteral("Fetch.continueResponse"),
                 {{QStringLiteral("requestId"), stringField(params, "requestId")},
                  {QStringLiteral("responseCode"), status},
                  {QStringLiteral("responseHeaders"), headers}},
                 sessionId);
        return planted;
    }
    Message message;
    message.message.name = kHello;
    message.sender.mainFrame = true;
    message.sender.origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                         QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                .toString(QUrl::FullyEncoded);
    message.sender.documentId =
        m_pageTarget + QStringLiteral("/response-") + stringField(params, "requestId");
    QPointer<CdpBrowser> self(this);
    const QString requestId = stringField(params, "requestId");
    message.answer = [self, sessionId, requestId, status, headers](const QStringList* tokens) {
        if (!self) return;
        QJsonArray all = headers;
        const QByteArray list =
            QJsonDocument(QJsonArray::fromStringList(tokens ? *tokens : QStringList()))
                .toJson(QJsonDocument::Compact);
        // Percent-encoded: a header holds ASCII only. A list too large for a header is asked
        // for by request instead.
        const QByteArray encoded = list.toPercentEncoding();
        if (encoded.size() <= kMaxTimingEntry)
            all.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Server-Timing")},
                                   {QStringLiteral("value"),
                                    QStringLiteral("%1;desc=\"%2\"")
                                        .arg(self->timingName(), QString::fromLatin1(encoded))}});
        self->send(QStringLiteral("Fetch.continueResponse"),
                   {{QStringLiteral("requestId"), requestId},
                    {QStringLiteral("responseCode"), status},
                    {QStringLiteral("responseHeaders"), all}},
                   sessionId);
    };
    const QString documentId = message.sender.documentId;
    deliver(std::move(message), documentId);
    return true;
}

void CdpBrowser::fulfill(const QString& sessionId, const QString& requestId, const QByteArray& type,
                         const QByteArray& body, const QString& allowOrigin) {
    QJsonArray headers{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Content-Type")},
                    {QStringLiteral("value"), QString::fromLatin1(type)}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Cache-Control")},
                    {QStringLiteral("value"), QStringLiteral("no-store")}},
    };
    if (!allowOrigin.isEmpty())
        headers.append(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Access-Control-Allow-Origin")},
                        {QStringLiteral("value"), allowOrigin}});
    send(QStringLiteral("Fetch.fulfillRequest"),
         {{QStringLiteral("requestId"), requestId},
          {QStringLiteral("responseCode"), 200},
          {QStringLiteral("responseHeaders"), headers},
          {QStringLiteral("body"), QString::fromLatin1(body.toBase64())}},
         sessionId);
}

void CdpBrowser::onAuthRequired(const QJsonObject& params, const QString& sessionId) {
    const QJsonObject challenge = params.value(QLatin1String("authChallenge")).toObject();
    // Configured credentials go only to the configured fixed proxy, never to a web server; the
    // person answers the rest where someone can. Rejected configured ones are not sent again
    // and again: a real proxy might lock the account.
    const bool proxy = stringField(challenge, "source") == QLatin1String("Proxy");
    const bool configured = proxy && m_config.proxy.type == ProxySettings::FixedServers &&
                            !m_config.proxy.username.isEmpty();
    if (m_loginPresenter && !configured) {
        // Nothing configured answers it: the person may.
        QPointer<CdpBrowser> self(this);
        const QString requestId = stringField(params, "requestId");
        m_loginPresenter(
            stringField(challenge, "origin"), stringField(challenge, "realm"), proxy,
            [self, requestId, sessionId](bool ok, const QString& user, const QString& password) {
                if (!self) return;
                QJsonObject response{
                    {QStringLiteral("response"),
                     ok ? QStringLiteral("ProvideCredentials") : QStringLiteral("CancelAuth")}};
                if (ok) {
                    response.insert(QStringLiteral("username"), user);
                    response.insert(QStringLiteral("password"), password);
                }
                self->send(QStringLiteral("Fetch.continueWithAuth"),
                           {{QStringLiteral("requestId"), requestId},
                            {QStringLiteral("authChallengeResponse"), response}},
                           sessionId);
            });
        return;
    }
    const bool answer = proxy && m_config.proxy.type == ProxySettings::FixedServers &&
                        ++m_proxyAnswers <= kMaxProxyAnswersPerLoad;
    QJsonObject response{{QStringLiteral("response"), answer ? QStringLiteral("ProvideCredentials")
                                                             : QStringLiteral("CancelAuth")}};
    if (answer) {
        response.insert(QStringLiteral("username"), m_config.proxy.username);
        response.insert(QStringLiteral("password"), m_config.proxy.password);
    }
    send(QStringLiteral("Fetch.continueWithAuth"),
         {{QStringLiteral("requestId"), stringField(params, "requestId")},
          {QStringLiteral("authChallengeResponse"), response}},
         sessionId);
}

void CdpBrowser::onDialog(const QJsonObject& params, const QString& sessionId) {
    PageDialog dialog;
    const QString type = stringField(params, "type");
    dialog.kind = type == QLatin1String("confirm")        ? PageDialog::Confirm
                  : type == QLatin1String("prompt")       ? PageDialog::Prompt
                  : type == QLatin1String("beforeunload") ? PageDialog::BeforeUnload
                                                          : PageDialog::Alert;
    dialog.message = stringField(params, "message");
    dialog.defaultText = stringField(params, "defaultPrompt");
    // A headless browser shows nothing: a dialog that should be shown is shown by the live
    // view, or without one answered as nobody can see it, with OK (a prompt with its text).
    const DialogAnswer answer = dialogHandler() ? dialogHandler()->answerDialog(dialog)
                                                : DialogAnswer{true, true, dialog.defaultText};
    const auto handle = [this, kind = dialog.kind, sessionId](const DialogAnswer& given) {
        QJsonObject params{{QStringLiteral("accept"), given.accept}};
        if (kind == PageDialog::Prompt && given.accept)
            params.insert(QStringLiteral("promptText"), given.text);
        send(QStringLiteral("Page.handleJavaScriptDialog"), params, sessionId);
    };
    if (answer.show && m_dialogPresenter) {
        QPointer<CdpBrowser> self(this);
        m_dialogPresenter(dialog, [self, handle](const DialogAnswer& given) {
            if (self) handle(given);
        });
        return;
    }
    handle(answer);
}

void CdpBrowser::onConsole(const QJsonObject& params) {
    const QString type = stringField(params, "type");
    const int level = type == QLatin1String("warning")                                    ? 1
                      : type == QLatin1String("error") || type == QLatin1String("assert") ? 2
                                                                                          : 0;
    QStringList parts;
    for (const QJsonValue& arg : params.value(QLatin1String("args")).toArray()) {
        const QJsonObject object = arg.toObject();
        const QJsonValue value = object.value(QLatin1String("value"));
        if (value.isString())
            parts << value.toString();
        else if (!value.isUndefined() && !value.isNull())
            parts << QString::fromUtf8(
                         QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1);
        else
            parts << stringField(object, "description");
    }
    const QJsonArray frames = params.value(QLatin1String("stackTrace"))
                                  .toObject()
                                  .value(QLatin1String("callFrames"))
                                  .toArray();
    const QJsonObject top = frames.isEmpty() ? QJsonObject() : frames.first().toObject();
    emit consoleMessage(level, parts.join(u' '), stringField(top, "url"),
                        top.value(QLatin1String("lineNumber")).toInt() + 1);
}

void CdpBrowser::onException(const QJsonObject& params) {
    const QJsonObject details = params.value(QLatin1String("exceptionDetails")).toObject();
    QString text = stringField(details.value(QLatin1String("exception")).toObject(), "description");
    if (text.isEmpty())
        text = stringField(details, "text");
    else
        text = QStringLiteral("Uncaught ") + text.section(u'\n', 0, 0);
    emit consoleMessage(2, text, stringField(details, "url"),
                        details.value(QLatin1String("lineNumber")).toInt() + 1);
}

// ----------------------------------------------------------------------------- operations

void CdpBrowser::reportGone() {
    // Every later step ends at once instead of waiting for a browser that is not there.
    QMetaObject::invokeMethod(
        this, [this] { emit renderProcessGone(QStringLiteral("(the browser is gone)")); },
        Qt::QueuedConnection);
}

void CdpBrowser::load(const QString& url) {
    if (!m_created) return;
    if (m_gone) return reportGone();
    if (m_pageSession.isEmpty()) {
        // The page is being attached again (its renderer died): the load follows.
        m_pendingLoad = url;
        return;
    }
    // A PDF shows the page that asked for it, and leaving the page ends its print: leaving
    // waits for its prints.
    if (m_printingPdf || !m_pdfQueue.isEmpty()) {
        m_loadAfterPrints = url;
        return;
    }
    // The text is handed over as typed; an address without a scheme is made one.
    QUrl target(url);
    if (target.scheme().isEmpty()) target = QUrl::fromUserInput(url);
    ++m_programNavigations;
    QPointer<CdpBrowser> self(this);
    send(QStringLiteral("Page.navigate"),
         {{QStringLiteral("url"), QString::fromUtf8(target.toEncoded())}}, m_pageSession,
         [self](const QJsonObject& result, const CdpError& error) {
             if (!self) return;
             --self->m_programNavigations;
             self->noteNavigationAnswer(result);
             const QString failure =
                 error.isError() ? error.message : stringField(result, "errorText");
             if (failure.isEmpty() || failure == QLatin1String("net::ERR_ABORTED")) return;
             self->m_navigateError = failure;
             // An address the browser refuses outright starts no load: its end is reported
             // all the same, so that nobody waits for it.
             if (error.isError() && !self->m_loading) {
                 emit self->loadFinished(true, 0, failure);
                 emit self->loadingChanged(false, false);
             }
         });
}

void CdpBrowser::stop() {
    m_loadAfterPrints.clear();
    // The end of the load this cuts short is reported later, as the program's.
    if (m_loading) m_stopRequested = true;
    if (!m_pageSession.isEmpty()) send(QStringLiteral("Page.stopLoading"), {}, m_pageSession);
}

// ----------------------------------------------------------------------------- by a person

void CdpBrowser::refreshHistory() {
    if (m_pageSession.isEmpty() || m_gone) return;
    QPointer<CdpBrowser> self(this);
    send(QStringLiteral("Page.getNavigationHistory"), {}, m_pageSession,
         [self](const QJsonObject& result, const CdpError& error) {
             if (!self || error.isError()) return;
             const QJsonArray entries = result.value(QLatin1String("entries")).toArray();
             const int current = result.value(QLatin1String("currentIndex")).toInt();
             const auto entryAt = [&](int i) { return entries.at(i).toObject(); };
             // Back goes no further than the program's start page: what lies before it is
             // the browser's own empty page.
             int first = 0;
             for (int i = 0; i < current && i < entries.size(); ++i)
                 if (stringField(entryAt(i), "url") == self->startPageUrl()) first = i + 1;
             const int back = current - 1 >= first
                                  ? entryAt(current - 1).value(QLatin1String("id")).toInt(-1)
                                  : -1;
             const int forward = current + 1 < entries.size()
                                     ? entryAt(current + 1).value(QLatin1String("id")).toInt(-1)
                                     : -1;
             if (back == self->m_backEntry && forward == self->m_forwardEntry) return;
             self->m_backEntry = back;
             self->m_forwardEntry = forward;
             emit self->historyChanged();
         });
}

void CdpBrowser::goToHistoryEntry(int entryId) {
    if (entryId < 0 || m_pageSession.isEmpty() || m_gone) return;
    send(QStringLiteral("Page.navigateToHistoryEntry"), {{QStringLiteral("entryId"), entryId}},
         m_pageSession);
}

void CdpBrowser::goBack() {
    goToHistoryEntry(m_backEntry);
}

void CdpBrowser::goForward() {
    goToHistoryEntry(m_forwardEntry);
}

void CdpBrowser::reload() {
    if (!m_created || m_pageSession.isEmpty() || m_gone) return;
    send(QStringLiteral("Page.reload"), {}, m_pageSession);
}

void CdpBrowser::stopLoading() {
    if (!m_pageSession.isEmpty() && !m_gone)
        send(QStringLiteral("Page.stopLoading"), {}, m_pageSession);
}

QString CdpBrowser::mainFrameUrl() const {
    return m_mainUrl;
}

void CdpBrowser::runScript(const QString& code, OriginCheck allowed,
                           std::function<void(const ScriptRun&)> done) {
    if (!m_created) return tell(done, {ScriptRun::NotRun, QStringLiteral("there is no browser")});
    if (m_gone) {
        reportGone();
        return tell(done, {ScriptRun::NotRun, QStringLiteral("the browser is gone")});
    }
    // Only into the document the main frame holds now: one that has no script world yet gets
    // the code once it has, one that is replaced first never does.
    m_queuedScripts.append({code, std::move(allowed), std::move(done), m_mainDocument});
    flushScripts();
}

void CdpBrowser::tell(const std::function<void(const ScriptRun&)>& done, const ScriptRun& run) {
    if (!done) return;
    // Never within runScript: its caller may not be ready for the answer yet.
    QMetaObject::invokeMethod(
        this, [done, run] { done(run); }, Qt::QueuedConnection);
}

void CdpBrowser::flushScripts() {
    if (m_pageSession.isEmpty() || m_mainContext == 0) return;
    const QList<QueuedScript> scripts = std::exchange(m_queuedScripts, {});
    // The main world's context is the document's: its origin is the one the browser gives the
    // document, and the code goes to that context alone, named so that it cannot reach the
    // next document's context of the same number.
    const Context context = m_contexts.value(m_pageSession + u'#' + QString::number(m_mainContext));
    for (const QueuedScript& script : scripts) {
        if (script.document != m_mainDocument)
            tell(script.done, {ScriptRun::NotRun, QStringLiteral("the page was replaced first")});
        else if (m_mainUnreachable)
            tell(script.done, {ScriptRun::NotLoaded, m_mainLoadError});
        else if (m_mainScriptless)
            tell(script.done, {ScriptRun::NotRun, QStringLiteral("the page has no page API")});
        else if (script.allowed && !script.allowed(context.origin))
            tell(script.done, {ScriptRun::Refused, context.origin});
        else
            evaluate(script.code, context.uniqueId, script.done);
    }
}

void CdpBrowser::evaluate(const QString& code, const QString& context,
                          std::function<void(const ScriptRun&)> done) {
    const auto told = std::make_shared<bool>(false);
    const auto answer = [done, told](const ScriptRun& run) {
        if (std::exchange(*told, true) || !done) return;
        done(run);
    };
    // Compiled first, which runs nothing: a syntax error is told from a runtime one. An error
    // of the protocol here tells nothing the evaluation's answer will not.
    send(QStringLiteral("Runtime.compileScript"),
         {{QStringLiteral("expression"), code},
          {QStringLiteral("sourceURL"), QString()},
          {QStringLiteral("persistScript"), false},
          {QStringLiteral("executionContextId"), m_mainContext}},
         m_pageSession, [answer](const QJsonObject& result, const CdpError&) {
             const QJsonObject details = result.value(QLatin1String("exceptionDetails")).toObject();
             if (details.isEmpty()) return;
             QString text =
                 stringField(details.value(QLatin1String("exception")).toObject(), "description");
             answer({ScriptRun::NotCompiled,
                     text.isEmpty() ? stringField(details, "text") : text.section(u'\n', 0, 0)});
         });
    // The value is not wanted: a final expression must not hand a page object over. An error
    // means the context went with its document before the code could run there, or the
    // document went while the code was on its way: either way nothing can be counted on.
    send(QStringLiteral("Runtime.evaluate"),
         {{QStringLiteral("expression"), code + QStringLiteral("\n;void 0")},
          {QStringLiteral("uniqueContextId"), context},
          {QStringLiteral("returnByValue"), true}},
         m_pageSession, [answer](const QJsonObject&, const CdpError& error) {
             answer(error.isError() ? ScriptRun{ScriptRun::NotRun,
                                                QStringLiteral("the page was replaced first")}
                                    : ScriptRun{});
         });
}

void CdpBrowser::setUserAgent(const QString& userAgent) {
    m_userAgent = userAgent;
    if (!m_tracker) return;
    for (const CdpTarget& target : m_tracker->targets())
        if (target.type == QLatin1String("page") || target.type == QLatin1String("iframe"))
            send(QStringLiteral("Emulation.setUserAgentOverride"),
                 {{QStringLiteral("userAgent"), userAgent}}, target.sessionId);
}

void CdpBrowser::setViewSize(QSize size) {
    if (!size.isValid() || size.isEmpty() || size == m_viewSize) return;
    m_viewSize = size;
    if (m_pageSession.isEmpty()) return;
    send(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), size.width()},
          {QStringLiteral("height"), size.height()},
          {QStringLiteral("deviceScaleFactor"), 1},
          {QStringLiteral("mobile"), false}},
         m_pageSession);
}

void CdpBrowser::showDevTools() {
    // A headless browser has no window to show its tools in, and it opens no debugging port
    // that other programs could reach.
}

void CdpBrowser::setProxy(const ProxySettings& proxy) {
    // The proxy itself is a start switch; what is kept here answers its challenges.
    const bool patternsChange =
        proxy.username != m_config.proxy.username || proxy.type != m_config.proxy.type;
    m_config.proxy = proxy;
    if (!patternsChange || !m_tracker) return;
    for (const CdpTarget& target : m_tracker->targets())
        if (target.type == QLatin1String("page") || target.type == QLatin1String("iframe"))
            send(QStringLiteral("Fetch.enable"), fetchPatterns(), target.sessionId);
}
