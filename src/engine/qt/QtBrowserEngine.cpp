#include "engine/qt/QtBrowserEngine.h"

#include "engine/qt/BridgeSchemeHandler.h"
#include "engine/qt/FrameWaiter.h"
#include "engine/qt/RequestInterceptor.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>

// The page script is a resource of this static library: it must be pulled in by name.
static void InitBridgeResource() {
    Q_INIT_RESOURCE(bridge);
}

namespace {
QString ReadBridgeScript() {
    InitBridgeResource();
    QFile file(QStringLiteral(":/tessaro/bridge.js"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("The page script resource is missing");
    return QString::fromUtf8(file.readAll());
}

QString TerminationText(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return QStringLiteral("(normal exit %1)").arg(exitCode);
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("(abnormal exit %1)").arg(exitCode);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("(crashed)");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("(killed)");
    }
    return QString();
}
constexpr int kMaxProxyAnswersPerLoad = 3;

// The process's file creation mask, read without changing it (umask() would, for a moment,
// for every thread).
QFile::Permissions CreationPermissions() {
    unsigned mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const unsigned value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) mask = value;
            }
        }
    }
    const unsigned mode = 0666 & ~mask;
    QFile::Permissions permissions;
    if (mode & 0400) permissions |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200) permissions |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0040) permissions |= QFile::ReadGroup;
    if (mode & 0020) permissions |= QFile::WriteGroup;
    if (mode & 0004) permissions |= QFile::ReadOther;
    if (mode & 0002) permissions |= QFile::WriteOther;
    return permissions;
}
} // namespace

TessaroPage::TessaroPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool TessaroPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Only the page script's own requests reach the bridge; no frame or page is shown from it
    // but the start page, which the program alone loads.
    if (url.scheme() == QLatin1String(kBridgeScheme))
        return isMainFrame && type == NavigationTypeTyped &&
               url == QUrl(QString::fromLatin1(kStartPageUrl));
    if (m_events && !m_quiet) m_events->Chromium1BeforeBrowse(isMainFrame);
    return true;
}

QtBrowserEngine::QtBrowserEngine(const EngineConfig& config, QWidget* host)
    : m_config(config), m_host(host) {
    // A named profile keeps cookies and storage in the user's folder across runs.
    m_profile = new QWebEngineProfile(QStringLiteral("Tessaro"), this);
    m_profile->setCachePath(QDir::cleanPath(config.appDir + QStringLiteral("cef/cache")));
    m_profile->setPersistentStoragePath(
        QDir::cleanPath(config.appDir + QStringLiteral("cef/User Data")));
    m_profile->settings()->setAttribute(QWebEngineSettings::AutoLoadImages,
                                        !config.disableImageLoading);
    m_profile->setDownloadPath(QDir::cleanPath(config.appDir + QStringLiteral("out")));

    m_bridge = new BridgeSchemeHandler(this);
    m_profile->installUrlSchemeHandler(kBridgeScheme, m_bridge);
    m_interceptor = new RequestInterceptor(this);
    m_profile->setUrlRequestInterceptor(m_interceptor);

    QWebEngineScript script;
    script.setName(QStringLiteral("tessaro-bridge"));
    script.setSourceCode(ReadBridgeScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    m_profile->scripts()->insert(script);

    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            &QtBrowserEngine::HandleDownload);
}

QtBrowserEngine::~QtBrowserEngine() {
    // The page must go before its profile.
    delete m_devTools;
    delete m_view;
    m_view = nullptr;
}

void QtBrowserEngine::SetEvents(IBrowserEvents* events) {
    m_events = events;
    m_bridge->SetEvents(events);
    if (m_page) m_page->SetEvents(events);
}

