// The Browser interface over the protocol, fed with message sequences recorded from Chromium 156
// (ids shortened, fields that play no part left out): no browser runs here.
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumNavigation.h"

#include "support/CdpPeer.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Page target MAIN on session PAGE; cross-site frame F1 on session FRAME; sandboxed frame F2
// (same site, opaque origin) on session SANDBOX.
const QByteArray kAttachPage =
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"PAGE","targetInfo":{"targetId":"MAIN","type":"page","title":"","url":"about:blank","attached":true},"waitingForDebugger":false}})";

// The start page, as the browser reports it after Page.navigate.
const QList<QByteArray> kStartPage = {
    R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":"https://tessaro.invalid/start","loaderId":"L0","navigationType":"differentDocument"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameStartedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
    R"({"method":"Fetch.requestPaused","params":{"requestId":"job-1","request":{"url":"https://tessaro.invalid/start","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document"},"sessionId":"PAGE"})",
    R"({"method":"Runtime.executionContextsCleared","params":{},"sessionId":"PAGE"})",
    R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":"L0","url":"https://tessaro.invalid/start","securityOrigin":"https://tessaro.invalid"},"type":"Navigation"},"sessionId":"PAGE"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"https://tessaro.invalid","name":"","uniqueId":"U-start","auxData":{"isDefault":true,"type":"default","frameId":"MAIN"}}},"sessionId":"PAGE"})",
    R"({"method":"Page.loadEventFired","params":{"timestamp":5420.72},"sessionId":"PAGE"})",
    R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
};

// A page with a cross-site frame and a sandboxed one, each in a process of its own.
const QList<QByteArray> kFramedPage = {
    R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":"http://127.0.0.1:41579/main.html","loaderId":"L1","navigationType":"differentDocument"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameStartedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
    R"({"method":"Runtime.executionContextsCleared","params":{},"sessionId":"PAGE"})",
    R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":"L1","url":"http://127.0.0.1:41579/main.html","securityOrigin":"http://127.0.0.1:41579"},"type":"Navigation"},"sessionId":"PAGE"})",
    R"({"method":"Fetch.requestPaused","params":{"requestId":"job-6","request":{"url":"http://127.0.0.1:41579/.tessaro-RUN/hello","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"XHR"},"sessionId":"PAGE"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":2,"origin":"http://127.0.0.1:41579","name":"","uniqueId":"U-main","auxData":{"isDefault":true,"type":"default","frameId":"MAIN"}}},"sessionId":"PAGE"})",
    R"({"method":"Page.frameAttached","params":{"frameId":"F1","parentFrameId":"MAIN"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameStartedNavigating","params":{"frameId":"F1","url":"http://localhost:41579/frame.html","loaderId":"L2","navigationType":"differentDocument"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameAttached","params":{"frameId":"F2","parentFrameId":"MAIN"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameStartedNavigating","params":{"frameId":"F2","url":"http://127.0.0.1:41579/frame.html?sb","loaderId":"L3","navigationType":"differentDocument"},"sessionId":"PAGE"})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"SANDBOX","targetInfo":{"targetId":"F2","type":"iframe","title":"","url":"","attached":true,"parentId":"MAIN","parentFrameId":"MAIN"},"waitingForDebugger":true},"sessionId":"PAGE"})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"FRAME","targetInfo":{"targetId":"F1","type":"iframe","title":"","url":"","attached":true,"parentId":"MAIN","parentFrameId":"MAIN"},"waitingForDebugger":true},"sessionId":"PAGE"})",
    R"({"method":"Page.frameDetached","params":{"frameId":"F1","reason":"swap"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F1","parentId":"MAIN","loaderId":"L2","url":"http://localhost:41579/frame.html","securityOrigin":"http://localhost:41579"},"type":"Navigation"},"sessionId":"FRAME"})",
    R"({"method":"Fetch.requestPaused","params":{"requestId":"job-10","request":{"url":"http://localhost:41579/.tessaro-RUN/hello","method":"GET","headers":{}},"frameId":"F1","resourceType":"XHR"},"sessionId":"FRAME"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"http://localhost:41579","name":"","uniqueId":"U-frame","auxData":{"isDefault":true,"type":"default","frameId":"F1"}}},"sessionId":"FRAME"})",
    R"({"method":"Page.frameDetached","params":{"frameId":"F2","reason":"swap"},"sessionId":"PAGE"})",
    R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F2","parentId":"MAIN","loaderId":"L3","url":"http://127.0.0.1:41579/frame.html?sb","securityOrigin":"http://127.0.0.1:41579"},"type":"Navigation"},"sessionId":"SANDBOX"})",
    R"({"method":"Fetch.requestPaused","params":{"requestId":"job-12","request":{"url":"http://127.0.0.1:41579/.tessaro-RUN/hello","method":"GET","headers":{"Origin":"null"}},"frameId":"F2","resourceType":"XHR"},"sessionId":"SANDBOX"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"://","name":"","uniqueId":"U-sandbox","auxData":{"isDefault":true,"type":"default","frameId":"F2"}}},"sessionId":"SANDBOX"})",
    R"({"method":"Page.frameStoppedLoading","params":{"frameId":"F1"},"sessionId":"FRAME"})",
    R"({"method":"Page.frameStoppedLoading","params":{"frameId":"F2"},"sessionId":"SANDBOX"})",
    R"({"method":"Page.loadEventFired","params":{"timestamp":5422.83},"sessionId":"PAGE"})",
    R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
};

