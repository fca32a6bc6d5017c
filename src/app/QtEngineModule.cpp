// The Qt engine's entry, built as a module of its own that the program loads only for the runs
// that need it: a run on another engine never loads Qt WebEngine.
#include "app/QtEngineModule.h"
#include "app/EngineFactory.h"
#include "engine/qt/BridgeSchemeHandler.h"
#include "engine/qt/QtBrowser.h"
#include "engine/qt/QtRecorder.h"
#include "engine/qt/QtScriptChecker.h"
#include "engine/qt/QtSwitches.h"

#include <QFileInfo>
#include <QLibraryInfo>

namespace {

// Looks for two files the engine needs and reports the first that fails, or an empty string. It
// takes no setup, so it can serve the script checker as well as the browser.
QString qtHelperProblem() {
    const QByteArray processPath = qgetenv("QTWEBENGINE_PROCESS_PATH");
    // This variable names the helper file itself, whereas the one for the resources names a
    // folder, to which the file name is added below.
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

// Both calls must come before the application object exists, as Qt WebEngine takes custom URL
// schemes only until then. The proxy is handed over here; createQt does not pass it on.
void prepareQt(EngineSetup& setup) {
    applyQtSwitches(setup.proxy);
    registerBridgeScheme();
}

EngineBuild createQt(const EngineSetup& setup, QWidget* browserArea) {
    EngineConfig config;
    config.profileDir = setup.profileDir;
    config.downloadDir = setup.outDir;
    config.disableImageLoading = setup.disableImageLoading;
    auto browser = std::make_unique<QtBrowser>(config, browserArea);
    // Taken before the move below, which leaves browser null. The recorder function keeps this
    // plain pointer, so it may be called only while the browser lives.
    QtBrowser* qt = browser.get();
    EngineBuild built;
    built.browser = std::move(browser);
    built.dialogsShown = qtCapabilities().dialogsShown;
    built.createRecorder = [qt]() -> PageRecorder* { return new QtRecorder(*qt); };
    return built;
}

std::unique_ptr<ScriptChecker> createQtChecker() {
    return std::make_unique<QtScriptChecker>();
}

} // namespace

// C linkage keeps the name unmangled, so it can be looked up by the text in
// kQtEngineModuleFunction; the two must match. The static entry belongs to the module, and callers
// must not delete it.
extern "C" Q_DECL_EXPORT const EngineEntry* tessaroQtEngine() {
    static const EngineEntry entry{
        QStringLiteral("qt"), qtCapabilities, qtProblem, prepareQt, createQt,
        createQtChecker,      qtHelperProblem};
    return &entry;
}