bool QtBrowserEngine::CreateBrowser() {
    if (m_view) return true;
    m_view = new QWebEngineView(m_host);
    m_page = new TessaroPage(m_profile, m_view);
    m_frameWaiter = new FrameWaiter(m_page, this);
    m_page->SetEvents(m_events);
    m_view->setPage(m_page);
    if (m_host->layout()) m_host->layout()->addWidget(m_view);
    m_view->show();

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        m_proxyAnswers = 0;
        if (m_events && !m_startPageLoading) m_events->Chromium1LoadStart(true);
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        // As the engine holds it (encoded), so the line can be used as a URL step again.
        if (m_events && !m_startPageLoading)
            m_events->Chromium1AddressChange(url.toString(QUrl::FullyEncoded));
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &QtBrowserEngine::HandleLoadingChanged);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (m_events)
                    m_events->Chromium1RenderProcessTerminated(TerminationText(status, exitCode));
            });
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* auth, const QString&) {
                // Credentials only for the configured fixed proxy; never for a web server.
                if (m_proxy.type != ProxySettings::FixedServers) return;
                // Rejected credentials are not sent again and again: a real proxy might
                // lock the account.
                if (++m_proxyAnswers > kMaxProxyAnswersPerLoad) return;
                auth->setUser(m_proxy.username);
                auth->setPassword(m_proxy.password);
            });
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString& path, bool ok) {
                m_printingPdf = false;
                // The engine writes its PDFs for the owner only; give them the permissions
                // of every other file the program writes.
                if (ok) QFile::setPermissions(path, CreationPermissions());
                if (--m_pendingPdf[path] <= 0) m_pendingPdf.remove(path);
                if (m_events) m_events->Chromium1PdfPrintFinished(path, ok);
                StartNextPdf();
            });

    // The first document is a page of the program's own, with the page API, so that a script
    // step before any navigation has a page to run in. The browser counts as created once it
    // is there.
    m_startPageLoading = true;
    m_page->SetQuiet(true);
    m_page->load(QUrl(QString::fromLatin1(kStartPageUrl)));
    return true;
}

void QtBrowserEngine::HandleLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_loading = true;
        m_loadingUrl = info.url();
        if (m_events && !m_startPageLoading) m_events->Chromium1LoadingStateChange(true);
        return;
    }
    m_loading = false;
    if (m_startPageLoading) {
        m_startPageLoading = false;
        m_page->SetQuiet(false);
        if (m_events) m_events->Chromium1AfterCreated();
        return;
    }
    // Whatever its status (it may have finished just as it was stopped), the end of the load
    // StopLoad cut short belongs to the step that timed out.
    const bool stoppedByProgram = !m_stoppedUrl.isEmpty() && info.url() == m_stoppedUrl;
    if (stoppedByProgram) m_stoppedUrl.clear();
    if (!m_events) return;
    m_events->Chromium1LoadEnd(
        true, info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                  ? info.errorCode()
                  : (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 200 : 0));
    m_events->Chromium1LoadingStateChange(false, stoppedByProgram);
}

void QtBrowserEngine::LoadURL(const QString& url) {
    if (!m_view) return;
    // The text is handed over as typed; the engine makes of it what it can.
    m_page->load(QUrl(url));
}

QString QtBrowserEngine::StartPageUrl() const {
    return QString::fromLatin1(kStartPageUrl);
}

void QtBrowserEngine::StopLoad() {
    // The engine reports the stopped load's end later, when the next step may already wait
    // for something else: it is marked as ours.
    if (m_loading) m_stoppedUrl = m_loadingUrl;
    if (m_page) m_page->triggerAction(QWebEnginePage::Stop);
}

void QtBrowserEngine::ExecuteJavaScript(const QString& code, const QString&) {
    if (m_page) m_page->runJavaScript(code, QWebEngineScript::MainWorld);
}

QString QtBrowserEngine::MainFrameUrl() const {
    return m_page ? m_page->url().toString() : QString();
}

void QtBrowserEngine::SetUserAgentOverride(const QString& userAgent) {
    m_profile->setHttpUserAgent(userAgent);
}

