// The browser as the rest of the program sees it: operations, and events as signals with names
// of our own. One implementation per engine lives in a folder of its own; the tests use a fake.
#pragma once

#include "page/PageMessage.h"

#include <QByteArray>
#include <QMarginsF>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Proxy configuration as [Browser] ProxyType/ProxyScheme/… give it.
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

// A download the engine is about to start.
struct DownloadInfo {
    QString url;
    QString suggestedName;
    // Origin of the document that started it; empty when the program itself did (a
    // DownloadFile call, or a page it loaded that turned out to be a download); "null" for an
    // opaque origin.
    QString initiator;
    // The path a DownloadFile call asked for; empty for a download nobody asked for.
    QString requestedPath;
};

// Decides where a download goes.
class DownloadRouter {
public:
    virtual ~DownloadRouter() = default;
    // The path to store it under; empty: the download is cancelled.
    virtual QString downloadTarget(const DownloadInfo& download) = 0;
};

// A JavaScript dialog a page opens.
struct PageDialog {
    enum Kind { Alert, Confirm, Prompt, BeforeUnload };
    Kind kind = Alert;
    QString message;
    QString defaultText; // a prompt's suggested answer
};

// What a dialog gets: shown to the user (who answers it), or answered at once.
struct DialogAnswer {
    bool show = false;
    bool accept = true; // OK / leave the page; false: Cancel / stay
    QString text;       // a prompt's answer when accepted
};

// Decides how a page's dialogs are answered.
class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    virtual DialogAnswer answerDialog(const PageDialog& dialog) = 0;
};

// A captured view in 32-bit 0xAARRGGBB pixels, or already encoded by the engine.
struct Snapshot {
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    QByteArray pixels;
    QByteArray png;  // when not empty: the whole picture as a PNG file, written as it is
    QString failure; // why there is no picture, when there is none
};

// The part of shot that rect (in its pixels) covers; without pixels, with a failure, when the
// two do not meet.
Snapshot cropSnapshot(const Snapshot& shot, const QRect& rect);

// What a picture shows: the view as it is, the whole page, or a rectangle of the page.
struct CaptureArea {
    enum Kind { View, FullPage, Rect };
    Kind kind = View;
    QRectF rect; // Rect: in CSS pixels of the page, from its top left corner

    bool operator==(const CaptureArea&) const = default;
};

// How a page is printed to PDF. The defaults are those of external.SaveToPDF.
struct PdfOptions {
    QSizeF paperMm{210, 297}; // upright; A4
    bool landscape = false;
    QMarginsF marginsMm;
    bool printBackground = true;
    double scale = 1.0;
    QString pageRanges; // "1-5, 8"; empty: every page
    QString headerTemplate;
    QString footerTemplate; // HTML; both empty: no header or footer

    bool operator==(const PdfOptions&) const = default;
};

// What became of code given to Browser::runScript.
struct ScriptRun {
    enum Result {
        Ran,         // the document ran it (a script may still throw as it runs)
        NotCompiled, // detail: the engine's message ("SyntaxError: Unexpected identifier")
        Refused,     // the origin check said no; detail: the document's origin
        NotLoaded,   // the document is the engine's error page; detail: why the load failed
        NotRun,      // detail: why (the document was replaced first, the renderer died, ...)
    };
    Result result = Ran;
    QString detail;
};

// Why the page's renderer ended, as an engine reports it.
struct RenderProcessEnd {
    enum Reason {
        NormalExit,   // exitCode: the renderer's
        AbnormalExit, // exitCode: the renderer's
        Crashed,
        Killed,
        BrowserEnded, // the whole browser ended; detail: how
        BrowserGone,  // asked for something after the browser had ended
    };
    Reason reason = Crashed;
    int exitCode = 0;
    QString detail;
};
// The log's wording: "(crashed)", "(normal exit 3)", "(browser gone: it was killed)", ...
QString renderProcessEndText(const RenderProcessEnd& end);

// What an engine can do, for the session, the checks and the README's table to read instead
// of finding out from a call that does nothing.
struct EngineCapabilities {
    bool pageInWindow = false;    // on a display, the window's browser area shows the page
    bool devTools = false;        // ShowDevTools opens the engine's developer tools
    QString devToolsMissing;      // why not, when it cannot
    bool dialogsShown = false;    // on a display, a page's dialogs can be shown to a person
    bool pdfHeaderFooter = false; // PDFs with header and footer templates
    bool pdfScale = false;        // PDFs at another scale than 1
};
// Why an engine of these capabilities cannot print with options; empty when it can.
QString pdfOptionsRefusal(const EngineCapabilities& capabilities, const PdfOptions& options);

// Whether code may run in a document of this origin, as the engine reports it ("null" for an
// opaque one).
using OriginCheck = std::function<bool(const QString& origin)>;

