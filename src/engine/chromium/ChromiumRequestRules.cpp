// The Chromium engine's request rules: the reserved host, the token list, redirects, proxy answers.
#include "engine/chromium/ChromiumRequestRules.h"

#include "engine/EngineRules.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumFrames.h"
#include "engine/chromium/ChromiumPage.h"
#include "engine/chromium/ChromiumPageMessages.h"
#include "page/PageProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <optional>

namespace {

// The token list in a response header; larger ones are asked for by request.
constexpr qsizetype kMaxTimingEntry = 64 * 1024;

QString headerValue(const QJsonObject& headers, const QString& name) {
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.value().toString();
    return QString();
}

// The response header that hands a main-frame document its token list, as a timing entry of
// the run's name; none when the list is too large for a header (the page asks by request).
std::optional<QJsonObject> tokenTimingHeader(const QString& timingName, const QStringList* tokens) {
    const QByteArray list =
        QJsonDocument(QJsonArray::fromStringList(tokens ? *tokens : QStringList()))
            .toJson(QJsonDocument::Compact);
    // Percent-encoded: a header holds ASCII only.
    const QByteArray encoded = list.toPercentEncoding();
    if (encoded.size() > kMaxTimingEntry) return std::nullopt;
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("Server-Timing")},
        {QStringLiteral("value"),
         QStringLiteral("%1;desc=\"%2\"").arg(timingName, QString::fromLatin1(encoded))}};
}

} // namespace

ChromiumRequestRules::ChromiumRequestRules(ChromiumPage& page, ChromiumFrames& frames,
                                           ChromiumPageMessages& messages, CdpEventRouter& events)
    : m_page(page), m_frames(frames), m_messages(messages), m_proxy(page.config().proxy) {
    events.on(QStringLiteral("Fetch.requestPaused"),
              [this](const QJsonObject& p, const QString& s) { onRequestPaused(p, s); });
    events.on(QStringLiteral("Fetch.authRequired"),
              [this](const QJsonObject& p, const QString& s) { onAuthRequired(p, s); });
}

bool ChromiumRequestRules::setProxy(const ProxySettings& proxy) {
    // The proxy itself is a start switch; what is kept here answers its challenges.
    const bool patternsChange = proxy.username != m_proxy.username || proxy.type != m_proxy.type;
    m_proxy = proxy;
    return patternsChange;
}

void ChromiumRequestRules::onRequestPaused(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    if (m_page.config().blockImages &&
        stringField(params, "resourceType") == QLatin1String("Image")) {
        fail(sessionId, requestId);
        return;
    }
    if (params.contains(QLatin1String("responseStatusCode"))) return onResponse(params, sessionId);
    const QJsonObject request = params.value(QLatin1String("request")).toObject();
    const QUrl url(stringField(request, "url"));
    const QString type = stringField(params, "resourceType");
    const bool reserved =
        url.host() == QLatin1String(kReservedHost) && url.scheme() == QLatin1String("https");
    if (url.path() == m_page.helloPath() && type == QLatin1String("XHR") &&
        stringField(request, "method") == QLatin1String("GET")) {
        answerHello(params, sessionId);
        return;
    }
    if (reserved) {
        // The start page is the program's alone: loaded by it, into the main frame.
        if (url == QUrl(m_page.startPageUrl()) && type == QLatin1String("Document") &&
            m_page.isMainFrame(stringField(params, "frameId")) &&
            m_page.startPage() == ChromiumPage::StartPage::Loading) {
            answerStartPage(requestId, sessionId);
            return;
        }
        fail(sessionId, requestId);
        return;
    }
    m_page.send(QStringLiteral("Fetch.continueRequest"), {{QStringLiteral("requestId"), requestId}},
                sessionId);
}

