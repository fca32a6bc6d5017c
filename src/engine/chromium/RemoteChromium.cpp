// The Chromium engine on a browser elsewhere: a DevTools endpoint or a Selenium Grid 4.
#include "engine/chromium/RemoteChromium.h"

#include "common/Errors.h"
#include "common/RandomId.h"
#include "common/TextFile.h"
#include "engine/ProxySwitches.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/WebSocketTransport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace {
// Each step of leaving: cookies, the page, the context, the Grid's session.
constexpr int kLeaveStepMs = 5000;
// A browser that has said nothing this long, asked, is gone: its link may stay open without it.
constexpr int kSilenceLimitMs = 8000;

ChromiumBrowserConfig protocolConfig(const RemoteConfig& config) {
    ChromiumBrowserConfig protocol;
    protocol.runId = randomId();
    protocol.downloadDir = config.downloadDir;
    protocol.proxy = config.proxy;
    protocol.blockImages = config.disableImageLoading;
    protocol.streamAttachments = true;
    protocol.hideScrollbars = true;
    protocol.followLocalStorage = !config.storageFile.isEmpty();
    return protocol;
}

QString seconds(int msecs) {
    return QStringLiteral("%1 s").arg(msecs / 1000);
}
} // namespace

RemoteChromium::RemoteChromium(const RemoteConfig& config, QObject* parent)
    : ChromiumBrowser(protocolConfig(config), parent), m_config(config) {
    setViewSize(config.viewSize);
    m_shownEndpoint = redactedEndpoint(config.endpoint);
    QString error;
    const auto endpoint = parseEndpoint(config.endpoint, &error);
    if (!endpoint) {
        m_startError = error;
        return;
    }
    m_requestHeaders = endpointRequestHeaders(*endpoint, config.headers);
    m_network = new QNetworkAccessManager(this);
    if (!attachRemote(*endpoint)) {
        detachRemote();
        return;
    }
    m_notes = remoteRunNotes(endpoint->kind, config.proxy.type,
                             contextProxyServer(config.proxy).has_value());
}

RemoteChromium::~RemoteChromium() {
    // What the browser says while we leave is nobody's business.
    closing();
    detachRemote();
}