// The payload is JSON kept as a string inside the JSON message, so it is serialised on its own
// first. binding("PAGE", 2, "Ext.SetGlobalVar", {"k", "v"}) carries the text
// {"a":["k","v"],"n":"Ext.SetGlobalVar"}. A context number means something only together with its
// session: 1 is in use on both FRAME and SANDBOX.
QByteArray binding(const char* session, int context, const QString& name,
                   const QStringList& args = {}) {
    const QJsonObject payload{{"n", name}, {"a", QJsonArray::fromStringList(args)}};
    const QJsonObject message{
        {"method", "Runtime.bindingCalled"},
        {"params", QJsonObject{{"name", "__tessaro_RUN"},
                               {"payload", QString::fromUtf8(QJsonDocument(payload).toJson(
                                               QJsonDocument::Compact))},
                               {"executionContextId", context}}},
        {"sessionId", session}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Records the messages, and answers each at once (tokens for a token list) or, with hold set,
// keeps the answer for the test to give.
struct RecordingHandler : PageMessageHandler {
    // One line per message, in the order the handler was called. A message without arguments
    // leaves its place empty, which gives the two spaces in "Tok.Dump  from ..."; " main" and "
    // unverified" are added only when they apply.
    QStringList seen;
    QList<PageReply> held;
    // To be set after the pages have loaded: the token requests during loading come through the
    // same handler and would otherwise be kept back too.
    bool hold = false;
    void handlePageMessage(const PageSender& sender, const PageMessage& message,
                           PageReply reply) override {
        seen << QStringLiteral("%1 %2 from %3%4%5")
                    .arg(message.name, message.args.join(u','), sender.origin,
                         sender.mainFrame ? " main" : "", sender.verified ? "" : " unverified");
        if (hold) return held.append(reply);
        // The two values reappear in the tests in two shapes: as {"tokens":["tok_a","1"]} in the
        // body that answers a token request, and percent-encoded in a Server-Timing header.
        if (message.name == QLatin1String("Tok.Dump"))
            reply.send({QStringLiteral("tok_a"), QStringLiteral("1")});
        else
            reply.done();
    }
};

// Notes what the browser asks about a download and gives the same preset path to each request. An
// empty answer, the default, means refusal: the browser is then expected to send
// Browser.cancelDownload. A test sets the answer before it plays the download that should be
// accepted.
struct RecordingRouter : DownloadRouter {
    QStringList seen;
    QString answer;
    QString downloadTarget(const DownloadInfo& d) override {
        seen << QStringLiteral("%1 name=%2 from=%3 asked=%4")
                    .arg(d.url, d.suggestedName, d.initiator, d.requestedPath);
        return answer;
    }
};

// The browser's end of the pipe: answers every command (with a result the test may set per
// method) and plays recorded events.
struct Driven {
    // Stands before browser because the constructor takes its path for the browser's
    // configuration, and members are initialised in the order of their declaration. Files the
    // tests place here under a download's guid play the part of what the browser has written.
    QTemporaryDir downloads;
    CdpPeer peer;
    std::unique_ptr<CdpConnection> connection = peer.connect();
    ChromiumBrowser browser;
    RecordingHandler handler;
    RecordingRouter router;
    // Signals of the browser as text, in the order they came. Booleans appear as 1 or 0, so
    // "navigation 1" is the main frame and "navigation 0" a child frame.
    QStringList events;
    // What a command is answered with, by method name; a method without an entry gets an empty
    // result. An entry stays in force for later commands of that method until it is replaced or
    // removed. It has to be set before commands() next runs, since that is where the answers are
    // written.
    QHash<QString, QJsonObject> results;
    // Index of the first command in the peer's list that has no answer yet. commands() moves it
    // forward, so a command is answered once however often the list is read.
    qsizetype answered = 0;

    // elsewhere: a browser whose disk is not ours, as a run on an endpoint has it.
    explicit Driven(bool elsewhere = false) : browser(config(downloads.path(), elsewhere)) {
        // Handlers and signal connections are in place before attach() at the end, since attaching
        // already makes the browser send its first commands and nothing reported from then on may
        // be missed.
        browser.setPageMessageHandler(&handler);
        browser.setDownloadRouter(&router);
        QObject::connect(&browser, &Browser::created, [this] { events << "created"; });
        QObject::connect(&browser, &Browser::navigationRequested, [this](bool main) {
            events << QStringLiteral("navigation %1").arg(main);
        });
        QObject::connect(&browser, &Browser::loadStarted,
                         [this](bool main) { events << QStringLiteral("start %1").arg(main); });
        QObject::connect(&browser, &Browser::addressChanged,
                         [this](const QString& url) { events << "address " + url; });
        QObject::connect(
            &browser, &Browser::loadFinished, [this](bool main, int status, const QString& error) {
                // An empty error leaves a space at the end: a normal end reads "finished 1 200 ",
                // and expectations have to carry that space. The error goes in last, so a percent
                // sign in it cannot be taken for a placeholder.
                events << QStringLiteral("finished %1 %2 %3").arg(main).arg(status).arg(error);
            });
        QObject::connect(&browser, &Browser::loadingChanged, [this](bool loading, bool stopped) {
            events << QStringLiteral("loading %1%2").arg(loading).arg(stopped ? " stopped" : "");
        });
        QObject::connect(
            &browser, &Browser::renderProcessGone,
            [this](const RenderProcessEnd& end) { events << "gone " + renderProcessEndText(end); });
        QObject::connect(
            &browser, &Browser::downloadFinished,
            [this](const QString& path, bool ok, const QString& reason) {
                events << QStringLiteral("download %1 %2 %3").arg(path).arg(ok).arg(reason);
            });
        browser.attach(connection.get());
    }

    // "RUN" is the run's id and turns up in what the browser produces: the binding __tessaro_RUN,
    // the path /.tessaro-RUN/hello and the Server-Timing entry tessaro-RUN. The recorded events
    // use the same id, so changing it here means changing them as well. The empty third value
    // stands for a proxy without settings.
    static ChromiumBrowserConfig config(const QString& downloadDir, bool elsewhere) {
        ChromiumBrowserConfig c{"RUN", downloadDir, {}};
        c.streamAttachments = elsewhere;
        return c;
    }

    // Commands sent so far, as "session method", answering the new ones.
    QList<QJsonObject> commands() {
        const QList<QJsonObject> sent = peer.received(0, 30);
        QByteArray answers;
        for (qsizetype i = answered; i < sent.size(); ++i) {
            const QJsonObject& c = sent[i];
            // The id pairs the answer with its command. The session is copied over as well; where
            // a command carries none, the value is undefined and QJsonObject leaves the key out,
            // so the answer has none either.
            const QJsonObject answer{{"id", c["id"]},
                                     {"sessionId", c["sessionId"]},
                                     {"result", results.value(c["method"].toString())}};
            // A zero byte ends a message on the protocol's pipe, so several answers can be joined
            // and written in one go.
            answers += QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\0';
        }
        answered = sent.size();
        if (!answers.isEmpty()) peer.write(answers);
        return sent;
    }
    // Gives the commands from the index on. A command to the browser itself has no session and
    // starts with a space, as in " Target.setAutoAttach". This reads through commands(), as
    // sentOf() does, so asking for names also answers whatever was still open.
    QStringList commandNames(qsizetype from = 0) {
        QStringList names;
        const QList<QJsonObject> sent = commands();
        for (qsizetype i = from; i < sent.size(); ++i)
            names << sent[i]["sessionId"].toString() + u' ' + sent[i]["method"].toString();
        return names;
    }
    // The commands with a method, in order.
    QList<QJsonObject> sentOf(const QString& method) {
        // Looks through the whole history, not just what is new: after start() the first
        // Page.navigate is already the start page's, so the next load's is at index 1.
        QList<QJsonObject> found;
        for (const QJsonObject& c : commands())
            if (c["method"].toString() == method) found << c;
        return found;
    }
    // Plays messages and lets everything they cause (answers included) happen.
    void play(const QList<QByteArray>& messages) {
        // The messages go out back to back; commands they provoke are answered only in settle()
        // afterwards. Events of one call can therefore reach the browser before the answer to a
        // command sent earlier, and a test that needs the answer first calls settle() in between.
        for (const QByteArray& m : messages)
            peer.writeMessage(m);
        settle();
    }
    void settle() {
        // No count equals -1, so the first round cannot pass as quiet. With a steady count the
        // loop takes six rounds: one to learn the count and five that find it unchanged. A new
        // command sets quiet back to 0.
        qsizetype before = -1;
        // Until nothing new has been sent for a while: every event played has been handled.
        for (int quiet = 0; quiet < 5;) {
            // The condition never holds, so this waits out its full time on purpose. commands()
            // then answers what came in, which may in turn provoke more commands.
            waitUntil([] { return false; }, 5);
            const qsizetype now = commands().size();
            quiet = now == before ? quiet + 1 : 0;
            before = now;
        }
    }
    void start() {
        // The page session has to be attached and prepared before create() can send the navigation
        // to the start page, and the events about that page make sense only after it. What was
        // reported on the way is dropped at the end, but the commands stay in the peer's list and
        // count in later indexes.
        play({kAttachPage});
        browser.create();
        settle();
        play(kStartPage);
        events.clear();
        handler.seen.clear();
    }

    // Started, with the framed page loaded and nothing seen yet.
    void startOnFramedPage() {
        // The token requests of the framed page are answered during this call. Afterwards context
        // 2 on PAGE and context 1 on both FRAME and SANDBOX are known, which is what the calls
        // made with binding() refer to.
        start();
        browser.load("http://127.0.0.1:41579/main.html");
        play(kFramedPage);
        handler.seen.clear();
        events.clear();
    }
};

} // namespace

TEST(ChromiumBrowserTest, PageSessionIsPreparedBeforeItRunsAndCreatedFollowsTheStartPage) {
    Driven d;
    d.play({kAttachPage});
    // The binding and the interception exist before the page script, all before the page runs.
    EXPECT_EQ(lines(d.commandNames()), lines(QStringList{
                                           " Browser.setDownloadBehavior",
                                           " Target.setAutoAttach",
                                           "PAGE Page.enable",
                                           "PAGE Runtime.enable",
                                           "PAGE Inspector.enable",
                                           "PAGE Runtime.addBinding",
                                           "PAGE Fetch.enable",
                                           "PAGE Page.addScriptToEvaluateOnNewDocument",
                                           "PAGE Target.setAutoAttach",
                                           "PAGE Runtime.runIfWaitingForDebugger",
                                       }));
    const QString script = d.sentOf("Page.addScriptToEvaluateOnNewDocument")[0]["params"]
                               .toObject()["source"]
                               .toString();
    EXPECT_TRUE(script.contains("win['__tessaro_RUN']"));
    EXPECT_TRUE(script.contains("'/.tessaro-RUN/hello'"));
    EXPECT_TRUE(script.contains("const excmd"));

    const qsizetype before = d.commands().size();
    EXPECT_TRUE(d.browser.create());
    d.settle();
    EXPECT_EQ(lines(d.commandNames(before)), "PAGE Page.navigate");
    d.play(kStartPage);
    // The start page's own events are nobody's business; the program's page is answered by the
    // program.
    EXPECT_EQ(lines(d.events), "created");
    EXPECT_TRUE(d.browser.isCreated());
    EXPECT_EQ(d.browser.mainFrameUrl().toStdString(), "https://tessaro.invalid/start");
    const QJsonObject fulfilled = d.sentOf("Fetch.fulfillRequest")[0]["params"].toObject();
    EXPECT_EQ(fulfilled["requestId"].toString().toStdString(), "job-1");
    EXPECT_TRUE(QByteArray::fromBase64(fulfilled["body"].toString().toLatin1()).contains("<body>"));
    // Its token list comes with it, as the handler gives it to the program's origin: the page
    // script asks nothing while the program starts.
    EXPECT_EQ(lines(d.handler.seen), "Tok.Dump  from https://tessaro.invalid main");
    // The value is the JSON list ["tok_a","1"] percent-encoded: %5B and %5D are the brackets, %22
    // the quote and %2C the comma. That keeps quotes and commas out of the header, where they have
    // a meaning of their own.
    EXPECT_TRUE(
        QJsonDocument(fulfilled["responseHeaders"].toArray())
            .toJson(QJsonDocument::Compact)
            .contains(
                R"({"name":"Server-Timing","value":"tessaro-RUN;desc=\"%5B%22tok_a%22%2C%221%22%5D\""})"));
}

// skipStartPage() is called before the page session appears. With it, create() reports "created"
// without sending a navigation, and about:blank takes over the start page's role as the place that
// back must not reach.
TEST(ChromiumBrowserTest, WithoutAStartPageTheRunsFirstLoadIsTheFirstThingReported) {
    Driven d;
    d.browser.skipStartPage();
    d.play({kAttachPage});
    const qsizetype before = d.commands().size();
    EXPECT_TRUE(d.browser.create());
    d.settle();
    // Created on the browser's own empty page: nothing is loaded for it.
    EXPECT_EQ(lines(d.events), "created");
    EXPECT_TRUE(d.browser.isCreated());
    EXPECT_TRUE(d.commandNames(before).isEmpty());

    // The first load is reported as every later one, and back leads nowhere before it.
    d.results["Page.getNavigationHistory"] = {
        {"currentIndex", 1},
        {"entries",
         QJsonArray{QJsonObject{{"id", 1}, {"url", "about:blank"}},
                    QJsonObject{{"id", 3}, {"url", "http://127.0.0.1:41579/main.html"}}}}};
    d.events.clear();
    d.browser.load("http://127.0.0.1:41579/main.html");
    d.play(kFramedPage);
    // The two "navigation 0" lines are F1 and F2 starting to navigate; the ends of their loads
    // give no line. The 200 stands although the recording holds no paused response for the main
    // document: a document that arrives without one counts as 200.
    EXPECT_EQ(lines(d.events), lines(QStringList{
                                   "navigation 1",
                                   "start 1",
                                   "loading 1",
                                   "address http://127.0.0.1:41579/main.html",
                                   "navigation 0",
                                   "navigation 0",
                                   "finished 1 200 ",
                                   "loading 0",
                               }));
    EXPECT_EQ(d.handler.seen.first(), "Tok.Dump  from http://127.0.0.1:41579 main");
    // The history does hold an entry behind the current one, about:blank at index 0, yet going
    // back is not offered because that is the browser's own empty page.
    EXPECT_FALSE(d.browser.canGoBack());

    // A first load that commits nothing (it became a download) leaves the empty page there,
    // which is no failure.
    Driven fresh;
    fresh.browser.skipStartPage();
    fresh.play({kAttachPage});
    fresh.browser.create();
    fresh.settle();
    fresh.events.clear();
    fresh.browser.load("http://127.0.0.1:41579/export.bin");
    fresh.play({
        R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":"http://127.0.0.1:41579/export.bin","loaderId":"L9","navigationType":"differentDocument"},"sessionId":"PAGE"})",
        R"({"method":"Page.frameStartedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
        R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
    });
    // No Page.frameNavigated came between the start and the stop, so there is no "address" line,
    // the status is 0 and the error text stays empty, where a network error would put its name.
    EXPECT_EQ(lines(fresh.events), lines(QStringList{"navigation 1", "start 1", "loading 1",
                                                     "finished 1 0 ", "loading 0"}));
}

// F1 and F2 are first announced on PAGE and then move to sessions of their own. The
// Page.frameDetached with the reason "swap" marks that move and must not make the browser forget
// the frame, or the token requests that follow would come from an unknown one and be given the
// origin "null" unverified.
TEST(ChromiumBrowserTest, MainFrameLoadsMapToTheEventsInTheirOrderAndFramesGetTheirOrigins) {
    Driven d;
    d.start();
    d.browser.load("http://127.0.0.1:41579/main.html");
    d.play(kFramedPage);
    EXPECT_EQ(lines(d.events), lines(QStringList{
                                   "navigation 1",
                                   "start 1",
                                   "loading 1",
                                   "address http://127.0.0.1:41579/main.html",
                                   "navigation 0",
                                   "navigation 0",
                                   "finished 1 200 ",
                                   "loading 0",
                               }));
    // Each document asked for its tokens; the origin is the frame's as the browser names it,
    // and an opaque document's is "null" whatever address its frame shows.
    EXPECT_EQ(lines(d.handler.seen), lines(QStringList{
                                         "Tok.Dump  from http://127.0.0.1:41579 main",
                                         "Tok.Dump  from http://localhost:41579",
                                         "Tok.Dump  from null",
                                     }));
    // Four answers: job-1 for the start page, then job-6, job-10 and job-12 for the main page, F1
    // and F2. Index 2 is thus F1's and index 3 the sandboxed frame's. The size is asserted because
    // the lines below index into the list.
    const QList<QJsonObject> answers = d.sentOf("Fetch.fulfillRequest");
    ASSERT_EQ(answers.size(), 4);
    const QJsonObject frameAnswer = answers[2]["params"].toObject();
    EXPECT_EQ(frameAnswer["requestId"].toString().toStdString(), "job-10");
    EXPECT_EQ(answers[2]["sessionId"].toString().toStdString(), "FRAME");
    EXPECT_EQ(QByteArray::fromBase64(frameAnswer["body"].toString().toLatin1()).toStdString(),
              R"({"tokens":["tok_a","1"]})");
    // A request across origins is answered for its own origin only.
    EXPECT_TRUE(QJsonDocument(answers[3]["params"].toObject()["responseHeaders"].toArray())
                    .toJson()
                    .contains(R"("value": "null")"));
    // Frames in other processes are prepared like the page, without its size.
    const QStringList frameSetup = d.commandNames().filter("FRAME ");
    EXPECT_TRUE(frameSetup.contains("FRAME Runtime.addBinding"));
    EXPECT_FALSE(frameSetup.contains("FRAME Emulation.setDeviceMetricsOverride"));
}

TEST(ChromiumBrowserTest, BackAndForwardLeadWhereThePagesHistorySaysButNeverToTheStartPage) {
    Driven d;
    d.start();
    int changes = 0;
    QObject::connect(&d.browser, &Browser::historyChanged, [&] { ++changes; });
    // current is a position in the list, while id is the browser's own number for an entry; the
    // two must not be mixed up. Page.navigateToHistoryEntry has to name the id.
    const auto history = [&](int current, const QList<QPair<int, QString>>& entries) {
        QJsonArray list;
        for (const auto& [id, url] : entries)
            list.append(QJsonObject{{"id", id}, {"url", url}});
        d.results["Page.getNavigationHistory"] = {{"currentIndex", current}, {"entries", list}};
    };
    const QString start = "https://tessaro.invalid/start",
                  page = "http://127.0.0.1:41579/main.html";
    // The browser's empty page and the program's start page lie behind the first page.
    history(2, {{1, "about:blank"}, {2, start}, {5, page}});
    d.browser.load(page);
    d.play(kFramedPage);
    EXPECT_FALSE(d.browser.canGoBack());
    EXPECT_FALSE(d.browser.canGoForward());
    EXPECT_EQ(changes, 0);
    // Asking for a step that is not offered must send nothing, rather than lead to the start page
    // at index 1.
    d.browser.goBack();
    d.settle();
    EXPECT_TRUE(d.sentOf("Page.navigateToHistoryEntry").isEmpty());

    history(3, {{1, "about:blank"}, {2, start}, {5, page}, {7, "http://a.test/"}, {9, page}});
    d.browser.load(page);
    d.play(kFramedPage);
    EXPECT_TRUE(d.browser.canGoBack() && d.browser.canGoForward());
    // One signal, although back and forward both became possible with this load.
    EXPECT_EQ(changes, 1);
    // Both steps are asked for before the browser says anything of a new position, so both count
    // from index 3, the entry with id 7: back is id 5, forward is id 9.
    d.browser.goBack();
    d.browser.goForward();
    d.settle();
    QList<int> entries;
    for (const QJsonObject& c : d.sentOf("Page.navigateToHistoryEntry"))
        entries << c["params"].toObject()["entryId"].toInt();
    EXPECT_EQ(entries, (QList<int>{5, 9}));
}

// Five responses are held, and the token list is added to one: the HTML document of the main frame
// that is neither an attachment nor sandboxed. The attachment, the plain text and the frame's
// document go on with Fetch.continueRequest. The sandboxed one needs Fetch.continueResponse all
// the same, because its headers have to be rewritten to drop the planted entry.
TEST(ChromiumBrowserTest, AMainFramePageGetsItsTokensWithItsOwnResponse) {
    Driven d;
    d.start();
    const auto response = [](const char* id, const char* frame, const char* type,
                             const QByteArray& headers) {
        return QByteArray(R"({"method":"Fetch.requestPaused","params":{"requestId":")") + id +
               R"(","request":{"url":"https://site.test:8443/a/page.html?q=1","method":"GET","headers":{}},"frameId":")" +
               frame +
               R"(","resourceType":"Document","responseStatusCode":200,"responseHeaders":[)" +
               headers + R"(]},"sessionId":"PAGE"})";
    };
    const QByteArray html = R"({"name":"Content-Type","value":"text/html; charset=utf-8"})";
    d.play(
        {response(
             "page", "MAIN", "Document",
             html +
                 R"(,{"name":"Server-Timing","value":"tessaro-RUN;desc=\"%5B%22forged%22%5D\""},{"name":"Server-Timing","value":"db;dur=53"})"),
         response("attachment", "MAIN", "Document",
                  html + R"(,{"name":"Content-Disposition","value":"attachment; filename=x"})"),
         // The server knows the run's id (every frame can read it) and plants an entry.
         response(
             "sandboxed", "MAIN", "Document",
             html +
                 R"(,{"name":"Content-Security-Policy","value":"sandbox allow-scripts"},{"name":"Server-Timing","value":"tessaro-RUN;desc=\"%5B%22forged%22%5D\""})"),
         response("plain", "MAIN", "Document", R"({"name":"Content-Type","value":"text/plain"})"),
         response("frame", "F1", "Document", html)});
    // The program decides from the address the browser fetched, as for any document.
    EXPECT_EQ(lines(d.handler.seen), "Tok.Dump  from https://site.test:8443 main");
    // The prefix Fetch.continue covers both continueResponse, which carries headers of ours, and
    // continueRequest. The handler replies at once, so the commands come in the order of the
    // responses played.
    QStringList outcomes;
    for (const QJsonObject& c : d.commands())
        if (c["method"].toString().startsWith("Fetch.continue"))
            outcomes << c["method"].toString() + u' ' +
                            c["params"].toObject()["requestId"].toString();
    EXPECT_EQ(lines(outcomes),
              lines(QStringList{"Fetch.continueResponse page", "Fetch.continueRequest attachment",
                                "Fetch.continueResponse sandboxed", "Fetch.continueRequest plain",
                                "Fetch.continueRequest frame"}));
    // Without a list of ours, the planted entry is gone all the same.
    EXPECT_EQ(
        QJsonDocument(
            d.sentOf("Fetch.continueResponse")[1]["params"].toObject()["responseHeaders"].toArray())
            .toJson(QJsonDocument::Compact)
            .toStdString(),
        R"([{"name":"Content-Type","value":"text/html; charset=utf-8"},)"
        R"({"name":"Content-Security-Policy","value":"sandbox allow-scripts"}])");
    const QJsonObject answer = d.sentOf("Fetch.continueResponse")[0]["params"].toObject();
    EXPECT_EQ(answer["responseCode"].toInt(), 200);
    // The server's entry of our name is gone, its other entries stay, ours comes last.
    EXPECT_EQ(
        QJsonDocument(answer["responseHeaders"].toArray())
            .toJson(QJsonDocument::Compact)
            .toStdString(),
        R"([{"name":"Content-Type","value":"text/html; charset=utf-8"},)"
        R"({"name":"Server-Timing","value":"db;dur=53"},)"
        R"({"name":"Server-Timing","value":"tessaro-RUN;desc=\"%5B%22tok_a%22%2C%221%22%5D\""}])");
}

