// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#include "engine/qt/QtBrowser.h"

#include "common/FileMode.h"
#include "engine/DownloadAttribution.h"
#include "engine/EngineRules.h"
#include "engine/WriteRules.h"
#include "engine/qt/BridgeSchemeHandler.h"
#include "engine/qt/FrameWaiter.h"
#include "engine/qt/PageCapture.h"
#include "engine/qt/PageToolTips.h"
#include "engine/qt/RequestInterceptor.h"
#include "page/PageScript.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPageLayout>
#include <QPageRanges>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

// The transport is a resource of this static library: it must be pulled in by name.
static void initTransportResource() {
    Q_INIT_RESOURCE(transport);
}

namespace {
// How long the file chooser of an upload may take to open: a page busy in a long script still
// opens it, an input that never asks for files fails the call well before its step times out.
constexpr int kChooserWaitMs = 5000;
// "1-5, 8, 11-" as the engine's page ranges; an open end runs to the last page.
QPageRanges pageRangesOf(const QString& text) {
    constexpr int kLastPage = 1000000;
    QPageRanges ranges;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(u'-');
        const int from = ends.value(0).trimmed().isEmpty() ? 1 : ends.value(0).trimmed().toInt();
        const int to = ends.size() < 2                     ? from
                       : ends.value(1).trimmed().isEmpty() ? kLastPage
                                                           : ends.value(1).trimmed().toInt();
        if (from >= 1 && to >= from) ranges.addRange(from, to);
    }
    return ranges;
}
// The events by which the page script tells the program's own script world its document's mark.
const QString kMarkEvent = QStringLiteral("tessaro-document");
const QString kAskEvent = QStringLiteral("tessaro-document-ask");

QString readTransport() {
    initTransportResource();
    QFile file(QStringLiteral(":/tessaro/qt/transport.js"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("The page script's transport is missing");
    QString transport = QString::fromUtf8(file.readAll());
    transport.replace(QStringLiteral("@MARK_EVENT@"), kMarkEvent);
    transport.replace(QStringLiteral("@ASK_EVENT@"), kAskEvent);
    return transport;
}

// The main frame's documents get this in the program's own script world, which no script of the
// page can reach: it takes the mark the page script announces before the page's scripts run,
// and tells it with the document's origin and address when asked.
QString documentCheckScript() {
    return QStringLiteral(R"((function () {
    'use strict';
    let mark = '';
    window.addEventListener('%1', function (event) {
        if (mark === '' && typeof event.detail === 'string') mark = event.detail;
    });
    window.dispatchEvent(new Event('%2'));
    Object.defineProperty(window, 'tessaroDocument', {
        value: function () { return [window.origin, mark, location.href]; },
    });
})();
)")
        .arg(kMarkEvent, kAskEvent);
}

// Asked in the program's script world: the document's origin, mark and address, and whether
// its scripts can have run yet (they run once its first element exists).
const QString kDocumentQuery = QStringLiteral(
    "(typeof tessaroDocument === 'function' ? tessaroDocument() : [window.origin, '', "
    "location.href]).concat([document.documentElement !== null])");

// What code that finds itself in a document other than the one checked throws, with its serial.
const QString kReplaced = QStringLiteral("tessaro: not the document checked #");

RenderProcessEnd terminationOf(QWebEnginePage::RenderProcessTerminationStatus status,
                               int exitCode) {
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return {RenderProcessEnd::NormalExit, exitCode, {}};
    case QWebEnginePage::AbnormalTerminationStatus:
        return {RenderProcessEnd::AbnormalExit, exitCode, {}};
    case QWebEnginePage::CrashedTerminationStatus:
        return {RenderProcessEnd::Crashed, exitCode, {}};
    case QWebEnginePage::KilledTerminationStatus:
        return {RenderProcessEnd::Killed, exitCode, {}};
    }
    return {RenderProcessEnd::Crashed, exitCode, {}};
}