bool RemoteChromium::attachRemote(const RemoteEndpoint& endpoint) {
    const int timeout = m_config.connectTimeoutMs;
    QString error;
    QUrl socket = endpoint.url;
    if (endpoint.kind == RemoteEndpoint::Http) {
        QUrl version = endpoint.url;
        version.setPath(QDir::cleanPath(endpoint.url.path() + QStringLiteral("/json/version")));
        const QByteArray answer = request("GET", version, {}, timeout, &error);
        if (!error.isEmpty() ||
            !(socket = devToolsSocketUrl(endpoint.url, answer, &error)).isValid()) {
            m_startError = QStringLiteral("%1: %2").arg(m_shownEndpoint, error);
            return false;
        }
    } else if (endpoint.kind == RemoteEndpoint::Grid) {
        const QByteArray body = gridSessionRequest(m_config.gridCapabilities, &error);
        if (!error.isEmpty()) {
            m_startError = error;
            return false;
        }
        QUrl session = endpoint.url;
        session.setPath(QDir::cleanPath(endpoint.url.path() + QStringLiteral("/session")));
        const QByteArray answer =
            request("POST", session, body, std::max(timeout, m_config.gridQueueMs), &error);
        std::optional<GridSession> created;
        if (error.isEmpty()) created = parseGridSession(endpoint.url, answer, &error);
        if (!created) {
            m_startError = QStringLiteral("%1: %2").arg(m_shownEndpoint, error);
            return false;
        }
        m_grid = endpoint.url;
        m_gridSession = created->id;
        socket = created->cdpUrl;
    }
    if (!openSocket(socket, m_requestHeaders)) return false;

    // A context of its own, gone with the link should the run end without leaving in order.
    QJsonObject contextParams{{QStringLiteral("disposeOnDetach"), true}};
    if (const auto proxy = contextProxyServer(m_config.proxy))
        contextParams.insert(QStringLiteral("proxyServer"), *proxy);
    // Commands that need no answer of another go out together: on a link with a long round
    // trip the start pays it once per group, not once per command.
    const QList<CallResult> opening =
        callAll({{QStringLiteral("Browser.getVersion"), {}},
                 {QStringLiteral("Target.createBrowserContext"), contextParams}},
                timeout);
    // Known before anything can fail: leaving disposes of it.
    m_contextId = opening[1].result.value(QLatin1String("browserContextId")).toString();
    if (opening[0].result.isEmpty()) {
        m_startError = QStringLiteral("%1: %2").arg(m_shownEndpoint, opening[0].error);
        return false;
    }
    const QString product = opening[0].result.value(QLatin1String("product")).toString();
    m_version = product.mid(product.indexOf(u'/') + 1);
    if (m_contextId.isEmpty()) {
        m_startError = QStringLiteral("%1 gives no browser context of our own: %2")
                           .arg(m_shownEndpoint, opening[1].error);
        return false;
    }

    QList<Command> preparing{
        // Downloads never land on the browser's disk: what the program keeps comes over the
        // link.
        {QStringLiteral("Browser.setDownloadBehavior"),
         {{QStringLiteral("behavior"), QStringLiteral("deny")},
          {QStringLiteral("browserContextId"), m_contextId},
          {QStringLiteral("eventsEnabled"), true}}},
    };
    if (const QJsonArray cookies = carriedCookies(); !cookies.isEmpty())
        preparing.append({QStringLiteral("Storage.setCookies"),
                          {{QStringLiteral("cookies"), cookies},
                           {QStringLiteral("browserContextId"), m_contextId}}});
    // All of them answered before the page is attached, and so before the run's first step.
    preparing.append({QStringLiteral("Target.createTarget"),
                      {{QStringLiteral("url"), QStringLiteral("about:blank")},
                       {QStringLiteral("browserContextId"), m_contextId}}});
    const CallResult target = callAll(preparing, timeout).last();
    m_targetId = target.result.value(QLatin1String("targetId")).toString();
    if (m_targetId.isEmpty()) {
        m_startError =
            QStringLiteral("%1 opens no page for us: %2").arg(m_shownEndpoint, target.error);
        return false;
    }
    // Before the run's page is attached, and so before its first step.
    restoreLocalStorage();
    // From here on what the context holds is the run folder's to keep; a start that failed
    // before never put the carried cookies and storage in it, and must not write over them.
    m_carryBack = true;
    attachToPage(m_link, m_targetId);
    return true;
}

bool RemoteChromium::openSocket(const QUrl& url, const QList<EndpointHeader>& headers) {
    auto* transport = new WebSocketTransport(this);
    QEventLoop loop;
    QString failure;
    bool opened = false;
    connect(transport, &WebSocketTransport::opened, &loop, [&] {
        opened = true;
        loop.quit();
    });
    connect(transport, &CdpTransport::closed, &loop, [&](const QString& reason) {
        failure = reason;
        loop.quit();
    });
    QTimer::singleShot(m_config.connectTimeoutMs, &loop, [&] {
        failure = QStringLiteral("no WebSocket within %1").arg(seconds(m_config.connectTimeoutMs));
        loop.quit();
    });
    transport->open(url, headers);
    loop.exec();
    if (!opened) {
        transport->close(QString(), false);
        transport->deleteLater();
        m_startError = QStringLiteral("%1: %2").arg(m_shownEndpoint, failure);
        return false;
    }
    // Before the connection hears of it: the commands it fails then must not be taken for
    // the reason the run ends.
    connect(transport, &CdpTransport::closed, this, [this](const QString& reason) {
        if (m_targetId.isEmpty()) return; // still attaching: the attach fails with it
        if (!isCreated())
            emit endedEarly(reason);
        else
            emit linkLost(reason);
    });
    m_link = new CdpConnection(transport, this);
    m_link->setSilenceLimit(kSilenceLimitMs);
    return true;
}

QJsonObject RemoteChromium::call(const QString& method, const QJsonObject& params, int timeoutMs,
                                 QString* error, const QString& sessionId) {
    const CallResult answer = callAll({{method, params, sessionId}}, timeoutMs).constFirst();
    *error = answer.error;
    return answer.result;
}

