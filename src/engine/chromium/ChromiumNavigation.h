// The Chromium engine's loads: navigate and stop, the start page, and each load's start and end.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class CdpEventRouter;
class ChromiumFrames;
class ChromiumPage;

// Whether a Content-Security-Policy header keeps the document from running scripts: a sandbox
// that does not allow them.
bool policyForbidsScripts(const QString& header);

// The main frame's loads as the other engine reports them: the start page first (held before
// anything is reported), then every load's start, address, and end with its status or error.
// Also what the document the main frame holds is: which one (counted), whether it is the
// browser's error page, whether it may run scripts.
class ChromiumNavigation : public QObject {
    Q_OBJECT
public:
    ChromiumNavigation(ChromiumPage& page, ChromiumFrames& frames, CdpEventRouter& events);

    // Asks for the start page once the page has a session; false when the browser is gone.
    bool create();
    // The run's first step loads an address: the page is created on the browser's own empty
    // page, and that load is the first thing reported (a start page would cost a load and, as
    // a site of its own, a second renderer).
    void skipStartPage() { m_skipStartPage = true; }
    // The page has a session (again): the start page or a load asked for meanwhile follow.
    void pageSessionReady();
    void load(const QString& url);
    void stop();
    // A load asked for now waits while this says so (the page is printing).
    void setLoadHold(std::function<bool(const QString& url)> hold) { m_loadHold = std::move(hold); }

    QString mainFrameUrl() const { return m_mainUrl; }
    // Counts the main frame's documents.
    quint64 mainDocument() const { return m_mainDocument; }
    // The main frame holds the browser's error page, and why its load failed.
    bool mainUnreachable() const { return m_mainUnreachable; }
    QString mainLoadError() const { return m_mainLoadError; }
    // The Retry-After header of the response the document the main frame holds came with.
    QString mainDocumentRetryAfter() const { return m_documentRetryAfter; }
    // The document the main frame holds runs no scripts.
    bool mainScriptless() const { return m_mainScriptless; }
    // Page.navigate calls not answered yet.
    int programNavigations() const { return m_programNavigations; }

    // A person's navigations; where back and forward lead comes from the page's history, read
    // again after every load and every move within the page. Back never reaches the start page.
    bool canGoBack() const { return m_backEntry >= 0; }
    bool canGoForward() const { return m_forwardEntry >= 0; }
    void goBack() { goToHistoryEntry(m_backEntry); }
    void goForward() { goToHistoryEntry(m_forwardEntry); }
    void reload();
    // Stops the current load as a person does: its end is no end of the program's stop().
    void stopLoading();

signals:
    // A navigation of the main frame starts (each is reported once).
    void mainNavigationStarting();
    // The browser answered a Page.navigate of ours.
    void navigationAnswered(const QJsonObject& result);

private:
    void beginPage();
    void navigateToStartPage();
    void refreshHistory();
    void goToHistoryEntry(int entryId);
    void onFrameStartedNavigating(const QJsonObject& params);
    void onFrameStartedLoading(const QString& frameId);
    void onFrameStoppedLoading(const QString& frameId);
    void onFrameNavigated(const QJsonObject& frame);
    void onDocumentResponse(const QJsonObject& params);
    void onRendererGone(const QString& sessionId);

    ChromiumPage& m_page;
    ChromiumFrames& m_frames;
    std::function<bool(const QString&)> m_loadHold;

    bool m_createRequested = false;
    bool m_skipStartPage = false;
    bool m_emptyPageHeld = false;
    bool m_rendererGone = false; // reported for the page's current session
    QString m_mainUrl;
    quint64 m_mainDocument = 0;
    bool m_loading = false;
    bool m_stopRequested = false;
    int m_programNavigations = 0;
    QString m_navigateError;      // why the last navigation we asked for failed
    QString m_pendingLoad;        // asked for while the page had no session
    int m_responseStatus = 0;     // of the main frame's latest document response
    int m_documentStatus = 0;     // of the document the main frame holds
    QString m_responseRetryAfter; // of the main frame's latest document response
    QString m_documentRetryAfter; // of the response the document the main frame holds came with
    bool m_mainUnreachable = false;
    QString m_mainLoadError;
    // The main frame's latest document response, and the document it holds, run no scripts.
    bool m_responseScriptless = false;
    bool m_mainScriptless = false;
    bool m_loadCommitted = false; // the current load of the main frame has put a document there
    QSet<QString> m_seenLoaders;
    // The history entries back and forward lead to; -1: none.
    int m_backEntry = -1;
    int m_forwardEntry = -1;
};
