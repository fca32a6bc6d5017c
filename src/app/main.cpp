// The program's start: options, the engine by name, the window, the session, the run.
#include "app/EngineDefault.h"
#include "app/EngineFactory.h"
#include "app/Options.h"
#include "check/RunCheck.h"
#include "common/TextFile.h"
#include "config/DefaultRunFolder.h"
#include "config/IniFile.h"
#include "config/RunFolder.h"
#include "config/Settings.h"
#include "engine/RemoteEndpoint.h"
#include "engine/chromium/ChromiumSwitches.h"
#include "log/RunLog.h"
#include "log/StderrFilter.h"
#include "script/CommandFile.h"
#include "session/RunFolderLock.h"
#include "session/Session.h"
#include "ui/MainWindow.h"
#include "ui/Recording.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    // Which one: the run's end names it.
    const char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

QString signalName(int sig) {
    switch (sig) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(sig);
}

// Unattended runs are ended by signals. They are caught from the start of a run, so that one
// sent while the browser starts is not fatal: it waits in the pipe until the window can close.
void catchCloseSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// A caught signal ends the run: the window closes the normal way.
void closeOnSignals(QWidget* window, Session& session) {
    if (g_signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [&session] {
        char buffer[16];
        const ssize_t n = ::read(g_signalPipe[0], buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i)
            session.endOnSignal(signalName(static_cast<unsigned char>(buffer[i])));
    });
}

// A dark slate-grey look of our own.
void applySlateGrayStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(0x4a, 0x55, 0x60), base(0x38, 0x41, 0x4a), text(0xe8, 0xec, 0xef);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x70, 0x80, 0x90));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa8, 0xb0));
    app.setPalette(p);
    QFont font(QStringLiteral("Tahoma"), 8);
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    app.setFont(font);
}

// What the platform needs before Qt starts: offscreen without a display, no sandbox for root.
struct Platform {
    bool headless = false;
    bool sandboxOff = false;
};

