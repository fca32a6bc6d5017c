// The Chromium engine's request rules: the reserved host, the token list, redirects, proxy answers.
#pragma once

#include "engine/Browser.h"
#include "engine/chromium/ChromiumPage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <functional>

class CdpEventRouter;
class ChromiumFrames;
class ChromiumPageMessages;

// Every request the browser holds for us (Fetch.requestPaused) and every authentication
// challenge (Fetch.authRequired) is decided here:
// - the program's own host answers only the start page, into the main frame, while it loads,
//   with the page's token list as a web page gets it; every other request to it fails;
// - a page script's request for its token list is answered with the list the handler gives
//   its document (never across origins: the document is the one the frame holds);
// - a main-frame web page gets its list with its own response, in a timing entry of the run's
//   name; a server's entry of that name is removed from every main-frame page;
// - a redirect to anything but http(s) fails; a document's redirect is reported as a navigation;
// - only the configured fixed proxy gets credentials, at most a few times per load; a person
//   answers the other challenges where a login presenter is set;
// - images are refused where the configuration says so, and a main-frame or frame attachment
//   is handed to the attachment taker where attachments are streamed.
class ChromiumRequestRules : public QObject {
    Q_OBJECT
public:
    ChromiumRequestRules(ChromiumPage& page, ChromiumFrames& frames, ChromiumPageMessages& messages,
                         CdpEventRouter& events);

    // What a session asks the browser to hold for us (Fetch.enable's parameters).
    QJsonObject fetchPatterns() const;
    // Returns whether the patterns change with it.
    bool setProxy(const ProxySettings& proxy);
    // A new load of the main frame: the proxy may be answered again.
    void resetProxyAnswers() { m_proxyAnswers = 0; }
    // Set before the page's session exists: every request then passes the protocol, which
    // alone reports the challenges.
    void setLoginPresenter(LoginPresenter presenter) { m_loginPresenter = std::move(presenter); }
    // Takes an attachment's response (Fetch.requestPaused at the response stage) over the
    // connection, where the configuration streams attachments.
    using AttachmentTaker = std::function<void(const QJsonObject& params, const QString& session)>;
    void setAttachmentTaker(AttachmentTaker taker) { m_takeAttachment = std::move(taker); }

private:
    void onRequestPaused(const QJsonObject& params, const QString& sessionId);
    void onResponse(const QJsonObject& params, const QString& sessionId);
    void onAuthRequired(const QJsonObject& params, const QString& sessionId);
    void answerHello(const QJsonObject& params, const QString& sessionId);
    bool answerWithResponse(const QJsonObject& params, const QString& sessionId);
    void answerStartPage(const QString& requestId, const QString& sessionId);
    void fulfill(const QString& sessionId, const QString& requestId, const QByteArray& type,
                 const QByteArray& body, const QString& allowOrigin = {},
                 const QJsonArray& extraHeaders = {});
    void fail(const QString& sessionId, const QString& requestId);

    ChromiumPage& m_page;
    ChromiumFrames& m_frames;
    ChromiumPageMessages& m_messages;
    ProxySettings m_proxy;
    int m_proxyAnswers = 0;
    LoginPresenter m_loginPresenter;
    AttachmentTaker m_takeAttachment;
};
