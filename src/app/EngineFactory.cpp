// The engines the program can run with, by name: what each needs before start-up and how it is
// built.
#include "app/EngineFactory.h"

#include "app/Options.h"
#include "engine/RemoteEndpoint.h"
#include "engine/chromium/ChromiumRecorder.h"
#include "engine/chromium/ChromiumSwitches.h"
#include "engine/chromium/LocalChromium.h"
#include "engine/chromium/RemoteChromium.h"
#include "engine/qt/BridgeSchemeHandler.h"
#include "engine/qt/QtBrowser.h"
#include "engine/qt/QtRecorder.h"
#include "engine/qt/QtScriptChecker.h"
#include "engine/qt/QtSwitches.h"
#include "ui/LivePageView.h"
#include "ui/ViewPlaceholder.h"

#include <QFileInfo>
#include <QLayout>
#include <QLibraryInfo>
#include <QWidget>

namespace {

QString qtHelperProblem() {
    const QByteArray processPath = qgetenv("QTWEBENGINE_PROCESS_PATH");
    const QString helper = processPath.isEmpty()
                               ? QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                                     QStringLiteral("/QtWebEngineProcess")
                               : QString::fromLocal8Bit(processPath);
    if (!QFileInfo(helper).isExecutable())
        return QStringLiteral("the engine's helper process %1 is missing").arg(helper);
    const QByteArray resourcesPath = qgetenv("QTWEBENGINE_RESOURCES_PATH");
    const QString resources =
        (resourcesPath.isEmpty()
             ? QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources")
             : QString::fromLocal8Bit(resourcesPath)) +
        QStringLiteral("/qtwebengine_resources.pak");
    if (!QFileInfo::exists(resources))
        return QStringLiteral("the engine's resources %1 are missing").arg(resources);
    return QString();
}

QString qtProblem(const EngineSetup&) {
    return qtHelperProblem();
}

void prepareQt(const ProxySettings& proxy) {
    applyQtSwitches(proxy);
    registerBridgeScheme();
}

EngineBuild createQt(const EngineSetup& setup, QWidget* browserArea) {
    EngineConfig config;
    config.profileDir = setup.profileDir;
    config.downloadDir = setup.outDir;
    config.disableImageLoading = setup.disableImageLoading;
    auto browser = std::make_unique<QtBrowser>(config, browserArea);
    QtBrowser* qt = browser.get();
    EngineBuild built{std::move(browser), QString()};
    built.dialogsShown = qtCapabilities().dialogsShown;
    built.createRecorder = [qt]() -> PageRecorder* { return new QtRecorder(*qt); };
    return built;
}

std::unique_ptr<ScriptChecker> createQtChecker() {
    return std::make_unique<QtScriptChecker>();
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

void prepareChromium(const ProxySettings&) {
    // The browser gets its switches when it starts.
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
    LocalChromiumConfig config;
    config.program = QString::fromLatin1(DefaultChromiumProgram);
    config.profileDir = setup.profileDir + QStringLiteral("chromium");
    config.downloadDir = setup.profileDir + QStringLiteral("chromium-downloads");
    config.outputFile = setup.profileDir + QStringLiteral("chromium.log");
    config.proxy = setup.proxy;
    config.disableImageLoading = setup.disableImageLoading;
    auto browser = std::make_unique<LocalChromium>(config);
    if (!browser->startError().isEmpty()) return {nullptr, browser->startError()};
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
    if (!browser->startError().isEmpty()) return {nullptr, browser->startError()};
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
                                     prepareChromium,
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