TEST(ChromiumBrowserTest, FramesWithContentOfTheirOwnAskWithTheirCreatorsOrigin) {
    Driven d;
    d.start();
    d.browser.load("http://127.0.0.1:41579/main.html");
    d.play(kFramedPage.mid(0, 6));
    d.events.clear();
    d.handler.seen.clear();
    // A frame made by script, then given srcdoc: the browser says "://" for its origin.
    d.play(
        {R"({"method":"Page.frameAttached","params":{"frameId":"S1","parentFrameId":"MAIN"},"sessionId":"PAGE"})",
         R"({"method":"Page.frameStartedNavigating","params":{"frameId":"S1","url":"about:srcdoc","loaderId":"L7","navigationType":"differentDocument"},"sessionId":"PAGE"})",
         R"({"method":"Page.frameNavigated","params":{"frame":{"id":"S1","parentId":"MAIN","loaderId":"L7","url":"about:srcdoc","securityOrigin":"://"},"type":"Navigation"},"sessionId":"PAGE"})",
         R"({"method":"Fetch.requestPaused","params":{"requestId":"s1","request":{"url":"http://127.0.0.1:41579/.tessaro-RUN/hello","method":"GET","headers":{}},"frameId":"S1","resourceType":"XHR"},"sessionId":"PAGE"})",
         // Sandboxed, it is opaque: its own request says so.
         R"({"method":"Fetch.requestPaused","params":{"requestId":"s2","request":{"url":"http://127.0.0.1:41579/.tessaro-RUN/hello","method":"GET","headers":{"Origin":"null"}},"frameId":"S1","resourceType":"XHR"},"sessionId":"PAGE"})"});
    // Both requests come from the same frame and go to the same address; the Origin header alone
    // makes the difference. s1 has none and gets the origin of MAIN, the frame's parent; s2 says
    // "null", and that wins.
    EXPECT_EQ(lines(d.handler.seen),
              lines(QStringList{"Tok.Dump  from http://127.0.0.1:41579", "Tok.Dump  from null"}));
    // Navigating to about:srcdoc gives no "navigation 0" line, unlike the frames F1 and F2 of the
    // recorded page, which load from a server.
    EXPECT_EQ(lines(d.events), "");
}

// Order is kept per document, not for the whole browser: a message waits while an earlier one from
// the same context is unanswered. Were the order kept for the whole browser, one slow answer would
// hold up the other frames; were it not kept at all, a page's later message could overtake its
// earlier one.
TEST(ChromiumBrowserTest, BindingCallsCarryTheContextsOriginAndWaitForTheEarlierAnswer) {
    Driven d;
    d.startOnFramedPage();
    d.handler.hold = true;

    // Six calls from three known contexts and an unknown one. Number 7 on FRAME was never
    // announced, so its sender gets the origin "null" and is marked unverified instead of
    // borrowing the origin of the session's frame.
    d.play({binding("PAGE", 2, "Ext.SaveToPNG", {"a"}),
            binding("PAGE", 2, "Ext.SetGlobalVar", {"k", "v"}), binding("FRAME", 1, "Ext.Quit"),
            binding("SANDBOX", 1, "excmd.stepDone", {"x", ""}),
            binding("FRAME", 7, "Ext.RunProgram", {"/bin/sh", ""}),
            binding("FRAME", 1, "Frame.LoadStart")});
    // The page's second message waits for the first one's answer; other documents go on.
    EXPECT_EQ(lines(d.handler.seen), lines(QStringList{
                                         "Ext.SaveToPNG a from http://127.0.0.1:41579 main",
                                         "Ext.Quit  from http://localhost:41579",
                                         "excmd.stepDone x, from null",
                                         "Ext.RunProgram /bin/sh, from null unverified",
                                     }));
    // In order: the page's save, F1's Quit, F2's stepDone and the unverified call. The page's
    // Ext.SetGlobalVar and F1's Frame.LoadStart are missing because each has an unanswered message
    // of its own document before it.
    ASSERT_EQ(d.handler.held.size(), 4);
    d.handler.held[1].done(); // the frame's Quit: its load start follows
    d.settle();
    EXPECT_EQ(lines(d.events), "start 0");
    // Still four: Frame.LoadStart became an event of the browser and did not reach the handler,
    // and the answer to F1 released nothing of the main page.
    EXPECT_EQ(d.handler.seen.size(), 4);
    d.handler.held[0].done();
    d.settle();
    EXPECT_EQ(d.handler.seen.value(4).toStdString(),
              "Ext.SetGlobalVar k,v from http://127.0.0.1:41579 main");
}

// Host, path and kind of request decide together. The reserved host is refused to an image and to
// a frame's document, though its start page is answered for the main frame. The token path on the
// page's own host goes on to the server when an image asks for it, while a script's request there
// is answered. A redirect is judged by where its Location leads, with the header's name in either
// case.
TEST(ChromiumBrowserTest, RequestsContentPointsAtTheReservedHostAreRefused) {
    Driven d;
    d.startOnFramedPage();
    const qsizetype before = d.commands().size();
    d.play({
        // An image and a frame of content at the token address and at the start page.
        R"({"method":"Fetch.requestPaused","params":{"requestId":"img","request":{"url":"https://tessaro.invalid/.tessaro-RUN/hello","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Image"},"sessionId":"PAGE"})",
        R"({"method":"Fetch.requestPaused","params":{"requestId":"frame","request":{"url":"https://tessaro.invalid/start","method":"GET","headers":{}},"frameId":"F1","resourceType":"Document"},"sessionId":"FRAME"})",
        // The page's own address with the token path, as an image: it goes to its server.
        R"({"method":"Fetch.requestPaused","params":{"requestId":"own","request":{"url":"http://127.0.0.1:41579/.tessaro-RUN/hello","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Image"},"sessionId":"PAGE"})",
        // A frame redirected to an unknown scheme, and an ordinary redirect.
        R"({"method":"Fetch.requestPaused","params":{"requestId":"redir","request":{"url":"http://localhost:41579/redir","method":"GET","headers":{}},"frameId":"F1","resourceType":"Document","responseStatusCode":302,"responseHeaders":[{"name":"location","value":"tessaro://bridge/Ext.Quit"}]},"sessionId":"PAGE"})",
        R"({"method":"Fetch.requestPaused","params":{"requestId":"fine","request":{"url":"http://localhost:41579/redir","method":"GET","headers":{}},"frameId":"F1","resourceType":"Document","responseStatusCode":302,"responseHeaders":[{"name":"Location","value":"/elsewhere"}]},"sessionId":"PAGE"})",
        // A token request from a frame the browser never told of.
        R"({"method":"Fetch.requestPaused","params":{"requestId":"ghost","request":{"url":"https://tessaro.invalid/.tessaro-RUN/hello","method":"GET","headers":{"Origin":"http://127.0.0.1:41579"}},"frameId":"NOPE","resourceType":"XHR"},"sessionId":"PAGE"})",
    });
    QStringList outcomes;
    const QList<QJsonObject> sent = d.commands();
    for (qsizetype i = before; i < sent.size(); ++i)
        outcomes << sent[i]["method"].toString() + u' ' +
                        sent[i]["params"].toObject()["requestId"].toString();
    // One outcome per played message, in their order. ghost is answered, not failed, but the
    // Origin header it brings counts for nothing: the frame NOPE is unknown, so the handler is
    // asked on behalf of "null", unverified.
    EXPECT_EQ(lines(outcomes), lines(QStringList{
                                   "Fetch.failRequest img",
                                   "Fetch.failRequest frame",
                                   "Fetch.continueRequest own",
                                   "Fetch.failRequest redir",
                                   "Fetch.continueRequest fine",
                                   "Fetch.fulfillRequest ghost",
                               }));
    EXPECT_EQ(lines(d.handler.seen), "Tok.Dump  from null unverified");
    // The redirect that goes on is a navigation request of the frame, as on the other engine.
    EXPECT_EQ(lines(d.events), "navigation 0");
}

// A load of the main frame that ends on the browser's error page: its address is the one it
// could not reach, its origin opaque.
QList<QByteArray> errorPageLoad(const char* loader, const char* unreachable, int context) {
    // Text, since it is spliced into the JSON twice, as the context's number and as the end of its
    // unique id: 4 gives "id":4 and U-error-4. Callers pass different numbers so that two error
    // pages do not share one.
    const QByteArray id = QByteArray::number(context);
    return {
        R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":")" +
            QByteArray(unreachable) + R"(","loaderId":")" + loader +
            R"(","navigationType":"differentDocument"},"sessionId":"PAGE"})",
        R"({"method":"Page.frameStartedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
        R"({"method":"Runtime.executionContextsCleared","params":{},"sessionId":"PAGE"})",
        R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":")" +
            QByteArray(loader) +
            R"(","url":"chrome-error://chromewebdata/","securityOrigin":"://","mimeType":"text/html","unreachableUrl":")" +
            unreachable + R"("},"type":"Navigation"},"sessionId":"PAGE"})",
        R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":)" + id +
            R"(,"origin":"://","name":"","uniqueId":"U-error-)" + id +
            R"(","auxData":{"isDefault":true,"type":"default","frameId":"MAIN"}}},"sessionId":"PAGE"})",
        R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
    };
}

