// Debian's Chromium started on this machine, handing its pipe to the browser over the protocol.
#pragma once

#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumSwitches.h"

#include <QSize>
#include <memory>

class ChromiumProcess;
class LaunchedChromium;
class QProcess;

// Debian's Chromium, headless, as the program's browser. The process starts with this object
// (on the thread it lives on, which it must not outlive) and is closed in order when it goes,
// so that the profile keeps its latest changes. Whatever ends the program, the browser ends
// with it (see ChromiumProcess).
class LocalChromium : public ChromiumBrowser {
    Q_OBJECT
public:
    // Starts the browser for config. Nothing of Qt is needed, so it can run before the
    // application object exists and the browser starts while the program does.
    static std::shared_ptr<LaunchedChromium> launch(const LocalChromiumConfig& config);

    // Adopts launched (from launch() with the same config), else starts the browser now.
    explicit LocalChromium(const LocalChromiumConfig& config,
                           std::shared_ptr<LaunchedChromium> launched = {},
                           QObject* parent = nullptr);
    ~LocalChromium() override;

    // The version the installed browser prints (remembered per user from an earlier run of the
    // same program), waited for the first time it is asked.
    QString engineVersion() const override;
    bool create() override;
    // Why the browser could not be started; empty when it runs.
    QString startError() const { return m_startError; }
    // The browser's main process (also its process group); 0 when it does not run.
    qint64 processId() const;

private:
    bool startBrowser(const std::shared_ptr<LaunchedChromium>& launched);

    LocalChromiumConfig m_config;
    ChromiumProcess* m_process = nullptr;
    QProcess* m_versionReader = nullptr;
    QString m_programIdentity;
    mutable QString m_version;
    QString m_startError;
};
