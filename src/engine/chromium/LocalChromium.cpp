// Debian's Chromium started on this machine, handing its pipe to the browser over the protocol.
#include "engine/chromium/LocalChromium.h"

#include "common/RandomId.h"
#include "engine/chromium/ChromiumProcess.h"
#include "engine/chromium/ChromiumSwitches.h"
#include "engine/chromium/ChromiumVersionCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <unistd.h>

namespace {
// Milliseconds; the longest engineVersion() blocks its caller.
constexpr int kVersionWaitMs = 10000;

ChromiumBrowserConfig protocolConfig(const LocalChromiumConfig& config) {
    ChromiumBrowserConfig protocol;
    protocol.runId = randomId();
    protocol.downloadDir = config.downloadDir;
    protocol.proxy = config.proxy;
    return protocol;
}

} // namespace

// Static and free of object state, so a caller can run it ahead of the constructor and pass the
// result in. The profile directory is made and the old output file removed before the process
// exists; removing it later could take away what the new browser had already written.
std::shared_ptr<LaunchedChromium> LocalChromium::launch(const LocalChromiumConfig& config) {
    QDir().mkpath(config.profileDir);
    // Only this run's complaints.
    if (!config.outputFile.isEmpty()) QFile::remove(config.outputFile);
    return std::make_shared<LaunchedChromium>(chromiumExecutable(config.program),
                                              chromiumRunSwitches(config, ::geteuid() == 0),
                                              config.outputFile);
}

LocalChromium::LocalChromium(const LocalChromiumConfig& config,
                             std::shared_ptr<LaunchedChromium> launched, QObject* parent)
    : ChromiumBrowser(protocolConfig(config), parent), m_config(config) {
    // Remembered from an earlier run of the same program, else read while the browser starts
    // (that second process takes CPU time the browser's start could use).
    const QString program = chromiumExecutable(config.program);
    m_programIdentity = programIdentity(program);
    // A hit fills m_version and spares the second process. On a miss m_version stays empty, which
    // is how engineVersion() knows to collect the output of the reader started here.
    if (const auto known = cachedChromiumVersion(chromiumVersionCacheFile(), m_programIdentity)) {
        m_version = *known;
    } else {
        m_versionReader = new QProcess(this);
        m_versionReader->start(program, {QStringLiteral("--version")});
    }
    setViewSize(config.viewSize);
    // The result is not needed here: a failed start leaves its reason in m_startError for
    // startError().
    startBrowser(launched ? std::move(launched) : launch(config));
}

LocalChromium::~LocalChromium() {
    // Closed in order: the profile's cookies and storage are written.
    closing();
    // Stopped here while this object is still whole; as a child, m_process would otherwise go only
    // in the base destructors.
    if (m_process && m_process->isRunning()) m_process->stopAndWait();
    // If nobody asked for the version, the reader may still be running. It is killed, then given
    // up to one second to finish before its QProcess is deleted.
    if (m_versionReader && m_versionReader->state() != QProcess::NotRunning) {
        m_versionReader->kill();
        m_versionReader->waitForFinished(1000);
    }
}

bool LocalChromium::startBrowser(const std::shared_ptr<LaunchedChromium>& launched) {
    m_process = new ChromiumProcess(this);
    // Connected before adopt(), so an exit reported during adoption is heard too.
    connect(m_process, &ChromiumProcess::exitedUnexpectedly, this,
            [this](const ChromiumExit& exit) {
                // Before create() has succeeded, listeners get endedEarly ahead of whatever
                // browserGone() sets off.
                if (!isCreated()) emit endedEarly(QStringLiteral("the browser ") + exit.describe());
                browserGone(exit.describe());
            });
    if (!m_process->adopt(*launched)) {
        m_startError = m_process->errorString();
        return false;
    }
    attach(m_process->connection());
    return true;
}

bool LocalChromium::create() {
    if (!m_process || !m_process->isRunning()) return false;
    return ChromiumBrowser::create();
}

qint64 LocalChromium::processId() const {
    return m_process ? m_process->pid() : 0;
}

QString LocalChromium::engineVersion() const {
    // Blocks on the first call only: afterwards m_version is never empty, as even a failed read
    // leaves the placeholder.
    if (m_version.isEmpty() && m_versionReader) {
        m_versionReader->waitForFinished(kVersionWaitMs);
        const auto version =
            parseChromiumVersion(QString::fromLocal8Bit(m_versionReader->readAllStandardOutput()));
        m_version = version ? version->number : QStringLiteral("(unknown version)");
        // The placeholder is not remembered, so a later run asks the program again.
        if (version)
            rememberChromiumVersion(chromiumVersionCacheFile(), m_programIdentity, version->number);
    }
    return m_version;
}
