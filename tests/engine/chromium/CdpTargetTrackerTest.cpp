/*
 * Feeds Target events through a CdpPeer into a CdpTargetTracker and checks which sessions it
 * reports as attached, changed, detached and ready. The fixture writes the tracker's signals into
 * one log, while commands() plays the browser by listing what was sent and answering what is still
 * open. No setup is answered until a test calls commands(), so the tests decide when a session can
 * become ready. Events and answers pass through the event loop, hence the waits for a log size
 * before each comparison.
 */
#include "engine/chromium/CdpTargetTracker.h"

#include "support/CdpPeer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// Every message, the last included, gets its NUL, as the connection holds a message back until
// that byte arrives.
QByteArray frame(const QList<QByteArray>& messages) {
    QByteArray bytes;
    for (const QByteArray& message : messages)
        bytes += message + QByteArray(1, '\0');
    return bytes;
}

// Attach, detach and frame events as Chromium 156 sent them for a page with an
// out-of-process frame, a browser UI page, and a second page that was closed (ids shortened).
const QList<QByteArray> RecordedRun = {
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"PAGE","targetInfo":{"targetId":"T-PAGE","type":"page","title":"","url":"about:blank","attached":true,"canAccessOpener":false,"browserContextId":"CTX"},"waitingForDebugger":false}})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"UI","targetInfo":{"targetId":"T-UI","type":"browser_ui","title":"","url":"chrome://omnibox-popup.top-chrome/","attached":true,"canAccessOpener":false,"browserContextId":"CTX"},"waitingForDebugger":false}})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":3,"origin":"http://127.0.0.1:45669","name":"","auxData":{"isDefault":true,"type":"default","frameId":"T-FRAME"}}},"sessionId":"PAGE"})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"FRAME","targetInfo":{"targetId":"T-FRAME","type":"iframe","title":"","url":"","attached":true,"parentId":"T-PAGE","canAccessOpener":false,"parentFrameId":"T-PAGE","browserContextId":"CTX"},"waitingForDebugger":true},"sessionId":"PAGE"})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"http://localhost:45669","name":"","auxData":{"isDefault":true,"type":"default","frameId":"T-FRAME"}}},"sessionId":"FRAME"})",
    R"({"method":"Target.targetInfoChanged","params":{"targetInfo":{"targetId":"T-FRAME","type":"iframe","title":"","url":"http://localhost:45669/frame","attached":true}}})",
    R"({"method":"Target.detachedFromTarget","params":{"sessionId":"FRAME","targetId":"T-FRAME"},"sessionId":"PAGE"})",
    R"({"method":"Target.attachedToTarget","params":{"sessionId":"PAGE2","targetInfo":{"targetId":"T-PAGE2","type":"page","title":"","url":"about:blank","attached":true,"canAccessOpener":false,"browserContextId":"CTX"},"waitingForDebugger":true}})",
    R"({"method":"Inspector.detached","params":{"reason":"Render process gone."},"sessionId":"PAGE2"})",
    R"({"method":"Target.detachedFromTarget","params":{"sessionId":"PAGE2","targetId":"T-PAGE2"}})",
};

QString describe(const CdpTarget& t) {
    // All four values go in with one call, so a "%20" in a URL is not taken for a marker. A
    // session without a parent ends in "parent=" with nothing after it.
    return QStringLiteral("%1 %2 %3 parent=%4").arg(t.sessionId, t.type, t.url, t.parentSessionId);
}

// A tracker on a connection whose browser side answers every command, or with an error for
// the methods in failing.
struct TrackerFixture {
    // Members are built in this order, and the tracker needs the connection, which needs the peer,
    // so the three must not be rearranged.
    CdpPeer peer;
    std::unique_ptr<CdpConnection> connection = peer.connect();
    CdpTargetTracker tracker{connection.get()};
    QStringList log;
    QStringList failing;
    // How many commands, counted from the start of the list, have had their answer.
    qsizetype answered = 0;

