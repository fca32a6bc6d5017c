#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The browser operations and events the program uses, free of any engine type. One
// implementation drives Qt WebEngine; the tests drive a fake.

// Proxy configuration as in [Browser] ProxyType/ProxyScheme/….
struct ProxySettings {
    enum Type { Direct = 0, AutoDetect = 1, System = 2, FixedServers = 3, PacScript = 4 };
    enum Scheme { Http = 0, Socks4 = 1, Socks5 = 2 };
    int type = Direct;
    int scheme = Http;
    QString server;
    int port = 0;
    QString username;
    QString password;
};

// A named message with text arguments, as it travels between page and browser side.
struct TProcessMessage {
    QString Name;
    QStringList Args;
};

// Who sent a page message. The origin comes from the engine, never from the page.
struct TMessageSource {
    QString Origin;     // e.g. "http://127.0.0.1:8080", "null" for sandboxed frames
    QString DocumentId; // one per script context
    bool IsMainFrame = false;
    // False when the request did not come from the page script of a document the engine knows
    // (no or a wrong key): such a message is only reported, never acted on.
    bool Verified = true;
};

// A download the engine is about to start.
struct TDownloadInfo {
    QString Url;
    QString SuggestedName;
    // Origin of the document that started it; empty when the program itself did (a
    // DownloadFile call, or a page it loaded that turned out to be a download).
    QString Initiator;
    // The path a DownloadFile call asked for; empty for a download nobody asked for.
    QString RequestedPath;
};

// A captured view in 32-bit 0xAARRGGBB pixels.
struct TSnapshot {
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    QByteArray pixels;
};

// Receiver of the engine's events; the main window's handlers.
class IBrowserEvents {
public:
    virtual ~IBrowserEvents() = default;
    virtual void Chromium1AfterCreated() = 0;
    virtual void Chromium1LoadStart(bool isMainFrame) = 0;
    virtual void Chromium1BeforeBrowse(bool isMainFrame) = 0;
    virtual void Chromium1AddressChange(const QString& url) = 0;
    virtual void Chromium1LoadEnd(bool isMainFrame, int httpStatusCode) = 0;
    // stoppedByProgram: the end of a load that StopLoad cut short; it ends no step.
    virtual void Chromium1LoadingStateChange(bool isLoading, bool stoppedByProgram = false) = 0;
    // The renderer of the page died; the engine will not finish the current load.
    virtual void Chromium1RenderProcessTerminated(const QString& reason) = 0;
    // A page message. `done` must be called exactly once when the message has been handled,
    // with the reply (Tok.Init) or nullptr; the engine holds the same document's later
    // messages until then.
    using ReplyFn = std::function<void(const TProcessMessage* reply)>;
    virtual void Chromium1ProcessMessageReceived(const TMessageSource& source,
                                                 const TProcessMessage& message, ReplyFn done) = 0;
    // Returns the path a download is stored under; empty: the download is cancelled.
    virtual QString Chromium1BeforeDownload(const TDownloadInfo& download) = 0;
    // A PDF print or download finished (or failed).
    virtual void Chromium1PdfPrintFinished(const QString& path, bool ok) = 0;
    // reason: why a download failed, as the engine words it.
    virtual void Chromium1DownloadFinished(const QString& path, bool ok,
                                           const QString& reason = QString()) = 0;
};

// The browser as the program drives it.
class IBrowserEngine {
public:
    virtual ~IBrowserEngine() = default;
    virtual void SetEvents(IBrowserEvents* events) = 0;
    // Requests the browser; false when the engine cannot create it now. The browser is
    // reported created once it holds the start page.
    virtual bool CreateBrowser() = 0;
    virtual bool HasBrowser() const = 0;
    virtual void LoadURL(const QString& url) = 0;
    virtual void StopLoad() = 0;
    // Runs code in the main frame's page world; does not wait for it.
    virtual void ExecuteJavaScript(const QString& code, const QString& scriptUrl) = 0;
    // Address of the document the main frame holds now (committed, never a pending one).
    virtual QString MainFrameUrl() const = 0;
    // The program's own empty page that the browser holds before anything else is loaded; it
    // has the page API like every later page.
    virtual QString StartPageUrl() const = 0;
    virtual void SetUserAgentOverride(const QString& userAgent) = 0;
    virtual void ShowDevTools() = 0;
    virtual void SetProxy(const ProxySettings& proxy) = 0;
    // Captures the visible view once it shows every change made so far; an empty
    // snapshot when there is nothing to capture.
    virtual void TakeSnapshot(std::function<void(const TSnapshot&)> done) = 0;
    // Starts printing the page to `path`; the result arrives as Chromium1PdfPrintFinished.
    virtual void PrintToPDF(const QString& path) = 0;
    // Downloads url to targetPath; the download that results is matched to this request.
    virtual void StartDownload(const QString& url, const QString& targetPath) = 0;
    // Paths of PDF prints and downloads still being written.
    virtual QStringList PendingWrites() const = 0;
};
