// The Browser interface over the DevTools protocol: the Chromium engine's parts over one
// connection.
#include "engine/chromium/ChromiumBrowser.h"

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/CdpTargetTracker.h"
#include "engine/chromium/ChromiumCapture.h"
#include "engine/chromium/ChromiumDialogs.h"
#include "engine/chromium/ChromiumDownloads.h"
#include "engine/chromium/ChromiumFrames.h"
#include "engine/chromium/ChromiumNavigation.h"
#include "engine/chromium/ChromiumPageMessages.h"
#include "engine/chromium/ChromiumPrinting.h"
#include "engine/chromium/ChromiumRequestRules.h"
#include "engine/chromium/ChromiumScripts.h"
#include "page/PageScript.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPointer>

// The transport is a resource of this static library: it must be pulled in by name.
static void initChromiumTransportResource() {
    // The macro declares a function and must be used outside any namespace, so this wrapper stands
    // before the anonymous one.
    Q_INIT_RESOURCE(chromium_transport);
}

namespace {

QString readTransport() {
    initChromiumTransportResource();
    QFile file(QStringLiteral(":/tessaro/chromium/transport.js"));
    // The file is compiled into the program, so failing to open it is a fault of the build that
    // running on cannot mend.
    if (!file.open(QIODevice::ReadOnly)) qFatal("The page script's transport is missing");
    return QString::fromUtf8(file.readAll());
}

// The sessions that setUserAgent() and setProxy() update; workers and other target types are
// passed over.
bool isFrameOrPage(const CdpTarget& target) {
    return target.type == QLatin1String("page") || target.type == QLatin1String("iframe");
}

} // namespace

