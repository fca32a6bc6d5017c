// The engines the program can run with, by name: what each needs before start-up and how it is
// built.
#include "app/EngineFactory.h"

#include "app/Options.h"
#include "app/QtEngineModule.h"
#include "engine/RemoteEndpoint.h"
#include "engine/chromium/ChromiumRecorder.h"
#include "engine/chromium/ChromiumSwitches.h"
#include "engine/chromium/LocalChromium.h"
#include "engine/chromium/RemoteChromium.h"
#include "ui/LivePageView.h"
#include "ui/ViewPlaceholder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QWidget>
#include <dlfcn.h>

namespace {

// The Qt engine's module, loaded the first time the program needs it (and then kept): a run on
// another engine never pays for Qt WebEngine's libraries. Without it, why.
struct QtEngineModule {
    const EngineEntry* entry = nullptr;
    QString error;
};

EngineBuild buildFailure(const QString& error) {
    EngineBuild failed;
    failed.error = error;
    return failed;
}

QtEngineModule loadQtEngineModule() {
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QStringList paths =
        qtEngineModulePaths(programFolder, QString::fromLatin1(TESSARO_MODULE_DIR));
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) continue;
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return {nullptr, QStringLiteral("the Qt engine's module cannot be loaded: %1")
                                 .arg(QString::fromLocal8Bit(dlerror()))};
        const auto function =
            reinterpret_cast<QtEngineModuleFunction>(dlsym(handle, kQtEngineModuleFunction));
        if (!function)
            return {nullptr, QStringLiteral("%1 is no Qt engine module of this program")
                                 .arg(QDir::cleanPath(path))};
        return {function(), QString()};
    }
    QStringList shown;
    for (const QString& path : paths)
        shown << QDir::cleanPath(path);
    return {nullptr,
            QStringLiteral("the Qt engine's module is missing (%1)").arg(shown.join(" or "))};
}

const QtEngineModule& qtEngine() {
    // Loaded once, never changed after.
    static const QtEngineModule module = loadQtEngineModule();
    return module;
}

EngineCapabilities qtCapabilities() {
    return qtEngine().entry ? qtEngine().entry->capabilities() : EngineCapabilities{};
}

QString qtProblem(const EngineSetup& setup) {
    return qtEngine().entry ? qtEngine().entry->problem(setup) : qtEngine().error;
}

void prepareQt(EngineSetup& setup) {
    if (qtEngine().entry) qtEngine().entry->prepare(setup);
}

EngineBuild createQt(const EngineSetup& setup, QWidget* browserArea) {
    if (!qtEngine().entry) return buildFailure(qtEngine().error);
    return qtEngine().entry->createBrowser(setup, browserArea);
}

// --check compiles scripts with Qt WebEngine on every engine (see kEngines).
std::unique_ptr<ScriptChecker> createQtChecker() {
    return qtEngine().entry ? qtEngine().entry->createScriptChecker() : nullptr;
}

QString qtHelperProblem() {
    return qtEngine().entry ? qtEngine().entry->checkerProblem() : qtEngine().error;
}

QString chromiumProblem(const EngineSetup&) {
    const QFileInfo program(QString::fromLatin1(DefaultChromiumProgram));
    if (!program.exists())
        return QStringLiteral("%1 is missing (Engine=chromium needs Debian's chromium package)")
            .arg(program.filePath());
    if (!program.isExecutable())
        return QStringLiteral("%1 is not executable").arg(program.filePath());
    return QString();
}

LocalChromiumConfig localConfig(const EngineSetup& setup) {
    LocalChromiumConfig config;
    config.program = QString::fromLatin1(DefaultChromiumProgram);
    config.profileDir = setup.profileDir + QStringLiteral("chromium");
    config.downloadDir = setup.profileDir + QStringLiteral("chromium-downloads");
    config.outputFile = setup.profileDir + QStringLiteral("chromium.log");
    config.proxy = setup.proxy;
    config.disableImageLoading = setup.disableImageLoading;
    return config;
}

void prepareChromium(EngineSetup& setup) {
    // Started before the program's window, so that the two start side by side; the window
    // gives the page its size later.
    setup.launchedChromium = LocalChromium::launch(localConfig(setup));
}

void prepareRemote(EngineSetup&) {
    // The browser is elsewhere: nothing to start here.
}