void ChromiumRequestRules::onResponse(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    const int status = params.value(QLatin1String("responseStatusCode")).toInt();
    QString location;
    QString disposition;
    for (const QJsonValue& header : params.value(QLatin1String("responseHeaders")).toArray()) {
        const QString name = stringField(header.toObject(), "name");
        if (name.compare(QLatin1String("Location"), Qt::CaseInsensitive) == 0)
            location = stringField(header.toObject(), "value");
        if (name.compare(QLatin1String("Content-Disposition"), Qt::CaseInsensitive) == 0)
            disposition = stringField(header.toObject(), "value");
    }
    const bool redirect = status >= 300 && status < 400 && !location.isEmpty();
    const QUrl target = QUrl(stringField(params.value(QLatin1String("request")).toObject(), "url"))
                            .resolved(QUrl(location));
    // Chromium 156 ends itself (a failed check) when a frame of a page with a frame-src policy
    // is redirected to an address of an unknown scheme: such a redirect fails here.
    if (redirect && target.scheme() != QLatin1String("http") &&
        target.scheme() != QLatin1String("https")) {
        fail(sessionId, requestId);
        return;
    }
    // A redirect is a navigation of its own to the other engine, and so it is logged; one to
    // the program's own host goes nowhere.
    if (redirect && stringField(params, "resourceType") == QLatin1String("Document") &&
        target.host() != QLatin1String(kReservedHost) && m_page.startPageHeld())
        emit m_page.browser().navigationRequested(
            m_page.isMainFrame(stringField(params, "frameId")));
    if (m_page.config().streamAttachments && m_takeAttachment && status >= 200 && status < 300 &&
        disposition.trimmed().startsWith(QLatin1String("attachment"), Qt::CaseInsensitive)) {
        m_takeAttachment(params, sessionId);
        return;
    }
    if (!answerWithResponse(params, sessionId))
        m_page.send(QStringLiteral("Fetch.continueRequest"),
                    {{QStringLiteral("requestId"), requestId}}, sessionId);
}

void ChromiumRequestRules::fail(const QString& sessionId, const QString& requestId) {
    m_page.send(QStringLiteral("Fetch.failRequest"),
                {{QStringLiteral("requestId"), requestId},
                 {QStringLiteral("errorReason"), QStringLiteral("BlockedByClient")}},
                sessionId);
}

QJsonObject ChromiumRequestRules::fetchPatterns() const {
    QJsonArray patterns;
    const bool credentials =
        (m_proxy.type == ProxySettings::FixedServers && !m_proxy.username.isEmpty()) ||
        m_loginPresenter;
    if (credentials) {
        // Only requests the protocol holds get their authentication challenges reported.
        patterns.append(QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")}});
    } else {
        patterns.append(QJsonObject{
            {QStringLiteral("urlPattern"), QStringLiteral("https://%1/*").arg(kReservedHost)}});
        patterns.append(QJsonObject{
            {QStringLiteral("urlPattern"), QStringLiteral("*") + m_page.helloPath() + "*"}});
    }
    // Documents are held once more when their response is there, for their redirects.
    // Documents (and downloads, which are of no type) are held once more when their response
    // is there: for their redirects, and for the file name a download's server suggests.
    if (m_page.config().blockImages)
        patterns.append(QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")},
                                    {QStringLiteral("resourceType"), QStringLiteral("Image")}});
    for (const char* type : {"Document", "Other"})
        patterns.append(QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")},
                                    {QStringLiteral("resourceType"), QString::fromLatin1(type)},
                                    {QStringLiteral("requestStage"), QStringLiteral("Response")}});
    return {{QStringLiteral("patterns"), patterns},
            {QStringLiteral("handleAuthRequests"), credentials}};
}

void ChromiumRequestRules::answerHello(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    const QString frameId = stringField(params, "frameId");
    const QJsonObject headers = params.value(QLatin1String("request"))
                                    .toObject()
                                    .value(QLatin1String("headers"))
                                    .toObject();
    const QString requestOrigin = headerValue(headers, QStringLiteral("Origin"));
    ChromiumPageMessages::Message message;
    message.message.name = PageProtocol::kTokenList;
    message.sender.mainFrame = m_page.isMainFrame(frameId);
    const QString known = m_frames.frameOrigin(frameId);
    QString origin = known;
    // The browser sets Origin itself on a request across origins; an opaque document's is
    // "null", whatever address its frame shows.
    if (!requestOrigin.isEmpty() && requestOrigin != origin) origin = QStringLiteral("null");
    message.sender.documentId = m_frames.documentId(frameId);
    message.sender.origin = origin.isEmpty() ? QStringLiteral("null") : origin;
    // A frame the browser never told us of is nobody we can name.
    message.sender.verified = !known.isEmpty();
    QPointer<ChromiumRequestRules> self(this);
    const QString allowOrigin = requestOrigin.isEmpty() ? QStringLiteral("*") : requestOrigin;
    message.answer = [self, sessionId, requestId, allowOrigin](const QStringList* tokens) {
        if (!self) return;
        QJsonObject greeting;
        if (tokens) greeting.insert(QStringLiteral("tokens"), QJsonArray::fromStringList(*tokens));
        self->fulfill(sessionId, requestId, "application/json",
                      QJsonDocument(greeting).toJson(QJsonDocument::Compact), allowOrigin);
    };
    if (!message.sender.verified) {
        auto answer = message.answer;
        m_page.routePageMessage(message.sender, message.message,
                                PageReply([answer](const QStringList*) { answer(nullptr); }));
        return;
    }
    const QString documentId = message.sender.documentId;
    m_messages.deliverInOrder(std::move(message), documentId);
}