// Builds the parts and the wires between them; the connection comes later, with attach() or
// attachToPage(). Most other methods only forward to one part. The parts share m_page, which holds
// the connection, the target and the page's session, and several take references to parts made
// before them, so the order of creation follows their dependences too.
ChromiumBrowser::ChromiumBrowser(const ChromiumBrowserConfig& config, QObject* parent)
    : Browser(parent), m_page(*this, config) {
    // The placeholders get the names that m_page holds, so that the script in the page and the
    // code on this side use the same ones. They have to be filled in before pageScript() builds
    // the final script.
    QString transport = readTransport();
    transport.replace(QStringLiteral("@BINDING@"), m_page.bindingName());
    transport.replace(QStringLiteral("@HELLO_PATH@"), m_page.helloPath());
    transport.replace(QStringLiteral("@TIMING@"), m_page.timingName());
    transport.replace(QStringLiteral("@REPLY@"), m_page.replyName());
    m_pageScript = pageScript(transport);

    // Made in this order, each part registers its events: where two parts handle one event,
    // the earlier one sees it first (the frame tree before the load that uses it).
    m_events = std::make_unique<CdpEventRouter>();
    m_frames = std::make_unique<ChromiumFrames>(m_page, *m_events);
    m_messages = std::make_unique<ChromiumPageMessages>(m_page, *m_frames, *m_events);
    // m_navigation is made only after this part, so the lambda looks it up when it is called. A
    // call from inside the ChromiumDownloads constructor would meet a null pointer.
    m_downloads = std::make_unique<ChromiumDownloads>(
        m_page, *m_frames, [this] { return m_navigation->programNavigations(); }, *m_events);
    m_navigation = std::make_unique<ChromiumNavigation>(m_page, *m_frames, *m_events);
    m_scripts = std::make_unique<ChromiumScripts>(m_page, *m_frames, *m_navigation);
    m_requests = std::make_unique<ChromiumRequestRules>(m_page, *m_frames, *m_messages, *m_events);
    m_dialogs = std::make_unique<ChromiumDialogs>(m_page, *m_events);
    m_capture = std::make_unique<ChromiumCapture>(m_page);
    m_printing = std::make_unique<ChromiumPrinting>(m_page);
    if (config.followLocalStorage)
        for (const char* method :
             {"DOMStorage.domStorageItemAdded", "DOMStorage.domStorageItemUpdated",
              "DOMStorage.domStorageItemRemoved", "DOMStorage.domStorageItemsCleared"})
            m_events->on(QString::fromLatin1(method),
                         [this, method](const QJsonObject& params, const QString&) {
                             // method points to a string literal, which lives as long as the
                             // program, so the lambda can keep the bare pointer.
                             m_storage.apply(QString::fromLatin1(method), params);
                         });
    // A document's own changes early in its life (a new renderer's) may come before its
    // storage events do: each loaded page's storage is read whole as well.
    if (config.followLocalStorage)
        m_events->on(QStringLiteral("Page.loadEventFired"),
                     [this](const QJsonObject&, const QString& sessionId) {
                         const auto id = pageStorageId();
                         // Load events of frame sessions are passed over, and so is a page whose
                         // origin has no storage id.
                         if (sessionId != m_page.session() || !id) return;
                         // Taken now, because the page may have moved to another origin by the
                         // time the answer comes; the items belong to the origin they were asked
                         // for.
                         const QString origin = stringField(*id, "securityOrigin");
                         QPointer<ChromiumBrowser> self(this);
                         m_page.send(QStringLiteral("DOMStorage.getDOMStorageItems"),
                                     {{QStringLiteral("storageId"), *id}}, sessionId,
                                     [self, origin](const QJsonObject& result, const CdpError& e) {
                                         if (self && !e.isError())
                                             self->m_storage.replaceItems(
                                                 origin, result.value("entries").toArray());
                                     });
                     });

    // Neither the downloads nor the request rules hold the navigation part itself, so what it has
    // to tell them travels by signals.
    connect(m_navigation.get(), &ChromiumNavigation::navigationAnswered, m_downloads.get(),
            &ChromiumDownloads::noteNavigationAnswer);
    connect(m_navigation.get(), &ChromiumNavigation::mainNavigationStarting, m_requests.get(),
            &ChromiumRequestRules::resetProxyAnswers);
    // The two connections belong together: the hold lets the printing part keep a load back, and
    // heldLoadReleased brings it to ChromiumNavigation::load() again.
    m_navigation->setLoadHold([this](const QString& url) { return m_printing->holdLoad(url); });
    connect(m_printing.get(), &ChromiumPrinting::heldLoadReleased, m_navigation.get(),
            &ChromiumNavigation::load);
    m_requests->setAttachmentTaker([this](const QJsonObject& params, const QString& session) {
        m_downloads->streamAttachment(params, session);
    });
}

// Deleting the router drops its connection to the protocol events together with the handlers,
// which point into the parts and into this object. It has to come before the members are
// destroyed.
ChromiumBrowser::~ChromiumBrowser() {
    // No event reaches a part while the parts go.
    m_events.reset();
}

QString ChromiumBrowser::engineName() const {
    return QStringLiteral("Chromium");
}

QString ChromiumBrowser::startPageUrl() const {
    return m_page.startPageUrl();
}

// The common start of attach() and attachToPage(). It runs before their first command, so that the
// listeners are in place for whatever the command sets off.
void ChromiumBrowser::watch(CdpConnection* connection) {
    m_page.setConnection(connection);
    // The tracker connects to the connection's signals in its constructor, ahead of the router
    // below. Slots run in the order they were connected, so for an attach or detach event the
    // session records are up to date before the parts see the same event.
    m_tracker = new CdpTargetTracker(connection, this);
    m_tracker->setSessionSetup([this](const CdpTarget& target) { return sessionSetup(target); });
    connect(m_tracker, &CdpTargetTracker::targetAttached, this, &ChromiumBrowser::onTargetAttached);
    connect(m_tracker, &CdpTargetTracker::targetReady, this, &ChromiumBrowser::onTargetReady);
    connect(m_tracker, &CdpTargetTracker::targetDetached, this, &ChromiumBrowser::onTargetDetached);
    connect(connection, &CdpConnection::event, m_events.get(), &CdpEventRouter::route);
    // Connected after the tracker's own slot for closed(), so every session has been detached when
    // browserGone() runs.
    connect(connection, &CdpConnection::closed, this,
            [this](const QString& reason) { browserGone(reason); });
}

