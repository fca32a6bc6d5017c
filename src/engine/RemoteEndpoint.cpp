// The endpoint of a browser elsewhere: how it is written, how it is shown, what a Grid is asked.
#include "engine/RemoteEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// Turns the configured address of a remote browser into what a run needs to connect to it.
// parseEndpoint sorts the text into one of three kinds and moves the credentials out of the URL;
// endpointRequestHeaders turns them into a header. An Http endpoint's answer then goes to
// devToolsSocketUrl; a Grid takes gridSessionRequest, parseGridSession and later gridSessionUrl.
// Both answers end in onHostOf, which keeps the host the run itself reached. Nothing here talks to
// the network: callers pass in the answers they got, and failures are written to error, which must
// point to a string.
constexpr char kGridPrefix[] = "grid+";

// Header names are tokens; values are visible characters, blanks and tabs.
bool isHeaderName(const QByteArray& name) {
    if (name.isEmpty()) return false;
    // Bytes above 127 fail one of the first two tests whether char is signed (they are negative
    // then) or not. A character outside Latin-1 arrives as '?' from toLatin1(), and '?' is in the
    // list, so such a name is refused too.
    for (const char c : name)
        if (c <= 32 || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c)) return false;
    return true;
}

bool isHeaderValue(const QByteArray& value) {
    // CR and LF are below 32, so a value cannot end its line and begin another header. An empty
    // value passes.
    for (const char c : value)
        if ((c < 32 && c != '\t') || c == 127) return false;
    return true;
}

// The path of socket moved onto the scheme, host and port by which base was reached: ws for
// http, wss for https.
QUrl onHostOf(const QUrl& base, const QUrl& socket) {
    QUrl url;
    const QString scheme = base.scheme();
    url.setScheme(scheme == QLatin1String("https") || scheme == QLatin1String("wss")
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    url.setHost(base.host());
    // port() is -1 when base names none, which leaves the new URL without one too, so the scheme's
    // default applies.
    url.setPort(base.port());
    url.setPath(socket.path());
    // The query of the endpoint may be what lets the run in, so it is passed on unless the socket
    // address brings its own.
    url.setQuery(socket.hasQuery() ? socket.query() : base.query());
    return url;
}

// Merges extra into base: objects key by key, "args" lists appended, anything else replaced.
QJsonObject merged(QJsonObject base, const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // A key base lacks reads as undefined, which is neither object nor array, so it ends in
        // the plain insert below.
        const QJsonValue mine = base.value(it.key());
        if (mine.isObject() && it->isObject())
            base.insert(it.key(), merged(mine.toObject(), it->toObject()));
        else if (it.key() == QLatin1String("args") && mine.isArray() && it->isArray()) {
            // Ours stay first and duplicates are kept: [a, b] with [b, c] gives [a, b, b, c].
            QJsonArray args = mine.toArray();
            for (const QJsonValue& arg : it->toArray())
                args.append(arg);
            base.insert(it.key(), args);
        } else
            base.insert(it.key(), *it);
    }
    return base;
}
} // namespace

// Only the prefix is handled by hand; QUrl splits the rest. The result's url never holds the
// credentials, so it can be used to build further addresses, and the messages quote the text
// through redactedEndpoint alone.
std::optional<RemoteEndpoint> parseEndpoint(const QString& text, QString* error) {
    QString address = text.trimmed();
    RemoteEndpoint endpoint;
    const bool grid = address.startsWith(QLatin1String(kGridPrefix), Qt::CaseInsensitive);
    // sizeof counts the terminating null: 6 - 1 = 5 characters are cut off.
    if (grid) address = address.mid(int(sizeof kGridPrefix) - 1);
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool socket = scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
    // The prefix goes with http and https only: "grid+ws" has a known scheme but is refused here.
    if (!url.isValid() || (!http && !socket) || (grid && !http)) {
        *error = QStringLiteral("%1 is not a ws://, wss://, http://, https://, grid+http:// or "
                                "grid+https:// address")
                     .arg(redactedEndpoint(text));
        return std::nullopt;
    }
    if (url.host().isEmpty()) {
        *error = QStringLiteral("%1 names no host").arg(redactedEndpoint(text));
        return std::nullopt;
    }
    endpoint.kind =
        grid ? RemoteEndpoint::Grid : (http ? RemoteEndpoint::Http : RemoteEndpoint::DevTools);
    endpoint.user = url.userName();
    endpoint.password = url.password();
    endpoint.url = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    // plainLinkWarning and onHostOf compare the scheme with lower-case text.
    endpoint.url.setScheme(scheme);
    return endpoint;
}

