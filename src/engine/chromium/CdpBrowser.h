// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
#pragma once

#include "engine/Browser.h"
#include "engine/chromium/CdpConnection.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <memory>

class CdpConnection;
class CdpEventRouter;
class CdpTargetTracker;
struct CdpCommand;
struct CdpTarget;
struct CdpError;
class QFile;

// The host the program answers itself; no request to it ever reaches the network.
inline constexpr char kReservedHost[] = "tessaro.invalid";
// The program's own start page on this engine, answered by the program.
inline constexpr char kChromiumStartPage[] = "https://tessaro.invalid/start";

// Whether a Content-Security-Policy header keeps the document from running scripts: a sandbox
// that does not allow them.
bool policyForbidsScripts(const QString& header);

// What the protocol side needs to know before the browser runs.
struct CdpBrowserConfig {
    QString runId;       // random per run: names the binding and the token address
    QString downloadDir; // where the browser writes downloads before they are moved into place
    ProxySettings proxy; // for the proxy's authentication challenges
    // Images are refused here (a browser elsewhere was not started without them).
    bool blockImages = false;
    // A browser whose disk is not ours: an attachment's body comes over the connection into
    // the download folder (here), and its request ends in the browser.
    bool streamAttachments = false;
    // Scroll bars are hidden per page (a browser elsewhere was not started without them).
    bool hideScrollbars = false;
};

// The Browser interface mapped onto the DevTools protocol of one browser at the other end of a
// connection: one page target (the main frame and its in-process frames) plus a session per
// out-of-process frame, each prepared before it runs. Knows nothing of the browser's process,
// so the tests drive it with recorded message sequences.
class CdpBrowser : public Browser {
    Q_OBJECT
public:
    explicit CdpBrowser(const CdpBrowserConfig& config, QObject* parent = nullptr);
    ~CdpBrowser() override;

    // Starts driving the browser at the other end of connection, which must outlive us or
    // close first: auto-attach to its page and its frames, downloads into the download folder.
    void attach(CdpConnection* connection);
    // Starts driving one page of a browser that others may share (its browser context is
    // ours): nothing browser-wide is set and no other target is attached to.
    void attachToPage(CdpConnection* connection, const QString& targetId);
    // The view's size in CSS pixels: the window's browser area.
    void setViewSize(QSize size);
    QSize viewSize() const { return m_viewSize; }
    // The global the browser installs and the page script takes away; the token address.
    QString bindingName() const;
    QString helloPath() const;
    // The name of the timing entry that brings a main-frame page its token list.
    QString timingName() const;
    // The function of the page script that takes the program's replies to its calls.
    QString replyName() const;

    // For the live view: the connection, the page's session (empty while there is none) and
    // its main frame.
    CdpConnection* connection() const { return m_connection; }
    QString pageSession() const { return m_pageSession; }
    QString pageTargetId() const { return m_pageTarget; }
    // Shows a dialog the dialog handler wants shown and calls answer with the person's answer.
    // Without one such a dialog is answered as offscreen.
    using DialogPresenter = std::function<void(const PageDialog& dialog,
                                               std::function<void(const DialogAnswer&)> answer)>;
    void setDialogPresenter(DialogPresenter presenter) { m_dialogPresenter = std::move(presenter); }
    // Asks a person for the user name and password a server (or a proxy without configured
    // credentials) wants; answer(false, …) cancels. Set before the page's session exists: every
    // request then passes the protocol, which alone reports the challenges.
    using LoginPresenter = std::function<void(
        const QString& origin, const QString& realm, bool proxy,
        std::function<void(bool ok, const QString& user, const QString& password)> answer)>;
    void setLoginPresenter(LoginPresenter presenter) { m_loginPresenter = std::move(presenter); }

