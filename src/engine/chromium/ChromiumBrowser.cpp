// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
#include "engine/chromium/ChromiumBrowser.h"

#include "common/RandomId.h"
#include "engine/ProxySwitches.h"
#include "engine/chromium/ChromiumLaunch.h"
#include "engine/chromium/ChromiumProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr int kVersionWaitMs = 10000;
// Below this, /dev/shm cannot hold what the renderers share (Debian's launcher judges so too).
constexpr unsigned long long kSmallSharedMemory = 4080218931ULL;

CdpBrowserConfig protocolConfig(const ChromiumConfig& config) {
    CdpBrowserConfig protocol;
    protocol.runId = randomId();
    protocol.downloadDir = config.downloadDir;
    protocol.proxy = config.proxy;
    return protocol;
}

bool sharedMemoryIsSmall() {
    struct statvfs info {};
    if (statvfs("/dev/shm", &info) != 0) return true;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < kSmallSharedMemory;
}
} // namespace

QString chromiumExecutable(const QString& program) {
    const QString direct = QStringLiteral("/usr/lib/chromium/chromium");
    if (program == QLatin1String(DefaultChromiumProgram) && QFileInfo(direct).isExecutable())
        return direct;
    return program;
}

QStringList chromiumRunSwitches(const ChromiumConfig& config, bool runningAsRoot) {
    QStringList extra{
        // window.open() opens nothing, as on the other engine.
        QStringLiteral("--block-new-web-contents"),
        // A first paint held back would make a capture right after a load show an empty page.
        // The omnibox popup's pages cost a renderer (80 MB) in a browser that shows no omnibox.
        // Redirects across origins must survive the request interception.
        QStringLiteral("--disable-features=PaintHolding,WebUIOmniboxPopup,WebUIOmniboxFullPopup,"
                       "WebUIOmniboxAimPopup,AvoidCorsURLLoaderRestartOnRedirect,Translate,"
                       "OptimizationHints,MediaRouter,DialMediaRouteProvider,"
                       "NetworkTimeServiceQuerying"),
        // Screenshots from a surface of their own: no wait for the page's next frame.
        QStringLiteral("--enable-features=CDPScreenshotNewSurface"),
        // Nobody sees scroll bars here: they would take the view's width from the page's layout
        // (and from whole-page pictures) without being drawn.
        QStringLiteral("--hide-scrollbars"),
        // Nobody goes back: a page left is not kept alive (memory, and a renderer per page).
        QStringLiteral("--disable-back-forward-cache"),
        // The page is never visible: its timers and rendering must not be slowed for that.
        QStringLiteral("--disable-background-timer-throttling"),
        QStringLiteral("--disable-backgrounding-occluded-windows"),
        QStringLiteral("--disable-renderer-backgrounding"),
        QStringLiteral("--disable-hang-monitor"),
        QStringLiteral("--disable-ipc-flooding-protection"),
        // No experiments, no phishing model download, no background extensions.
        QStringLiteral("--disable-field-trial-config"),
        QStringLiteral("--disable-client-side-phishing-detection"),
        QStringLiteral("--disable-component-extensions-with-background-pages"),
        // No keyring over D-Bus (slow, and nothing to store), no crash reports. (Chromium 156's
        // network service fails its descriptor checks without its crash handler: it stays.)
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--disable-breakpad"),
    };
    extra << proxySwitches(config.proxy);
    if (config.disableImageLoading) extra << QStringLiteral("--blink-settings=imagesEnabled=false");
    if (sharedMemoryIsSmall()) extra << QStringLiteral("--disable-dev-shm-usage");
    return chromiumSwitches(config.profileDir, config.viewSize, runningAsRoot, extra);
}

ChromiumBrowser::ChromiumBrowser(const ChromiumConfig& config, QObject* parent)
    : CdpBrowser(protocolConfig(config), parent), m_config(config) {
    // Read while the browser starts, so the log's first line costs no extra time.
    m_versionReader = new QProcess(this);
    m_versionReader->start(chromiumExecutable(config.program), {QStringLiteral("--version")});
    setViewSize(config.viewSize);
    startBrowser();
}

ChromiumBrowser::~ChromiumBrowser() {
    // Closed in order: the profile's cookies and storage are written.
    closing();
    if (m_process && m_process->isRunning()) m_process->stopAndWait();
    if (m_versionReader && m_versionReader->state() != QProcess::NotRunning) {
        m_versionReader->kill();
        m_versionReader->waitForFinished(1000);
    }
}

bool ChromiumBrowser::startBrowser() {
    if (m_process) return m_process->isRunning();
    QDir().mkpath(m_config.profileDir);
    m_process = new ChromiumProcess(this);
    if (!m_config.outputFile.isEmpty()) {
        // Only this run's complaints.
        QFile::remove(m_config.outputFile);
        m_process->setOutputFile(m_config.outputFile);
    }
    connect(m_process, &ChromiumProcess::exitedUnexpectedly, this,
            [this](const ChromiumExit& exit) {
                if (!isCreated()) emit endedEarly(exit.describe());
                browserGone(exit.describe());
            });
    if (!m_process->start(chromiumExecutable(m_config.program),
                          chromiumRunSwitches(m_config, ::geteuid() == 0))) {
        m_startError = m_process->errorString();
        return false;
    }
    attach(m_process->connection());
    return true;
}

bool ChromiumBrowser::create() {
    if (!m_process || !m_process->isRunning()) return false;
    return CdpBrowser::create();
}

qint64 ChromiumBrowser::processId() const {
    return m_process ? m_process->pid() : 0;
}

QString ChromiumBrowser::engineVersion() const {
    if (m_version.isEmpty() && m_versionReader) {
        m_versionReader->waitForFinished(kVersionWaitMs);
        const auto version =
            parseChromiumVersion(QString::fromLocal8Bit(m_versionReader->readAllStandardOutput()));
        m_version = version ? version->number : QStringLiteral("(unknown version)");
    }
    return m_version;
}