// Shows a dialog of the engine's own (shown by show, which returns once it is closed), then gives
// the keys back to the widget of page's window that had them (the page, or the address bar). A
// window manager may do so or not, and without one nothing does: the window's own keys (Ctrl+L,
// F5) would do nothing until a click, while keys still reach the page.
template <typename Show> auto keepingFocus(const QWebEnginePage* page, Show show) {
    QWebEngineView* view = QWebEngineView::forPage(page);
    const QPointer<QWidget> top(view ? view->window() : nullptr);
    const QPointer<QWidget> focus(top ? top->focusWidget() : nullptr);
    const auto giveBack = [&] {
        if (!top || !top->isVisible()) return;
        top->activateWindow();
        if (focus && focus->window() == top) focus->setFocus(Qt::ActiveWindowFocusReason);
    };
    if constexpr (std::is_void_v<decltype(show())>) {
        show();
        giveBack();
    } else {
        auto result = show();
        giveBack();
        return result;
    }
}
} // namespace

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

DialogAnswer WebPage::answer(const PageDialog& dialog) const {
    // Without a handler, as without a decision, the dialog is shown.
    return m_dialogs ? m_dialogs->answerDialog(dialog) : DialogAnswer{true, true, QString()};
}

void WebPage::javaScriptAlert(const QUrl& origin, const QString& message) {
    if (answer({PageDialog::Alert, message, QString()}).show)
        keepingFocus(this, [&] { QWebEnginePage::javaScriptAlert(origin, message); });
}

bool WebPage::javaScriptConfirm(const QUrl& origin, const QString& message) {
    // The engine asks this for a page's beforeunload question too, with its own text.
    const DialogAnswer a = answer({PageDialog::Confirm, message, QString()});
    if (!a.show) return a.accept;
    return keepingFocus(this, [&] { return QWebEnginePage::javaScriptConfirm(origin, message); });
}

bool WebPage::javaScriptPrompt(const QUrl& origin, const QString& message,
                               const QString& defaultValue, QString* result) {
    const DialogAnswer a = answer({PageDialog::Prompt, message, defaultValue});
    if (a.show)
        return keepingFocus(this, [&] {
            return QWebEnginePage::javaScriptPrompt(origin, message, defaultValue, result);
        });
    if (a.accept && result) *result = a.text;
    return a.accept;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    emit consoleMessage(int(level), message, source, line);
}

void WebPage::offerFiles(const QStringList& paths, std::function<void(const QString&)> done) {
    withdrawFiles(QStringLiteral("another upload came first"));
    m_offeredFiles = paths;
    m_offerDone = std::move(done);
}

void WebPage::withdrawFiles(const QString& why) {
    m_offeredFiles.clear();
    if (const auto done = std::exchange(m_offerDone, nullptr)) done(why);
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                 const QStringList& acceptedMimeTypes) {
    if (m_offerDone) {
        const QStringList files = std::exchange(m_offeredFiles, QStringList());
        const auto done = std::exchange(m_offerDone, nullptr);
        if (files.size() > 1 && mode != FileSelectOpenMultiple) {
            done(QStringLiteral("the input takes one file only"));
            return {};
        }
        done(QString());
        return files;
    }
    // A person's choice, in the engine's own dialog.
    const QStringList chosen = keepingFocus(
        this, [&] { return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes); });
    emit filesChosen(chosen);
    return chosen;
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Only the page script's own requests reach the bridge; no frame or page is shown from it
    // but the start page, which the program alone loads.
    if (url.scheme() == QLatin1String(kBridgeScheme))
        return isMainFrame && type == NavigationTypeTyped &&
               url == QUrl(QString::fromLatin1(kStartPageUrl));
    emit navigationRequested(isMainFrame);
    return true;
}