    // The signals are connected before a test can write anything, so the first attach is logged
    // too.
    TrackerFixture() {
        QObject::connect(&tracker, &CdpTargetTracker::targetAttached, [this](const CdpTarget& t) {
            log << "attached " + describe(t) + (t.waitingForDebugger ? " waiting" : "");
        });
        QObject::connect(&tracker, &CdpTargetTracker::targetChanged,
                         [this](const CdpTarget& t) { log << "changed " + describe(t); });
        QObject::connect(&tracker, &CdpTargetTracker::targetDetached,
                         [this](const CdpTarget& t) { log << "detached " + t.sessionId; });
        QObject::connect(&tracker, &CdpTargetTracker::targetReady,
                         [this](const CdpTarget& t, const CdpError& e) {
                             log << "ready " + t.sessionId + (e.isError() ? ": " + e.message : "");
                         });
    }
    // Commands so far as "session method", after answering those not answered yet.
    QStringList commands(qsizetype atLeast = 0) {
        // Without a minimum this waits only briefly and takes what is there. With one it allows up
        // to 5000 for that many commands.
        const QList<QJsonObject> sent = peer.received(atLeast, atLeast ? 5000 : 50);
        QStringList list;
        QByteArray answers;
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QJsonObject& c = sent[i];
            list << c["sessionId"].toString() + u' ' + c["method"].toString();
            // Commands answered in an earlier call stay in the returned list but get no second
            // answer, so the minimum always counts from the start of the test.
            if (i < answered) continue;
            QJsonObject answer{{"id", c["id"]}, {"sessionId", c["sessionId"]}};
            if (failing.contains(c["method"].toString()))
                answer["error"] = QJsonObject{{"code", -32601}, {"message", "not here"}};
            else
                answer["result"] = QJsonObject();
            answers += QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\0';
        }
        answered = sent.size();
        // The answers are written in one go after the whole list has been read, so none of these
        // commands can have been sent in reaction to an answer from this call.
        if (!answers.isEmpty()) peer.write(answers);
        return list;
    }
};

} // namespace

TEST(CdpTargetTrackerTest, FollowsPagesFramesAndTheirParentsThroughARecordedRun) {
    TrackerFixture f;
    // Five messages, but only three are attaches; the two context events add neither a target nor
    // a log line.
    f.peer.write(frame(RecordedRun.mid(0, 5)));
    ASSERT_TRUE(waitUntil([&] { return f.tracker.targets().size() == 3; }));
    // The frame has no URL yet, which leaves two spaces in its line. Its parent is "PAGE" because
    // that is the session its attach event came on.
    EXPECT_EQ(lines(f.log), lines(QStringList{
                                "attached PAGE page about:blank parent=",
                                "attached UI browser_ui chrome://omnibox-popup.top-chrome/ parent=",
                                "attached FRAME iframe  parent=PAGE waiting",
                            }));
    EXPECT_EQ(lines(f.tracker.childSessions("PAGE")), "FRAME");
    EXPECT_EQ(f.tracker.target("FRAME")->targetId.toStdString(), "T-FRAME");
    EXPECT_FALSE(f.tracker.target("NONE").has_value());

    // Every session is let run, even without setup commands.
    EXPECT_EQ(lines(f.commands(3)), lines(QStringList{"PAGE Runtime.runIfWaitingForDebugger",
                                                      "UI Runtime.runIfWaitingForDebugger",
                                                      "FRAME Runtime.runIfWaitingForDebugger"}));
    // Three attach lines and one ready line for each session, which comes only now that commands()
    // has answered them.
    ASSERT_TRUE(waitUntil([&] { return f.log.size() == 6; }));
    EXPECT_EQ(lines(f.log.mid(3)), lines(QStringList{"ready PAGE", "ready UI", "ready FRAME"}));
    f.log.clear();

    // Of the remaining five messages four lead to a log line; Inspector.detached alone does not
    // end the session, its Target.detachedFromTarget does.
    f.peer.write(frame(RecordedRun.mid(5)));
    ASSERT_TRUE(waitUntil([&] { return f.log.size() == 4; }));
    // Four counts the three commands answered before plus the one for "PAGE2", whose session is
    // already gone when its answer arrives.
    f.commands(4); // answers the second page's setup
    waitUntil([] { return false; }, 50);
    // The second page went before its setup was answered: it is never reported ready.
    EXPECT_EQ(lines(f.log), lines(QStringList{
                                "changed FRAME iframe http://localhost:45669/frame parent=PAGE",
                                "detached FRAME",
                                "attached PAGE2 page about:blank parent= waiting",
                                "detached PAGE2",
                            }));
    EXPECT_EQ(lines(f.tracker.childSessions("PAGE")), "");
    // The first page and the browser UI page are left; the frame and the second page are gone.
    EXPECT_EQ(f.tracker.targets().size(), 2);
}

