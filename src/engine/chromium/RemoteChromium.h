// The Chromium engine on a browser elsewhere: a DevTools endpoint or a Selenium Grid 4.
#pragma once

#include "engine/RemoteEndpoint.h"
#include "engine/chromium/ChromiumBrowser.h"

#include <QSize>
#include <QStringList>

class CdpConnection;
class QNetworkAccessManager;

// What a run on a browser elsewhere needs to know before it attaches.
struct RemoteConfig {
    QString endpoint;              // as written (parseEndpoint takes it)
    QList<EndpointHeader> headers; // [Browser] EndpointHeaders
    QString gridCapabilities;      // [Browser] GridCapabilities
    ProxySettings proxy;
    bool disableImageLoading = false;
    QString cookieFile;  // the run folder's cookies for the remote context (owner-only)
    QString storageFile; // the run folder's local storage for it (owner-only)
    QString downloadDir; // unused by the browser elsewhere; the protocol side wants one
    QSize viewSize{800, 600};
    int connectTimeoutMs = 10000; // each step of attaching: request, handshake, command
    int gridQueueMs = 300000;     // a Grid's session request may wait in its queue this long
};

// A browser the run did not start, maybe shared with other runs: the run works in a browser
// context of its own (its cookies, storage, cache, proxy), with one page in it, and disposes of
// both at the end; the browser itself is never closed and other contexts are never touched.
// Attaching happens in the constructor and takes at most the connect time-out per step (a Grid's
// queue aside); startError() tells why it failed. A link that ends before the start page is
// held ends the run early (endedEarly); one that ends later is lost (linkLost).
class RemoteChromium : public ChromiumBrowser {
    Q_OBJECT
public:
    explicit RemoteChromium(const RemoteConfig& config, QObject* parent = nullptr);
    // Carries the cookies back, closes the page, disposes of the context, ends a Grid session.
    ~RemoteChromium() override;

    // The browser's version and where it is, without secrets.
    QString engineVersion() const override;
    bool create() override;
    QString startError() const { return m_startError; }
    // What of the configuration cannot hold on a browser elsewhere, said at start.
    QStringList notes() const { return m_notes; }

private:
    bool attachRemote(const RemoteEndpoint& endpoint);
    bool openSocket(const QUrl& url, const QList<EndpointHeader>& headers);
    // A command (to a target's session, or the browser), waited for; an empty object and
    // *error set when it fails or times out.
    QJsonObject call(const QString& method, const QJsonObject& params, int timeoutMs,
                     QString* error, const QString& sessionId = {});
    struct Command {
        QString method;
        QJsonObject params;
        QString sessionId{}; // a target's session; empty for the browser
    };
    struct CallResult {
        QJsonObject result; // empty when the command failed or was not answered
        QString error;
        bool answered = false;
    };
    // Commands sent at once and waited for together; a result for each, in the same order.
    QList<CallResult> callAll(const QList<Command>& commands, int timeoutMs);
    // An HTTP request to the endpoint, waited for; the body, or *error set.
    QByteArray request(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                       int timeoutMs, QString* error);
    // The run folder's cookies for the context, as the last run left them.
    QJsonArray carriedCookies() const;
    void saveCookies();
    void restoreLocalStorage();
    void saveLocalStorage();
    void detachRemote();

    RemoteConfig m_config;
    QList<EndpointHeader> m_requestHeaders;
    QNetworkAccessManager* m_network = nullptr;
    CdpConnection* m_link = nullptr;
    QString m_contextId;
    QString m_targetId;
    bool m_carryBack = false; // the context got the carried cookies and storage
    QUrl m_grid;              // with a Grid session: the Grid, and the session's id
    QString m_gridSession;
    QString m_version;
    QString m_shownEndpoint;
    QString m_startError;
    QStringList m_notes;
};