// For a browser whose page is already known. No browser-wide auto-attach is asked for, so its
// other pages are left alone. The session itself arrives as a Target.attachedToTarget event,
// through the tracker.
void ChromiumBrowser::attachToPage(CdpConnection* connection, const QString& targetId) {
    watch(connection);
    // Set before the attach is sent, because onTargetAttached() and sessionSetup() compare the new
    // target with it.
    m_page.setTarget(targetId);
    m_page.send(QStringLiteral("Target.attachToTarget"),
                {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}, {});
}

// For a browser whose page is not known yet: the first page that the auto-attach reports becomes
// ours in onTargetAttached().
void ChromiumBrowser::attach(CdpConnection* connection) {
    watch(connection);
    const QString downloadDir = m_page.config().downloadDir;
    QDir().mkpath(downloadDir);
    // Every download lands under a name of the browser's (its guid) in a folder of ours and is
    // moved to where the router says once it is complete; a refused one never leaves it.
    m_page.send(QStringLiteral("Browser.setDownloadBehavior"),
                {{QStringLiteral("behavior"), QStringLiteral("allowAndName")},
                 {QStringLiteral("downloadPath"), QDir(downloadDir).absolutePath()},
                 {QStringLiteral("eventsEnabled"), true}},
                {});
    // Sent after the download behavior, which is then in force before the first page is attached.
    const CdpCommand pages = autoAttachCommand({QStringLiteral("page")});
    m_page.send(pages.method, pages.params, {});
}

void ChromiumBrowser::browserGone(const QString& reason) {
    if (m_page.isGone()) return;
    // Marked gone before the parts are told, so that anything they set off already finds isGone()
    // true, and a second call returns at once.
    m_page.setGone();
    m_page.setSession({});
    m_frames->forgetMainContext();
    // Nothing will finish now: the steps, the closing and the files waited for go on.
    m_printing->browserGone();
    m_downloads->browserGone(reason);
    // Before the page was created there is no renderer whose end could be reported.
    if (m_page.isCreated()) emit renderProcessGone({RenderProcessEnd::BrowserEnded, 0, reason});
}

// Called by the tracker for each attached session, after targetAttached(). The commands go out in
// list order, ahead of the one that lets the target run. Other pages and other target types get an
// empty list and are just let go.
QList<CdpCommand> ChromiumBrowser::sessionSetup(const CdpTarget& target) {
    const bool page = target.type == QLatin1String("page") && target.targetId == m_page.target();
    if (!page && target.type != QLatin1String("iframe")) return {};
    // The binding and the request interception are in place before the page script runs, and
    // all of it before the target's first document does.
    QList<CdpCommand> commands{
        {QStringLiteral("Page.enable"), {}},
        {QStringLiteral("Runtime.enable"), {}},
        {QStringLiteral("Inspector.enable"), {}},
        {QStringLiteral("Runtime.addBinding"), {{QStringLiteral("name"), m_page.bindingName()}}},
        {QStringLiteral("Fetch.enable"), m_requests->fetchPatterns()},
    };
    // Each frame's own session reports what its documents change.
    if (m_page.config().followLocalStorage)
        commands.append({QStringLiteral("DOMStorage.enable"), {}});
    // The user agent and view size kept by their setters are applied here, so a value set before
    // there was a session, or before a crashed page was attached again, still takes effect.
    if (!m_userAgent.isEmpty())
        commands.append({QStringLiteral("Emulation.setUserAgentOverride"),
                         {{QStringLiteral("userAgent"), m_userAgent}}});
    // A default QSize is invalid, which here means that no size was ever set.
    if (page && m_viewSize.isValid())
        commands.append({QStringLiteral("Emulation.setDeviceMetricsOverride"),
                         {{QStringLiteral("width"), m_viewSize.width()},
                          {QStringLiteral("height"), m_viewSize.height()},
                          {QStringLiteral("deviceScaleFactor"), 1},
                          {QStringLiteral("mobile"), false}}});
    if (page && m_page.config().hideScrollbars)
        commands.append(
            {QStringLiteral("Emulation.setScrollbarsHidden"), {{QStringLiteral("hidden"), true}}});
    // A frame's session may come after its document was made: the script runs there at once
    // too. The page's first document is the browser's own empty one, which gets nothing.
    commands.append(
        {QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
         {{QStringLiteral("source"), m_pageScript}, {QStringLiteral("runImmediately"), !page}}});
    // Each prepared session, a frame's included, asks for its own frames in turn, so frames nested
    // inside out-of-process frames are reported and prepared as well.
    commands.append(autoAttachCommand({QStringLiteral("iframe")}));
    return commands;
}