// What became of each script, in the order told.
struct ScriptLog {
    QStringList told;
    QStringList asked; // the origins the check was asked about
    // Gives the callback for one script. It holds a pointer to this log, so the log must live
    // until the outcome has been told.
    std::function<void(const ScriptRun&)> as(const QString& name) {
        return [this, name](const ScriptRun& run) {
            // Indexed by the value of run.result, so the words must stand in the order of that
            // type's values; a value added there needs its word here at the same place.
            static const char* const results[] = {"ran", "not compiled", "refused", "not loaded",
                                                  "not run"};
            told << QStringLiteral("%1 %2 %3").arg(name, results[run.result], run.detail).trimmed();
        };
    }
    // Accepts an origin unless it is "null", and notes the question either way. A script that was
    // refused can thus be told from one that was dropped before the check: the origin of the first
    // shows up in asked.
    OriginCheck check() {
        return [this](const QString& origin) {
            asked << origin;
            return origin != QLatin1String("null");
        };
    }
};

// Seven scripts are handed over at different points in the life of several documents, from the
// start page to an error page. What must hold is that the origin check and the run concern the
// same document; a script that misses its document is reported, not passed on to the next.
TEST(ChromiumBrowserTest, ScriptsRunOnlyInTheDocumentTheirOriginWasCheckedIn) {
    Driven d;
    d.start();
    ScriptLog s;
    // Names the runs by unique context id, because the plain number is used again: U-main and
    // U-upload are both context 2. Only the first line of the expression is compared, so lines
    // added after it make no difference.
    const auto evaluated = [&d] {
        QStringList runs;
        for (const QJsonObject& c : d.sentOf("Runtime.evaluate")) {
            const QJsonObject p = c["params"].toObject();
            runs << QStringLiteral("%1 in %2")
                        .arg(p["expression"].toString().section(u'\n', 0, 0),
                             p["uniqueContextId"].toString());
        }
        return runs;
    };
    d.browser.runScript("one()", s.check(), s.as("one"));
    d.settle();

    // Between the commit and the new document's script world, code waits for that world; the
    // document after it never gets it.
    d.play(kFramedPage.mid(0, 4));
    d.browser.runScript("two()", s.check(), s.as("two"));
    d.play(kFramedPage.mid(4, 2));
    d.play({R"({"method":"Runtime.executionContextsCleared","params":{},"sessionId":"PAGE"})"});
    // The contexts have just been cleared and none has come since, so three() waits on behalf of
    // the document that is there now. The next commit, with loader L9, replaces that document and
    // ends the wait as "not run".
    d.browser.runScript("three()", s.check(), s.as("three"));
    // A document of the trusted address whose origin is opaque (the server sandboxed it); its
    // context has the number of the one before, as the browser gives it.
    d.play(
        {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":"L9","url":"http://127.0.0.1:41579/upload.html","securityOrigin":"://"},"type":"Navigation"},"sessionId":"PAGE"})",
         R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":2,"origin":"://","name":"","uniqueId":"U-upload","auxData":{"isDefault":true,"type":"default","frameId":"MAIN"}}},"sessionId":"PAGE"})"});
    // four() brings the check and is refused: the origin "://" counts as "null", whatever the
    // address. five() brings no check and runs in the same context without a question.
    d.browser.runScript("four()", s.check(), s.as("four"));
    d.browser.runScript("five()", {}, s.as("five"));
    d.settle();
    // The browser's error page gets nothing, asked or not.
    d.results.insert("Page.navigate", QJsonObject{{"errorText", "net::ERR_NAME_NOT_RESOLVED"}});
    d.browser.load("http://nowhere.invalid/");
    // Lets the answer with the error text arrive before the error page's own messages; the
    // outcomes of six() and seven() quote that text.
    d.settle();
    d.play(errorPageLoad("E1", "http://nowhere.invalid/", 4));
    d.browser.runScript("six()", s.check(), s.as("six"));
    d.browser.runScript("seven()", {}, s.as("seven"));
    d.settle();

    EXPECT_EQ(lines(evaluated()),
              lines(QStringList{"one() in U-start", "two() in U-main", "five() in U-upload"}));
    // Three questions for seven scripts: five() and seven() bring no check, three() got no context
    // to run in, and six() met the error page, where the check is not consulted.
    EXPECT_EQ(lines(s.asked),
              lines(QStringList{"https://tessaro.invalid", "http://127.0.0.1:41579", "null"}));
    EXPECT_EQ(lines(s.told), lines(QStringList{
                                 "one ran",
                                 "two ran",
                                 "three not run the page was replaced first",
                                 "four refused null",
                                 "five ran",
                                 "six not loaded net::ERR_NAME_NOT_RESOLVED",
                                 "seven not loaded net::ERR_NAME_NOT_RESOLVED",
                             }));
}

TEST(ChromiumBrowserTest, ACompileErrorIsToldApartAsTheBrowserWordsIt) {
    Driven d;
    d.start();
    ScriptLog s;
    // The browser words a syntax error as an exception whose description has the stack below the
    // message. Only the first line of the description is passed on: neither "Uncaught" nor "at x"
    // shows up in what the script's caller is told.
    d.results.insert(
        "Runtime.compileScript",
        QJsonObject{
            {"exceptionDetails",
             QJsonObject{{"text", "Uncaught"},
                         {"exception",
                          QJsonObject{{"description",
                                       "SyntaxError: Unexpected identifier 'b'\n    at x"}}}}}});
    d.browser.runScript("a b", {}, s.as("broken"));
    d.settle();
    EXPECT_EQ(lines(s.told), "broken not compiled SyntaxError: Unexpected identifier 'b'");
}

TEST(ChromiumBrowserTest, TheLoadEndCarriesTheDocumentsHttpStatus) {
    Driven d;
    d.start();
    d.browser.load("http://127.0.0.1:41579/missing.html");
    // Messages 0 to 2, up to just before the commit, so that the held responses can be put in
    // ahead of it. The commit and the new context follow further down as messages 3 to 5.
    QList<QByteArray> load = kFramedPage.mid(0, 3);
    // A redirect first, then the page's own answer: an error page of the site.
    load
        << R"({"method":"Fetch.requestPaused","params":{"requestId":"r","request":{"url":"http://127.0.0.1:41579/old","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","responseStatusCode":301,"responseHeaders":[{"name":"Location","value":"/missing.html"}]},"sessionId":"PAGE"})"
        << R"({"method":"Fetch.requestPaused","params":{"requestId":"m","request":{"url":"http://127.0.0.1:41579/missing.html","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","responseStatusCode":404,"responseHeaders":[{"name":"Content-Type","value":"text/html"}]},"sessionId":"PAGE"})"
        << R"({"method":"Fetch.requestPaused","params":{"requestId":"f","request":{"url":"http://localhost:41579/frame.html","method":"GET","headers":{}},"frameId":"F1","resourceType":"Document","responseStatusCode":500,"responseHeaders":[]},"sessionId":"PAGE"})"
        << kFramedPage.mid(3, 3)
        << R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})";
    d.play(load);
    // Of the three statuses on the way, 301 belongs to a redirect and 500 to the document of F1;
    // the one that counts is 404, the last response for a document in the main frame.
    EXPECT_TRUE(d.events.contains("finished 1 404 ")) << lines(d.events);
    // The next document that comes without a response of its own counts as arrived.
    d.events.clear();
    d.play(
        {R"({"method":"Page.frameStartedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})",
         R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":"L8","url":"data:text/html,x","securityOrigin":"://"},"type":"Navigation"},"sessionId":"PAGE"})",
         R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})"});
    // The 200 also shows that the 404 of the load before was forgotten and not carried over to a
    // document without a response.
    EXPECT_TRUE(d.events.contains("finished 1 200 ")) << lines(d.events);
}

