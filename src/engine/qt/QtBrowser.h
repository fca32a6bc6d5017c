// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#pragma once

#include "engine/Browser.h"
#include "engine/PdfQueue.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>

class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;
class BridgeSchemeHandler;
class FrameWaiter;
class PageCapture;
class RequestInterceptor;

// Engine settings known before the browser exists.
// What this engine can do.
EngineCapabilities qtCapabilities();

struct EngineConfig {
    QString profileDir;  // ends with "/": cache and storage go below it
    QString downloadDir; // the engine's default download folder
    bool disableImageLoading = false;
};

// The page: turns the engine's navigation veto point into a signal, and keeps content from
// navigating to the bridge.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, QObject* parent);
    void setDialogHandler(DialogHandler* handler) { m_dialogs = handler; }
    // The next file chooser the page opens gets these files instead of a person's choice, once;
    // done learns it (an empty text), or why the chooser refused them. Replaces an offer not
    // taken yet, whose done learns that.
    void offerFiles(const QStringList& paths, std::function<void(const QString& failure)> done);
    // Withdraws the offer; its done learns why.
    void withdrawFiles(const QString& why);

signals:
    void navigationRequested(bool mainFrame);
    void consoleMessage(int level, const QString& message, const QString& source, int line);
    // A person chose these files in a file chooser of the page (none: cancelled).
    void filesChosen(const QStringList& paths);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

private:
    DialogAnswer answer(const PageDialog& dialog) const;
    DialogHandler* m_dialogs = nullptr;
    QStringList m_offeredFiles;
    std::function<void(const QString&)> m_offerDone;
};

// The browser over Qt WebEngine; the view is created inside host when asked for.
class QtBrowser : public Browser {
    Q_OBJECT
public:
    QtBrowser(const EngineConfig& config, QWidget* host, QObject* parent = nullptr);
    ~QtBrowser() override;

    QString engineName() const override;
    QString engineVersion() const override;
    EngineCapabilities capabilities() const override;
    bool create() override;
    bool isCreated() const override { return m_view != nullptr && !m_startPageLoading; }
    void load(const QString& url) override;
    void stop() override;
    void runScript(const QString& code, OriginCheck allowed = {},
                   std::function<void(const ScriptRun&)> done = {}) override;
    QString mainFrameUrl() const override;
    QString startPageUrl() const override;
    void setUserAgent(const QString& userAgent) override;
    void showDevTools() override;
    void setProxy(const ProxySettings& proxy) override;
    void capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) override;
    void printToPdf(const QString& path, const PdfOptions& options) override;
    QString pdfOptionsUnsupported(const PdfOptions& options) const override;
    void download(const QString& url, const QString& targetPath) override;
    QStringList pendingWrites() const override;
    void setInputFiles(const QString& documentId, const QStringList& paths,
                       std::function<void(const QString& failure)> done) override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    void stopLoading() override;

    // For the recorder, which runs in a script world of its own: the profile (the scripts of
    // every page) and the page, once created.
    QWebEngineProfile* profile() const { return m_profile; }
    QWebEnginePage* page() const { return m_page; }

signals:
    // The page exists and has loaded nothing yet.
    void pageCreated();

public:
private:
    // Whether the load that ended so was the program's and became a download.
    bool becameDownload(const QWebEngineLoadingInfo& info, bool stoppedByProgram) const;
    void handleLoadingChanged(const QWebEngineLoadingInfo& info);
    void handleDownload(QWebEngineDownloadRequest* download);
    DownloadInfo describeDownload(const QWebEngineDownloadRequest* download);
    void startNextPdf();
    void checkNextScript();
    void scriptChecked(const QVariant& answer);
    void runInDocument(const QString& code, const QString& mark,
                       std::function<void(const ScriptRun&)> done);
    void tell(const std::function<void(const ScriptRun&)>& done, const ScriptRun& run);
    void dropScripts(const QString& reason);

    EngineConfig m_config;
    QWidget* m_host;
    QWebEngineProfile* m_profile = nullptr;
    BridgeSchemeHandler* m_bridge = nullptr;
    RequestInterceptor* m_interceptor = nullptr;
    QWebEngineView* m_view = nullptr;
    WebPage* m_page = nullptr;
    FrameWaiter* m_frameWaiter = nullptr;
    PageCapture* m_capture = nullptr;
    QPointer<QWebEngineView> m_devTools;
    QWebEngineProfile* m_devToolsProfile = nullptr;
    ProxySettings m_proxy;
    // While the start page loads, its events are nobody's business.
    bool m_startPageLoading = false;
    bool m_loading = false;
    QUrl m_loadingUrl;
    // The load stop() cut short, whose end is still to come.
    QUrl m_stoppedUrl;
    int m_proxyAnswers = 0;
    // Why the main frame's last load ended on the engine's error page.
    QString m_errorPageReason;
    // Scripts waiting for the check of the document they would run in, oldest first; the first
    // one's check is under way while m_checking. A renderer's end makes later answers void.
    struct QueuedScript {
        QString code;
        OriginCheck allowed;
        std::function<void(const ScriptRun&)> done;
    };
    QList<QueuedScript> m_scripts;
    bool m_checking = false;
    quint64 m_checkRound = 0;
    // Scripts handed to a document whose end has not been reported, by serial.
    QHash<quint64, std::function<void(const ScriptRun&)>> m_runningScripts;
    // The last syntax error the console reported, and the script it came with; the last script
    // that found itself in a document other than the one checked.
    quint64 m_scriptSerial = 0;
    quint64 m_syntaxErrorSerial = 0;
    QString m_syntaxError;
    quint64 m_replacedSerial = 0;
    PdfQueue m_pdfQueue;
    QHash<QWebEngineDownloadRequest*, QString> m_pendingDownloads; // final paths
    // Downloads asked for whose response has not arrived yet, oldest first.
    struct DownloadRequest {
        QUrl url;
        QString target;
        qint64 askedAtMs = 0;
    };
    QList<DownloadRequest> m_requestedDownloads;
    // A load of the program's that the engine aborted: it became a download, which the engine
    // announces only after the load's end. When it was aborted.
    QUrl m_abortedLoadUrl;
    qint64 m_abortedLoadAtMs = 0;
};
