// The run folder a run gets without --dir, and what a new one starts with.
#include "config/DefaultRunFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Everything a run writes here (tokens, cookies, the proxy password) is the user's alone.
constexpr mode_t kFolderMode = 0700;
// Used for config.ini and cmd.txt alike. The process's umask can take bits away from it but not
// add any.
constexpr mode_t kConfigMode = 0600;

// Copies the message at once, as strerror may reuse its buffer on the next call.
QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Makes path and the folders above it that are missing; empty on success, else the reason.
// *made tells whether path itself was made now.
QString makeFolders(const QString& path, bool* made) {
    // Grows by one part per round from the root: /home, then /home/u, and so on. The path must
    // therefore be absolute; a relative one would be taken as starting at the root.
    QString prefix;
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        prefix += u'/' + part;
        const QByteArray encoded = QFile::encodeName(prefix);
        *made = ::mkdir(encoded.constData(), kFolderMode) == 0;
        // *made is set anew each round, so after the loop it speaks of the last part, which is
        // path itself. Parents made on the way do not count.
        if (*made) continue;
        // Kept before stat below, which may set errno itself.
        const int code = errno;
        struct stat info {};
        // An existing folder (or a link to one) is used as it is.
        if (code == EEXIST && ::stat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        // Something else holds the name: a plain file, or a link that leads to no folder.
        if (code == EEXIST) return QStringLiteral("%1 is not a folder").arg(prefix);
        return QStringLiteral("%1: %2").arg(prefix, systemError(code));
    }
    return QString();
}

// Writes text to a file that must not exist yet: whatever is there, even a link, stays.
QString writeNewFile(const QString& path, const QByteArray& text) {
    // O_CREAT with O_EXCL makes the check and the creation one step, so a file that appears in
    // between is not overwritten.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kConfigMode);
    // A name already taken counts as success: the caller goes on and the existing file stays.
    if (fd < 0) return errno == EEXIST ? QString() : systemError(errno);
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        // Interrupted before anything was written, so the same stretch is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported in its place. The
            // code is taken before close and unlink can change it.
            const int code = n < 0 ? errno : ENOSPC;
            ::close(fd);
            // Half a file would be read as a config.ini that lost its keys.
            ::unlink(QFile::encodeName(path).constData());
            return systemError(code);
        }
        written += n;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return systemError(errno);
    return QString();
}
} // namespace

// cleanPath drops a trailing slash and resolves dots in the text, so "/usr/bin/" matches. Links
// are not followed, and a folder below one of these, such as /usr/bin/x, does not match.
bool isSystemProgramFolder(const QString& exeDir) {
    const QString folder = QDir::cleanPath(exeDir);
    return folder == QLatin1String("/usr/bin") || folder == QLatin1String("/bin") ||
           folder == QLatin1String("/usr/local/bin");
}

// XDG_DATA_HOME "data" with HOME "/home/u" gives "/home/u/.local/share/tessaro": the relative
// first value is passed over. The empty result is what prepareRunFolder turns into an error
// message.
QString userRunFolder(const QString& xdgDataHome, const QString& home) {
    if (QDir::isAbsolutePath(xdgDataHome))
        return QDir::cleanPath(xdgDataHome + QStringLiteral("/tessaro"));
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QStringLiteral("/.local/share/tessaro"));
    return QString();
}

