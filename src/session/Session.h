// The session: one run, from reading its folder to saving on close.
#pragma once

#include "actions/PageActions.h"
#include "bridge/PageBridge.h"
#include "config/IniFile.h"
#include "config/RunFolder.h"
#include "config/Settings.h"
#include "runner/ScriptInjector.h"
#include "runner/StepRunner.h"
#include "tokens/TokenStore.h"
#include "trust/RefusalLog.h"
#include "trust/TrustPolicy.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>

class Browser;
class RunLog;
class WindowView;

// Creates and connects the pieces of one run: reads the run folder (tokens, command file),
// opens the log, sets the browser up once it exists, starts the run or the home page, and on
// close waits for files still being written, then saves the tokens and the window position.
class Session : public QObject {
    Q_OBJECT
public:
    Session(const RunFolder& folder, const Settings& settings, Browser& browser, WindowView* view,
            RunLog& log, QObject* parent = nullptr);
    ~Session() override;

    // The window is shown: the browser is requested (and asked for once more if refused).
    void show();
    // An address typed into the address bar; its site becomes trusted.
    void openTypedAddress(const QString& text);
    // The window is asked to close. False while PDFs and downloads are still being written:
    // the session closes the window itself once they are done (or after a time limit). True
    // once the tokens and the position are saved.
    bool requestClose();
    // How long closing waits for PDFs and downloads in all; 60 s unless set.
    void setCloseWaitLimit(int ms) { m_closeWaitLimitMs = ms; }

    const StepRunner& runner() const { return *m_runner; }
    const TokenStore& tokens() const { return m_tokens; }
    const TrustPolicy& trust() const { return m_trust; }

private:
    void loadTokens();
    std::vector<Step> loadCommandFile();
    void logBrowserEvents();
    void requestBrowser();
    void onBrowserCreated();
    void setUpBrowser();
    void quit();
    void checkPendingWrites();
    void saveOnClose();
    void savePosition();

    RunFolder m_folder;
    Settings m_settings;
    IniFile m_ini;
    Browser& m_browser;
    WindowView* m_view;
    RunLog& m_log;
    TokenStore m_tokens;
    TrustPolicy m_trust;
    RefusalLog m_refusals;
    ScriptInjector m_scripts;
    PageActions m_actions;
    std::unique_ptr<StepRunner> m_runner;
    std::unique_ptr<PageBridge> m_bridge;

    bool m_browserRequested = false;
    bool m_tokenFileUnreadable = false;
    bool m_quitPosted = false;
    bool m_closed = false;
    bool m_writesSettled = false;
    int m_closeWaitLimitMs = 60 * 1000;
    QTimer m_pendingWritesTimer;
    QElapsedTimer m_pendingWritesClock;
};
