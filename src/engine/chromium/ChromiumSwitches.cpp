// Builds Chromium's switches and reads its version from the program or over the protocol.
#include "engine/chromium/ChromiumSwitches.h"

#include "engine/ProxySwitches.h"
#include "engine/chromium/CdpConnection.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Below this, /dev/shm cannot hold what the renderers share (Debian's launcher judges so too).
constexpr unsigned long long kSmallSharedMemory = 4080218931ULL;

bool sharedMemoryIsSmall() {
    struct statvfs info {};
    if (statvfs("/dev/shm", &info) != 0) return true;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < kSmallSharedMemory;
}
} // namespace

QStringList chromiumSwitches(const QString& userDataDir, QSize windowSize, bool runningAsRoot,
                             const QStringList& extra) {
    QStringList switches{
        QStringLiteral("--headless=new"),
        QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--user-data-dir=") + userDataDir,
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        // Without these Chromium reaches out to Google's servers at every start.
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--mute-audio"),
        QStringLiteral("--disable-gpu"),
    };
    if (runningAsRoot) switches << QStringLiteral("--no-sandbox");
    switches << extra;
    switches
        << QStringLiteral("--window-size=%1,%2").arg(windowSize.width()).arg(windowSize.height())
        << QStringLiteral("about:blank");
    return switches;
}

QStringList chromiumSwitches(const QString& userDataDir, QSize windowSize) {
    return chromiumSwitches(userDataDir, windowSize, geteuid() == 0);
}

std::optional<ChromiumVersion> parseChromiumVersion(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*([A-Za-z][A-Za-z ]*?)[ /]((\d+)\.\d+\.\d+\.\d+)(?!\.?\d))"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return ChromiumVersion{match.captured(1), match.captured(2), match.captured(3).toInt()};
}

std::optional<ChromiumVersion> readChromiumVersion(const QString& program, int timeoutMs,
                                                   QString* error) {
    const auto fail = [&](const QString& message) {
        if (error) *error = message;
        return std::nullopt;
    };
    const QFileInfo info(program);
    if (!info.exists()) return fail(QStringLiteral("%1 is not installed").arg(program));
    if (!info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("%1 is not an executable file").arg(program));

    QProcess process;
    process.start(program, {QStringLiteral("--version")});
    if (!process.waitForStarted(timeoutMs))
        return fail(QStringLiteral("%1 cannot be run: %2").arg(program, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return fail(QStringLiteral("%1 --version did not finish within %2 ms")
                        .arg(program, QString::number(timeoutMs)));
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return fail(QStringLiteral("%1 --version failed (%2)%3")
                        .arg(program,
                             process.exitStatus() == QProcess::NormalExit
                                 ? QStringLiteral("exit code %1").arg(process.exitCode())
                                 : QStringLiteral("crashed"),
                             errors.isEmpty() ? QString() : QStringLiteral(": ") + errors));
    }
    if (auto version = parseChromiumVersion(output)) return version;
    return fail(
        QStringLiteral("%1 --version printed no version: %2").arg(program, output.trimmed()));
}

void requestChromiumVersion(
    CdpConnection& connection,
    std::function<void(const std::optional<ChromiumVersion>& version, const QString& error)> done) {
    connection.send(QStringLiteral("Browser.getVersion"), {}, {},
                    [done = std::move(done)](const QJsonObject& result, const CdpError& error) {
                        if (error.isError()) return done(std::nullopt, error.message);
                        const QString product = result.value(QLatin1String("product")).toString();
                        if (auto version = parseChromiumVersion(product)) return done(version, {});
                        done(std::nullopt, QStringLiteral("unreadable product: ") + product);
                    });
}

QString chromiumExecutable(const QString& program) {
    const QString direct = QStringLiteral("/usr/lib/chromium/chromium");
    if (program == QLatin1String(DefaultChromiumProgram) && QFileInfo(direct).isExecutable())
        return direct;
    return program;
}

QStringList chromiumRunSwitches(const LocalChromiumConfig& config, bool runningAsRoot) {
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
        // The error page of a load that failed must not load again by itself: its loads would
        // cut the next step's pause short and pass as the page's own.
        QStringLiteral("--disable-auto-reload"),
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
        // No --in-process-gpu, although it starts ~60-80 ms sooner: the GPU process compiles
        // and runs the pages' WebGL shaders (in software), and must stay in its sandbox.
    };
    extra << proxySwitches(config.proxy);
    if (config.disableImageLoading) extra << QStringLiteral("--blink-settings=imagesEnabled=false");
    if (sharedMemoryIsSmall()) extra << QStringLiteral("--disable-dev-shm-usage");
    return chromiumSwitches(config.profileDir, config.viewSize, runningAsRoot, extra);
}