// A key with a semicolon before it, such as ;Top=0, is a comment to IniFile, so it counts as not
// given, while Home= exists with an empty value and reads as the caller's default. Uncommenting a
// line here therefore changes what a new folder does. The text's first line ends in LF, and
// IniFile takes that style for the lines it adds later.
QByteArray newConfigText(const QString& defaultEngine) {
    QByteArray text = QByteArrayLiteral(
        R"(; Settings of Tessaro, read once at start. Lines starting with ; or # are comments.
; Every value below is the default. "man tessaro" and the README explain each key in full.
; Numbers are decimal, or hexadecimal with 0x or $. A switch "exactly 1" is on only for 1.
; An empty text gives the default.

[Browser]
; How the command file cmd.txt in this folder runs: 0 - never (the window shows Home and you
; browse by hand); 1 - its first step starts as soon as the browser exists; any other
; number - Home loads first, and the first step starts when a page load ends.
CmdMode=0
; Exactly 1: close Tessaro after the last step.
Quit=0
; Milliseconds a URL or script step may wait before it is given up; 0: no limit.
Timeout=0
; Milliseconds of pause after every URL, include and script step; 0: none.
DefaultSleep=0
; Exactly 1: the first step that fails ends the run; the steps after it are skipped.
StopOnError=0
; Exactly 1: a step that fails or times out leaves a picture of the view in
; out/failures/step-NNN.png; any other value: none. Not given: on when nobody watches the
; run (CmdMode is not 0, and it runs offscreen or with Quit=1).
;CaptureOnFailure=1
; How often a URL step that failed for a reason outside the job (a network error, HTTP
; 429 or 5xx, a time-out) is tried again, after 1 s, 2 s, 4 s and so on; 0: never; at
; most 100.
Retries=0
; Not 0: every message is also written to log/yyyymmdd.txt.
SaveLog=0
; The start page, loaded when the browser starts unless CmdMode is 1. Its site may use
; the page API.
Home=
; Not empty: replaces the browser's user-agent string.
UserAgent=
; A script file in include/ that runs after every page load of the main frame.
LoadEndJS=
; Exactly 1: pages load without images.
DisableImageLoading=0
; Exactly 1: the developer tools open in a window of their own (qt engine only).
ShowDevTools=0
; How JavaScript dialogs are answered: show (in a dialog box, for you), accept or
; dismiss. Empty: show in a window on a display with CmdMode 0, accept otherwise.
Dialogs=
; The browser engine: chromium (Debian's Chromium, headless) or qt (Qt WebEngine, in the
; window). Empty: @DEFAULT_ENGINE@, the default here (chromium where /usr/bin/chromium is
; installed, else qt). --engine overrides it.
Engine=
; A browser elsewhere (chromium engine): ws://..., http://HOST:PORT of a DevTools server,
; or grid+http://HOST:4444 of a Selenium Grid 4. Empty: the engine's own browser here.
Endpoint=
; HTTP headers for the endpoint, "Name: value" entries separated by |.
EndpointHeaders=
; A JSON object added to what a Selenium Grid is asked for.
GridCapabilities=
; Exactly 1: pages of a browser elsewhere may start programs here (RunProgram).
RemoteRunProgram=0
; Further sites that may use the page API, separated by blanks or commas, each with its
; scheme (https://intranet.example.com). * lets every page use it: unsafe.
TrustedOrigins=
; 0 - no proxy; 1 - detected by the engine; 2 - the system's settings (http_proxy);
; 3 - the fixed proxy below; 4 - a proxy script, which Tessaro cannot name: no proxy.
ProxyType=0
; The fixed proxy of ProxyType 3: psHTTP, psSOCKS4 or psSOCKS5 (case matters; anything
; else is HTTP), its host and its port.
ProxyScheme=
ProxyServer=
ProxyPort=0
; Given only when the fixed proxy itself asks for them; never to a web server.
ProxyUsername=
ProxyPassword=

[Position]
; The window's size in pixels, address bar and status bar included (at least 100).
Width=800
Height=600
; The window's screen position. It is centred unless both are given; all four keys are
; written back when the window closes.
;Top=0
;Left=0
)");
    // Puts the engine's name into the comment above Engine=, not into the key, which stays empty.
    // With "qt" it reads "Empty: qt, the default here". The marker must be spelled the same in
    // both places, or it would show up in the user's file.
    return text.replace("@DEFAULT_ENGINE@", defaultEngine.toUtf8());
}

// Each line begins with #, so a new folder has no step to run even once CmdMode is set. In a raw
// literal a closing parenthesis followed by a quotation mark ends the text, so neither this one
// nor config.ini's may contain that pair.
QByteArray newCommandText() {
    return QByteArrayLiteral(
        R"(# The command file: one step per line, run from the top when config.ini's CmdMode asks
# for it. Lines starting with # are comments; empty lines are skipped.
#
#   https://example.com/       a URL step: opens the address and waits for the page's load
#   sleep 500                  a pause of 500 milliseconds
#   include login.js           runs the script file include/login.js in the page
#   document.title = 'x'       any other line is JavaScript run in the page
#
# <#name> in a step is replaced by the value of name from token.txt. "man tessaro" and
# the README tell the rest.
)");
}

// Works in a fixed order: refuse an empty path, make the folders, then fill the last one only if
// this call made it. The first failure ends it, and its text names the path concerned.
QString prepareRunFolder(const QString& folder, const QString& defaultEngine) {
    if (folder.isEmpty())
        return QStringLiteral("cannot create the run folder: neither XDG_DATA_HOME nor HOME is "
                              "an absolute path");
    // Must start false: for a path without parts, such as "/", makeFolders never sets it.
    bool made = false;
    if (const QString why = makeFolders(folder, &made); !why.isEmpty())
        return QStringLiteral("cannot create the run folder %1: %2").arg(folder, why);
    // A folder that was there is the user's as it is: a missing cmd.txt may be meant.
    if (!made) return QString();
    const QDir dir(folder);
    // Both pairs have the same type, a C string and a QByteArray, which the braced list needs.
    // config.ini is written first, and a failure there leaves cmd.txt unwritten.
    for (const auto& [name, text] : {std::pair{"config.ini", newConfigText(defaultEngine)},
                                     std::pair{"cmd.txt", newCommandText()}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // Also empty when the file turned up since the folder was made; that file is kept and the
        // loop goes on.
        if (const QString why = writeNewFile(path, text); !why.isEmpty())
            return QStringLiteral("cannot write %1: %2").arg(path, why);
    }
    return QString();
}