    QString engineName() const override;
    QString engineVersion() const override { return m_version; }
    bool create() override;
    bool isCreated() const override { return m_created; }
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
    QString mainDocumentRetryAfter() const override { return m_documentRetryAfter; }
    bool canGoBack() const override { return m_backEntry >= 0; }
    bool canGoForward() const override { return m_forwardEntry >= 0; }
    void goBack() override;
    void goForward() override;
    void reload() override;
    void stopLoading() override;

signals:
    // The page got a session (after a crashed renderer, a new one), or lost it (empty).
    void pageSessionChanged(const QString& sessionId);

protected:
    void setEngineVersion(const QString& version) { m_version = version; }
    // The browser is gone: nothing more will come over the connection.
    void browserGone(const QString& reason);
    // The browser is being closed on purpose: what it says meanwhile is nobody's business.
    void closing() { m_gone = true; }

private:
    void reportGone();
    // Reads the page's history anew: where back and forward lead now.
    void refreshHistory();
    void goToHistoryEntry(int entryId);

private:
    struct Frame {
        QString parentId;
        QString origin;        // as the browser reports the frame's security origin
        QString loaderId;      // the document's; empty before the first commit
        QString contextOrigin; // the origin of its main world, which tells opaque ones
        bool inherits = false; // an about: document: its creator's origin
    };
    struct Context {
        QString frameId;
        QString origin;
        QString documentId;
        // Unlike the context's number, which the next document may get again, never reused.
        QString uniqueId;
        bool isDefault = false;
    };
    struct Message {
        PageSender sender;
        PageMessage message;
        std::function<void(const QStringList*)> answer;
    };
    struct Document {
        bool busy = false;
        QList<Message> waiting;
    };
    struct QueuedScript {
        QString code;
        OriginCheck allowed;
        std::function<void(const ScriptRun&)> done;
        quint64 document = 0;
    };
    struct BrowserDownload {
        QString target;   // empty: refused
        QString tempPath; // where the browser writes it
        DownloadInfo info;
        bool mainFrame = false;
        bool decided = true; // false: waits for the answers to the program's navigations
        int ended = 0;       // while undecided: 1 completed, -1 cancelled by the browser
    };
    struct FetchedDownload {
        quint64 serial = 0;
        QString url;
        QString target;
        QString partPath;
        QString session; // the stream belongs to it
        QString stream;
        std::shared_ptr<QFile> file;
        qint64 askedAtMs = 0;
        bool answered = false;
    };

    void watch(CdpConnection* connection);
    QList<CdpCommand> sessionSetup(const CdpTarget& target);
    QJsonObject fetchPatterns() const;
    void send(const QString& method, const QJsonObject& params, const QString& sessionId,
              std::function<void(const QJsonObject&, const CdpError&)> done = {});
    void registerEvents();
    void onTargetAttached(const CdpTarget& target);
    void onTargetReady(const CdpTarget& target);
    void onTargetDetached(const CdpTarget& target);
    void pageSessionReady();
    void navigateToStartPage();

    void onFrameNavigated(const QJsonObject& frame, const QString& sessionId);
    void onFrameStartedNavigating(const QJsonObject& params);
    void onFrameStartedLoading(const QString& frameId);
    void onFrameStoppedLoading(const QString& frameId);
    void onContextCreated(const QJsonObject& context, const QString& sessionId);
    void onContextDestroyed(int contextId, const QString& sessionId);
    void onContextsCleared(const QString& sessionId);
    void onBindingCalled(const QJsonObject& params, const QString& sessionId);
    void onRequestPaused(const QJsonObject& params, const QString& sessionId);
    void onAuthRequired(const QJsonObject& params, const QString& sessionId);
    void onDialog(const QJsonObject& params, const QString& sessionId);
    void onConsole(const QJsonObject& params);
    void onException(const QJsonObject& params);
    void onRendererGone(const QString& sessionId, const QString& reason);
    void onDownloadWillBegin(const QJsonObject& params);
    void onDownloadProgress(const QJsonObject& params);
    // What tells the program's navigations that became downloads from the pages' downloads.
    void noteNavigationStart(const QJsonObject& params);
    void noteDocumentResponse(const QJsonObject& params);
    void noteNavigationAnswer(const QJsonObject& result);
    bool claimProgramDownload(const QString& downloadUrl);
    void routeBrowserDownload(const QString& guid);

    void answerHello(const QJsonObject& params, const QString& sessionId);
    bool answerWithResponse(const QJsonObject& params, const QString& sessionId);
    void fulfill(const QString& sessionId, const QString& requestId, const QByteArray& type,
                 const QByteArray& body, const QString& allowOrigin = {});
    QString frameOrigin(const QString& frameId) const;
    void deliver(Message message, const QString& documentId);
    void pump(const QString& documentId);