void ChromiumBrowser::onTargetAttached(const CdpTarget& target) {
    if (target.type != QLatin1String("page")) return;
    // This has to happen in this slot: the tracker calls sessionSetup() right after the signal,
    // and without the id it would not recognize the page. The id stays when the session ends, so
    // the page is recognized when it is attached again.
    if (m_page.target().isEmpty()) m_page.setTarget(target.targetId);
    if (target.targetId != m_page.target()) {
        // The program shows one page; a page of its own (a popup) is not opened, as on the
        // other engine.
        m_page.send(QStringLiteral("Target.closeTarget"),
                    {{QStringLiteral("targetId"), target.targetId}}, {});
    }
}

void ChromiumBrowser::onTargetReady(const CdpTarget& target) {
    if (target.targetId != m_page.target() || target.type != QLatin1String("page")) return;
    // The page's session is set only now, after every setup command has been answered, and before
    // the navigation part and the signal's receivers hear of it, so that they can use it at once.
    m_page.setSession(target.sessionId);
    m_navigation->pageSessionReady();
    emit pageSessionChanged(m_page.session());
}

void ChromiumBrowser::onTargetDetached(const CdpTarget& target) {
    // Each session's frames and contexts go with it.
    m_frames->forgetSession(target.sessionId);
    // For a frame's or worker's session nothing more is to be done; the rest concerns the page
    // itself.
    if (target.sessionId != m_page.session()) return;
    m_page.setSession({});
    m_frames->forgetMainContext();
    emit pageSessionChanged(QString());
    // Once the browser or the connection is gone there is nothing to attach to. Otherwise the new
    // session comes through the tracker like the first one: sessionSetup() prepares it and
    // onTargetReady() makes it the page's session.
    if (m_page.isGone() || !m_page.hasConnection()) return;
    // The page outlives a crashed renderer: attach to it again, for the next load.
    m_page.send(QStringLiteral("Target.attachToTarget"),
                {{QStringLiteral("targetId"), m_page.target()}, {QStringLiteral("flatten"), true}},
                {});
}

bool ChromiumBrowser::create() {
    return m_navigation->create();
}

void ChromiumBrowser::skipStartPage() {
    m_navigation->skipStartPage();
}

void ChromiumBrowser::load(const QString& url) {
    m_navigation->load(url);
}

void ChromiumBrowser::stop() {
    // A load that printing still holds back would otherwise be released after the stop and start
    // anyway.
    m_printing->dropHeldLoad();
    m_navigation->stop();
}

QString ChromiumBrowser::mainFrameUrl() const {
    return m_navigation->mainFrameUrl();
}

void ChromiumBrowser::runScript(const QString& code, OriginCheck allowed,
                                std::function<void(const ScriptRun&)> done) {
    m_scripts->runScript(code, std::move(allowed), std::move(done));
}