// Builds the text up from the parts that may be shown instead of cutting out the others, so a part
// not named here cannot slip through.
QString redactedEndpoint(const QString& text) {
    QString address = text.trimmed();
    QString prefix;
    if (address.startsWith(QLatin1String(kGridPrefix), Qt::CaseInsensitive)) {
        prefix = QLatin1String(kGridPrefix);
        address = address.mid(prefix.size());
    }
    const QUrl url(address, QUrl::StrictMode);
    // Text that does not parse is not echoed, not even in part: where its password would stand
    // cannot be told.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QStringLiteral("(an endpoint that is no address)");
    QString host = url.host(QUrl::FullyEncoded);
    // host() gives an IPv6 address without its brackets; without them its last group would run
    // into the port.
    if (host.contains(u':')) host = u'[' + host + u']';
    QString shown = prefix + url.scheme().toLower() + QStringLiteral("://") + host;
    if (url.port() >= 0) shown += u':' + QString::number(url.port());
    const QString path = url.path();
    if (!path.isEmpty() && path != QLatin1String("/")) shown += QStringLiteral("/…");
    return shown;
}

// One bad entry refuses the whole list. Empty text is no failure: it gives an empty list.
std::optional<QList<EndpointHeader>> parseEndpointHeaders(const QString& text, QString* error) {
    QList<EndpointHeader> headers;
    int index = 0;
    for (const QString& entry : text.split(u'|')) {
        // Blank entries count too, so the number matches the place in the text: in "A: 1||B" the
        // bad entry is header 3.
        ++index;
        if (entry.trimmed().isEmpty()) continue;
        // The first colon divides, so "X: a:b" has the value "a:b". Without a colon the index is
        // -1 and left() and mid() both take the whole entry, which the test below then refuses.
        const qsizetype colon = entry.indexOf(u':');
        const QByteArray name = entry.left(colon).trimmed().toLatin1();
        const QByteArray value = entry.mid(colon + 1).trimmed().toUtf8();
        // The entry's text may be a secret: only its place is told.
        if (colon < 0 || !isHeaderName(name) || !isHeaderValue(value)) {
            *error = QStringLiteral("header %1 is not \"Name: value\"").arg(index);
            return std::nullopt;
        }
        headers.append({name, value});
    }
    return headers;
}

QList<EndpointHeader> endpointRequestHeaders(const RemoteEndpoint& endpoint,
                                             const QList<EndpointHeader>& headers) {
    QList<EndpointHeader> all;
    // The whole list is searched before anything is added, since the Basic header goes in front
    // and two Authorization headers must not be sent.
    bool ownAuthorization = false;
    for (const EndpointHeader& header : headers)
        ownAuthorization |= header.first.compare("Authorization", Qt::CaseInsensitive) == 0;
    // Either half is enough: a token given as user name alone is sent as "token:".
    if (!ownAuthorization && (!endpoint.user.isEmpty() || !endpoint.password.isEmpty()))
        all.append({"Authorization",
                    "Basic " + (endpoint.user + u':' + endpoint.password).toUtf8().toBase64()});
    all.append(headers);
    return all;
}

QUrl devToolsSocketUrl(const QUrl& endpoint, const QByteArray& versionAnswer, QString* error) {
    // An answer that is not JSON, or not an object, becomes an empty object here, and the missing
    // address an invalid URL, so one check below covers these cases.
    const QJsonObject version = QJsonDocument::fromJson(versionAnswer).object();
    const QUrl socket(version.value(QLatin1String("webSocketDebuggerUrl")).toString());
    if (!socket.isValid() || socket.path().isEmpty()) {
        *error = QStringLiteral("its /json/version names no DevTools WebSocket "
                                "(webSocketDebuggerUrl)");
        return {};
    }
    return onHostOf(endpoint, socket);
}