QtBrowser::QtBrowser(const EngineConfig& config, QWidget* host, QObject* parent)
    : Browser(parent), m_config(config), m_host(host) {
    // A named profile keeps cookies and storage in the run folder across runs.
    m_profile = new QWebEngineProfile(QStringLiteral("Tessaro"), this);
    m_profile->setCachePath(QDir::cleanPath(config.profileDir + QStringLiteral("cache")));
    m_profile->setPersistentStoragePath(
        QDir::cleanPath(config.profileDir + QStringLiteral("User Data")));
    m_profile->settings()->setAttribute(QWebEngineSettings::AutoLoadImages,
                                        !config.disableImageLoading);
    // A page opens no windows of its own: window.open() returns null, as on the other engine.
    m_profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_profile->setDownloadPath(QDir::cleanPath(config.downloadDir));

    m_bridge = new BridgeSchemeHandler(
        [this](const PageSender& sender, const PageMessage& message, PageReply reply) {
            routePageMessage(sender, message, std::move(reply));
        },
        this);
    m_profile->installUrlSchemeHandler(kBridgeScheme, m_bridge);
    m_interceptor = new RequestInterceptor(this);
    m_profile->setUrlRequestInterceptor(m_interceptor);

    QWebEngineScript check;
    check.setName(QStringLiteral("tessaro-document"));
    check.setSourceCode(documentCheckScript());
    check.setInjectionPoint(QWebEngineScript::DocumentCreation);
    check.setWorldId(QWebEngineScript::ApplicationWorld);
    check.setRunsOnSubFrames(false);
    m_profile->scripts()->insert(check);

    QWebEngineScript script;
    script.setName(QStringLiteral("tessaro-bridge"));
    script.setSourceCode(pageScript(readTransport()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    m_profile->scripts()->insert(script);

    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &QtBrowser::handleDownload);
}

QtBrowser::~QtBrowser() {
    // The page must go before its profile.
    delete m_devTools;
    delete m_view;
    m_view = nullptr;
}

bool QtBrowser::create() {
    if (m_view) return true;
    m_view = new QWebEngineView(m_host);
    m_view->installEventFilter(new PageToolTips(m_view));
    m_page = new WebPage(m_profile, m_view);
    emit pageCreated();
    m_frameWaiter = new FrameWaiter(m_page, m_view, this);
    m_capture = new PageCapture(m_view, m_page, m_frameWaiter, this);
    m_view->setPage(m_page);
    m_page->setDialogHandler(dialogHandler());
    if (m_host->layout()) m_host->layout()->addWidget(m_view);
    m_view->show();

    connect(m_page, &WebPage::navigationRequested, this, [this](bool mainFrame) {
        if (!m_startPageLoading) emit navigationRequested(mainFrame);
    });
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        m_proxyAnswers = 0;
        if (!m_startPageLoading) emit loadStarted(true);
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        // As the engine holds it (encoded), so the line can be used as a URL step again.
        if (!m_startPageLoading) emit addressChanged(url.toString(QUrl::FullyEncoded));
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &QtBrowser::handleLoadingChanged);
    // Where back and forward lead changes with every address and every load.
    connect(m_page, &QWebEnginePage::urlChanged, this, &Browser::historyChanged);
    connect(m_page, &QWebEnginePage::loadFinished, this, &Browser::historyChanged);
    connect(m_page, &QWebEnginePage::linkHovered, this, &Browser::linkHovered);
    connect(m_page, &WebPage::filesChosen, this, &Browser::filesChosen);
    // A navigation's request is told from a download's by the page having accepted it.
    connect(m_page, &QWebEnginePage::navigationRequested, this,
            [this](QWebEngineNavigationRequest& request) {
                m_interceptor->navigationAccepted(request.url());
            });
    connect(m_page, &WebPage::consoleMessage, this,
            [this](int level, const QString& message, const QString& source, int line) {
                if (m_frameWaiter->takeConsoleMessage(message)) return;
                // Not the page's error: code of ours that found another document than the one
                // checked, and ran nothing there.
                static const QString replaced = QStringLiteral("Uncaught ") + kReplaced;
                if (message.startsWith(replaced)) {
                    m_replacedSerial = message.mid(replaced.size()).toULongLong();
                    return;
                }
                static const QString uncaught = QStringLiteral("Uncaught SyntaxError");
                if (level == 2 && message.startsWith(uncaught)) {
                    m_syntaxError = message.mid(9); // without "Uncaught "
                    m_syntaxErrorSerial = m_scriptSerial;
                }
                emit consoleMessage(level, message, source, line);
            });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // The renderer answers none of the scripts it was given.
                dropScripts(QStringLiteral("the page's renderer died"));
                emit renderProcessGone(terminationOf(status, exitCode));
            });
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* auth, const QString&) {
                // Credentials only for the configured fixed proxy; never for a web server.
                if (m_proxy.type != ProxySettings::FixedServers) return;
                // Rejected credentials are not sent again and again: a real proxy might
                // lock the account.
                if (++m_proxyAnswers > EngineRules::kMaxProxyAnswersPerLoad) return;
                auth->setUser(m_proxy.username);
                auth->setPassword(m_proxy.password);
            });
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString& path, bool ok) {
                m_pdfQueue.finish(path);
                // The engine writes its PDFs for the owner only; give them the permissions
                // of every other file the program writes.
                if (ok) QFile::setPermissions(path, creationPermissions());
                emit pdfFinished(path, ok);
                startNextPdf();
                const QString held = m_pdfQueue.takeReleasedLoad();
                if (!held.isEmpty()) load(held);
            });

    // The first document is a page of the program's own, with the page API, so that a script
    // step before any navigation has a page to run in. The browser counts as created once it
    // is there.
    m_startPageLoading = true;
    m_page->load(QUrl(QString::fromLatin1(kStartPageUrl)));
    return true;
}