void ChromiumBrowser::setUserAgent(const QString& userAgent) {
    // Kept for later sessions, which get it from sessionSetup(), and sent below to the pages and
    // frames attached now. Before watch() there is no tracker, and the value just waits.
    m_userAgent = userAgent;
    if (!m_tracker) return;
    for (const CdpTarget& target : m_tracker->targets())
        if (isFrameOrPage(target))
            m_page.send(QStringLiteral("Emulation.setUserAgentOverride"),
                        {{QStringLiteral("userAgent"), userAgent}}, target.sessionId);
}

void ChromiumBrowser::setViewSize(QSize size) {
    // A size that cannot be used leaves the last one in force. A width of 0 with a height of 600
    // is still valid for QSize but empty, so both tests appear here; an unchanged size sends
    // nothing.
    if (!size.isValid() || size.isEmpty() || size == m_viewSize) return;
    m_viewSize = size;
    // Without a page session the size is only stored; sessionSetup() puts it into the commands of
    // the next one.
    if (m_page.session().isEmpty()) return;
    m_page.send(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                {{QStringLiteral("width"), size.width()},
                 {QStringLiteral("height"), size.height()},
                 {QStringLiteral("deviceScaleFactor"), 1},
                 {QStringLiteral("mobile"), false}},
                m_page.session());
}

std::optional<QJsonObject> ChromiumBrowser::pageStorageId() const {
    // The page's target id is also the id of its main frame, so it serves to look up the frame's
    // origin.
    const QString origin = m_frames->frameOrigin(m_page.target());
    if (!isCarriedOrigin(origin)) return std::nullopt;
    // The storage key is the origin with a slash at its end; the origin itself goes in without
    // one.
    return QJsonObject{{QStringLiteral("securityOrigin"), origin},
                       {QStringLiteral("storageKey"), origin + u'/'},
                       {QStringLiteral("isLocalStorage"), true}};
}

// A free function, so that the engine's abilities can be asked for without a browser object;
// capabilities() returns the same set. Fields not set here keep their defaults.
EngineCapabilities chromiumCapabilities() {
    EngineCapabilities c;
    // On a display the live view shows the page and its dialogs; offscreen a note stands for it.
    c.pageInWindow = true;
    c.dialogsShown = true;
    c.devToolsMissing = QStringLiteral("a headless browser has no window to show its tools in, "
                                       "and it opens no debugging port that other programs "
                                       "could reach");
    c.pdfHeaderFooter = true;
    c.pdfScale = true;
    return c;
}

EngineCapabilities ChromiumBrowser::capabilities() const {
    return chromiumCapabilities();
}

void ChromiumBrowser::showDevTools() {
    // None: see chromiumCapabilities().
}

void ChromiumBrowser::setProxy(const ProxySettings& proxy) {
    // The request rules get the proxy in any case, as their call stands first in the test.
    // Sessions already attached are sent the interception patterns again only when that call
    // returns true; later ones take them from sessionSetup().
    if (!m_requests->setProxy(proxy) || !m_tracker) return;
    for (const CdpTarget& target : m_tracker->targets())
        if (isFrameOrPage(target))
            m_page.send(QStringLiteral("Fetch.enable"), m_requests->fetchPatterns(),
                        target.sessionId);
}

void ChromiumBrowser::capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) {
    m_capture->capture(area, std::move(done));
}

void ChromiumBrowser::printToPdf(const QString& path, const PdfOptions& options) {
    m_printing->printToPdf(path, options);
}

QString ChromiumBrowser::pdfOptionsUnsupported(const PdfOptions& options) const {
    return pdfOptionsRefusal(capabilities(), options);
}

void ChromiumBrowser::download(const QString& url, const QString& targetPath) {
    m_downloads->download(url, targetPath);
}

QString ChromiumBrowser::mainDocumentRetryAfter() const {
    return m_navigation->mainDocumentRetryAfter();
}

bool ChromiumBrowser::canGoBack() const {
    return m_navigation->canGoBack();
}

bool ChromiumBrowser::canGoForward() const {
    return m_navigation->canGoForward();
}

