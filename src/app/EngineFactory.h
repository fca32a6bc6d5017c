// The engines the program can run with, by name: what each needs before start-up and how it is
// built.
#pragma once

#include "engine/Browser.h"
#include "engine/ScriptChecker.h"

#include <QString>
#include <memory>

class QWidget;

// What building an engine for a run needs.
struct EngineSetup {
    QString profileDir; // the run folder's profile folder, ending with "/"
    QString outDir;     // the run folder's output folder
    ProxySettings proxy;
    bool disableImageLoading = false;
};

struct EngineBuild {
    std::unique_ptr<Browser> browser; // null when the engine could not start
    QString error;                    // then: why
};

// One engine: a folder of its own under src/engine/ and one entry here.
struct EngineEntry {
    QString name; // as --engine and [Browser] Engine say it
    EngineCapabilities (*capabilities)();
    // What keeps the engine from starting on this machine; empty when nothing does.
    QString (*problem)();
    // What must happen before the application object exists (flags, URL schemes).
    void (*prepare)(const ProxySettings& proxy);
    // The browser for a window, its view (or a note standing for it) in browserArea.
    EngineBuild (*createBrowser)(const EngineSetup& setup, QWidget* browserArea);
    // What --check compiles the run's scripts with, and what keeps that from starting.
    std::unique_ptr<ScriptChecker> (*createScriptChecker)();
    QString (*checkerProblem)();
};

// The entry of an engine named as engineNames() names it; null for another name.
const EngineEntry* engineEntry(const QString& name);
