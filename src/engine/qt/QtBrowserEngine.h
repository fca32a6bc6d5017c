#pragma once

#include "engine/BrowserEngine.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;
class BridgeSchemeHandler;
class FrameWaiter;
class RequestInterceptor;

// Engine settings known before the browser exists.
struct EngineConfig {
    QString appDir; // ends with "/"
    bool disableImageLoading = false;
};

// The page class: turns the engine's navigation veto point into the before-browse event.
class TessaroPage : public QWebEnginePage {
    Q_OBJECT
public:
    TessaroPage(QWebEngineProfile* profile, QObject* parent);
    void SetEvents(IBrowserEvents* events) { m_events = events; }
    // While the start page loads, its navigation is nobody's business.
    void SetQuiet(bool quiet) { m_quiet = quiet; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    IBrowserEvents* m_events = nullptr;
    bool m_quiet = false;
};

// The browser over Qt WebEngine; the view is created inside `host` when asked for.
class QtBrowserEngine : public QObject, public IBrowserEngine {
    Q_OBJECT
public:
    QtBrowserEngine(const EngineConfig& config, QWidget* host);
    ~QtBrowserEngine() override;

    void SetEvents(IBrowserEvents* events) override;
    bool CreateBrowser() override;
    bool HasBrowser() const override { return m_view != nullptr; }
    void LoadURL(const QString& url) override;
    void StopLoad() override;
    void ExecuteJavaScript(const QString& code, const QString& scriptUrl) override;
    QString MainFrameUrl() const override;
    QString StartPageUrl() const override;
    void SetUserAgentOverride(const QString& userAgent) override;
    void ShowDevTools() override;
    void SetProxy(const ProxySettings& proxy) override;
    void TakeSnapshot(std::function<void(const TSnapshot&)> done) override;
    void PrintToPDF(const QString& path) override;
    void StartDownload(const QString& url, const QString& targetPath) override;
    QStringList PendingWrites() const override;

    QWebEngineView* View() const { return m_view; }

private:
    void HandleLoadingChanged(const QWebEngineLoadingInfo& info);
    void HandleDownload(QWebEngineDownloadRequest* download);
    TDownloadInfo DescribeDownload(const QWebEngineDownloadRequest* download);
    void StartNextPdf();

    EngineConfig m_config;
    QWidget* m_host;
    IBrowserEvents* m_events = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    BridgeSchemeHandler* m_bridge = nullptr;
    RequestInterceptor* m_interceptor = nullptr;
    QWebEngineView* m_view = nullptr;
    TessaroPage* m_page = nullptr;
    FrameWaiter* m_frameWaiter = nullptr;
    QPointer<QWebEngineView> m_devTools;
    QWebEngineProfile* m_devToolsProfile = nullptr;
    ProxySettings m_proxy;
    bool m_startPageLoading = false;
    bool m_loading = false;
    QUrl m_loadingUrl;
    // The load StopLoad cut short, whose end is still to come.
    QUrl m_stoppedUrl;
    int m_proxyAnswers = 0;
    QHash<QString, int> m_pendingPdf; // asked for and not finished, by path
    QStringList m_pdfQueue;           // asked for and not started, in order
    bool m_printingPdf = false;
    QHash<QWebEngineDownloadRequest*, QString> m_pendingDownloads; // final paths
    // Downloads asked for whose response has not arrived yet, oldest first.
    struct DownloadRequest {
        QUrl url;
        QString target;
        qint64 askedAtMs = 0;
    };
    QList<DownloadRequest> m_requestedDownloads;
};
