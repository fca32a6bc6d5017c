// The page target as every part of the Chromium engine sees it: connection, session, start page.
#include "engine/chromium/ChromiumPage.h"

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumBrowser.h"

// Gives the engine's parts one shared way to the page: commands go out over the current
// connection, the names of the page script's channels are built from the run's id, and page
// messages, downloads and dialogs go on to the browser object. The connection is a guarded pointer
// that turns null when the object is deleted, so send() tests it on each call.
QString stringField(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

ChromiumPage::ChromiumPage(ChromiumBrowser& browser, const ChromiumBrowserConfig& config)
    : m_browser(browser), m_config(config) {}

void ChromiumPage::send(const QString& method, const QJsonObject& params, const QString& sessionId,
                        std::function<void(const QJsonObject&, const CdpError&)> done) const {
    if (!m_connection) {
        // Runs before send returns, so a caller has to be ready for the answer inside its own
        // call.
        if (done) done({}, CdpError{CdpError::Closed, 0, QStringLiteral("no browser")});
        return;
    }
    m_connection->send(method, params, sessionId, std::move(done));
}

void ChromiumPage::reportGoneLater() const {
    ChromiumBrowser* browser = &m_browser;
    // Queued: the signal goes out from the event loop, after the caller has returned. The browser
    // is the context object, so Qt drops the call if the browser is destroyed first.
    QMetaObject::invokeMethod(
        browser,
        [browser] {
            emit browser->renderProcessGone({RenderProcessEnd::BrowserGone, 0, {}});
        },
        Qt::QueuedConnection);
}

QString ChromiumPage::bindingName() const {
    return QStringLiteral("__tessaro_") + m_config.runId;
}

QString ChromiumPage::replyName() const {
    return QStringLiteral("__tessaro_reply_") + m_config.runId;
}

QString ChromiumPage::timingName() const {
    return QStringLiteral("tessaro-") + m_config.runId;
}

QString ChromiumPage::helloPath() const {
    // A runId of "ab12" gives "/.tessaro-ab12/hello".
    return QStringLiteral("/.tessaro-%1/hello").arg(m_config.runId);
}

QString ChromiumPage::startPageUrl() const {
    return QString::fromLatin1(kChromiumStartPage);
}

void ChromiumPage::routePageMessage(const PageSender& sender, const PageMessage& message,
                                    PageReply reply) const {
    m_browser.routePageMessage(sender, message, std::move(reply));
}

DownloadRouter* ChromiumPage::downloadRouter() const {
    return m_browser.downloadRouter();
}

DialogHandler* ChromiumPage::dialogHandler() const {
    return m_browser.dialogHandler();
}