class Browser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setPageMessageHandler(PageMessageHandler* handler) { m_pageHandler = handler; }
    void setDownloadRouter(DownloadRouter* router) { m_downloadRouter = router; }
    // Without a handler, dialogs are shown.
    void setDialogHandler(DialogHandler* handler) { m_dialogHandler = handler; }

    // The engine's name and version, for the log and the journal ("Qt WebEngine", "6.4.2,
    // Chromium 102.0.5005.177").
    virtual QString engineName() const = 0;
    virtual QString engineVersion() const = 0;
    virtual EngineCapabilities capabilities() const = 0;

    // Requests the browser; false when the engine cannot create it now. created() follows once
    // the browser holds its start page.
    virtual bool create() = 0;
    // Said before create(): the first thing asked of the page is a load. An engine may then
    // leave out its start page and report created() on its own empty page.
    virtual void skipStartPage() {}
    virtual bool isCreated() const = 0;
    // Loads an address (as typed) into the main frame.
    virtual void load(const QString& url) = 0;
    // Stops the current load; the end of that load is reported as stopped by the program.
    virtual void stop() = 0;
    // Runs code in the page world of the document the main frame holds when the code's turn
    // comes; codes are handed over in the order given. Before, the engine reads that document's
    // origin and asks allowed (when given); the code then runs in that very document or not at
    // all, never in one that replaced it, and never in the engine's error page. Does not wait
    // for a script to finish; done (when given) learns what became of the code, always later
    // than this call.
    virtual void runScript(const QString& code, OriginCheck allowed = {},
                           std::function<void(const ScriptRun&)> done = {}) = 0;
    // Address of the document the main frame holds now (committed, never a pending one).
    virtual QString mainFrameUrl() const = 0;
    // The program's own empty page that the browser holds before anything else is loaded; it
    // has the page API like every later page.
    virtual QString startPageUrl() const = 0;
    virtual void setUserAgent(const QString& userAgent) = 0;
    // Does nothing where capabilities() says the engine has no developer tools.
    virtual void showDevTools() = 0;
    // Credentials for proxy challenges; the proxy itself is set when the engine starts.
    virtual void setProxy(const ProxySettings& proxy) = 0;
    // Captures the area once the view shows every change made so far; a snapshot without
    // pixels, with its failure, when there is nothing to capture.
    virtual void capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) = 0;
    // Prints the page to path; pdfFinished() follows.
    virtual void printToPdf(const QString& path, const PdfOptions& options) = 0;
    // Why this engine cannot print with these options; empty when it can.
    virtual QString pdfOptionsUnsupported(const PdfOptions& options) const = 0;
    // Downloads url to targetPath; the download that results is matched to this request.
    virtual void download(const QString& url, const QString& targetPath) = 0;
    // Puts files (absolute paths on this machine) on the file input that the document's page
    // script has just handed over for it (focused, and on engines that can take it, held), with
    // the input and change events a person's choice fires. done gets why not, or an empty text
    // once the engine has given the files to the input; always later than this call.
    virtual void setInputFiles(const QString& documentId, const QStringList& paths,
                               std::function<void(const QString& failure)> done) = 0;
    // Paths of PDF prints and downloads still being written; kDownloadNotBegun for a download
    // the program's navigation became whose path is not known yet.
    virtual QStringList pendingWrites() const = 0;
    static constexpr QLatin1StringView kDownloadNotBegun{"a download that has not begun yet"};
    // The Retry-After header (seconds or an HTTP date, as the server wrote it) of the response
    // the main frame's current document came with; empty when it had none, or when the engine
    // sees no response headers (Qt WebEngine 6.4 does not).
    virtual QString mainDocumentRetryAfter() const { return QString(); }

    // A person's navigations, from the window's controls; a run's steps never use them. Back
    // never reaches the program's start page.
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    // Stops the current load as a person does: its end is reported as the end of any load
    // nobody stopped on purpose, never as one stop() cut short.
    virtual void stopLoading() = 0;

signals:
    void created();
    // A navigation is about to start.
    void navigationRequested(bool mainFrame);
    void loadStarted(bool mainFrame);
    void addressChanged(const QString& url);
    // httpStatus: the response's status (0 when none arrived); error: why no document arrived
    // (a network error as the engine words it), empty when one did.
    void loadFinished(bool mainFrame, int httpStatus, const QString& error);
    // The browser started or stopped loading; stoppedByProgram marks the end of a load that
    // stop() cut short.
    void loadingChanged(bool loading, bool stoppedByProgram);
    // The page's renderer died; the engine will not finish the current load.
    void renderProcessGone(const RenderProcessEnd& end);
    // The browser ended before it held its start page: the run cannot go on. reason says how,
    // as a sentence of its own ("the browser exited with code 1").
    void endedEarly(const QString& reason);
    // The link to a browser elsewhere ended during the run: nothing more can happen in it.
    void linkLost(const QString& reason);
    void pdfFinished(const QString& path, bool ok);
    // reason: why a download failed, as the engine words it.
    void downloadFinished(const QString& path, bool ok, const QString& reason);
    // A message of a page's console (any frame); level 0 information, 1 warning, 2 error.
    void consoleMessage(int level, const QString& message, const QString& source, int line);
    // canGoBack() or canGoForward() may have changed.
    void historyChanged();
    // The pointer is over a link to url, or over none (empty), where the engine shows the page
    // itself.
    void linkHovered(const QString& url);
    // A person chose these files in a page's file chooser (none: cancelled); the input gets
    // them right after.
    void filesChosen(const QStringList& paths);

protected:
    // Hands a page script's message on: a frame's own load is reported as an event (the engines
    // report the main frame's loads), anything else goes to the page message handler.
    void routePageMessage(const PageSender& sender, const PageMessage& message, PageReply reply);
    PageMessageHandler* pageHandler() const { return m_pageHandler; }
    DownloadRouter* downloadRouter() const { return m_downloadRouter; }
    DialogHandler* dialogHandler() const { return m_dialogHandler; }

private:
    PageMessageHandler* m_pageHandler = nullptr;
    DownloadRouter* m_downloadRouter = nullptr;
    DialogHandler* m_dialogHandler = nullptr;
};