void ChromiumBrowser::goBack() {
    m_navigation->goBack();
}

void ChromiumBrowser::goForward() {
    m_navigation->goForward();
}

void ChromiumBrowser::reload() {
    m_navigation->reload();
}

void ChromiumBrowser::stopLoading() {
    m_navigation->stopLoading();
}

CdpConnection* ChromiumBrowser::connection() const {
    return m_page.connection();
}

void ChromiumBrowser::setDialogPresenter(DialogPresenter presenter) {
    m_dialogs->setDialogPresenter(std::move(presenter));
}

void ChromiumBrowser::setLoginPresenter(LoginPresenter presenter) {
    m_requests->setLoginPresenter(std::move(presenter));
}

QStringList ChromiumBrowser::pendingWrites() const {
    // Printed files come first, then downloads; the two parts keep their lists separately.
    return m_printing->pendingPaths() + m_downloads->pendingPaths();
}

// Works as a chain in which each command is sent from the answer to the one before: find the
// document's context, fetch its element, set the files, release the element. The first failure
// ends the chain and gives done its reason; an empty text means success.
void ChromiumBrowser::setInputFiles(const QString& documentId, const QStringList& paths,
                                    std::function<void(const QString& failure)> done) {
    QPointer<ChromiumBrowser> self(this);
    // Answers through the event loop, so that done never runs inside setInputFiles(), even when it
    // fails at once. The browser object is the context of the queued call, so once it is deleted
    // done is not called any more.
    const auto answer = [self, done](const QString& failure) {
        if (self)
            QMetaObject::invokeMethod(
                self, [done, failure] { done(failure); }, Qt::QueuedConnection);
    };
    // The browser would read the paths on its own disk, where they name other files or none.
    if (!sharesOurDisk()) {
        answer(QStringLiteral("the browser is elsewhere (--endpoint) and cannot read files of "
                              "this machine"));
        return;
    }
    // A frame can live in a session of its own, so the context id alone would not be enough to
    // reach the document.
    QString session;
    int contextId = 0;
    if (!m_frames->documentContext(documentId, &session, &contextId)) {
        answer(QStringLiteral("the document that asked is gone"));
        return;
    }
    // The element is taken from the very document that asked, through its page script's own
    // function: no other document's element can get the files.
    const QJsonObject take{
        {QStringLiteral("functionDeclaration"),
         QStringLiteral("function (name) { return window[name](); }")},
        {QStringLiteral("executionContextId"), contextId},
        {QStringLiteral("arguments"),
         QJsonArray{QJsonObject{{QStringLiteral("value"), m_page.replyName()}}}}};
    // The element is not asked for by value: it stays in the page, and only an object id for it
    // comes back.
    m_page.send(
        QStringLiteral("Runtime.callFunctionOn"), take, session,
        [self, session, paths, answer](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            const QJsonObject element = result.value(QLatin1String("result")).toObject();
            const QString objectId = stringField(element, "objectId");
            // A page function that returns null gives the subtype "null" and no object id, and is
            // refused here like any other result that is no node.
            if (error.isError() || stringField(element, "subtype") != QLatin1String("node") ||
                objectId.isEmpty()) {
                answer(error.isError() ? error.message
                                       : QStringLiteral("the element was not handed over"));
                return;
            }
            self->m_page.send(
                QStringLiteral("DOM.setFileInputFiles"),
                {{QStringLiteral("files"), QJsonArray::fromStringList(paths)},
                 {QStringLiteral("objectId"), objectId}},
                session, [self, session, objectId, answer](const QJsonObject&, const CdpError& e) {
                    // The object id keeps the element alive in the page, so it is released whether
                    // the files were accepted or not.
                    if (self)
                        self->m_page.send(QStringLiteral("Runtime.releaseObject"),
                                          {{QStringLiteral("objectId"), objectId}}, session);
                    answer(e.isError() ? e.message : QString());
                });
        });
}
