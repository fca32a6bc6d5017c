// The engines the program can run with, by name: what each needs before start-up and how it is
// built.
#include "app/EngineFactory.h"

#include "app/Options.h"
#include "engine/chromium/ChromiumSwitches.h"
#include "engine/chromium/LocalChromium.h"
#include "engine/qt/BridgeSchemeHandler.h"
#include "engine/qt/QtBrowser.h"
#include "engine/qt/QtScriptChecker.h"
#include "engine/qt/QtSwitches.h"
#include "ui/ViewPlaceholder.h"

#include <QFileInfo>
#include <QLayout>
#include <QLibraryInfo>
#include <QWidget>

namespace {

QString qtProblem() {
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

void prepareQt(const ProxySettings& proxy) {
    applyQtSwitches(proxy);
    registerBridgeScheme();
}

EngineBuild createQt(const EngineSetup& setup, QWidget* browserArea) {
    EngineConfig config;
    config.profileDir = setup.profileDir;
    config.downloadDir = setup.outDir;
    config.disableImageLoading = setup.disableImageLoading;
    return {std::make_unique<QtBrowser>(config, browserArea), QString()};
}

std::unique_ptr<ScriptChecker> createQtChecker() {
    return std::make_unique<QtScriptChecker>();
}

QString chromiumProblem() {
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

EngineBuild createChromium(const EngineSetup& setup, QWidget* browserArea) {
    LocalChromiumConfig config;
    config.program = QString::fromLatin1(DefaultChromiumProgram);
    config.profileDir = setup.profileDir + QStringLiteral("chromium");
    config.downloadDir = setup.profileDir + QStringLiteral("chromium-downloads");
    config.outputFile = setup.profileDir + QStringLiteral("chromium.log");
    config.proxy = setup.proxy;
    config.disableImageLoading = setup.disableImageLoading;
    // The window shows a note where the page would be; the page is as large as that area and
    // follows it.
    auto* view = new ViewPlaceholder(QStringLiteral("Chromium"), browserArea);
    browserArea->layout()->addWidget(view);
    auto browser = std::make_unique<LocalChromium>(config);
    if (!browser->startError().isEmpty()) return {nullptr, browser->startError()};
    QObject::connect(view, &ViewPlaceholder::sizeChanged, browser.get(),
                     &ChromiumBrowser::setViewSize);
    return {std::move(browser), QString()};
}

const EngineEntry kEngines[] = {
    {QStringLiteral("qt"), qtCapabilities, qtProblem, prepareQt, createQt, createQtChecker,
     qtProblem},
    // --check compiles with Qt WebEngine's checker here too: it starts in-process, where a
    // throw-away Chromium would cost a browser's start for the same compiler.
    {QStringLiteral("chromium"), chromiumCapabilities, chromiumProblem, prepareChromium,
     createChromium, createQtChecker, qtProblem},
};

} // namespace

const EngineEntry* engineEntry(const QString& name) {
    for (const EngineEntry& entry : kEngines)
        if (entry.name == name) return &entry;
    return nullptr;
}