void QtBrowserEngine::ShowDevTools() {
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

void QtBrowserEngine::SetProxy(const ProxySettings& proxy) {
    // The proxy itself is applied through engine switches at start-up; what is kept here
    // answers the proxy's authentication requests.
    m_proxy = proxy;
}

void QtBrowserEngine::TakeSnapshot(std::function<void(const TSnapshot&)> done) {
    if (!m_view || m_view->width() <= 0 || m_view->height() <= 0) {
        done(TSnapshot{});
        return;
    }
    // A grab taken at once shows the previous frame: wait until the renderer has drawn the
    // caller's changes.
    QPointer<QWebEngineView> view(m_view);
    m_frameWaiter->WaitForFreshFrame([view, done] {
        TSnapshot shot;
        if (view) {
            QImage image = view->grab().toImage();
            // Premultiplied pixels already hold the colours over black that a conversion
            // would give, and the writer skips the alpha byte: relabelling saves a copy.
            if (image.format() == QImage::Format_ARGB32_Premultiplied)
                image.reinterpretAsFormat(QImage::Format_RGB32);
            else if (image.format() != QImage::Format_RGB32)
                image = image.convertToFormat(QImage::Format_RGB32);
            shot.width = image.width();
            shot.height = image.height();
            shot.bytesPerLine = static_cast<int>(image.bytesPerLine());
            shot.pixels =
                QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        }
        done(shot);
    });
}

void QtBrowserEngine::PrintToPDF(const QString& path) {
    if (!m_page) return;
    ++m_pendingPdf[path];
    m_pdfQueue.append(path);
    StartNextPdf();
}

void QtBrowserEngine::StartNextPdf() {
    // The engine prints one document at a time and fails any print asked for meanwhile.
    if (m_printingPdf || m_pdfQueue.isEmpty() || !m_page) return;
    m_printingPdf = true;
    m_page->printToPdf(m_pdfQueue.takeFirst());
}

void QtBrowserEngine::StartDownload(const QString& url, const QString& targetPath) {
    if (!m_page) return;
    m_requestedDownloads.append({QUrl(url), targetPath, QDateTime::currentMSecsSinceEpoch()});
    m_page->download(QUrl(url));
}

QStringList QtBrowserEngine::PendingWrites() const {
    QStringList pending = m_pendingPdf.keys();
    // A download whose server never answers is not waited for beyond this.
    constexpr qint64 kResponseLimitMs = 15000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const DownloadRequest& request : m_requestedDownloads)
        if (now - request.askedAtMs < kResponseLimitMs) pending << request.target;
    for (const QString& path : m_pendingDownloads)
        pending << path;
    return pending;
}

TDownloadInfo QtBrowserEngine::DescribeDownload(const QWebEngineDownloadRequest* download) {
    TDownloadInfo info;
    info.Url = download->url().toString(QUrl::FullyEncoded);
    info.SuggestedName = download->suggestedFileName();
    // A DownloadFile call's own download, by its address; the oldest request wins a tie.
    for (qsizetype i = 0; i < m_requestedDownloads.size(); ++i) {
        if (m_requestedDownloads[i].url == download->url()) {
            info.RequestedPath = m_requestedDownloads.takeAt(i).target;
            return info;
        }
    }
    const auto navigation = m_interceptor->NavigationTo(download->url());
    if (navigation && !navigation->initiator.isEmpty()) {
        info.Initiator = navigation->initiator;
    } else if (navigation && navigation->mainFrame && navigation->typed) {
        // A page the program loaded (a URL step, Home, the address bar) is a download.
    } else if (navigation && navigation->mainFrame && !m_requestedDownloads.isEmpty()) {
        // The engine's own requests come from nobody; a redirect changed the address.
        info.RequestedPath = m_requestedDownloads.takeFirst().target;
    } else {
        // Nobody the engine can name: a frame whose origin is opaque (sandboxed).
        info.Initiator = QStringLiteral("null");
    }
    return info;
}

void QtBrowserEngine::HandleDownload(QWebEngineDownloadRequest* download) {
    const TDownloadInfo info = DescribeDownload(download);
    const QString target = m_events ? m_events->Chromium1BeforeDownload(info) : QString();
    if (target.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo finalInfo(target);
    QDir().mkpath(finalInfo.absolutePath());
    // Written under a temporary name of its own, so a reader never takes a half-done file for
    // the result and two downloads to one path cannot mix their bytes.
    const QString partName =
        QStringLiteral("%1.%2.part").arg(finalInfo.fileName()).arg(download->id());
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
        // rename() replaces an existing file in one step: readers see the old or the new one.
        if (ok)
            ok = ::rename(QFile::encodeName(partPath).constData(),
                          QFile::encodeName(finalPath).constData()) == 0;
        QString reason;
        if (!ok) {
            QFile::remove(partPath);
            reason = download->state() == QWebEngineDownloadRequest::DownloadCompleted
                         ? QStringLiteral("cannot be renamed into place")
                         : download->interruptReasonString();
        }
        if (interrupted && !download->isFinished()) download->cancel();
        if (m_events) m_events->Chromium1DownloadFinished(finalPath, ok, reason);
    };
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, finish);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, finish);
    download->accept();
    // A download whose connection failed may be over before it was accepted.
    finish();
}