void QtBrowser::handleLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_abortedLoadUrl.clear();
        m_loading = true;
        m_loadingUrl = info.url();
        if (!m_startPageLoading) emit loadingChanged(true, false);
        return;
    }
    m_loading = false;
    if (m_startPageLoading) {
        m_startPageLoading = false;
        emit created();
        return;
    }
    // Whatever its status (it may have finished just as it was stopped), the end of the load
    // StopLoad cut short belongs to the step that timed out.
    const bool stoppedByProgram = !m_stoppedUrl.isEmpty() && info.url() == m_stoppedUrl;
    if (stoppedByProgram) m_stoppedUrl.clear();
    const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
    const int status =
        http ? info.errorCode()
             : (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 200 : 0);
    // A stopped load is no network error: the step that stopped it knows why.
    const bool failed =
        info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !http && !stoppedByProgram;
    if (info.isErrorPage()) m_errorPageReason = info.errorString();
    if (becameDownload(info, stoppedByProgram)) {
        m_abortedLoadUrl = info.url();
        m_abortedLoadAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    emit loadFinished(true, status, failed ? info.errorString() : QString());
    emit loadingChanged(false, stoppedByProgram);
}

bool QtBrowser::becameDownload(const QWebEngineLoadingInfo& info, bool stoppedByProgram) const {
    // The engine aborts a load whose answer it downloads instead (net::ERR_ABORTED); so it does
    // a load another replaced or a 204 answer, which only makes closing wait a little.
    constexpr int kAborted = -3;
    if (stoppedByProgram || info.status() != QWebEngineLoadingInfo::LoadStoppedStatus ||
        info.errorDomain() != QWebEngineLoadingInfo::InternalErrorDomain ||
        info.errorCode() != kAborted)
        return false;
    const auto request = m_interceptor->requestFor(info.url());
    return request && request->mainFrame && request->typed;
}

void QtBrowser::load(const QString& url) {
    if (!m_view) return;
    // A PDF shows the page that asked for it: leaving the page waits for its prints.
    if (m_pdfQueue.holdLoad(url)) return;
    // The text is handed over as typed; the engine makes of it what it can.
    m_page->load(QUrl(url));
}

QString QtBrowser::engineName() const {
    return QStringLiteral("Qt WebEngine");
}

QString QtBrowser::engineVersion() const {
    return QStringLiteral("%1, Chromium %2")
        .arg(QString::fromLatin1(qWebEngineVersion()),
             QString::fromLatin1(qWebEngineChromiumVersion()));
}

QString QtBrowser::startPageUrl() const {
    return QString::fromLatin1(kStartPageUrl);
}

void QtBrowser::stop() {
    m_pdfQueue.dropHeldLoad();
    // The engine reports the stopped load's end later, when the next step may already wait
    // for something else: it is marked as ours.
    if (m_loading) m_stoppedUrl = m_loadingUrl;
    if (m_page) m_page->triggerAction(QWebEnginePage::Stop);
}

bool QtBrowser::canGoBack() const {
    // The program's start page is no place to go back to.
    return m_page && m_page->history()->canGoBack() &&
           m_page->history()->backItem().url() != QUrl(QString::fromLatin1(kStartPageUrl));
}

bool QtBrowser::canGoForward() const {
    return m_page && m_page->history()->canGoForward();
}

void QtBrowser::goBack() {
    if (canGoBack()) m_page->triggerAction(QWebEnginePage::Back);
}

void QtBrowser::goForward() {
    if (canGoForward()) m_page->triggerAction(QWebEnginePage::Forward);
}

void QtBrowser::reload() {
    if (isCreated()) m_page->triggerAction(QWebEnginePage::Reload);
}