bool ChromiumRequestRules::answerWithResponse(const QJsonObject& params, const QString& sessionId) {
    // A web page for the main frame gets its token list with its own response, as a timing
    // entry of ours that the page script reads at once: no request of its own, which costs a
    // new document its first-request set-up (about 10 ms). Everything else asks by request.
    const int status = params.value(QLatin1String("responseStatusCode")).toInt();
    const QUrl url(stringField(params.value(QLatin1String("request")).toObject(), "url"));
    if (!m_page.isMainFrame(stringField(params, "frameId")) ||
        stringField(params, "resourceType") != "Document" || (status >= 300 && status < 400) ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    QJsonArray headers;
    bool withList = true;
    bool planted = false;
    for (const QJsonValue& header : params.value(QLatin1String("responseHeaders")).toArray()) {
        const QString name = stringField(header.toObject(), "name").toLower();
        const QString value = stringField(header.toObject(), "value");
        // Only pages shown as such, in their own origin: a download, or a page that the
        // server sandboxes (whose origin is opaque), asks by request if it becomes a document.
        if (name == QLatin1String("content-disposition") &&
            value.trimmed().startsWith(QLatin1String("attachment"), Qt::CaseInsensitive))
            withList = false;
        if (name == QLatin1String("content-type") &&
            !value.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive) &&
            !value.startsWith(QLatin1String("application/xhtml+xml"), Qt::CaseInsensitive))
            withList = false;
        if (name.startsWith(QLatin1String("content-security-policy")) &&
            value.contains(QLatin1String("sandbox"), Qt::CaseInsensitive))
            withList = false;
        // A server's entry of our name never reaches the page, which would take it for its
        // list: the name is no secret (every frame can read the run's id).
        if (name == QLatin1String("server-timing") && value.contains(m_page.timingName())) {
            planted = true;
            continue;
        }
        headers.append(header);
    }
    if (!withList) {
        if (planted)
            m_page.send(QStringLiteral("Fetch.continueResponse"),
                        {{QStringLiteral("requestId"), stringField(params, "requestId")},
                         {QStringLiteral("responseCode"), status},
                         {QStringLiteral("responseHeaders"), headers}},
                        sessionId);
        return planted;
    }
    ChromiumPageMessages::Message message;
    message.message.name = PageProtocol::kTokenList;
    message.sender.mainFrame = true;
    message.sender.origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                         QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                .toString(QUrl::FullyEncoded);
    message.sender.documentId =
        m_page.target() + QStringLiteral("/response-") + stringField(params, "requestId");
    QPointer<ChromiumRequestRules> self(this);
    const QString requestId = stringField(params, "requestId");
    message.answer = [self, sessionId, requestId, status, headers](const QStringList* tokens) {
        if (!self) return;
        QJsonArray all = headers;
        if (const auto entry = tokenTimingHeader(self->m_page.timingName(), tokens))
            all.append(*entry);
        self->m_page.send(QStringLiteral("Fetch.continueResponse"),
                          {{QStringLiteral("requestId"), requestId},
                           {QStringLiteral("responseCode"), status},
                           {QStringLiteral("responseHeaders"), all}},
                          sessionId);
    };
    const QString documentId = message.sender.documentId;
    m_messages.deliverInOrder(std::move(message), documentId);
    return true;
}