QList<RemoteChromium::CallResult> RemoteChromium::callAll(const QList<Command>& commands,
                                                          int timeoutMs) {
    QList<CallResult> results(commands.size());
    if (!m_link || !m_link->isOpen()) {
        for (CallResult& r : results)
            r.error = QStringLiteral("the link is closed");
        return results;
    }
    QEventLoop loop;
    const auto state = std::make_shared<QPointer<QEventLoop>>(&loop);
    const auto waiting = std::make_shared<qsizetype>(commands.size());
    auto answers = std::make_shared<QList<CallResult>>(commands.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        m_link->send(commands[i].method, commands[i].params, commands[i].sessionId,
                     [state, waiting, answers, i](const QJsonObject& r, const CdpError& e) {
                         if (!*state) return; // answered after the wait was given up
                         CallResult& answer = (*answers)[i];
                         answer.answered = true;
                         answer.result = r;
                         if (e.isError())
                             answer.error = QStringLiteral("%1 (%2)").arg(e.message).arg(e.code);
                         if (--*waiting == 0) (*state)->quit();
                     });
    }
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (*waiting > 0) loop.exec();
    state->clear();
    for (qsizetype i = 0; i < commands.size(); ++i) {
        CallResult r = (*answers)[i];
        if (!r.answered)
            r.error = QStringLiteral("no answer to %1 within %2")
                          .arg(commands[i].method, seconds(timeoutMs));
        if (!r.error.isEmpty())
            r.result = {};
        else if (r.result.isEmpty()) // a command without a result object still answered: {}
            r.result.insert(QStringLiteral("ok"), true);
        results[i] = r;
    }
    return results;
}

QByteArray RemoteChromium::request(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                                   int timeoutMs, QString* error) {
    QNetworkRequest request(url);
    for (const EndpointHeader& header : m_requestHeaders)
        request.setRawHeader(header.first, header.second);
    // The Grid refuses JSON without its character set.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    QByteArray answer;
    if (!reply->isFinished()) {
        *error = QStringLiteral("no answer within %1").arg(seconds(timeoutMs));
        reply->abort();
    } else {
        answer = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The Grid explains a refused session in its answer's body.
        if (reply->error() != QNetworkReply::NoError && (status == 0 || answer.isEmpty()))
            *error = reply->errorString();
        else if (status >= 400 && verb != "POST")
            *error = QStringLiteral("HTTP status %1").arg(status);
    }
    reply->deleteLater();
    return answer;
}