bool noDisplay() {
    return qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Whether the run's window will be seen by nobody: no display, or Qt told to draw offscreen.
bool runsOffscreen(const Options& options) {
    const QString platform = qtPlatformOption(options.remaining);
    if (!platform.isEmpty()) return platform.startsWith(QLatin1String("offscreen"));
    return noDisplay() || qgetenv("QT_QPA_PLATFORM").startsWith("offscreen");
}

Platform preparePlatform() {
    Platform p;
    p.headless = noDisplay();
    if (p.headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox cannot run as root; only then is it turned off.
    p.sandboxOff = ::geteuid() == 0;
    if (p.sandboxOff) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return p;
}

bool chromiumInstalled() {
    return QFileInfo::exists(QString::fromLatin1(DefaultChromiumProgram));
}

// What the engine of a run rests on: the command line, config.ini, the machine and the folder.
EngineFacts engineFacts(const Options& options, const Settings& settings, const RunFolder& folder) {
    EngineFacts facts;
    facts.option = options.engine;
    facts.endpointOption = !options.endpoint.isEmpty();
    facts.configured = settings.engine;
    facts.configEndpoint = !settings.endpoint.trimmed().isEmpty();
    facts.chromiumInstalled = chromiumInstalled();
    for (const QString& part : {QStringLiteral("User Data"), QStringLiteral("cache")}) {
        if (QFileInfo(folder.profileDir() + part).isDir()) {
            facts.qtProfile = QStringLiteral("cef/") + part;
            break;
        }
    }
    facts.chromiumProfile = QFileInfo(folder.profileDir() + QStringLiteral("chromium")).isDir();
    return facts;
}

// --check: reads the run folder, runs nothing, writes nothing; 0 when there is nothing to say.
int checkRunFolder(const Options& options, const EngineEntry& engine, bool offscreen,
                   std::vector<char*>& qtArgv) {
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
    const RunFolder folder(options.appDir);
    const std::unique_ptr<ScriptChecker> checker = engine.createScriptChecker();
    // Which engine a run would use, and why: no finding, so a sound folder still exits 0. A
    // name that is no engine is a finding of its own.
    const Settings settings = readSettings(IniFile(folder.configFile()));
    const EngineReason engineReason = explainEngine(engineFacts(options, settings, folder));
    const EngineChoice choice =
        chooseEngine(options, settings.engine, settings.endpoint, engineReason.engine);
    CheckContext context;
    context.offscreen = offscreen;
    context.engines = engineNames();
    context.tokens = options.plainTokens + options.tokens;
    context.endpoint = choice.endpoint;
    RunCheck check(folder, *checker, context);
    QObject::connect(&check, &RunCheck::finished, &app, [&] {
        if (choice.problem.isEmpty())
            std::printf("tessaro: %s\n", engineReason.line.toLocal8Bit().constData());
        if (const QString warning = plainLinkWarning(choice.endpoint); !warning.isEmpty())
            std::printf("tessaro: %s\n", warning.toLocal8Bit().constData());
        if (!check.environmentVariables().isEmpty())
            std::printf(
                "tessaro: the job reads the environment variables %s\n",
                check.environmentVariables().join(QStringLiteral(", ")).toLocal8Bit().constData());
        for (const Finding& f : check.findings())
            std::printf("%s\n", findingText(f).toLocal8Bit().constData());
        const auto n = check.findings().size();
        if (n == 0)
            std::printf("tessaro: nothing wrong found in %s\n",
                        options.appDir.toLocal8Bit().constData());
        else
            std::printf("tessaro: %lld finding%s\n", static_cast<long long>(n), n == 1 ? "" : "s");
        app.exit(n == 0 ? 0 : 1);
    });
    check.start();
    return app.exec();
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString exeDir = QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalPath();
    // Installed among the system's programs, the program's folder is not the user's to write:
    // the user's data folder takes its place.
    const bool installed = isSystemProgramFolder(exeDir);
    const QString userDir = installed ? userRunFolder(qEnvironmentVariable("XDG_DATA_HOME"),
                                                      qEnvironmentVariable("HOME"))
                                      : QString();
    const Options options = parseOptions(args, installed ? userDir : exeDir);
    if (options.showHelp) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("Tessaro %s\n", TESSARO_VERSION);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tessaro: %s\n%s", options.error.toLocal8Bit().constData(),
                     usageText().toLocal8Bit().constData());
        return 2;
    }
    if (!options.folderError.isEmpty()) {
        std::fprintf(stderr, "tessaro: %s\n", options.folderError.toLocal8Bit().constData());
        return 3;
    }
    if (installed && !options.dirGiven) {
        // Made on first use; --check writes nothing, so it only looks.
        QString problem;
        if (!options.check)
            problem = prepareRunFolder(userDir, defaultEngine(chromiumInstalled()));
        else if (!QFileInfo(userDir).isDir())
            problem = QStringLiteral("the run folder %1 does not exist").arg(userDir);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "tessaro: %s\n", problem.toLocal8Bit().constData());
            return 3;
        }
    }

    // Outlives everything else here: the engine talks most while it starts and stops.
    const StderrFilter stderrFilter;

    std::vector<QByteArray> qtArgBytes;
    for (const QString& a : options.remaining)
        qtArgBytes.push_back(a.toLocal8Bit());
    std::vector<char*> qtArgv;
    for (QByteArray& a : qtArgBytes)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);

    if (options.check) {
        const bool offscreen = runsOffscreen(options);
        preparePlatform();
        // The engine named on the command line, else the default: config.ini is the check's.
        const EngineEntry& engine = *engineEntry(
            options.engine.isEmpty() ? defaultEngine(chromiumInstalled()) : options.engine);
        if (const QString problem = engine.checkerProblem(); !problem.isEmpty()) {
            std::fprintf(stderr, "tessaro: the browser engine cannot start: %s\n",
                         problem.toLocal8Bit().constData());
            return 3;
        }
        return checkRunFolder(options, engine, offscreen, qtArgv);
    }

    // Offscreen nobody opens a page or closes the window: a run whose steps could never start
    // would wait for ever. Refused before anything in the folder is touched.
    if (!options.record && runsOffscreen(options)) {
        const RunFolder folder(options.appDir);
        const Settings settings = readSettings(IniFile(folder.configFile()));
        qsizetype steps = 0;
        try {
            steps = qsizetype(
                parseCommandText(decodeText(readFileBytes(folder.commandFile())), 0).size());
        } catch (const std::exception&) {
            // No command file: nothing waits to run (the run reports the file as it starts).
        }
        if (const QString refusal = offscreenRefusal(settings, steps); !refusal.isEmpty()) {
            std::fprintf(stderr, "tessaro: %s\n", refusal.toLocal8Bit().constData());
            return 3;
        }
    }

    catchCloseSignals();
    // Before anything in the folder is touched: one run per folder.
    QString lockError;
    const auto folderLock = RunFolderLock::acquire(options.appDir, &lockError);
    if (!folderLock) {
        std::fprintf(stderr, "tessaro: %s\n", lockError.toLocal8Bit().constData());
        return 3;
    }

    const RunFolder folder(options.appDir);
    // config.ini is read once, here: the engine needs some of it before it starts.
    Settings settings = readSettings(IniFile(folder.configFile()));
    // A recording runs nothing and stays open until the person stops it.
    if (options.record) {
        settings.cmdMode = 0;
        settings.quit = 0;
    }
    const EngineReason engineReason = explainEngine(engineFacts(options, settings, folder));
    const EngineChoice choice =
        chooseEngine(options, settings.engine, settings.endpoint, engineReason.engine);
    QString problem = choice.problem;
    const EngineEntry* entry =
        problem.isEmpty() ? engineEntry(choice.engine, choice.endpoint) : nullptr;
    const Platform platform = preparePlatform();
    EngineSetup setup;
    setup.profileDir = folder.profileDir();
    setup.outDir = folder.outDir();
    setup.proxy = settings.proxy();
    setup.disableImageLoading = settings.disableImageLoading == 1;
    setup.endpoint = choice.endpoint;
    setup.endpointHeaders = settings.endpointHeaders;
    setup.gridCapabilities = settings.gridCapabilities;
    if (problem.isEmpty()) problem = entry->problem(setup);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tessaro: the browser engine cannot start: %s\n",
                     problem.toLocal8Bit().constData());
        return 3;
    }
    entry->prepare(setup);
    // Said where an unattended run's output goes, and in the log once it is open.
    const QString linkWarning = plainLinkWarning(choice.endpoint);
    if (!linkWarning.isEmpty())
        std::fprintf(stderr, "tessaro: %s\n", linkWarning.toLocal8Bit().constData());

    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Tessaro"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARO_VERSION));
    applySlateGrayStyle(app);

    RunLog log;
    MainWindow window;
    setup.liveView = QGuiApplication::platformName() != QLatin1String("offscreen");
    setup.askForLogins = settings.cmdMode == 0;
    EngineBuild built = entry->createBrowser(setup, window.browserArea());
    if (!built.browser) {
        std::fprintf(stderr, "tessaro: the browser engine cannot start: %s\n",
                     built.error.toLocal8Bit().constData());
        return 3;
    }
    // Recording needs a person at the page: refused before the run begins, so that no journal
    // and no summary tell of a run that never was.
    if (options.record && !built.createRecorder) {
        std::fprintf(stderr, "tessaro: --record needs the page in the window: on the chromium "
                             "engine a display\n");
        return 3;
    }
    Browser* const browser = built.browser.get();
    SessionOptions sessionOptions;
    sessionOptions.junitPath = options.junitPath;
    sessionOptions.quiet = options.quiet;
    // A headless browser's dialogs are seen only where its page is shown live.
    sessionOptions.display = window.hasScreenPosition() && built.dialogsShown;
    sessionOptions.offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    sessionOptions.tokens = options.tokens;
    sessionOptions.plainTokens = options.plainTokens;
    sessionOptions.browserElsewhere = !choice.endpoint.isEmpty();
    sessionOptions.recording = options.record;
    Session session(folder, settings, *browser, &window, log, sessionOptions);
    if (!session.startupError().isEmpty()) {
        // Reported already (log and standard error); nothing is shown, nothing runs.
        session.abandon(3);
        return 3;
    }
    // Without a browser there is no run.
    for (const auto lost : {&Browser::endedEarly, &Browser::linkLost})
        QObject::connect(browser, lost, &session,
                         [&session](const QString& reason) { session.browserLost(reason); });
    window.attach(&session);
    if (choice.engine == QLatin1String("chromium") && settings.showDevTools == 1)
        log.write(QStringLiteral("ShowDevTools - not shown on the Chromium engine: Tessaro "
                                 "opens no debugging port for them"));
    // A browser elsewhere runs in its own sandbox, or not, as it was started there.
    if (platform.sandboxOff && choice.endpoint.isEmpty())
        log.write(QStringLiteral("Running as root: engine sandbox off"));
    if (platform.headless) log.write(QStringLiteral("No display: running offscreen"));
    // A folder that stays on qt although chromium is the default says why, and how to move.
    if (engineReason.note && engineReason.engine == choice.engine) log.write(engineReason.line);
    if (!linkWarning.isEmpty()) log.write(linkWarning);
    for (const QString& note : built.notes)
        log.write(note);
    if (options.record)
        new Recording(window, session, *browser, built.createRecorder(), folder, log,
                      settings.home, options.envPasswords);
    closeOnSignals(&window, session);
    window.show();
    app.exec();
    if (!session.browserLostReason().isEmpty())
        std::fprintf(stderr, "tessaro: %s\n",
                     session.browserLostReason().toLocal8Bit().constData());
    return session.exitStatus();
}