void QtBrowser::stopLoading() {
    if (m_page) m_page->triggerAction(QWebEnginePage::Stop);
}

void QtBrowser::runScript(const QString& code, OriginCheck allowed,
                          std::function<void(const ScriptRun&)> done) {
    if (!m_page) return tell(done, {ScriptRun::NotRun, QStringLiteral("there is no browser")});
    m_scripts.append({code, std::move(allowed), std::move(done)});
    checkNextScript();
}

void QtBrowser::tell(const std::function<void(const ScriptRun&)>& done, const ScriptRun& run) {
    if (!done) return;
    // Never within runScript: its caller may not be ready for the answer yet.
    QMetaObject::invokeMethod(
        this, [done, run] { done(run); }, Qt::QueuedConnection);
}

void QtBrowser::checkNextScript() {
    // One at a time, so that the codes reach the page in the order given.
    if (m_checking || m_scripts.isEmpty() || !m_page) return;
    m_checking = true;
    const quint64 round = m_checkRound;
    QPointer<QtBrowser> self(this);
    m_page->runJavaScript(kDocumentQuery, QWebEngineScript::ApplicationWorld,
                          [self, round](const QVariant& answer) {
                              if (self && round == self->m_checkRound) self->scriptChecked(answer);
                          });
}

void QtBrowser::scriptChecked(const QVariant& answer) {
    m_checking = false;
    if (m_scripts.isEmpty()) return;
    const QueuedScript script = m_scripts.takeFirst();
    const QVariantList document = answer.toList();
    const QString origin = document.value(0).toString().isEmpty() ? QStringLiteral("null")
                                                                  : document.value(0).toString();
    const QString mark = document.value(1).toString();
    const QString replaced = QStringLiteral("the page was replaced first");
    if (document.size() != 4)
        tell(script.done, {ScriptRun::NotRun, replaced});
    else if (document.value(2).toString().startsWith(QLatin1String("chrome-error:")))
        tell(script.done,
             {ScriptRun::NotLoaded,
              m_errorPageReason.isEmpty() ? QStringLiteral("net::ERR_FAILED") : m_errorPageReason});
    else if (mark.isEmpty())
        // Without the page script there is no mark to hold the code to this document: it has
        // just replaced the one the code was meant for, or it runs no scripts at all.
        tell(script.done,
             {ScriptRun::NotRun,
              document.value(3).toBool() ? QStringLiteral("the page has no page API") : replaced});
    else if (script.allowed && !script.allowed(origin))
        tell(script.done, {ScriptRun::Refused, origin});
    else
        runInDocument(script.code, mark, script.done);
    checkNextScript();
}

void QtBrowser::runInDocument(const QString& code, const QString& mark,
                              std::function<void(const ScriptRun&)> done) {
    // The page may have been replaced since the check: the code runs only where it finds the
    // checked document's mark, which its page script fixed where no script of the page can
    // change it. Code that compiles ends with the value 1; code that does not gives no value,
    // and the engine reports why on the page's console just before.
    const quint64 serial = ++m_scriptSerial;
    const QString guarded =
        QStringLiteral("if (!(window.__tessaroPage && window.__tessaroPage.document === '%1')) "
                       "throw '%2%3';\n")
            .arg(mark, kReplaced)
            .arg(serial) +
        code + QStringLiteral("\n;1");
    m_runningScripts.insert(serial, std::move(done));
    QPointer<QtBrowser> self(this);
    m_page->runJavaScript(
        guarded, QWebEngineScript::MainWorld, [self, serial](const QVariant& result) {
            if (!self) return;
            const auto done = self->m_runningScripts.take(serial);
            if (!done) return;
            if (result.isValid())
                done({});
            else if (self->m_syntaxErrorSerial == serial)
                done({ScriptRun::NotCompiled, self->m_syntaxError});
            else if (self->m_replacedSerial == serial)
                done({ScriptRun::NotRun, QStringLiteral("the page was replaced first")});
            else
                done({}); // it threw as it ran: the page's console says why
        });
}

void QtBrowser::dropScripts(const QString& reason) {
    ++m_checkRound;
    m_checking = false;
    const QList<QueuedScript> waiting = std::exchange(m_scripts, {});
    for (const QueuedScript& script : waiting)
        tell(script.done, {ScriptRun::NotRun, reason});
    const auto running = std::exchange(m_runningScripts, {});
    for (const auto& done : running)
        tell(done, {ScriptRun::NotRun, reason});
}