TEST(ChromiumBrowserTest, TheBrowsersErrorPageInPlaceOfTheAddressEndsTheLoadAsFailed) {
    // The browser shows an error page of its own, under the address it stands for, for a
    // network error and for an answer without a body.
    const struct {
        // What Page.navigate is answered with. The browser gives an error text in both cases, even
        // where the server did answer with a status, so the text alone does not tell them apart.
        const char* errorText;
        QByteArray response; // the answer as the browser holds it; empty: none came
        // Status and text exclude each other here: without an answer it is 0 and the browser's
        // text, with one it is the 503 and no text.
        const char* finished;
        const char* retryAfter;
    } cases[] = {
        {"net::ERR_CONNECTION_REFUSED", "", "finished 1 0 net::ERR_CONNECTION_REFUSED", ""},
        {"net::ERR_HTTP_RESPONSE_CODE_FAILURE",
         R"({"method":"Fetch.requestPaused","params":{"requestId":"job-4","request":{"url":"http://127.0.0.1:41579/x","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","responseStatusCode":503,"responseHeaders":[{"name":"Retry-After","value":"2"},{"name":"Content-Length","value":"0"}]},"sessionId":"PAGE"})",
         "finished 1 503 ", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorText);
        Driven d;
        d.start();
        d.results["Page.navigate"] =
            QJsonObject{{"frameId", "MAIN"}, {"loaderId", "L5"}, {"errorText", c.errorText}};
        d.browser.load("http://127.0.0.1:41579/x");
        d.settle();
        QList<QByteArray> load{
            R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":"http://127.0.0.1:41579/x","loaderId":"L5","navigationType":"differentDocument"},"sessionId":"PAGE"})",
            R"({"method":"Page.frameStartedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})"};
        if (!c.response.isEmpty()) load << c.response;
        load
            << R"({"method":"Runtime.executionContextsCleared","params":{},"sessionId":"PAGE"})"
            << R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":"L5","url":"chrome-error://chromewebdata/","securityOrigin":"://","unreachableUrl":"http://127.0.0.1:41579/x"},"type":"Navigation"},"sessionId":"PAGE"})"
            << R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":3,"origin":"://","name":"","auxData":{"isDefault":true,"type":"default","frameId":"MAIN"}}},"sessionId":"PAGE"})"
            << R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})";
        d.play(load);
        // The address is taken from unreachableUrl and not from the frame's url, which names the
        // browser's own error page.
        EXPECT_TRUE(d.events.contains("address http://127.0.0.1:41579/x")) << lines(d.events);
        EXPECT_TRUE(d.events.contains(c.finished)) << lines(d.events);
        EXPECT_EQ(d.browser.mainDocumentRetryAfter().toStdString(), c.retryAfter);
    }
}

