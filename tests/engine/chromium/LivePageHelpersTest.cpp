/*
 * Plays the browser's side of the DevTools connection with a CdpPeer and checks what the page
 * helpers and the screencast send and which events they let through. A test writes raw messages to
 * the peer, waits for signals, and compares the commands the peer received. Events count only if
 * their session, and for script reports also their execution context, is the one in use, so
 * messages from other sessions are mixed in. The report parser and the cursor lookup are tested
 * directly, without a peer.
 */
#include "engine/chromium/LivePageHelpers.h"
#include "engine/chromium/ChromiumScreencast.h"

#include "support/CdpPeer.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// Gives one line per command, "session method params", with the params as compact JSON, so that
// order and content can be compared together.
QStringList commandsOf(CdpPeer& peer, qsizetype count) {
    QStringList names;
    for (const QJsonObject& c : peer.received(count, 1000))
        names << c["sessionId"].toString() + u' ' + c["method"].toString() + u' ' +
                     QString::fromUtf8(
                         QJsonDocument(c["params"].toObject()).toJson(QJsonDocument::Compact));
    return names;
}

// The params are pasted in as they are, so they must already be valid JSON text.
QByteArray event(const char* method, const QByteArray& params, const char* session = "PAGE") {
    return QByteArray(R"({"method":")") + method + R"(","params":)" + params + R"(,"sessionId":")" +
           session + "\"}";
}

// Announces context 7 in frame MAIN, the frame that setSession() is given below. The reports and
// the evaluation in the test refer to the same number.
const QByteArray kWorldCreated = event(
    "Runtime.executionContextCreated",
    R"({"context":{"id":7,"name":"tessaro-live","origin":"http://a","auxData":{"frameId":"MAIN","isDefault":false,"type":"isolated"}}})");
} // namespace