QString QtBrowser::mainFrameUrl() const {
    // As the engine holds it, encoded, like every address the program reports.
    return m_page ? m_page->url().toString(QUrl::FullyEncoded) : QString();
}

void QtBrowser::setUserAgent(const QString& userAgent) {
    m_profile->setHttpUserAgent(userAgent);
}

void QtBrowser::showDevTools() {
    if (!m_page) return;
    if (!m_devTools) {
        m_devTools = new QWebEngineView;
        m_devTools->setAttribute(Qt::WA_DeleteOnClose);
        m_devTools->setWindowTitle(QStringLiteral("Tessaro - Developer Tools"));
        m_devTools->resize(900, 600);
        // A profile of their own, kept in memory: the tools' pages get neither the page
        // script nor the run's cookies and storage. It outlives every page made in it.
        if (!m_devToolsProfile) m_devToolsProfile = new QWebEngineProfile(this);
        auto* devPage = new QWebEnginePage(m_devToolsProfile, m_devTools);
        m_devTools->setPage(devPage);
        m_page->setDevToolsPage(devPage);
    }
    m_devTools->show();
    m_devTools->raise();
}

void QtBrowser::setProxy(const ProxySettings& proxy) {
    // The proxy itself is applied through engine switches at start-up; what is kept here
    // answers the proxy's authentication requests.
    m_proxy = proxy;
}

void QtBrowser::capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) {
    if (!m_capture) {
        Snapshot none;
        none.failure = QStringLiteral("there is no view");
        done(none);
        return;
    }
    m_capture->capture(area, std::move(done));
}

EngineCapabilities qtCapabilities() {
    EngineCapabilities c;
    c.pageInWindow = true;
    c.devTools = true;
    c.dialogsShown = true;
    return c;
}

EngineCapabilities QtBrowser::capabilities() const {
    return qtCapabilities();
}

QString QtBrowser::pdfOptionsUnsupported(const PdfOptions& options) const {
    return pdfOptionsRefusal(capabilities(), options);
}

void QtBrowser::printToPdf(const QString& path, const PdfOptions& options) {
    if (!m_page) return;
    m_pdfQueue.add(path, options);
    startNextPdf();
}

void QtBrowser::startNextPdf() {
    // The engine prints one document at a time and fails any print asked for meanwhile.
    if (!m_page) return;
    const std::optional<PdfQueue::Job> job = m_pdfQueue.takeNext();
    if (!job) return;
    const PdfOptions& o = job->options;
    m_page->settings()->setAttribute(QWebEngineSettings::PrintElementBackgrounds,
                                     o.printBackground);
    const QPageLayout layout(QPageSize(o.paperMm, QPageSize::Millimeter),
                             o.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                             o.marginsMm, QPageLayout::Millimeter);
    m_page->printToPdf(job->path, layout, pageRangesOf(o.pageRanges));
}

void QtBrowser::download(const QString& url, const QString& targetPath) {
    if (!m_page) return;
    m_requestedDownloads.append({QUrl(url), targetPath, QDateTime::currentMSecsSinceEpoch()});
    m_page->download(QUrl(url));
}

void QtBrowser::setInputFiles(const QString&, const QStringList& paths,
                              std::function<void(const QString& failure)> done) {
    // Qt WebEngine 6.4 has no call that sets an input's files: they can only answer the file
    // chooser, which opens for a person's input. The page script has focused the input in its
    // document, so a space key (which opens a file input's chooser, as a click does) reaches
    // exactly that input; the offer answers the chooser it opens, and nothing else.
    auto answered = std::make_shared<bool>(false);
    QPointer<QtBrowser> self(this);
    m_page->offerFiles(paths, [self, answered, done](const QString& failure) {
        if (std::exchange(*answered, true)) return;
        // Later than the call, as the interface promises, and outside the engine's chooser.
        QTimer::singleShot(0, self, [done, failure] { done(failure); });
    });
    QWidget* target = m_view->focusProxy() ? m_view->focusProxy() : m_view;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(target, &key);
    }
    QTimer::singleShot(kChooserWaitMs, m_page, [page = QPointer<WebPage>(m_page), answered] {
        if (page && !*answered)
            page->withdrawFiles(QStringLiteral("no file chooser opened for the input"));
    });
}