TEST(CdpTargetTrackerTest, ParentsGoAfterTheirChildrenAndEverythingGoesWithTheConnection) {
    TrackerFixture f;
    // Builds two trees: P holds F and W, F holds G, and Q holds H. Then P is attached a second
    // time and detached once, and a detach for G follows when G has already gone with its parent.
    f.peer.write(frame({
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"P","targetInfo":{"targetId":"TP","type":"page"}}})",
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"F","targetInfo":{"targetId":"TF","type":"iframe"}},"sessionId":"P"})",
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"G","targetInfo":{"targetId":"TG","type":"iframe"}},"sessionId":"F"})",
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"W","targetInfo":{"targetId":"TW","type":"worker"}},"sessionId":"P"})",
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"Q","targetInfo":{"targetId":"TQ","type":"page"}}})",
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"H","targetInfo":{"targetId":"TH","type":"iframe"}},"sessionId":"Q"})",
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"P","targetInfo":{"targetId":"TP","type":"page"}}})",
        R"({"method":"Target.detachedFromTarget","params":{"sessionId":"P"}})",
        R"({"method":"Target.detachedFromTarget","params":{"sessionId":"G"},"sessionId":"F"})",
    }));
    // Six attaches and four detaches make ten lines. The repeated attach and the late detach add
    // none, and no ready line appears because nothing here answers the setup commands.
    ASSERT_TRUE(waitUntil([&] { return f.log.size() == 10; }));
    // The single detach of P takes its whole tree along, deepest first: G before F, then W, and P
    // last. A listener can thus still rely on the parent while it clears up a child.
    EXPECT_EQ(lines(f.log.mid(6)),
              lines(QStringList{"detached G", "detached F", "detached W", "detached P"}))
        << "a repeated attach is ignored, a repeated detach too";
    f.log.clear();
    f.connection->close();
    // Checked right after close(), so the remaining sessions are reported inside that call, again
    // the child first. The setup commands that fail with the close do not lead to ready lines.
    EXPECT_EQ(lines(f.log), lines(QStringList{"detached H", "detached Q"}));
    EXPECT_TRUE(f.tracker.targets().isEmpty());
}

// Setup commands go to the new session in order, after targetAttached() and before
// Runtime.runIfWaitingForDebugger; targetReady() reports the first failure among them.
TEST(CdpTargetTrackerTest, SessionsArePreparedInOrderBeforeTheyRun) {
    TrackerFixture f;
    // The fixture answers this method with an error, which only the frame will meet, as the page's
    // setup does not use it.
    f.failing << "Network.enable";
    // The function is asked for each new session and returns only the setup. The tracker adds the
    // command that lets the session run, so a page gets three commands plus one and the frame two
    // plus one.
    f.tracker.setSessionSetup([](const CdpTarget& target) {
        QList<CdpCommand> commands{{"Runtime.enable", {}}};
        if (target.type == "page")
            commands << CdpCommand{"Page.enable", {}} << autoAttachCommand();
        else
            commands << CdpCommand{"Network.enable", {}};
        return commands;
    });
    // Stays at -1 until the signal has come, which keeps "not called yet" apart from "no commands
    // sent", the value expected below.
    qsizetype sentBeforeAttached = -1;
    QObject::connect(&f.tracker, &CdpTargetTracker::targetAttached,
                     [&] { sentBeforeAttached = f.peer.received().size(); });
    f.peer.write(frame({RecordedRun[0]}));
    ASSERT_TRUE(waitUntil([&] { return sentBeforeAttached >= 0; }));
    EXPECT_EQ(sentBeforeAttached, 0);
    f.peer.write(frame({RecordedRun[3]}));
    // Seven commands are sent before the first answer is written, so the tracker sends a session's
    // setup in one run without waiting for replies. The frame is let run even though
    // "Network.enable" will fail.
    EXPECT_EQ(lines(f.commands(7)), lines(QStringList{
                                        "PAGE Runtime.enable",
                                        "PAGE Page.enable",
                                        "PAGE Target.setAutoAttach",
                                        "PAGE Runtime.runIfWaitingForDebugger",
                                        "FRAME Runtime.enable",
                                        "FRAME Network.enable",
                                        "FRAME Runtime.runIfWaitingForDebugger",
                                    }));
    // Index 2 is the page's third command, the one autoAttachCommand() made.
    EXPECT_EQ(
        f.peer.received()[2]["params"].toObject(),
        (QJsonObject{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}));
    ASSERT_TRUE(waitUntil([&] { return f.log.size() == 4; }));
    // The first two lines are the attaches. A failed setup command does not hold back
    // targetReady(); its message is passed along, and the page, whose commands all succeeded, is
    // reported without one.
    EXPECT_EQ(lines(f.log.mid(2)), lines(QStringList{"ready PAGE", "ready FRAME: not here"}));
}