TEST(ChromiumBrowserTest, ALoadThatEndsOnTheErrorPageFailsWithTheBrowsersWords) {
    Driven d;
    d.start();
    // Ours: the browser names the error when it answers the navigation, before the commit.
    d.results.insert("Page.navigate", QJsonObject{{"errorText", "net::ERR_CONNECTION_REFUSED"}});
    d.browser.load("http://127.0.0.1:1/");
    d.settle();
    d.play(errorPageLoad("E1", "http://127.0.0.1:1/", 5));
    // The failed load gives the same lines in the same order as one that succeeds, the address
    // included; only its end differs, with status 0 and the error text.
    EXPECT_EQ(lines(d.events), lines(QStringList{
                                   "navigation 1",
                                   "start 1",
                                   "loading 1",
                                   "address http://127.0.0.1:1/",
                                   "finished 1 0 net::ERR_CONNECTION_REFUSED",
                                   "loading 0",
                               }));
    // One the page started: the browser does not say why.
    d.events.clear();
    // results still holds ERR_CONNECTION_REFUSED, but no Page.navigate is sent for a load the page
    // started. The text of the earlier failure must not be used again, so the general
    // net::ERR_FAILED takes its place.
    d.play(errorPageLoad("E2", "https://evil.tessaro.invalid/x", 6));
    EXPECT_TRUE(d.events.contains("finished 1 0 net::ERR_FAILED")) << lines(d.events);
    // A later load that ends on a page of its own is no failure.
    d.events.clear();
    // Without this the answer to the next load would name an error although its page arrives.
    d.results.remove("Page.navigate");
    d.browser.load("http://127.0.0.1:41579/main.html");
    d.play(kFramedPage);
    EXPECT_TRUE(d.events.contains("finished 1 200 ")) << lines(d.events);
}

TEST(ChromiumBrowserTest, StopMarksTheEndOfTheLoadItCutShort) {
    Driven d;
    d.start();
    d.browser.load("http://127.0.0.1:41579/slow.html");
    // Messages 0 to 3: the document is committed but its load has not ended, so there is something
    // to stop.
    d.play(kFramedPage.mid(0, 4));
    d.browser.stop();
    d.play(
        {R"({"method":"Page.frameStoppedLoading","params":{"frameId":"MAIN"},"sessionId":"PAGE"})"});
    EXPECT_EQ(d.events.last().toStdString(), "loading 0 stopped");
    EXPECT_EQ(d.sentOf("Page.stopLoading").size(), 1);
    // The next load's end is its own again.
    d.play(kFramedPage);
    // kFramedPage is played without a load() before it, like a navigation the page started. The
    // mark of the earlier stop is used up and must not show again.
    EXPECT_EQ(d.events.last().toStdString(), "loading 0");

    // A load that follows a stop at once: the browser may say nothing of the stopped one's end.
    d.browser.load("http://127.0.0.1:41579/slow.html");
    d.play(kFramedPage.mid(0, 4));
    d.browser.stop();
    d.events.clear();
    // No Page.frameStoppedLoading has come for slow.html. The new load has to close the old one
    // itself, or the program would see two starts and a single end.
    d.browser.load("http://127.0.0.1:41579/main.html");
    QList<QByteArray> next = kFramedPage;
    // A new load has a new loader id. L1 was already used for slow.html, and messages 0 and 3 are
    // the ones that name it, at the start and at the commit. next is a copy, so the recording
    // itself stays as it is.
    next[0].replace("\"L1\"", "\"L5\"");
    next[3].replace("\"L1\"", "\"L5\"");
    d.play(next);
    EXPECT_EQ(lines(d.events.mid(0, 4)),
              lines(QStringList{"finished 1 0 ", "loading 0 stopped", "navigation 1", "start 1"}));
    EXPECT_EQ(d.events.last().toStdString(), "loading 0");
}

TEST(ChromiumBrowserTest, ACrashedRendererIsReportedAndThePageIsAttachedAgainForTheNextLoad) {
    Driven d;
    d.start();
    d.browser.load("http://127.0.0.1:41579/main.html");
    d.play(kFramedPage.mid(0, 6));
    d.events.clear();
    // One crash shows up as three messages: the crash itself, the detached inspector and the lost
    // session. Together they must lead to one report and one Target.attachToTarget. The load was
    // still going on, so "loading 0" ends it; there is no "finished" line.
    d.play(
        {R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"PAGE"})",
         R"({"method":"Inspector.detached","params":{"reason":"Render process gone."},"sessionId":"PAGE"})",
         R"({"method":"Target.detachedFromTarget","params":{"sessionId":"PAGE","targetId":"MAIN"}})"});
    EXPECT_EQ(lines(d.events), lines(QStringList{"gone (crashed)", "loading 0"}));
    const QList<QJsonObject> attach = d.sentOf("Target.attachToTarget");
    ASSERT_EQ(attach.size(), 1);
    EXPECT_EQ(attach[0]["params"].toObject()["targetId"].toString().toStdString(), "MAIN");

    // A load asked for meanwhile goes to the new session once it is prepared.
    d.browser.load("http://127.0.0.1:41579/b.html");
    d.settle();
    // Two: the start page's and main.html's. The navigation to b.html is held back because there
    // is no page session to send it on.
    EXPECT_EQ(d.sentOf("Page.navigate").size(), 2);
    d.play(
        {R"({"method":"Target.attachedToTarget","params":{"sessionId":"PAGE2","targetInfo":{"targetId":"MAIN","type":"page","title":"","url":"about:blank","attached":true},"waitingForDebugger":false}})"});
    const QList<QJsonObject> navigations = d.sentOf("Page.navigate");
    ASSERT_EQ(navigations.size(), 3);
    EXPECT_EQ(navigations[2]["sessionId"].toString().toStdString(), "PAGE2");
    // A frame's renderer is the frame's loss alone.
    d.events.clear();
    d.play({R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"FRAME"})"});
    EXPECT_EQ(lines(d.events), "");
}

TEST(ChromiumBrowserTest, EachRendererOfThePageIsReportedOnceWhenTheSessionStays) {
    Driven d;
    d.start();
    const QByteArray crash =
        R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"PAGE"})";
    // Without Target.detachedFromTarget the session remains, so the same message can come twice
    // for one renderer. Nothing is loading after start(), which is why no "loading 0" follows.
    d.play({crash, crash});
    EXPECT_EQ(lines(d.events), "gone (crashed)");
    // The next document has a renderer of its own again.
    d.browser.load("http://127.0.0.1:41579/main.html");
    // The messages end with the commit, after which a crash is news again. The load has not ended
    // by then, so this time "loading 0" is reported too.
    d.play(kFramedPage.mid(0, 4));
    d.events.clear();
    d.play({crash});
    EXPECT_EQ(lines(d.events), lines(QStringList{"gone (crashed)", "loading 0"}));
}

