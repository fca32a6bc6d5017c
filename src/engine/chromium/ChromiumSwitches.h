// The command line of a headless Chromium driven over the pipe, and reading its version.
#pragma once

#include "engine/Browser.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class CdpConnection;

// Debian's launcher: it sources /etc/chromium.d and then executes the browser itself (exec,
// so the process we start stays the browser's main process).
inline constexpr char DefaultChromiumProgram[] = "/usr/bin/chromium";

// Engine settings known before the browser exists.
struct LocalChromiumConfig {
    QString program;     // what must be installed: Debian's launcher, /usr/bin/chromium
    QString profileDir;  // the browser's own profile folder (cookies, storage, cache)
    QString downloadDir; // downloads land here before they are moved into place
    QString outputFile;  // the browser's standard output and error
    ProxySettings proxy;
    bool disableImageLoading = false;
    QSize viewSize{800, 600}; // until the window tells the real one
};

struct ChromiumVersion {
    QString product; // "Chromium", "Chrome", "HeadlessChrome", …
    QString number;  // "156.0.8078.149"
    int major = 0;
};

// The switches for a headless browser that is driven over descriptors 3 and 4 only, keeps its
// profile in userDataDir and opens about:blank. The sandbox is switched off only for root,
// where Chromium refuses to start with it. extra goes before the address.
QStringList chromiumSwitches(const QString& userDataDir, QSize windowSize, bool runningAsRoot,
                             const QStringList& extra = {});
// The same, for the user this process runs as.
QStringList chromiumSwitches(const QString& userDataDir, QSize windowSize);

// The browser's process, and the program it runs: Debian's launcher only reads settings from
// /etc/chromium.d and then runs the browser itself, which is started directly when it is there.
QString chromiumExecutable(const QString& program);
// The switches of a run: the common ones and what the settings ask for.
QStringList chromiumRunSwitches(const LocalChromiumConfig& config, bool runningAsRoot);

// Reads "Chromium 156.0.8078.149 built on …" (what --version prints) or
// "Chrome/156.0.8078.149" (the product that Browser.getVersion answers).
std::optional<ChromiumVersion> parseChromiumVersion(const QString& text);

// Runs `program --version` and waits at most timeoutMs. Lets start-up fail early with a clear
// message when the browser is missing or broken; that message goes to *error.
std::optional<ChromiumVersion> readChromiumVersion(const QString& program, int timeoutMs,
                                                   QString* error);

// Asks a running browser for its version with Browser.getVersion; done gets the version or an
// error text, exactly once.
void requestChromiumVersion(
    CdpConnection& connection,
    std::function<void(const std::optional<ChromiumVersion>& version, const QString& error)> done);
