#pragma once

#include "app/IniFile.h"
#include "commands/RefusalLog.h"
#include "commands/TokenList.h"
#include "commands/TrustPolicy.h"
#include "engine/BrowserEngine.h"
#include "script/Step.h"

#include <QEvent>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class IWindowView;

// Folders of the run, set while the main window is constructed; each ends with "/".
extern QString AppDir;
extern QString LogDir;
extern QString IncludeDir;

// The posted window messages.
constexpr QEvent::Type WM_ADVANCE = static_cast<QEvent::Type>(0x8001);
constexpr QEvent::Type WM_CREATE_BROWSER = static_cast<QEvent::Type>(0x8064);

// The main window's run state and handlers: configuration, tokens, command list, the step
// runner and the answers to the browser's events. The widgets only show it.
class TForm1 : public QObject, public IBrowserEvents {
    Q_OBJECT
public:
    // Reads config.ini, token.txt and cmd.txt from appDir and opens the day's log.
    TForm1(const QString& appDir, IWindowView* view, IBrowserEngine* engine,
           QObject* parent = nullptr);
    ~TForm1() override;

    // Window lifecycle.
    void FormShow();
    void RetryCreateBrowser();
    // The window is closing (it may still wait for files being written): no further step starts.
    void BeginClose() { m_closing = true; }
    // Saves token.txt and the position; false when that failed and the program must end.
    bool FormClose();
    void SavePosition();
    void Edit1KeyPress(const QString& addressText);

    // Browser set-up and navigation events.
    void SetBrowser1();
    void Chromium1AfterCreated() override;
    void Chromium1LoadStart(bool isMainFrame) override;
    void Chromium1BeforeBrowse(bool isMainFrame) override;
    void Chromium1AddressChange(const QString& url) override;
    void Chromium1LoadEnd(bool isMainFrame, int httpStatusCode) override;
    void Chromium1LoadingStateChange(bool isLoading, bool stoppedByProgram = false) override;
    void Chromium1RenderProcessTerminated(const QString& reason) override;
    void Chromium1ProcessMessageReceived(const TMessageSource& source,
                                         const TProcessMessage& message, ReplyFn done) override;
    QString Chromium1BeforeDownload(const TDownloadInfo& download) override;
    void Chromium1PdfPrintFinished(const QString& path, bool ok) override;
    void Chromium1DownloadFinished(const QString& path, bool ok,
                                   const QString& reason = QString()) override;

    // Command file and template tags.
    void LoadCmdFile(const QString& path);
    QString ExpandTags(const QString& text) const;

    // Step runner.
    void Advance();
    void ArmWaitTimer();
    void RunnerTimerTimer();
    void WaitTimerTimer();

    // Script injection.
    void CallJS(const QString& text, const QString& stepId);
    // Runs an include file unwrapped; false when the page is not trusted and nothing ran.
    bool IncludeJS(const QString& name);
    // As IncludeJS, logging `shownName` (the name as written, without token values).
    bool IncludeJSAs(const QString& name, const QString& shownName);
    void ExecuteInMainFrame(const QString& code);
    // Whether the document the main frame holds now may receive token values; its origin
    // for the log when not.
    bool MainFrameTrusted(QString* origin) const;

    // Page-triggered operations.
    QString SetToken(const QString& name, const QString& value);
    void Quit();
    void ShowDevTools();
    // Captures the view to a PNG; `finished` runs once the file is written (or not).
    void SaveToPNG(const QString& path, std::function<void()> finished);
    void SaveToPDF(const QString& path);
    bool RunProgram(const QString& exename, const QString& arg);
    void DownloadFile(const QString& url, const QString& path);

    // Read access for the widgets and tests.
    const std::vector<Step>& Steps() const { return FSteps; }
    int StepIndex() const { return FStepIndex; }
    bool Waiting() const { return FWaiting; }
    bool BrowserCreated() const { return FBrowserCreated; }
    const TTokenList& Tokens() const { return FTokens; }
    TTrustPolicy& Trust() { return FTrust; }
    bool RunnerTimerActive() const { return RunnerTimer.isActive(); }
    bool WaitTimerActive() const { return WaitTimer.isActive(); }
    int CmdMode() const { return FCmdMode; }
    // The id the running script step's signals must carry; empty when no script step runs.
    const QString& StepId() const { return m_stepId; }

    // Posts a window message to this window.
    void PostMessage(QEvent::Type type);

protected:
    bool event(QEvent* e) override;

private:
    // Handles the two posted window messages.
    bool Dispatch(QEvent::Type type);
    void Construct(const QString& appDir);
    bool RequestBrowser();
    void HandleStepSignal(const TMessageSource& source, const TProcessMessage& message);

    IWindowView* m_view;
    IBrowserEngine* m_engine;

public:
    // The fields of the window, named as in the rest of the program.
    bool FBrowserCreated = false;
    std::vector<Step> FSteps;
    int FStepIndex = -1;
    std::atomic<bool> FWaiting{false};
    std::unique_ptr<TIniFile> FIni;
    TTokenList FTokens;
    QString FUserAgent;
    QString FHomeUrl;
    int FCmdMode = 0;
    int FShowDevTools = 0;
    int FDefaultSleep = 0;
    int FTimeout = 0;
    int FQuitAtEnd = 0;
    QString FLoadEndJS;
    TTrustPolicy FTrust;

    QTimer RunnerTimer;
    QTimer WaitTimer;

private:
    bool m_closing = false;
    bool m_closed = false;
    bool m_tokenFileUnreadable = false;
    bool m_quitPosted = false;
    RefusalLog m_refusals;
    QString m_stepId;
    // A load started since the running URL step began; without one, an address change is the
    // step's own navigation within the page (a new #fragment).
    bool m_stepLoadStarted = false;
    // Paths handed to downloads nobody asked for and not finished yet.
    QSet<QString> m_unrequestedTargets;
};

// The one main window.
extern TForm1* Form1;

// The proxy keys of [Browser] as the browser set-up reads them.
ProxySettings ReadProxySettings(const TIniFile& ini);