TEST(ChromiumBrowserTest, DownloadsAreRoutedByTheirInitiatorAndRefusedOnesCancelled) {
    Driven d;
    d.start();
    d.browser.load("http://127.0.0.1:41579/main.html");
    d.play(kFramedPage);
    d.play(
        {R"({"method":"Fetch.requestPaused","params":{"requestId":"dl","request":{"url":"http://localhost:41579/evil","method":"GET","headers":{}},"frameId":"F1","resourceType":"Other","responseStatusCode":200,"responseHeaders":[{"name":"Content-Disposition","value":"attachment; filename=\"../config.ini\""}]},"sessionId":"FRAME"})",
         R"({"method":"Browser.downloadWillBegin","params":{"frameId":"F1","guid":"0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b01","url":"http://localhost:41579/evil","suggestedFilename":"_config.ini"}})",
         R"({"method":"Browser.downloadWillBegin","params":{"frameId":"F2","guid":"0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b02","url":"http://127.0.0.1:41579/x","suggestedFilename":"x"}})"});
    // The name comes from the Content-Disposition of the held response, "../config.ini", and not
    // from the browser's already altered "_config.ini", so the router sees what the server asked
    // for. The second download had no such response and goes by the suggested name. The initiators
    // are the origins of the frames, "null" for the sandboxed F2.
    EXPECT_EQ(
        lines(d.router.seen),
        lines(QStringList{
            "http://localhost:41579/evil name=../config.ini from=http://localhost:41579 asked=",
            "http://127.0.0.1:41579/x name=x from=null asked="}));
    const QList<QJsonObject> cancelled = d.sentOf("Browser.cancelDownload");
    ASSERT_EQ(cancelled.size(), 2);
    EXPECT_EQ(cancelled[0]["params"].toObject()["guid"].toString().toStdString(),
              "0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b01");

    // An accepted one is moved from the browser's folder to the router's path when complete.
    d.router.answer = d.downloads.filePath("out/kept.bin");
    // The browser's own file lies in the downloads folder under the guid; the test writes it
    // itself. Nothing here creates the folder "out", so that has to come into being with the move.
    QFile part(d.downloads.filePath("0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b03"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("bytes");
    part.close();
    d.play(
        {R"({"method":"Browser.downloadWillBegin","params":{"frameId":"MAIN","guid":"0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b03","url":"http://127.0.0.1:41579/k","suggestedFilename":"k"}})"});
    EXPECT_EQ(d.browser.pendingWrites(), QStringList{d.router.answer});
    d.play(
        {R"({"method":"Browser.downloadProgress","params":{"guid":"0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b03","totalBytes":5,"receivedBytes":5,"state":"completed"}})"});
    EXPECT_EQ(d.events.last(), QStringLiteral("download %1 1 ").arg(d.router.answer));
    EXPECT_TRUE(QFile::exists(d.router.answer));
    EXPECT_FALSE(QFile::exists(part.fileName()));
    EXPECT_TRUE(d.browser.pendingWrites().isEmpty());
}

// The page at localhost clicks a download link as the program's navigations leave it; each
// download arrives before the browser has answered the navigation, as it may.
TEST(ChromiumBrowserTest, ADownloadIsTheProgramsOnlyWhenTheBrowserNamesItsNavigationAsItsStart) {
    Driven d;
    d.start();
    // A download the page starts: the held response and the download that follows from it, both
    // with MAIN as their frame. That is also the frame of the program's own navigations, so the
    // frame alone cannot say who started it. The guid keeps the request ids of different calls
    // apart.
    const auto pageDownload = [](const char* guid) {
        return QList<QByteArray>{
            QByteArray(R"({"method":"Fetch.requestPaused","params":{"requestId":"p-)") + guid +
                R"(","request":{"url":"http://localhost:1/planted","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","responseStatusCode":200,"responseHeaders":[{"name":"Content-Disposition","value":"attachment; filename=\"planted.txt\""}]},"sessionId":"PAGE"})",
            QByteArray(
                R"({"method":"Browser.downloadWillBegin","params":{"frameId":"MAIN","guid":")") +
                guid +
                R"(","url":"http://localhost:1/planted","suggestedFilename":"planted.txt"}})"};
    };
    d.play(
        {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"MAIN","loaderId":"L9","url":"http://localhost:1/page","securityOrigin":"http://localhost:1"},"type":"Navigation"},"sessionId":"PAGE"})"});

    // A navigation of the program's to a page.
    d.results.insert("Page.navigate", QJsonObject{{"frameId", "MAIN"}, {"loaderId", "L10"}});
    d.browser.load("http://127.0.0.1:41579/next.html");
    d.play(
        QList<QByteArray>{
            R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":"http://127.0.0.1:41579/next.html","loaderId":"L10","navigationType":"differentDocument"},"sessionId":"PAGE"})"}
        << pageDownload("0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b01"));
    // A navigation of the program's, redirected, that became a download itself.
    d.results.insert("Page.navigate", QJsonObject{{"frameId", "MAIN"},
                                                  {"loaderId", "L11"},
                                                  {"errorText", "net::ERR_ABORTED"},
                                                  {"isDownload", true}});
    // This answer has isDownload set along with net::ERR_ABORTED, which for a download is no
    // failure. The fragment #top is part of the address asked for but not of the request the
    // browser holds, so the two differ as plain text.
    d.browser.load("http://127.0.0.1:41579/redir#top");
    // Complete before the answer came: moved into place once it is known whose it is.
    d.router.answer = d.downloads.filePath("out/report.csv");
    QFile part(d.downloads.filePath("0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b03"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("bytes");
    part.close();
    // The program's download is the end of a chain: job-3.0 is redirected to /report, and job-3.1
    // names job-3.0 in redirectedRequestId. The page has one download before it and one after it
    // while the same navigation is open, so neither coming first nor coming last tells whose a
    // download is.
    d.play(
        QList<QByteArray>{
            R"({"method":"Page.frameStartedNavigating","params":{"frameId":"MAIN","url":"http://127.0.0.1:41579/redir#top","loaderId":"L11","navigationType":"differentDocument"},"sessionId":"PAGE"})"}
        << pageDownload("0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b02")
        << R"({"method":"Fetch.requestPaused","params":{"requestId":"job-3.0","request":{"url":"http://127.0.0.1:41579/redir","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","responseStatusCode":302,"responseHeaders":[{"name":"Location","value":"/report"}]},"sessionId":"PAGE"})"
        << R"({"method":"Fetch.requestPaused","params":{"requestId":"job-3.1","request":{"url":"http://127.0.0.1:41579/report","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","responseStatusCode":200,"responseHeaders":[{"name":"Content-Disposition","value":"attachment; filename=\"report.csv\""}],"redirectedRequestId":"job-3.0"},"sessionId":"PAGE"})"
        << R"({"method":"Browser.downloadWillBegin","params":{"frameId":"MAIN","guid":"0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b03","url":"http://127.0.0.1:41579/report","suggestedFilename":"report.csv"}})"
        << R"({"method":"Browser.downloadProgress","params":{"guid":"0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b03","totalBytes":5,"receivedBytes":5,"state":"completed"}})"
        << pageDownload("0b2f7c3e-5a41-4d6e-9f10-3c8a1e2d4b04"));

    const QString planted =
        "http://localhost:1/planted name=planted.txt from=http://localhost:1 asked=";
    // Four questions to the router, in the order the downloads arrived: the one ending in 01
    // during the first navigation, then 02, 03 and 04. Only 03 has an empty initiator, which marks
    // it as the program's own.
    EXPECT_EQ(lines(d.router.seen),
              lines({planted, planted,
                     "http://127.0.0.1:41579/report name=report.csv from= asked=", planted}));
    EXPECT_TRUE(d.events.contains(QStringLiteral("download %1 1 ").arg(d.router.answer)))
        << lines(d.events);
    EXPECT_TRUE(QFile::exists(d.router.answer));
}

// A browser (a local one, or one elsewhere that anyone on a plain link could speak for) names
// downloads with ids of its own choosing: none of them ever becomes a path here.
TEST(ChromiumBrowserTest, NoDownloadIdTheBrowserGivesBecomesAPath) {
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "browser elsewhere" : "local browser");
        Driven d(elsewhere);
        d.start();
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim");
        // "(gone)" tells a file that was moved or removed from one that was emptied; both would
        // otherwise read as an empty text.
        const auto victimHolds = [&victim]() {
            QFile file(victim);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(gone)");
        };
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        // relativeFilePath() gives something like ../other/victim, so joining it to the downloads
        // folder as a file name would lead to victim itself. The assertion makes sure that the
        // path really leaves the folder; otherwise the checks below would prove nothing.
        const QString up = QDir(d.downloads.path()).relativeFilePath(victim);
        ASSERT_TRUE(up.startsWith("../"));
        // The guid is the path plus a suffix: "" leads to victim, "2" to victim2. The data:
        // address carries the text "planted", seven bytes, which is the size that completed()
        // reports.
        const auto willBegin = [&up](const char* frame, const QString& guidSuffix) {
            return QStringLiteral(
                       R"({"method":"Browser.downloadWillBegin","params":{"frameId":"%1","guid":"%2","url":"data:text/plain,planted","suggestedFilename":"x"}})")
                .arg(QLatin1String(frame), up + guidSuffix)
                .toUtf8();
        };
        const auto completed = [&up](const QString& guidSuffix) {
            return QStringLiteral(
                       R"({"method":"Browser.downloadProgress","params":{"guid":"%1","totalBytes":7,"receivedBytes":7,"state":"completed"}})")
                .arg(up + guidSuffix)
                .toUtf8();
        };

        // The trusted main frame: taken where the router says, or refused for want of a file.
        d.router.answer = d.downloads.filePath("out/kept.txt");
        d.play({willBegin("MAIN", ""), completed("")});
        EXPECT_EQ(victimHolds(), "precious");
        QFile kept(d.router.answer);
        // The two kinds of browser end differently. From one elsewhere, the contents of the data:
        // address arrive at the router's path without the guid naming a file. The local one's
        // download is cancelled, and the router is not even asked.
        if (elsewhere) {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << lines(d.events);
            EXPECT_EQ(kept.readAll(), "planted");
        } else {
            EXPECT_FALSE(kept.exists());
            EXPECT_TRUE(d.router.seen.isEmpty()) << lines(d.router.seen);
            ASSERT_FALSE(d.sentOf("Browser.cancelDownload").isEmpty());
        }

        // A frame nobody knows: refused, and its clean-up removes only what is ours.
        d.router.answer.clear();
        // victim2 is where the second guid leads. If cleaning up after a refused download removed
        // the file its guid names, this one would go.
        QFile sibling(victim + "2");
        ASSERT_TRUE(sibling.open(QIODevice::WriteOnly));
        sibling.write("precious too");
        sibling.close();
        d.play({willBegin("NOBODY", "2"), completed("2")});
        EXPECT_EQ(victimHolds(), "precious");
        EXPECT_TRUE(sibling.exists());
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList({"victim", "victim2"}));
    }
}

TEST(ChromiumBrowserTest, ProxyCredentialsGoOnlyToTheProxyAndOnlyAFewTimes) {
    QTemporaryDir downloads;
    CdpPeer peer;
    auto connection = peer.connect();
    ProxySettings proxy;
    // The credentials belong to a fixed proxy, so they may answer a challenge whose source is
    // Proxy. The server's challenge is cancelled, as no login presenter is set that could ask a
    // person.
    proxy.type = ProxySettings::FixedServers;
    proxy.username = "user";
    proxy.password = "pw";
    ChromiumBrowser browser{ChromiumBrowserConfig{"RUN", downloads.path(), proxy}};
    browser.attach(connection.get());
    const auto challenge = [](const char* id, const char* source) {
        return QByteArray(R"({"method":"Fetch.authRequired","params":{"requestId":")") + id +
               R"(","request":{"url":"http://a.test/","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","authChallenge":{"source":")" +
               source +
               R"(","origin":"http://127.0.0.1:3128","scheme":"basic","realm":"r"}},"sessionId":"PAGE"})";
    };
    for (const QByteArray& m :
         {challenge("1", "Server"), challenge("2", "Proxy"), challenge("3", "Proxy"),
          challenge("4", "Proxy"), challenge("5", "Proxy")})
        peer.writeMessage(m);
    QStringList answers;
    // Seven commands to wait for: the two that attaching sends to the browser itself,
    // Browser.setDownloadBehavior and Target.setAutoAttach, and one answer for each of the five
    // challenges.
    const QList<QJsonObject> sent = peer.received(7);
    for (const QJsonObject& c : sent)
        if (c["method"] == "Fetch.continueWithAuth")
            answers << c["params"]
                           .toObject()["authChallengeResponse"]
                           .toObject()["response"]
                           .toString();
    // The first CancelAuth is the server's. The proxy is given the credentials three times; its
    // fourth challenge is cancelled, since repeating credentials that are not accepted could go on
    // without end.
    EXPECT_EQ(lines(answers),
              lines(QStringList{"CancelAuth", "ProvideCredentials", "ProvideCredentials",
                                "ProvideCredentials", "CancelAuth"}));
}