// The text returned on success is never empty, which is why an empty one can mean failure.
QByteArray gridSessionRequest(const QString& userCapabilities, QString* error) {
    QJsonArray args;
    for (const char* arg : {
             "--headless=new",
             // As for a local browser: window.open() opens nothing, no scroll bars in pictures,
             // no slowing of a page nobody sees, no page kept for going back.
             "--block-new-web-contents",
             "--hide-scrollbars",
             "--disable-background-timer-throttling",
             "--disable-backgrounding-occluded-windows",
             "--disable-renderer-backgrounding",
             "--disable-back-forward-cache",
             // A failed load's error page does not load again by itself.
             "--disable-auto-reload",
         })
        args.append(QString::fromLatin1(arg));
    // These are defaults: the user's browserName replaces ours, while args inside
    // goog:chromeOptions are added after ours.
    QJsonObject capabilities{
        {QStringLiteral("browserName"), QStringLiteral("chrome")},
        {QStringLiteral("goog:chromeOptions"), QJsonObject{{QStringLiteral("args"), args}}},
    };
    if (!userCapabilities.trimmed().isEmpty()) {
        QJsonParseError parseError{};
        const QJsonDocument user = QJsonDocument::fromJson(userCapabilities.toUtf8(), &parseError);
        // Text that does not parse gives a null document, which is no object either, so broken
        // JSON and a JSON array end here alike.
        if (!user.isObject()) {
            *error = QStringLiteral("GridCapabilities is not a JSON object");
            return {};
        }
        capabilities = merged(capabilities, user.object());
    }
    const QJsonObject request{
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("alwaysMatch"), capabilities}}},
    };
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// The id is looked at first, since an answer without one is most likely a refusal with a message
// to pass on; only then are its form and the socket checked.
std::optional<GridSession> parseGridSession(const QUrl& grid, const QByteArray& answer,
                                            QString* error) {
    // WebDriver puts both a new session and an error under "value", so the message below is read
    // from the same object.
    const QJsonObject value =
        QJsonDocument::fromJson(answer).object().value(QLatin1String("value")).toObject();
    GridSession session;
    session.id = value.value(QLatin1String("sessionId")).toString();
    const QUrl cdp(value.value(QLatin1String("capabilities"))
                       .toObject()
                       .value(QLatin1String("se:cdp"))
                       .toString());
    if (session.id.isEmpty()) {
        const QString message = value.value(QLatin1String("message")).toString();
        *error = message.isEmpty() ? QStringLiteral("the Grid's answer holds no session")
                                   : QStringLiteral("the Grid says: %1").arg(message.left(300));
        return std::nullopt;
    }
    // The id goes back into an address with the Grid's credentials: only the form it has.
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}(-?)[0-9a-fA-F]{4}\\1[0-9a-fA-F]{4}\\1[0-9a-fA-F]{4}\\1[0-9a-fA-F]{12}$"));
    // The pattern's back reference repeats the first dash or its absence: 32 hex digits or the
    // 36-character form pass, a mix of both does not.
    if (!uuid.match(session.id).hasMatch()) {
        *error = QStringLiteral("the Grid's session id is not a UUID");
        return std::nullopt;
    }
    if (!cdp.isValid() || cdp.path().isEmpty()) {
        *error = QStringLiteral("the Grid's session has no DevTools WebSocket (se:cdp)");
        return std::nullopt;
    }
    session.cdpUrl = onHostOf(grid, cdp);
    return session;
}

QString plainLinkWarning(const QString& endpointText) {
    QString error;
    const auto endpoint = parseEndpoint(endpointText, &error);
    if (!endpoint) return {};
    const QString scheme = endpoint->url.scheme();
    // parseEndpoint has taken the Grid's prefix off, so a grid+http address is "http" here and is
    // warned about as well.
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("http")) return {};
    const QString host = endpoint->url.host().toLower();
    static const QRegularExpression loopback(
        QStringLiteral("^(localhost|.+\\.localhost|127\\.\\d+\\.\\d+\\.\\d+|::1|(0+:){7}0*1|::ffff:"
                       "127\\.\\d+\\.\\d+\\.\\d+)$"));
    // The pattern is anchored at both ends: a name that merely begins with "localhost." or
    // "127.0.0.1." is another machine.
    if (loopback.match(host).hasMatch()) return {};
    return QStringLiteral("Remote browser: %1 is reached over a plain link to another machine: "
                          "whoever is on the way can read the run's pages and tokens, and make "
                          "the page API's calls as a trusted page (use %2:// or keep it on this "
                          "machine)")
        .arg(redactedEndpoint(endpointText),
             scheme == QLatin1String("ws") ? QStringLiteral("wss") : QStringLiteral("https"));
}

// The path is read encoded and set in strict mode, so escapes in the Grid's own path and in the id
// are kept as they are rather than encoded twice. With the path /wd/hub the result ends in
// /wd/hub/session/ and the id; a slash already there is not doubled.
QUrl gridSessionUrl(const QUrl& grid, const QString& id) {
    QUrl session = grid;
    const QString base = grid.path(QUrl::FullyEncoded);
    session.setPath(base + (base.endsWith(u'/') ? QString() : QStringLiteral("/")) +
                        QStringLiteral("session/") +
                        QString::fromLatin1(QUrl::toPercentEncoding(id)),
                    QUrl::StrictMode);
    return session;
}

// The proxy note comes first and the window note last, each only where it applies; the two between
// them are given for any kind.
QStringList remoteRunNotes(RemoteEndpoint::Kind kind, int proxyType, bool proxyApplies) {
    QStringList notes;
    if (!proxyApplies)
        notes << QStringLiteral("Remote browser: ProxyType=%1 cannot be set for one run; the "
                                "remote browser's own proxy settings apply")
                     .arg(proxyType);
    notes << QStringLiteral("Remote browser: cookies and local storage are carried between runs "
                            "(cef/remote-cookies.json, cef/remote-storage.json); session "
                            "storage, IndexedDB and the cache start empty")
          << QStringLiteral("Remote browser: a download a page starts that is no attachment is "
                            "asked for once more to come here (a blob: one cannot come and "
                            "fails)");
    // A Grid's session is asked for with new windows blocked, as a local browser starts.
    if (kind != RemoteEndpoint::Grid)
        notes << QStringLiteral("Remote browser: window.open() may open a window (in the run's "
                                "context) instead of returning null");
    return notes;
}