QStringList QtBrowser::pendingWrites() const {
    QStringList pending = m_pdfQueue.pendingPaths();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const DownloadRequest& request : m_requestedDownloads)
        if (awaitsResponse(request.askedAtMs, now)) pending << request.target;
    for (const QString& path : m_pendingDownloads)
        pending << path;
    // The download a load of the program's became is announced a moment after the load's end:
    // a run closing in between would lose the file (its address may hold a token). The engine
    // announces it within milliseconds; the bound only keeps an abort that was no download from
    // holding up closing.
    constexpr qint64 kDownloadAnnounceLimitMs = 2000;
    if (!m_abortedLoadUrl.isEmpty() && now - m_abortedLoadAtMs < kDownloadAnnounceLimitMs)
        pending << kDownloadNotBegun;
    return pending;
}

DownloadInfo QtBrowser::describeDownload(const QWebEngineDownloadRequest* download) {
    DownloadInfo info;
    info.url = download->url().toString(QUrl::FullyEncoded);
    info.suggestedName = download->suggestedFileName();
    const auto request = m_interceptor->requestFor(download->url());
    // A DownloadFile call's own download: an address the engine itself requested (or one no
    // request goes out for, such as data:). By its address, the oldest request winning a tie;
    // otherwise a redirect changed the address, and the oldest request is the one.
    if (!request || m_interceptor->requestedByEngine(download->url())) {
        for (qsizetype i = 0; i < m_requestedDownloads.size(); ++i) {
            if (m_requestedDownloads[i].url == download->url()) {
                info.requestedPath = m_requestedDownloads.takeAt(i).target;
                return info;
            }
        }
        if (request && !m_requestedDownloads.isEmpty()) {
            info.requestedPath = m_requestedDownloads.takeFirst().target;
            return info;
        }
    }
    // A page the program loaded (a URL step, Home, the address bar) that is a download is the
    // program's; with no initiator otherwise, a document whose origin is opaque (sandboxed)
    // started it, whether it navigated or downloaded.
    const bool programs =
        request && request->initiator.isEmpty() && request->mainFrame && request->typed;
    info.initiator = downloadInitiator(programs, request ? request->initiator : QString());
    return info;
}

void QtBrowser::handleDownload(QWebEngineDownloadRequest* download) {
    if (download->url() == m_abortedLoadUrl) m_abortedLoadUrl.clear();
    const DownloadInfo info = describeDownload(download);
    const QString target = downloadRouter() ? downloadRouter()->downloadTarget(info) : QString();
    if (target.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo finalInfo(target);
    QDir().mkpath(finalInfo.absolutePath());
    // Written under a temporary name of its own, so a reader never takes a half-done file for
    // the result and two downloads to one path cannot mix their bytes.
    const QString partName =
        QFileInfo(partPath(finalInfo.absoluteFilePath(), QString::number(download->id())))
            .fileName();
    download->setDownloadDirectory(finalInfo.absolutePath());
    download->setDownloadFileName(partName);
    m_pendingDownloads.insert(download, finalInfo.absoluteFilePath());
    const auto finish = [this, download] {
        // Reported once, whichever of the engine's signals tells first. An interrupted download
        // that the engine could resume (a network failure) is over for us: nobody resumes it.
        const bool interrupted =
            download->state() == QWebEngineDownloadRequest::DownloadInterrupted;
        if ((!download->isFinished() && !interrupted) || !m_pendingDownloads.contains(download))
            return;
        const QString finalPath = m_pendingDownloads.take(download);
        const QString partPath =
            QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
        if (ok) ok = renameIntoPlace(partPath, finalPath);
        QString reason;
        if (!ok) {
            QFile::remove(partPath);
            reason = download->state() == QWebEngineDownloadRequest::DownloadCompleted
                         ? QStringLiteral("cannot be renamed into place")
                         : download->interruptReasonString();
        }
        if (interrupted && !download->isFinished()) download->cancel();
        emit downloadFinished(finalPath, ok, reason);
    };
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, finish);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, finish);
    download->accept();
    // A download whose connection failed may be over before it was accepted.
    finish();
}
