// The session: one run, from reading its folder to saving on close.
#pragma once

#include "actions/PageActions.h"
#include "bridge/PageBridge.h"
#include "config/IniFile.h"
#include "config/RunFolder.h"
#include "config/Settings.h"
#include "dialogs/PageDialogs.h"
#include "journal/RunReport.h"
#include "runner/ScriptInjector.h"
#include "runner/StepRunner.h"
#include "tokens/RunSecrets.h"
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

// How a run reports beyond the log.
struct SessionOptions {
    QString junitPath;   // --junit FILE; empty: no report
    bool quiet = false;  // --quiet: no progress lines on standard output
    bool display = true; // a display someone may look at (not offscreen)
    bool journal = true; // write log/run-….jsonl
    // Nobody sees the window (Qt's offscreen platform), so nobody will close it by hand.
    bool offscreen = false;
    // The browser is elsewhere (an endpoint): whoever speaks for it may make the page API's
    // calls, so programs are started only where config.ini allows it.
    bool browserElsewhere = false;
    // --record: the run appends to cmd.txt rather than running it, and makes it when missing.
    bool recording = false;
    // --set NAME=VALUE: tokens of this run alone, never written down, masked.
    QList<QPair<QString, QString>> tokens;
    // --token NAME=VALUE: tokens of this run alone, never written to token.txt, no secret.
    QList<QPair<QString, QString>> plainTokens;
};

// Creates and connects the pieces of one run: reads the run folder (tokens, command file),
// opens the log and the journal, sets the browser up once it exists, starts the run or the home
// page, and on close waits for files still being written, then records how the run went and
// saves the tokens and the window position.
class Session : public QObject {
    Q_OBJECT
public:
    Session(const RunFolder& folder, const Settings& settings, Browser& browser, WindowView* view,
            RunLog& log, const SessionOptions& options = {}, QObject* parent = nullptr);
    ~Session() override;

    // The window is shown: the browser is requested (and asked for once more if refused).
    void show();
    // An address typed into the address bar, completed as browsers do (see
    // completeTypedAddress); its site becomes trusted. Returns the address opened: none for
    // blank text, before the browser exists, and for an address holding the tag of a secret
    // value (see typedAddress): the address shown so reloads the page, an edited one is refused
    // with a message.
    QString openTypedAddress(const QString& text);
    // The window's back, forward, reload and stop: a person's navigations, which start and end
    // no step.
    void goBack();
    void goForward();
    void reload();
    void stopLoading();
    // The pointer is over a link to url (empty: over none), as the engine's view reports it.
    void showLink(const QString& url);
    // The window is asked to close. False while PDFs and downloads are still being written:
    // the session closes the window itself once they are done (or after a time limit). True
    // once the tokens and the position are saved.
    bool requestClose();
    // A signal (SIGTERM, SIGINT, SIGHUP; name as such) ends the run: the log says which, the
    // window closes, and the step that runs is interrupted with the signal's name as its reason.
    void endOnSignal(const QString& name);
    // How long closing waits for PDFs and downloads in all; 60 s unless set.
    void setCloseWaitLimit(int ms) { m_closeWaitLimitMs = ms; }

    // Why the run cannot start (cmd.txt cannot be read while CmdMode asks for it); empty when
    // it can.
    const QString& startupError() const { return m_startupError; }
    // The program's exit status once the window has closed: 0 every step done (or no command
    // file runs), 1 a step or an action failed, 4 the window closed before the last step ended
    // (or a signal ended a run whose steps never run: CmdMode 0).
    int exitStatus() const { return m_exitStatus; }
    // The browser is gone for good (it ended, or its link dropped): the running step fails with
    // the reason, the steps not reached are skipped, and the run exits 1. The window closes,
    // unless a person browses by hand (CmdMode=0 on a display): then it says why and stays
    // until closed.
    void browserLost(const QString& reason);
    // Why the browser is gone; empty while it is there.
    const QString& browserLostReason() const { return m_browserLost; }
    // The run ends before it started (see startupError()): the journal records why.
    void abandon(int exitStatus) { m_report.runEnded(m_exitStatus = exitStatus); }

    const StepRunner& runner() const { return *m_runner; }
    const TokenStore& tokens() const { return m_tokens; }

    // Recording keeps the secrets typed as tokens, and writes token.txt as each one comes (not
    // over a token.txt that could not be read at start).
    TokenStore& recordedTokens() { return m_tokens; }
    void saveTokensNow();
    const TrustPolicy& trust() const { return m_trust; }

private:
    void loadTokens();
    std::vector<Step> loadCommandFile();
    // Reads the environment variables that the steps, their include files and the load-end
    // script name in tags, so that every trusted page has them and they are masked from the
    // start.
    void readEnvironmentTags(const std::vector<Step>& steps);
    void logBrowserEvents();
    // The window follows the page: its address, loading and history; and what the run does,
    // in words for a person.
    void connectView();
    void showAddress();
    // The page's address as the address bar shows it.
    QString shownAddress() const;
    void showRunEnded();
    // Whether a person's navigation can go to the browser; says why not when it is gone.
    bool browserUsable();
    void requestBrowser();
    // The page's first use is a load (the first step's, or Home's): no start page is needed.
    bool firstAskIsALoad() const;
    void onBrowserCreated();
    void setUpBrowser();
    void quit();
    void onConsoleMessage(int level, const QString& message, const QString& source, int line);
    // Tells, once, that an offscreen run has nothing left to do and will not close by itself.
    void noteIdleOffscreen(const QString& why);
    void checkPendingWrites();
    // token.txt as the run leaves it, without a value that holds a secret; throws TessaroError.
    void saveTokens();
    void saveOnClose();
    void savePosition();

    RunFolder m_folder;
    Settings m_settings;
    SessionOptions m_options;
    IniFile m_ini;
    Browser& m_browser;
    WindowView* m_view;
    RunLog& m_log;
    TokenStore m_tokens;
    RunSecrets m_secrets;
    TrustPolicy m_trust;
    RefusalLog m_refusals;
    ScriptInjector m_scripts;
    PageActions m_actions;
    PageDialogs m_dialogs;
    RunReport m_report;
    std::unique_ptr<StepRunner> m_runner;
    std::unique_ptr<PageBridge> m_bridge;

    QString m_startupError;
    QString m_browserLost;
    int m_exitStatus = 0;
    // A trusted page asked to quit: the run ends there, as it asked.
    bool m_pageQuit = false;
    // The signal that ended the run, by name; empty when none did.
    QString m_endingSignal;
    bool m_completedBeforeClose = false;
    bool m_browserRequested = false;
    bool m_tokenFileUnreadable = false;
    bool m_quitPosted = false;
    bool m_idleNoted = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_writesSettled = false;
    int m_closeWaitLimitMs = 60 * 1000;
    QTimer m_pendingWritesTimer;
    QElapsedTimer m_pendingWritesClock;
};
