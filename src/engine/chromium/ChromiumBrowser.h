// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
#pragma once

#include "engine/chromium/CdpBrowser.h"

#include <QSize>

class ChromiumProcess;
class QProcess;

// Engine settings known before the browser exists.
struct ChromiumConfig {
    QString program;     // what must be installed: Debian's launcher, /usr/bin/chromium
    QString profileDir;  // the browser's own profile folder (cookies, storage, cache)
    QString downloadDir; // downloads land here before they are moved into place
    QString outputFile;  // the browser's standard output and error
    ProxySettings proxy;
    bool disableImageLoading = false;
    QSize viewSize{800, 600}; // until the window tells the real one
};

// The browser's process, and the program it runs: Debian's launcher only reads settings from
// /etc/chromium.d and then runs the browser itself, which is started directly when it is there.
QString chromiumExecutable(const QString& program);
// The switches of a run: the common ones and what the settings ask for.
QStringList chromiumRunSwitches(const ChromiumConfig& config, bool runningAsRoot);

// Debian's Chromium, headless, as the program's browser. The process starts with this object
// (on the thread it lives on, which it must not outlive) and is closed in order when it goes,
// so that the profile keeps its latest changes. Whatever ends the program, the browser ends
// with it (see ChromiumProcess).
class ChromiumBrowser : public CdpBrowser {
    Q_OBJECT
public:
    explicit ChromiumBrowser(const ChromiumConfig& config, QObject* parent = nullptr);
    ~ChromiumBrowser() override;

    // The version the installed browser prints, waited for the first time it is asked.
    QString engineVersion() const override;
    bool create() override;
    // Why the browser could not be started; empty when it runs.
    QString startError() const { return m_startError; }
    // The browser's main process (also its process group); 0 when it does not run.
    qint64 processId() const;

signals:
    // The browser ended before it held its start page: the run cannot go on.
    void endedEarly(const QString& reason);

private:
    bool startBrowser();

    ChromiumConfig m_config;
    ChromiumProcess* m_process = nullptr;
    QProcess* m_versionReader = nullptr;
    mutable QString m_version;
    QString m_startError;
};
