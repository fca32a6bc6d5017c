// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
//
// Builds Chromium's switches and reads its version from the program or over the protocol.
#include "engine/chromium/ChromiumLaunch.h"

#include "engine/chromium/CdpConnection.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <unistd.h>

// Prepares the start of Chromium and finds out which version it is. The switches are put together
// from a fixed list, the caller's extras, and the window size and first page at the end. The
// version comes either from running the program with --version, which blocks the caller, or from
// asking a connected browser, which answers through a callback. Both ways hand their text to the
// same parser, and both report failure as an empty version with a message.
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
    // Chromium refuses to start as root with its sandbox on.
    if (runningAsRoot) switches << QStringLiteral("--no-sandbox");
    switches << extra;
    switches
        << QStringLiteral("--window-size=%1,%2").arg(windowSize.width()).arg(windowSize.height())
        << QStringLiteral("about:blank");
    return switches;
}

// The effective user decides, as its rights are the ones the browser would run with.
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
    // The message is optional: a null error pointer only loses the text.
    const auto fail = [&](const QString& message) {
        if (error) *error = message;
        return std::nullopt;
    };
    const QFileInfo info(program);
    // The program is taken as a path, so a bare name is looked for in the current directory and
    // not along PATH.
    if (!info.exists()) return fail(QStringLiteral("%1 is not installed").arg(program));
    if (!info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("%1 is not an executable file").arg(program));

    QProcess process;
    process.start(program, {QStringLiteral("--version")});
    if (!process.waitForStarted(timeoutMs))
        return fail(QStringLiteral("%1 cannot be run: %2").arg(program, process.errorString()));
    // The limit applies to the start and the run separately, so the call may block for about twice
    // timeoutMs, plus the second allowed after a kill.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Gives the killed process time to end before the QProcess object is destroyed.
        process.waitForFinished(1000);
        return fail(QStringLiteral("%1 --version did not finish within %2 ms")
                        .arg(program, QString::number(timeoutMs)));
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // All three texts go in with one arg() call, so a "%1" inside the program's error output
        // is not replaced in turn.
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
    // Each branch ends the callback, so done runs once per answer, with either a version or an
    // error text.
    connection.send(QStringLiteral("Browser.getVersion"), {}, {},
                    [done = std::move(done)](const QJsonObject& result, const CdpError& error) {
                        if (error.isError()) return done(std::nullopt, error.message);
                        const QString product = result.value(QLatin1String("product")).toString();
                        if (auto version = parseChromiumVersion(product)) return done(version, {});
                        done(std::nullopt, QStringLiteral("unreadable product: ") + product);
                    });
}
