// The endpoint of a browser elsewhere: how it is written, how it is shown, what a Grid is asked.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// One HTTP header, name and value, as sent to the endpoint.
using EndpointHeader = QPair<QByteArray, QByteArray>;

// Where a run's browser is, parsed from [Browser] Endpoint or --endpoint.
struct RemoteEndpoint {
    enum Kind {
        DevTools, // ws:// or wss://: the browser's own DevTools WebSocket
        Http,     // http:// or https://: a DevTools server, resolved by GET /json/version
        Grid,     // grid+http:// or grid+https://: a Selenium Grid 4 router
    };
    Kind kind = DevTools;
    // The address to use, without user info (the Grid's prefix gone); query string kept.
    QUrl url;
    // From the address's user info: sent as HTTP Basic authentication, never shown.
    QString user;
    QString password;
};

// Parses an endpoint; nullopt with *error set when it is none Tessaro can use. Leading and
// trailing blanks do not count.
std::optional<RemoteEndpoint> parseEndpoint(const QString& text, QString* error);

// The endpoint as the log and the journal show it: scheme, host and port only; user info,
// path, query string and fragment may carry secrets and are left out ("/…" stands for a path).
QString redactedEndpoint(const QString& text);

// The headers of [Browser] EndpointHeaders: "Name: value" entries separated by "|". nullopt
// with *error set for an entry without a name or colon, or with characters a header cannot
// carry.
std::optional<QList<EndpointHeader>> parseEndpointHeaders(const QString& text, QString* error);

// Every header a request to the endpoint carries: the Basic authentication of its user info
// (unless the headers give their own Authorization), then the headers.
QList<EndpointHeader> endpointRequestHeaders(const RemoteEndpoint& endpoint,
                                             const QList<EndpointHeader>& headers);

// The browser's DevTools WebSocket from the answer to GET /json/version at endpoint (an Http
// one): its path on the endpoint's own host and port, since the browser names itself as it sees
// itself (often 127.0.0.1 behind a forwarded port). An invalid URL with *error set when the
// answer has none.
QUrl devToolsSocketUrl(const QUrl& endpoint, const QByteArray& versionAnswer, QString* error);

// What POST /session asks a Grid for: Chromium, headless, plus the user's own capabilities
// (a JSON object from [Browser] GridCapabilities, merged over ours; its chrome options' args
// are added to ours). Empty with *error set when the user's text is no JSON object.
QByteArray gridSessionRequest(const QString& userCapabilities, QString* error);

// A Grid's new session: its id and its DevTools WebSocket (se:cdp), on the Grid's host and port
// as the run reached it.
struct GridSession {
    QString id;
    QUrl cdpUrl;
};
// Reads the answer to POST /session; nullopt with *error set (the Grid's own message when it
// gives one) when there is no session with a DevTools WebSocket, or its id is not of the form a
// Grid gives (a UUID, with or without its dashes).
std::optional<GridSession> parseGridSession(const QUrl& grid, const QByteArray& answer,
                                            QString* error);

// What a run on an endpoint reached over a plain link (ws://, http://, grid+http://) on a host
// other than this machine is told: whoever is on the way reads the run and can speak for the
// browser. Empty for a link with TLS or on loopback, and for text that is no endpoint.
QString plainLinkWarning(const QString& endpointText);

// The address of a Grid's session (DELETE ends it): the id is one path segment, encoded.
QUrl gridSessionUrl(const QUrl& grid, const QString& id);

// What a run on a browser elsewhere does differently from a local run, said at its start: a
// ProxyType the run's context cannot take (proxyApplies false), the storage and downloads that
// stay behind, and windows a page may open where the browser was not started to refuse them.
QStringList remoteRunNotes(RemoteEndpoint::Kind kind, int proxyType, bool proxyApplies);
