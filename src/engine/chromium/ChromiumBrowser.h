// The Browser interface over the DevTools protocol: the Chromium engine's parts over one
// connection.
#pragma once

#include "engine/Browser.h"
#include "engine/chromium/CarriedStorage.h"
#include "engine/chromium/ChromiumPage.h"

#include <QJsonObject>
#include <QSize>
#include <memory>
#include <optional>

class CdpConnection;
class CdpEventRouter;
class CdpTargetTracker;
class ChromiumCapture;
class ChromiumDialogs;
class ChromiumDownloads;
class ChromiumFrames;
class ChromiumNavigation;
class ChromiumPageMessages;
class ChromiumPrinting;
class ChromiumRequestRules;
class ChromiumScripts;
struct CdpCommand;
struct CdpTarget;

// What this engine can do.
EngineCapabilities chromiumCapabilities();

// The Browser interface mapped onto the DevTools protocol of one browser at the other end of a
// connection: one page target (the main frame and its in-process frames) plus a session per
// out-of-process frame, each prepared before it runs. Knows nothing of the browser's process
// (LocalChromium starts one), so the tests drive it with recorded message sequences.
//
// This class keeps the targets and their sessions; each job is a part of its own that
// registers the events it handles: frames and contexts, navigation, scripts, request rules,
// page messages, dialogs, capture, printing and downloads.
class ChromiumBrowser : public Browser {
    Q_OBJECT
public:
    explicit ChromiumBrowser(const ChromiumBrowserConfig& config, QObject* parent = nullptr);
    ~ChromiumBrowser() override;

    // Starts driving the browser at the other end of connection, which must outlive us or
    // close first: auto-attach to its page and its frames, downloads into the download folder.
    void attach(CdpConnection* connection);
    // Starts driving one page of a browser that others may share (its browser context is
    // ours): nothing browser-wide is set and no other target is attached to.
    void attachToPage(CdpConnection* connection, const QString& targetId);
    // The view's size in CSS pixels: the window's browser area.
    void setViewSize(QSize size);
    QSize viewSize() const { return m_viewSize; }

    // For the live view: the connection, the page's session (empty while there is none) and
    // its main frame.
    CdpConnection* connection() const;
    QString pageSession() const { return m_page.session(); }
    QString pageTargetId() const { return m_page.target(); }
    // Whether the browser reads and writes this machine's disk (not one elsewhere): files chosen
    // here can be handed to its page.
    bool sharesOurDisk() const { return !m_page.config().streamAttachments; }
    // Shows a dialog the dialog handler wants shown; without one such a dialog is answered as
    // offscreen.
    void setDialogPresenter(DialogPresenter presenter);
    // Asks a person for credentials nothing configured answers. Set before the page's session
    // exists: every request then passes the protocol, which alone reports the challenges.
    void setLoginPresenter(LoginPresenter presenter);

    QString engineName() const override;
    QString engineVersion() const override { return m_version; }
    EngineCapabilities capabilities() const override;
    bool create() override;
    void skipStartPage() override;
    bool isCreated() const override { return m_page.isCreated(); }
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
    QString mainDocumentRetryAfter() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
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
    void closing() { m_page.setGone(); }
    // With followLocalStorage: the local storage carried into the run, kept up to date with
    // what its pages change.
    CarriedStorage& carriedStorage() { return m_storage; }
    // The protocol's storage id of the local storage of the page's document, when it is carried.
    std::optional<QJsonObject> pageStorageId() const;

private:
    friend class ChromiumPage; // hands the parts what Browser keeps for its implementations

    void watch(CdpConnection* connection);
    QList<CdpCommand> sessionSetup(const CdpTarget& target);
    void onTargetAttached(const CdpTarget& target);
    void onTargetReady(const CdpTarget& target);
    void onTargetDetached(const CdpTarget& target);

    ChromiumPage m_page;
    QString m_version;
    QString m_pageScript;
    QString m_userAgent;
    QSize m_viewSize;
    CdpTargetTracker* m_tracker = nullptr;
    CarriedStorage m_storage;

    // Declared in the order they are made: each part may use the ones before it. The router
    // goes first on destruction, so that no event reaches a part that is gone.
    std::unique_ptr<ChromiumFrames> m_frames;
    std::unique_ptr<ChromiumPageMessages> m_messages;
    std::unique_ptr<ChromiumNavigation> m_navigation;
    std::unique_ptr<ChromiumScripts> m_scripts;
    std::unique_ptr<ChromiumRequestRules> m_requests;
    std::unique_ptr<ChromiumDialogs> m_dialogs;
    std::unique_ptr<ChromiumCapture> m_capture;
    std::unique_ptr<ChromiumPrinting> m_printing;
    std::unique_ptr<ChromiumDownloads> m_downloads;
    std::unique_ptr<CdpEventRouter> m_events;
};
