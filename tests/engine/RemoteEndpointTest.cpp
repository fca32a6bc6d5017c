#include "engine/RemoteEndpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

TEST(RemoteEndpointTest, EveryFormOfAddressAndWhatIsRefused) {
    const struct {
        const char* text;
        RemoteEndpoint::Kind kind;
        const char* url; // nullptr: refused
        const char* user;
        const char* password;
    } cases[] = {
        {"ws://127.0.0.1:9222/devtools/browser/ab-12", RemoteEndpoint::DevTools,
         "ws://127.0.0.1:9222/devtools/browser/ab-12", "", ""},
        {" wss://u:p%40ss@h.test/x?token=T#frag ", RemoteEndpoint::DevTools,
         "wss://h.test/x?token=T", "u", "p@ss"},
        {"HTTP://h.test:9222", RemoteEndpoint::Http, "http://h.test:9222", "", ""},
        {"https://h.test/chrome/", RemoteEndpoint::Http, "https://h.test/chrome/", "", ""},
        {"grid+http://127.0.0.1:4444", RemoteEndpoint::Grid, "http://127.0.0.1:4444", "", ""},
        {"Grid+HTTPS://me:secret@grid.test/wd/hub", RemoteEndpoint::Grid,
         "https://grid.test/wd/hub", "me", "secret"},
        {"", RemoteEndpoint::DevTools, nullptr, "", ""},
        {"127.0.0.1:9222", RemoteEndpoint::DevTools, nullptr, "", ""},
        {"ftp://h.test/", RemoteEndpoint::DevTools, nullptr, "", ""},
        {"grid+ws://h.test/", RemoteEndpoint::DevTools, nullptr, "", ""},
        {"http:///json/version", RemoteEndpoint::DevTools, nullptr, "", ""},
        {"http://h.test:99999", RemoteEndpoint::DevTools, nullptr, "", ""},
        {"ws://h test/", RemoteEndpoint::DevTools, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto endpoint = parseEndpoint(QString::fromUtf8(c.text), &error);
        ASSERT_EQ(endpoint.has_value(), c.url != nullptr) << error.toStdString();
        if (!endpoint) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(endpoint->kind, c.kind);
        EXPECT_EQ(endpoint->url.toString(QUrl::FullyEncoded).toStdString(), c.url);
        EXPECT_EQ(endpoint->user.toStdString(), c.user);
        EXPECT_EQ(endpoint->password.toStdString(), c.password);
    }
}

TEST(RemoteEndpointTest, WhatIsShownCarriesNoSecret) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"ws://127.0.0.1:9222/devtools/browser/ab-12", "ws://127.0.0.1:9222/…"},
        {"wss://user:pw@h.test/x?token=T#f", "wss://h.test/…"},
        {"http://h.test:9222/", "http://h.test:9222"},
        {"grid+https://me:secret@grid.test:4444?key=K", "grid+https://grid.test:4444"},
        {"http://[::1]:9222", "http://[::1]:9222"},
        {"no address user:secret", "(an endpoint that is no address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactedEndpoint(QString::fromUtf8(c.text)).toStdString(), c.shown);
    }
    // Refusals show the address the same way.
    QString error;
    parseEndpoint(QStringLiteral("ftp://me:secret@h.test/?k=K"), &error);
    EXPECT_FALSE(error.contains("secret") || error.contains("K")) << error.toStdString();
}