TEST(ChromiumBrowserTest, ALoginNothingConfiguredAnswersIsAskedOfThePerson) {
    QTemporaryDir downloads;
    CdpPeer peer;
    auto connection = peer.connect();
    ChromiumBrowser browser{ChromiumBrowserConfig{"RUN", downloads.path(), {}}};
    QStringList asked;
    QList<std::function<void(bool, const QString&, const QString&)>> open;
    browser.setLoginPresenter(
        [&](const QString& origin, const QString& realm, bool proxy,
            std::function<void(bool, const QString&, const QString&)> answer) {
            asked << QStringLiteral("%1 %2 %3").arg(origin, realm).arg(proxy);
            open << answer;
        });
    browser.attach(connection.get());
    const auto challenge = [](const char* id, const char* source) {
        return QByteArray(R"({"method":"Fetch.authRequired","params":{"requestId":")") + id +
               R"(","request":{"url":"http://a.test/","method":"GET","headers":{}},"frameId":"MAIN","resourceType":"Document","authChallenge":{"source":")" +
               source +
               R"(","origin":"http://a.test","scheme":"basic","realm":"members"}},"sessionId":"PAGE"})";
    };
    peer.writeMessage(challenge("1", "Server"));
    peer.writeMessage(challenge("2", "Proxy"));
    // Both questions are open at the same time; the second does not wait for the first to be
    // answered. In asked, the last number is 0 for the server and 1 for the proxy.
    ASSERT_TRUE(waitUntil([&] { return open.size() == 2; }));
    EXPECT_EQ(lines(asked),
              lines(QStringList{"http://a.test members 0", "http://a.test members 1"}));
    open[0](true, "anna", "s3cret");
    open[1](false, {}, {});
    QStringList answers;
    // Four commands: the two from attaching and one answer for each challenge.
    for (const QJsonObject& c : peer.received(4))
        if (c["method"] == "Fetch.continueWithAuth")
            answers << c["params"]["requestId"].toString() + u' ' +
                           QString::fromUtf8(
                               QJsonDocument(c["params"]["authChallengeResponse"].toObject())
                                   .toJson(QJsonDocument::Compact));
    EXPECT_EQ(lines(answers),
              lines(QStringList{
                  R"(1 {"password":"s3cret","response":"ProvideCredentials","username":"anna"})",
                  R"(2 {"response":"CancelAuth"})"}));
}

TEST(ChromiumBrowserTest, DialogsAreAnsweredAsTheHandlerSaysWithoutWaitingForAnyone) {
    // The values of a DialogAnswer are, in order: show the dialog to a person, accept it, and the
    // text for a prompt. The prompt with the default x is accepted with "x!", the confirm is
    // dismissed, and beforeunload falls through to the last line.
    struct Answers : DialogHandler {
        DialogAnswer answerDialog(const PageDialog& dialog) override {
            if (dialog.kind == PageDialog::Prompt) return {false, true, dialog.defaultText + "!"};
            if (dialog.kind == PageDialog::Confirm) return {false, false, {}};
            return {true, true, {}}; // to be shown: nobody can see it, so it is confirmed
        }
    } answers;
    Driven d;
    d.browser.setDialogHandler(&answers);
    d.play(
        {R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"name?","type":"prompt","hasBrowserHandler":true,"defaultPrompt":"x"},"sessionId":"PAGE"})",
         R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"sure?","type":"confirm","hasBrowserHandler":true,"defaultPrompt":""},"sessionId":"FRAME"})",
         R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"","type":"beforeunload","hasBrowserHandler":true,"defaultPrompt":""},"sessionId":"PAGE"})"});
    QStringList handled;
    for (const QJsonObject& c : d.sentOf("Page.handleJavaScriptDialog"))
        handled << c["sessionId"].toString() + u' ' +
                       QString::fromUtf8(
                           QJsonDocument(c["params"].toObject()).toJson(QJsonDocument::Compact));
    // promptText is sent for the prompt alone, and an answer goes to the session whose dialog
    // opened. The beforeunload dialog was to be shown, but no presenter is set, so the handler's
    // own accept value is used.
    EXPECT_EQ(lines(handled),
              lines(QStringList{R"(PAGE {"accept":true,"promptText":"x!"})",
                                R"(FRAME {"accept":false})", R"(PAGE {"accept":true})"}));
}

TEST(ChromiumBrowserTest, DialogsToShowWaitForThePersonsAnswerWhereTheyCanBeShown) {
    struct Show : DialogHandler {
        DialogAnswer answerDialog(const PageDialog& dialog) override {
            // Asks for the dialog to be shown. With a presenter set, the accept value given here
            // does not decide: the confirm below ends as false because the person says so.
            return {true, true, dialog.defaultText};
        }
    } show;
    Driven d;
    d.browser.setDialogHandler(&show);
    QList<std::function<void(const DialogAnswer&)>> open;
    QStringList shown;
    d.browser.setDialogPresenter(
        [&](const PageDialog& dialog, std::function<void(const DialogAnswer&)> answer) {
            shown << dialog.message + u'|' + dialog.defaultText;
            open << answer;
        });
    d.play(
        {R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"name?","type":"prompt","hasBrowserHandler":true,"defaultPrompt":"x"},"sessionId":"PAGE"})",
         R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"sure?","type":"confirm","hasBrowserHandler":true,"defaultPrompt":""},"sessionId":"FRAME"})"});
    EXPECT_EQ(lines(shown), lines(QStringList{"name?|x", "sure?|"}));
    EXPECT_TRUE(d.sentOf("Page.handleJavaScriptDialog").isEmpty());
    ASSERT_EQ(open.size(), 2);
    // Answered in the opposite order of opening: the confirm on FRAME is answered while the prompt
    // on PAGE is still open, and the commands follow the person's order.
    open[1](DialogAnswer{false, false, {}});
    open[0](DialogAnswer{false, true, QStringLiteral("typed")});
    d.settle();
    QStringList handled;
    for (const QJsonObject& c : d.sentOf("Page.handleJavaScriptDialog"))
        handled << c["sessionId"].toString() + u' ' +
                       QString::fromUtf8(
                           QJsonDocument(c["params"].toObject()).toJson(QJsonDocument::Compact));
    EXPECT_EQ(lines(handled), lines(QStringList{R"(FRAME {"accept":false})",
                                                R"(PAGE {"accept":true,"promptText":"typed"})"}));
}

// Policies are separated by commas and directives by semicolons, and case makes no difference, as
// SANDBOX and Allow-Scripts show. The directive's whole name counts, so "sandboxed-things" is no
// sandbox. The question is about sandboxing alone: "default-src 'none'" gives false here although
// it restricts scripts in a way of its own.
TEST(ChromiumBrowserTest, OnlyASandboxWithoutScriptsKeepsTheDocumentFromRunningThem) {
    const struct {
        const char* header;
        bool forbids;
    } cases[] = {
        {"sandbox", true},
        {"default-src 'self'; SANDBOX allow-forms", true},
        {"script-src 'none', sandbox allow-same-origin", true}, // two policies in one header
        {"sandbox allow-scripts", false},
        {"sandbox allow-forms Allow-Scripts", false},
        {"default-src 'none'", false},
        {"sandboxed-things", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policyForbidsScripts(QString::fromLatin1(c.header)), c.forbids) << c.header;
}