    void evaluate(const QString& code, const QString& context,
                  std::function<void(const ScriptRun&)> done);
    void flushScripts();
    void tell(const std::function<void(const ScriptRun&)>& done, const ScriptRun& run);
    void screenshot(const QJsonObject& clip, bool beyondView,
                    std::function<void(const Snapshot&)> done);
    void startNextPdf();
    void readDownload(quint64 serial);
    void finishDownload(quint64 serial, bool ok, const QString& reason);
    void finishBrowserDownload(const QString& guid, bool completed);
    void streamAttachment(const QJsonObject& params, const QString& sessionId);
    void readAttachment(const QString& guid, const QString& stream, const QString& sessionId,
                        const QString& requestId, std::shared_ptr<QFile> file);

    CdpBrowserConfig m_config;
    QPointer<CdpConnection> m_connection;
    CdpTargetTracker* m_tracker = nullptr;
    CdpEventRouter* m_events = nullptr;
    QString m_version;
    QString m_pageScript;

    // The page target: its session (empty while there is none), its id (its main frame's).
    QString m_pageSession;
    QString m_pageTarget;
    bool m_createRequested = false;
    enum class StartPage { NotAsked, Loading, Committed, Held };
    StartPage m_startPage = StartPage::NotAsked;
    bool m_created = false;
    bool m_gone = false;
    bool m_rendererGone = false; // reported for the page's current session

    QString m_mainUrl;
    // The history entries back and forward lead to; -1: none.
    int m_backEntry = -1;
    int m_forwardEntry = -1;
    int m_mainContext = 0;
    quint64 m_mainDocument = 0; // counts the main frame's documents
    QList<QueuedScript> m_queuedScripts;
    bool m_loading = false;
    bool m_stopRequested = false;
    int m_programNavigations = 0; // Page.navigate calls not answered yet
    QString m_navigateError;      // why the last navigation we asked for failed
    QString m_pendingLoad;        // asked for while the page had no session
    int m_responseStatus = 0;     // of the main frame's latest document response
    int m_documentStatus = 0;     // of the document the main frame holds
    QString m_responseRetryAfter; // of the main frame's latest document response
    QString m_documentRetryAfter; // of the response the document the main frame holds came with
    // The main frame holds the browser's error page, and why its load failed.
    bool m_mainUnreachable = false;
    QString m_mainLoadError;
    // The main frame's latest document response, and the document it holds, run no scripts.
    bool m_responseScriptless = false;
    bool m_mainScriptless = false;
    bool m_loadCommitted = false; // the current load of the main frame has put a document there
    QSet<QString> m_seenLoaders;

    QHash<QString, Frame> m_frames;     // by frame id
    QHash<QString, Context> m_contexts; // by session id and context id
    QHash<QString, Document> m_documents;

    QString m_userAgent;
    QSize m_viewSize;
    DialogPresenter m_dialogPresenter;
    LoginPresenter m_loginPresenter;
    int m_proxyAnswers = 0;

    QHash<QString, int> m_pendingPdf; // asked for and not finished, by path
    struct PdfJob {
        QString path;
        PdfOptions options;
    };
    QList<PdfJob> m_pdfQueue;
    bool m_printingPdf = false;
    QString m_loadAfterPrints; // a load asked for while the page was printing
    QHash<QString, BrowserDownload> m_browserDownloads; // by guid
    QStringList m_undecidedDownloads;                   // guids, oldest first
    // The main frame's navigations: the address each loader started with, the address each
    // document request's chain started with, and where each chain ended up (redirects
    // followed), by the address it started with.
    QHash<QString, QString> m_loaderStarts;
    QHash<QString, QString> m_requestStarts;
    QHash<QString, QString> m_chainEnds;
    // Where the program's navigations that became downloads started, and when the browser said
    // so; each accounts for one download.
    struct ProgramDownloadStart {
        QString url;
        qint64 answeredAtMs = 0;
    };
    QList<ProgramDownloadStart> m_programDownloadStarts;
    QHash<QString, QString> m_suggestedNames; // by address, from the response
    QSet<QString> m_streamedStarts; // where main-frame attachments that came over here started
    QList<FetchedDownload> m_fetchedDownloads;
    quint64 m_downloadSerial = 0;
};
