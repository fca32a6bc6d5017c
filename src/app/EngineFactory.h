// The engines the program can run with, by name: what each needs before start-up and how it is
// built.
#pragma once

#include "engine/Browser.h"
#include "engine/ScriptChecker.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class LaunchedChromium;
class PageRecorder;
class QWidget;

// What building an engine for a run needs.
struct EngineSetup {
    QString profileDir; // the run folder's profile folder, ending with "/"
    QString outDir;     // the run folder's output folder
    ProxySettings proxy;
    bool disableImageLoading = false;
    // A browser elsewhere: the endpoint as written, [Browser] EndpointHeaders and
    // GridCapabilities as config.ini has them.
    QString endpoint;
    QString endpointHeaders;
    QString gridCapabilities;
    // Someone may see the window: an engine that draws its page elsewhere shows it live.
    bool liveView = false;
    // Someone is there to answer (CmdMode=0): a live page asks for the logins it is asked for.
    bool askForLogins = false;
    // The chromium engine's browser, started by prepare(); killed if no browser adopts it.
    std::shared_ptr<LaunchedChromium> launchedChromium;
};

struct EngineBuild {
    std::unique_ptr<Browser> browser; // null when the engine could not start
    QString error;                    // then: why
    bool dialogsShown = false;        // a person sees the page's dialogs (where one can see)
    QStringList notes;                // what of the configuration cannot hold, for the log
    // The recorder's page side for --record, made before the window shows; empty where nobody
    // uses the page in the window (offscreen on the chromium engine).
    std::function<PageRecorder*()> createRecorder;
};

// One engine: a folder of its own under src/engine/ and one entry here.
struct EngineEntry {
    QString name; // as --engine and [Browser] Engine say it
    EngineCapabilities (*capabilities)();
    // What keeps the engine from starting on this machine, or with this setup; empty when
    // nothing does.
    QString (*problem)(const EngineSetup& setup);
    // What must happen before the application object exists (flags, URL schemes; a browser
    // that can start meanwhile). Called once nothing keeps the engine from starting.
    void (*prepare)(EngineSetup& setup);
    // The browser for a window, its view (or a note standing for it) in browserArea.
    EngineBuild (*createBrowser)(const EngineSetup& setup, QWidget* browserArea);
    // What --check compiles the run's scripts with, and what keeps that from starting.
    std::unique_ptr<ScriptChecker> (*createScriptChecker)();
    QString (*checkerProblem)();
};

// The entry of an engine named as engineNames() names it; null for another name.
const EngineEntry* engineEntry(const QString& name);
// The entry for a run on the named engine, on a browser elsewhere when endpoint is not empty
// (only the chromium engine attaches to one); null for another name.
const EngineEntry* engineEntry(const QString& name, const QString& endpoint);