// The page is as large as the window's browser area, and follows it. The area shows it live
// where someone can see it; offscreen a note, and no pictures are made. Returns whether the
// page's dialogs are shown to a person.
bool showPage(ChromiumBrowser& browser, const EngineSetup& setup, QWidget* browserArea) {
    if (setup.liveView) {
        auto* view = new LivePageView(&browser, browserArea);
        // As with dialogs to show: only where a person is there to answer.
        if (setup.askForLogins) view->askForLogins();
        browserArea->layout()->addWidget(view);
        QObject::connect(view, &LivePageView::sizeChanged, &browser, &ChromiumBrowser::setViewSize);
        // The link under the pointer, for the status bar, as the other engine's view reports it.
        QObject::connect(view, &LivePageView::linkHovered, &browser, &Browser::linkHovered);
        QObject::connect(view, &LivePageView::filesChosen, &browser, &Browser::filesChosen);
        return true;
    }
    auto* view = new ViewPlaceholder(QStringLiteral("Chromium"), browserArea);
    browserArea->layout()->addWidget(view);
    QObject::connect(view, &ViewPlaceholder::sizeChanged, &browser, &ChromiumBrowser::setViewSize);
    return false;
}

// The person's input reaches the page through the live view only: without it, no recording.
std::function<PageRecorder*()> recorderFor(ChromiumBrowser* browser, const EngineSetup& setup) {
    if (!setup.liveView) return {};
    return [browser]() -> PageRecorder* { return new ChromiumRecorder(browser); };
}

EngineBuild createChromium(const EngineSetup& setup, QWidget* browserArea) {
    auto browser = std::make_unique<LocalChromium>(localConfig(setup), setup.launchedChromium);
    if (!browser->startError().isEmpty()) return buildFailure(browser->startError());
    EngineBuild built;
    built.dialogsShown = showPage(*browser, setup, browserArea);
    built.createRecorder = recorderFor(browser.get(), setup);
    built.browser = std::move(browser);
    return built;
}

QString remoteProblem(const EngineSetup& setup) {
    QString problem;
    if (!parseEndpointHeaders(setup.endpointHeaders, &problem))
        return QStringLiteral("config.ini's EndpointHeaders: ") + problem;
    return QString();
}

EngineBuild createRemote(const EngineSetup& setup, QWidget* browserArea) {
    RemoteConfig config;
    config.endpoint = setup.endpoint;
    // Checked before start-up (remoteProblem).
    QString problem;
    config.headers =
        parseEndpointHeaders(setup.endpointHeaders, &problem).value_or(QList<EndpointHeader>());
    config.gridCapabilities = setup.gridCapabilities;
    config.proxy = setup.proxy;
    config.disableImageLoading = setup.disableImageLoading;
    config.cookieFile = setup.profileDir + QStringLiteral("remote-cookies.json");
    config.storageFile = setup.profileDir + QStringLiteral("remote-storage.json");
    config.downloadDir = setup.profileDir + QStringLiteral("chromium-downloads");
    auto browser = std::make_unique<RemoteChromium>(config);
    if (!browser->startError().isEmpty()) return buildFailure(browser->startError());
    // Shown live as a local page is. Logins a server asks for are not asked of the person: the
    // page's requests were set up while attaching, before a view could ask for them.
    EngineSetup shown = setup;
    shown.askForLogins = false;
    EngineBuild built;
    built.dialogsShown = showPage(*browser, shown, browserArea);
    built.createRecorder = recorderFor(browser.get(), setup);
    built.notes = browser->notes();
    built.browser = std::move(browser);
    return built;
}

const EngineEntry kEngines[] = {
    {QStringLiteral("qt"), qtCapabilities, qtProblem, prepareQt, createQt, createQtChecker,
     qtHelperProblem},
    // --check compiles with Qt WebEngine's checker here too: it starts in-process, where a
    // throw-away Chromium would cost a browser's start for the same compiler.
    {QStringLiteral("chromium"), chromiumCapabilities, chromiumProblem, prepareChromium,
     createChromium, createQtChecker, qtHelperProblem},
};

// The chromium engine on a browser elsewhere: nothing of this machine's browser is needed.
const EngineEntry kRemoteChromium = {QStringLiteral("chromium"),
                                     chromiumCapabilities,
                                     remoteProblem,
                                     prepareRemote,
                                     createRemote,
                                     createQtChecker,
                                     qtHelperProblem};

} // namespace

const EngineEntry* engineEntry(const QString& name) {
    for (const EngineEntry& entry : kEngines)
        if (entry.name == name) return &entry;
    return nullptr;
}

const EngineEntry* engineEntry(const QString& name, const QString& endpoint) {
    if (endpoint.isEmpty() || name != kRemoteChromium.name) return engineEntry(name);
    return &kRemoteChromium;
}