TEST(LivePageHelpersTest, ReportsAreReadStrictly) {
    const auto hover =
        parseLivePageReport(R"({"t":"hover","c":"pointer","l":"http://a/x","tt":"Go there"})");
    ASSERT_TRUE(hover);
    EXPECT_EQ(hover->kind, LivePageReport::Hover);
    EXPECT_EQ(hover->cursor, "pointer");
    EXPECT_EQ(hover->link, "http://a/x");
    EXPECT_EQ(hover->title, "Go there");

    const auto select = parseLivePageReport(
        R"({"t":"select","n":3,"x":10,"y":20,"w":100,"h":18,"items":[{"l":"one","d":false,"s":false,"i":0},{"g":1,"l":"G","d":false},{"l":"two","d":true,"s":true,"i":1}]})");
    ASSERT_TRUE(select);
    EXPECT_EQ(select->select.serial, 3);
    EXPECT_EQ(select->select.rect, QRectF(10, 20, 100, 18));
    ASSERT_EQ(select->select.items.size(), 3);
    EXPECT_TRUE(select->select.items[1].group);
    // A group heading carries no "i", so its index is -1. Headings do not use up an option index:
    // the item after it has index 1 although it stands third in the list.
    EXPECT_EQ(select->select.items[1].index, -1);
    EXPECT_TRUE(select->select.items[2].disabled);
    EXPECT_TRUE(select->select.items[2].selected);
    EXPECT_EQ(select->select.items[2].index, 1);

    // Refused in turn: no JSON, an array in place of an object, an unknown kind, a select without
    // its serial number, and an option without an index.
    for (const char* bad : {"", "[]", R"({"t":"other"})", R"({"t":"select","items":[]})",
                            R"({"t":"select","n":1,"items":[{"l":"no index"}]})"})
        EXPECT_FALSE(parseLivePageReport(QString::fromUtf8(bad))) << bad;
}

TEST(LivePageHelpersTest, CursorShapesFollowTheCssKeyword) {
    // A cursor list falls back to the keyword after its images, whatever its case, so
    // "url(hand.cur) 2 2, POINTER" gives the hand.
    const struct {
        const char* css;
        Qt::CursorShape shape;
    } cases[] = {
        {"pointer", Qt::PointingHandCursor},
        {"text", Qt::IBeamCursor},
        {"url(hand.cur) 2 2, POINTER", Qt::PointingHandCursor},
        {"ew-resize", Qt::SizeHorCursor},
        {"not-allowed", Qt::ForbiddenCursor},
        {"zoom-in", Qt::ArrowCursor}, // no such shape: the arrow
        {"default", Qt::ArrowCursor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cursorShapeFor(QString::fromUtf8(c.css)), c.shape) << c.css;
}

TEST(LivePageHelpersTest, OnlyTheScriptsOwnWorldsAreHeardAndAsked) {
    CdpPeer peer;
    auto connection = peer.connect();
    // The helpers get a plain pointer, so the connection is declared first and outlives them.
    LivePageHelpers helpers(connection.get());
    QSignalSpy hovers(&helpers, &LivePageHelpers::hoverChanged);
    QSignalSpy choosers(&helpers, &LivePageHelpers::fileChooserOpened);
    helpers.setSession("PAGE", "MAIN");
    const QStringList setup = commandsOf(peer, 4);
    ASSERT_EQ(setup.size(), 4);
    EXPECT_TRUE(setup[0].startsWith(
        R"(PAGE Runtime.addBinding {"executionContextName":"tessaro-live","name":)"));
    EXPECT_TRUE(setup[1].startsWith("PAGE Page.addScriptToEvaluateOnNewDocument"));
    EXPECT_TRUE(setup[1].contains(R"("worldName":"tessaro-live")"));
    EXPECT_EQ(setup[2], R"(PAGE Page.setInterceptFileChooserDialog {"enabled":true})");
    EXPECT_EQ(setup[3], R"(PAGE Emulation.setFocusEmulationEnabled {"enabled":true})");

    // Before the world exists (and from the page's own world) a report is not taken.
    const QByteArray report =
        R"({"name":"tessaroLiveReport","payload":"{\"t\":\"hover\",\"c\":\"text\",\"l\":\"\"}","executionContextId":7})";
    peer.writeMessage(event("Runtime.bindingCalled", report));
    peer.writeMessage(kWorldCreated);
    peer.writeMessage(event("Runtime.bindingCalled", report, "OTHER"));
    peer.writeMessage(event("Runtime.bindingCalled", report));
    peer.writeMessage(event("Page.fileChooserOpened",
                            R"({"frameId":"MAIN","mode":"selectMultiple","backendNodeId":42})"));
    // The file chooser event was written last, so once it has arrived the reports before it have
    // been handled too. The single hover then proves that the early report and the one from
    // session OTHER were dropped.
    ASSERT_TRUE(waitUntil([&] { return choosers.size() == 1; }));
    ASSERT_EQ(hovers.size(), 1);
    EXPECT_EQ(hovers[0][0].toString(), "text");
    EXPECT_EQ(choosers[0][0].toInt(), 42);
    EXPECT_TRUE(choosers[0][1].toBool());

    // A value that no answer gives, so that an empty answer can be told from no answer.
    QString selection = "unset";
    helpers.selectedText([&](const QString& text) { selection = text; });
    helpers.setFiles(42, {"/tmp/a.txt"});
    // The peer's list starts at the first command of the connection, so the four setup commands
    // are counted again and the new ones begin at index 4.
    const QList<QJsonObject> sent = peer.received(7, 1000);
    ASSERT_EQ(sent.size(), 7);
    // The world's new document got the binding again.
    EXPECT_EQ(sent[4]["method"], "Runtime.addBinding");
    EXPECT_EQ(sent[5]["method"], "Runtime.evaluate");
    EXPECT_EQ(sent[5]["params"].toObject()["contextId"].toInt(), 7);
    EXPECT_EQ(QJsonDocument(sent[6]["params"].toObject()).toJson(QJsonDocument::Compact),
              R"({"backendNodeId":42,"files":["/tmp/a.txt"]})");
    // The reply must repeat the id of the evaluate command, since that is how an answer finds its
    // callback.
    peer.writeMessage(
        QByteArray(R"({"id":)") + QByteArray::number(sent[5]["id"].toInt()) +
        R"(,"result":{"result":{"type":"string","value":"picked"}},"sessionId":"PAGE"})");
    ASSERT_TRUE(waitUntil([&] { return selection != "unset"; }));
    EXPECT_EQ(selection, "picked");

    // Without the main frame's world there is nothing to ask.
    peer.writeMessage(event("Runtime.executionContextsCleared", "{}"));
    // Nothing signals that the event was handled, so the event loop simply runs for 50 ms.
    waitUntil([] { return false; }, 50);
    selection = "unset";
    helpers.selectedText([&](const QString& text) { selection = text; });
    // Checked without waiting: the callback has already run, with an empty text, when
    // selectedText() returns.
    EXPECT_EQ(selection, "");
}

TEST(ChromiumScreencastTest, FramesComeForTheCurrentSessionAndSizeOnly) {
    CdpPeer peer;
    auto connection = peer.connect();
    ChromiumScreencast cast(connection.get());
    QSignalSpy frames(&cast, &ChromiumScreencast::frameReceived);
    cast.setSize({640, 480});
    cast.start(); // no session yet: nothing to start
    // The earlier start() is remembered, so the session's arrival sends the first startScreencast,
    // with 640x480.
    cast.setSession("PAGE");
    cast.setSize({800, 600}); // restarted for the new size
    // Two different session ids: the inner number 5 belongs to the frame and goes back in its
    // acknowledgement, while the outer PAGE names the DevTools session.
    peer.writeMessage(
        event("Page.screencastFrame", R"({"data":"aGVsbG8=","sessionId":5,"metadata":{}})"));
    peer.writeMessage(
        event("Page.screencastFrame", R"({"data":"aGVsbG8=","sessionId":6,"metadata":{}})", "OLD"));
    ASSERT_TRUE(waitUntil([&] { return frames.size() == 1; }));
    EXPECT_EQ(frames[0][0].toByteArray(), "hello");
    EXPECT_EQ(frames[0][1].toInt(), 5);
    cast.acknowledge(5);
    cast.stop();
    cast.acknowledge(6); // stopped: nothing more is acknowledged
    peer.writeMessage(
        event("Page.screencastFrame", R"({"data":"aGVsbG8=","sessionId":7,"metadata":{}})"));
    waitUntil([] { return false; }, 50);
    // Still one frame: neither the one from session OLD nor the one sent after stop() came
    // through.
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(
        lines(commandsOf(peer, 5)),
        lines(QStringList{
            R"(PAGE Page.startScreencast {"everyNthFrame":1,"format":"jpeg","maxHeight":480,"maxWidth":640,"quality":80})",
            R"(PAGE Page.stopScreencast {})",
            R"(PAGE Page.startScreencast {"everyNthFrame":1,"format":"jpeg","maxHeight":600,"maxWidth":800,"quality":80})",
            R"(PAGE Page.screencastFrameAck {"sessionId":5})", R"(PAGE Page.stopScreencast {})"}));
}
