// The page target as every part of the Chromium engine sees it: connection, session, start page.
#pragma once

#include "engine/Browser.h"
#include "engine/chromium/CdpConnection.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <functional>

class ChromiumBrowser;

// The host the program answers itself; no request to it ever reaches the network.
inline constexpr char kReservedHost[] = "tessaro.invalid";
// The program's own start page on this engine, answered by the program.
inline constexpr char kChromiumStartPage[] = "https://tessaro.invalid/start";

// A protocol object's text field; empty when it is missing or no text.
QString stringField(const QJsonObject& object, const char* key);

// Shows a dialog the dialog handler wants shown and calls answer with the person's answer.
using DialogPresenter =
    std::function<void(const PageDialog& dialog, std::function<void(const DialogAnswer&)> answer)>;
// Asks a person for the user name and password a server (or a proxy without configured
// credentials) wants; answer(false, …) cancels.
using LoginPresenter = std::function<void(
    const QString& origin, const QString& realm, bool proxy,
    std::function<void(bool ok, const QString& user, const QString& password)> answer)>;

// What the protocol side needs to know before the browser runs.
struct ChromiumBrowserConfig {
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
    // The pages' local storage is followed, to be carried to the next run (a browser
    // elsewhere gives each run an empty context).
    bool followLocalStorage = false;
};

// The one page the program shows, shared by the engine's parts: the connection commands go
// over, the page target's session (empty while there is none) and id (its main frame's), how
// far the start page has come, and the names the run gives the page script's channels.
class ChromiumPage {
public:
    enum class StartPage {
        NotAsked,
        Loading,   // asked for, not committed
        Committed, // committed, its load not ended
        Held,      // loaded: from now on every load is the program's
        Skipped,   // never asked for: the run's first load comes in its place
    };

    ChromiumPage(ChromiumBrowser& browser, const ChromiumBrowserConfig& config);

    // The browser the parts report through (its signals).
    ChromiumBrowser& browser() const { return m_browser; }
    const ChromiumBrowserConfig& config() const { return m_config; }

    void setConnection(CdpConnection* connection) { m_connection = connection; }
    bool hasConnection() const { return m_connection; }
    CdpConnection* connection() const { return m_connection; }
    // Sends a command; without a connection done gets the Closed error at once.
    void send(const QString& method, const QJsonObject& params, const QString& sessionId,
              std::function<void(const QJsonObject&, const CdpError&)> done = {}) const;

    QString session() const { return m_session; }
    void setSession(const QString& session) { m_session = session; }
    QString target() const { return m_target; }
    void setTarget(const QString& target) { m_target = target; }
    bool isMainFrame(const QString& frameId) const { return frameId == m_target; }

    StartPage startPage() const { return m_startPage; }
    void setStartPage(StartPage state) { m_startPage = state; }
    // The start page is loaded (or left out): what happens in the page now is reported.
    bool startPageHeld() const {
        return m_startPage == StartPage::Held || m_startPage == StartPage::Skipped;
    }
    bool isCreated() const { return m_created; }
    void setCreated() { m_created = true; }
    // The browser is gone (or being closed): nothing more will come over the connection.
    bool isGone() const { return m_gone; }
    void setGone() { m_gone = true; }
    // Every later step ends at once instead of waiting for a browser that is not there.
    void reportGoneLater() const;

    // The global the browser installs and the page script takes away; the function of the page
    // script that takes the program's replies to its calls (and, called with nothing, gives the
    // element a helper handed over, once); the name of the timing entry that
    // brings a main-frame page its token list; the token address.
    QString bindingName() const;
    QString replyName() const;
    QString timingName() const;
    QString helloPath() const;
    QString startPageUrl() const;

    // What the browser's protected members give the parts.
    void routePageMessage(const PageSender& sender, const PageMessage& message,
                          PageReply reply) const;
    DownloadRouter* downloadRouter() const;
    DialogHandler* dialogHandler() const;

private:
    ChromiumBrowser& m_browser;
    ChromiumBrowserConfig m_config;
    QPointer<CdpConnection> m_connection;
    QString m_session;
    QString m_target;
    StartPage m_startPage = StartPage::NotAsked;
    bool m_created = false;
    bool m_gone = false;
};