TEST(RemoteEndpointTest, HeadersFromTheKeyAndTheAddresssCredentials) {
    QString error;
    const auto headers =
        parseEndpointHeaders(QStringLiteral(" X-Key: a:b | Authorization:Bearer t ||"), &error);
    ASSERT_TRUE(headers) << error.toStdString();
    EXPECT_EQ(*headers, (QList<EndpointHeader>{{"X-Key", "a:b"}, {"Authorization", "Bearer t"}}));
    for (const char* bad : {"NoColon", ": value", "Bad Name: v", "X: a\x01"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(parseEndpointHeaders(QString::fromLatin1(bad), &error));
        // The entry may be a secret: its place is told, not its text.
        EXPECT_EQ(error.toStdString(), "header 1 is not \"Name: value\"");
    }

    const RemoteEndpoint withUser = *parseEndpoint(QStringLiteral("ws://al:s3@h.test/"), &error);
    EXPECT_EQ(endpointRequestHeaders(withUser, {{"X-Key", "1"}}),
              (QList<EndpointHeader>{{"Authorization", "Basic YWw6czM="}, {"X-Key", "1"}}));
    // The headers' own Authorization wins over the address's.
    EXPECT_EQ(endpointRequestHeaders(withUser, {{"authorization", "Bearer t"}}),
              (QList<EndpointHeader>{{"authorization", "Bearer t"}}));
    const RemoteEndpoint plain = *parseEndpoint(QStringLiteral("ws://h.test/"), &error);
    EXPECT_TRUE(endpointRequestHeaders(plain, {}).isEmpty());
}

TEST(RemoteEndpointTest, TheBrowsersSocketIsReachedWhereTheEndpointWas) {
    const struct {
        const char* endpoint;
        const char* answer;
        const char* socket; // nullptr: none
    } cases[] = {
        {"http://h.test:9333",
         R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/u1"})",
         "ws://h.test:9333/devtools/browser/u1"},
        {"https://h.test/?token=T",
         R"({"webSocketDebuggerUrl":"ws://localhost/devtools/browser/u2"})",
         "wss://h.test/devtools/browser/u2?token=T"},
        {"http://h.test:9222", R"({"Browser":"Chrome/156"})", nullptr},
        {"http://h.test:9222", "<html>not json</html>", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        QString error;
        const QUrl socket =
            devToolsSocketUrl(QUrl(QString::fromLatin1(c.endpoint)), QByteArray(c.answer), &error);
        if (c.socket)
            EXPECT_EQ(socket.toString().toStdString(), c.socket);
        else
            EXPECT_TRUE(!socket.isValid() && !error.isEmpty());
    }
}

TEST(RemoteEndpointTest, GridSessionRequestAndAnswer) {
    QString error;
    const QByteArray request = gridSessionRequest(
        QStringLiteral(R"({"goog:chromeOptions":{"binary":"/usr/bin/chromium","args":["--x"]},
                          "se:name":"nightly"})"),
        &error);
    const QJsonObject always = QJsonDocument::fromJson(request)
                                   .object()["capabilities"]
                                   .toObject()["alwaysMatch"]
                                   .toObject();
    EXPECT_EQ(always["browserName"].toString(), "chrome");
    EXPECT_EQ(always["se:name"].toString(), "nightly");
    const QJsonObject chrome = always["goog:chromeOptions"].toObject();
    EXPECT_EQ(chrome["binary"].toString(), "/usr/bin/chromium");
    const QJsonArray args = chrome["args"].toArray();
    // Ours stay (headless first), the user's are added.
    EXPECT_EQ(args.first().toString(), "--headless=new");
    EXPECT_EQ(args.last().toString(), "--x");
    for (const char* bad : {"[1]", "{", "\"text\""}) {
        error.clear();
        EXPECT_TRUE(gridSessionRequest(QString::fromLatin1(bad), &error).isEmpty()) << bad;
        EXPECT_FALSE(error.isEmpty());
    }

    const QUrl grid(QStringLiteral("http://grid.test:4444"));
    const auto session = parseGridSession(
        grid,
        R"({"value":{"sessionId":"4e0f3c1d9a8b7c6d5e4f3a2b1c0d9e8f","capabilities":{"se:cdp":"ws://10.0.0.5:4444/session/4e0f3c1d9a8b7c6d5e4f3a2b1c0d9e8f/se/cdp"}}})",
        &error);
    ASSERT_TRUE(session) << error.toStdString();
    EXPECT_EQ(session->id, "4e0f3c1d9a8b7c6d5e4f3a2b1c0d9e8f");
    EXPECT_EQ(session->cdpUrl.toString(),
              "ws://grid.test:4444/session/4e0f3c1d9a8b7c6d5e4f3a2b1c0d9e8f/se/cdp");
    // The id comes back in the address that ends the session, with the Grid's credentials:
    // only a UUID's form is taken, and it stays one segment of the Grid's own path.
    for (const char* id : {"../../../x", "..", "a/b", "4e0f3c1d-9a8b-7c6d5e4f-3a2b1c0d9e8f",
                           "4e0f3c1d9a8b7c6d5e4f3a2b1c0d9e8f?x", ""}) {
        error.clear();
        EXPECT_FALSE(parseGridSession(
            grid,
            QStringLiteral(R"({"value":{"sessionId":"%1","capabilities":{"se:cdp":"ws://h/x"}}})")
                .arg(QLatin1String(id))
                .toUtf8(),
            &error))
            << id;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(parseGridSession(
        grid,
        R"({"value":{"sessionId":"4e0f3c1d-9a8b-7c6d-5e4f-3a2b1c0d9e8f","capabilities":{"se:cdp":"ws://h/x"}}})",
        &error));
    EXPECT_EQ(gridSessionUrl(QUrl("http://grid.test:4444/wd/hub"), "4e0f-3c1d").toString(),
              "http://grid.test:4444/wd/hub/session/4e0f-3c1d");
    EXPECT_EQ(gridSessionUrl(QUrl("http://grid.test:4444/"), "../x").toString(QUrl::FullyEncoded),
              "http://grid.test:4444/session/..%2Fx");
    error.clear();
    EXPECT_FALSE(parseGridSession(
        grid, R"({"value":{"error":"session not created","message":"no slot"}})", &error));
    EXPECT_EQ(error.toStdString(), "the Grid says: no slot");
    EXPECT_FALSE(parseGridSession(
        grid, R"({"value":{"sessionId":"4e0f3c1d9a8b7c6d5e4f3a2b1c0d9e8f","capabilities":{}}})",
        &error));
    EXPECT_EQ(error.toStdString(), "the Grid's session has no DevTools WebSocket (se:cdp)");
}

} // namespace

TEST(RemoteEndpointTest, APlainLinkToAnotherMachineIsWarnedOf) {
    for (const auto& [text, warned] : {
             std::pair{"ws://10.0.0.5:9222/devtools/browser/b", true},
             std::pair{"http://browsers.example:9222", true},
             std::pair{"grid+http://grid.example:4444", true},
             std::pair{"ws://[fe80::1]:9222/x", true},
             std::pair{"wss://browsers.example/devtools/browser/b", false},
             std::pair{"grid+https://grid.example", false},
             std::pair{"ws://127.0.0.1:9222/devtools/browser/b", false},
             std::pair{"http://127.8.9.10:9222", false},
             std::pair{"http://localhost:9222", false},
             std::pair{"http://grid.localhost:4444", false},
             std::pair{"ws://[::1]:9222/x", false},
         }) {
        const QString warning = plainLinkWarning(QString::fromLatin1(text));
        EXPECT_EQ(!warning.isEmpty(), warned) << text << warning.toStdString();
        // Says where, never with what credentials.
        if (warned) EXPECT_TRUE(warning.contains(redactedEndpoint(text))) << warning.toStdString();
    }
}

TEST(RemoteEndpointTest, TheStartNotesSayWhatDiffersFromALocalRun) {
    const struct {
        RemoteEndpoint::Kind kind;
        int proxyType;
        bool proxyApplies;
        QStringList starts; // each note's start, in order
    } cases[] = {
        {RemoteEndpoint::DevTools,
         3,
         true,
         {"Remote browser: cookies and local storage", "Remote browser: a download",
          "Remote browser: window.open()"}},
        {RemoteEndpoint::Http,
         1,
         false,
         {"Remote browser: ProxyType=1 cannot", "Remote browser: cookies and local storage",
          "Remote browser: a download", "Remote browser: window.open()"}},
        {RemoteEndpoint::Grid,
         2,
         false,
         {"Remote browser: ProxyType=2 cannot", "Remote browser: cookies and local storage",
          "Remote browser: a download"}},
    };
    for (const auto& c : cases) {
        const QStringList notes = remoteRunNotes(c.kind, c.proxyType, c.proxyApplies);
        QStringList starts;
        for (qsizetype i = 0; i < notes.size() && i < c.starts.size(); ++i)
            starts << notes[i].left(c.starts[i].size());
        EXPECT_EQ(notes.size(), c.starts.size()) << notes.join('\n').toStdString();
        EXPECT_EQ(starts, c.starts) << notes.join('\n').toStdString();
    }
}