QJsonArray RemoteChromium::carriedCookies() const {
    QFile file(m_config.cookieFile);
    if (m_config.cookieFile.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

void RemoteChromium::saveCookies() {
    if (m_config.cookieFile.isEmpty()) return;
    QString error;
    const QJsonObject answer =
        call(QStringLiteral("Storage.getCookies"),
             {{QStringLiteral("browserContextId"), m_contextId}}, kLeaveStepMs, &error);
    // Nothing known is better than an empty file over the last run's cookies.
    if (!answer.contains(QLatin1String("cookies"))) return;
    QDir().mkpath(QFileInfo(m_config.cookieFile).path());
    try {
        writeFileAtomically(
            m_config.cookieFile,
            QJsonDocument(answer.value(QLatin1String("cookies")).toArray()).toJson(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (const TessaroError&) {
        // The run's outcome stands; the next run starts with the cookies it finds.
    }
}

void RemoteChromium::restoreLocalStorage() {
    QFile file(m_config.storageFile);
    if (m_config.storageFile.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    CarriedStorage& storage = carriedStorage();
    storage = CarriedStorage::fromJson(file.readAll());
    if (storage.isEmpty()) return;
    // Local storage is reached only from a page of its origin. A page of our own visits each
    // origin; its documents are answered here, empty, so that no origin's server is asked.
    const int timeout = m_config.connectTimeoutMs;
    QString error;
    const QString target = call(QStringLiteral("Target.createTarget"),
                                {{QStringLiteral("url"), QStringLiteral("about:blank")},
                                 {QStringLiteral("browserContextId"), m_contextId}},
                                timeout, &error)
                               .value(QLatin1String("targetId"))
                               .toString();
    if (target.isEmpty()) return;
    const QString session =
        call(QStringLiteral("Target.attachToTarget"),
             {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}}, timeout,
             &error)
            .value(QLatin1String("sessionId"))
            .toString();
    const auto answerEmpty = connect(
        m_link, &CdpConnection::event, this,
        [this, session](const QString& method, const QJsonObject& params,
                        const QString& sessionId) {
            if (sessionId != session || method != QLatin1String("Fetch.requestPaused")) return;
            m_link->send(
                QStringLiteral("Fetch.fulfillRequest"),
                {{QStringLiteral("requestId"), params.value("requestId")},
                 {QStringLiteral("responseCode"), 200},
                 {QStringLiteral("responseHeaders"),
                  QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Content-Type")},
                                         {QStringLiteral("value"), QStringLiteral("text/html")}}}},
                 {QStringLiteral("body"), QString()}},
                session, {});
        });
    const QJsonObject everything{
        {QStringLiteral("patterns"),
         QJsonArray{QJsonObject{{QStringLiteral("urlPattern"), QStringLiteral("*")}}}}};
    if (!session.isEmpty() &&
        !call(QStringLiteral("Fetch.enable"), everything, timeout, &error, session).isEmpty()) {
        for (const QString& origin : storage.origins()) {
            const QJsonObject navigated = call(QStringLiteral("Page.navigate"),
                                               {{QStringLiteral("url"), origin + QLatin1Char('/')}},
                                               timeout, &error, session);
            if (navigated.isEmpty() || navigated.contains(QLatin1String("errorText"))) continue;
            call(QStringLiteral("Runtime.evaluate"),
                 {{QStringLiteral("expression"), storageFillScript(storage.items(origin))}},
                 timeout, &error, session);
        }
    }
    disconnect(answerEmpty);
    call(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), target}}, timeout,
         &error);
}

void RemoteChromium::saveLocalStorage() {
    if (m_config.storageFile.isEmpty()) return;
    // The page shown last holds its storage as it is now.
    if (const auto id = pageStorageId(); id && !pageSession().isEmpty()) {
        QString error;
        const QJsonObject answer =
            call(QStringLiteral("DOMStorage.getDOMStorageItems"),
                 {{QStringLiteral("storageId"), *id}}, kLeaveStepMs, &error, pageSession());
        if (answer.contains(QLatin1String("entries")))
            carriedStorage().replaceItems(id->value(QLatin1String("securityOrigin")).toString(),
                                          answer.value(QLatin1String("entries")).toArray());
    }
    QDir().mkpath(QFileInfo(m_config.storageFile).path());
    try {
        writeFileAtomically(m_config.storageFile, carriedStorage().toJson(),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (const TessaroError&) {
        // The run's outcome stands; the next run starts with the storage it finds.
    }
}

void RemoteChromium::detachRemote() {
    QString error;
    if (m_link && m_link->isOpen() && !m_contextId.isEmpty()) {
        if (m_carryBack) {
            saveCookies();
            saveLocalStorage();
        }
        if (!m_targetId.isEmpty())
            call(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), m_targetId}},
                 kLeaveStepMs, &error);
        call(QStringLiteral("Target.disposeBrowserContext"),
             {{QStringLiteral("browserContextId"), m_contextId}}, kLeaveStepMs, &error);
    }
    m_contextId.clear();
    m_targetId.clear();
    m_carryBack = false;
    if (m_link) {
        delete m_link;
        m_link = nullptr;
    }
    if (!m_gridSession.isEmpty()) {
        const QUrl session = gridSessionUrl(m_grid, m_gridSession);
        m_gridSession.clear();
        request("DELETE", session, {}, kLeaveStepMs, &error);
    }
}

bool RemoteChromium::create() {
    if (!m_link || !m_link->isOpen()) return false;
    return ChromiumBrowser::create();
}

QString RemoteChromium::engineVersion() const {
    return QStringLiteral("%1 (remote: %2)")
        .arg(m_version.isEmpty() ? QStringLiteral("(unknown version)") : m_version,
             m_shownEndpoint);
}