void ChromiumRequestRules::answerStartPage(const QString& requestId, const QString& sessionId) {
    // The program's own page gets its token list with its response, as a web page does: the
    // page script then sends no request of its own while the program starts.
    ChromiumPageMessages::Message message;
    message.message.name = PageProtocol::kTokenList;
    message.sender.mainFrame = true;
    message.sender.origin = QUrl(m_page.startPageUrl())
                                .adjusted(QUrl::RemovePath | QUrl::RemoveQuery)
                                .toString(QUrl::FullyEncoded);
    message.sender.documentId = m_page.target() + QStringLiteral("/response-") + requestId;
    QPointer<ChromiumRequestRules> self(this);
    message.answer = [self, sessionId, requestId](const QStringList* tokens) {
        if (!self) return;
        QJsonArray headers;
        if (const auto entry = tokenTimingHeader(self->m_page.timingName(), tokens))
            headers.append(*entry);
        self->fulfill(sessionId, requestId, "text/html",
                      "<!doctype html><html><head><meta charset=\"utf-8\"><title></title></head>"
                      "<body></body></html>",
                      {}, headers);
    };
    const QString documentId = message.sender.documentId;
    m_messages.deliverInOrder(std::move(message), documentId);
}

void ChromiumRequestRules::fulfill(const QString& sessionId, const QString& requestId,
                                   const QByteArray& type, const QByteArray& body,
                                   const QString& allowOrigin, const QJsonArray& extraHeaders) {
    QJsonArray headers{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Content-Type")},
                    {QStringLiteral("value"), QString::fromLatin1(type)}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Cache-Control")},
                    {QStringLiteral("value"), QStringLiteral("no-store")}},
    };
    if (!allowOrigin.isEmpty())
        headers.append(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Access-Control-Allow-Origin")},
                        {QStringLiteral("value"), allowOrigin}});
    for (const QJsonValue& header : extraHeaders)
        headers.append(header);
    m_page.send(QStringLiteral("Fetch.fulfillRequest"),
                {{QStringLiteral("requestId"), requestId},
                 {QStringLiteral("responseCode"), 200},
                 {QStringLiteral("responseHeaders"), headers},
                 {QStringLiteral("body"), QString::fromLatin1(body.toBase64())}},
                sessionId);
}

void ChromiumRequestRules::onAuthRequired(const QJsonObject& params, const QString& sessionId) {
    const QJsonObject challenge = params.value(QLatin1String("authChallenge")).toObject();
    // Configured credentials go only to the configured fixed proxy, never to a web server; the
    // person answers the rest where someone can. Rejected configured ones are not sent again
    // and again: a real proxy might lock the account.
    const bool proxy = stringField(challenge, "source") == QLatin1String("Proxy");
    const bool configured =
        proxy && m_proxy.type == ProxySettings::FixedServers && !m_proxy.username.isEmpty();
    if (m_loginPresenter && !configured) {
        // Nothing configured answers it: the person may.
        QPointer<ChromiumRequestRules> self(this);
        const QString requestId = stringField(params, "requestId");
        m_loginPresenter(
            stringField(challenge, "origin"), stringField(challenge, "realm"), proxy,
            [self, requestId, sessionId](bool ok, const QString& user, const QString& password) {
                if (!self) return;
                QJsonObject response{
                    {QStringLiteral("response"),
                     ok ? QStringLiteral("ProvideCredentials") : QStringLiteral("CancelAuth")}};
                if (ok) {
                    response.insert(QStringLiteral("username"), user);
                    response.insert(QStringLiteral("password"), password);
                }
                self->m_page.send(QStringLiteral("Fetch.continueWithAuth"),
                                  {{QStringLiteral("requestId"), requestId},
                                   {QStringLiteral("authChallengeResponse"), response}},
                                  sessionId);
            });
        return;
    }
    const bool answer = proxy && m_proxy.type == ProxySettings::FixedServers &&
                        ++m_proxyAnswers <= EngineRules::kMaxProxyAnswersPerLoad;
    QJsonObject response{{QStringLiteral("response"), answer ? QStringLiteral("ProvideCredentials")
                                                             : QStringLiteral("CancelAuth")}};
    if (answer) {
        response.insert(QStringLiteral("username"), m_proxy.username);
        response.insert(QStringLiteral("password"), m_proxy.password);
    }
    m_page.send(QStringLiteral("Fetch.continueWithAuth"),
                {{QStringLiteral("requestId"), stringField(params, "requestId")},
                 {QStringLiteral("authChallengeResponse"), response}},
                sessionId);
}
