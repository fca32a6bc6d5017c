/*
 * Checks CdpConnection from both ends: commands leave through send(), and raw JSON messages, each
 * ended by a NUL byte, come back through a CdpPeer or, in the last test, a transport held in
 * memory. A Recorder turns answers, events and the close into text lines in one shared log, so
 * comparing one list checks content, order and number of deliveries together. Over the peer,
 * deliveries mostly need a running event loop, so the tests wait for a condition and then compare.
 * Commands given a recorder callback must be answered before the test ends, because the recorder
 * is destroyed before the connection.
 */
#include "engine/chromium/CdpConnection.h"

#include "engine/chromium/CdpTransport.h"

#include "support/CdpPeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <thread>

namespace {

// What the connection handed on, one line per delivery, in order.
struct Recorder {
    // Answers, events and the close share this one list; separate lists would lose the order
    // between them.
    QStringList log;

    // The callback holds a pointer to this recorder, so the recorder must be alive as long as an
    // answer can still come. An error from the browser reads like "b error 1 -32601: text", where
    // 1 is the kind; commands failed by a close show kind 2 and code 0.
    CdpCallback answer(const QString& name) {
        return [this, name](const QJsonObject& result, const CdpError& error) {
            if (error.isError())
                log << QStringLiteral("%1 error %2 %3: %4")
                           .arg(name)
                           .arg(error.kind)
                           .arg(error.code)
                           .arg(error.message);
            else
                log << name + u' ' +
                           QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        };
    }
    void listen(CdpConnection& connection) {
        // Without a context object Qt does not cut this link when the recorder goes, only when the
        // connection does, so no event may be emitted after the recorder is gone.
        QObject::connect(
            &connection, &CdpConnection::event,
            [this](const QString& method, const QJsonObject& params, const QString& session) {
                // Passing all three strings to one arg() call fills the markers in a single pass.
                // With chained calls, a "%3" inside the method or session would be taken for a
                // marker.
                log << QStringLiteral("event %1 [%2] %3")
                           .arg(method, session,
                                QString::fromUtf8(
                                    QJsonDocument(params).toJson(QJsonDocument::Compact)));
            });
        QObject::connect(&connection, &CdpConnection::closed,
                         [this](const QString& reason) { log << "closed: " + reason; });
    }
};

// Ends each message with a NUL instead of putting one between messages, so the last one is
// complete too: {"a", "b"} becomes the four bytes a, NUL, b, NUL. The byte is built with a count
// of 1 because a "\0" literal would be read as an empty string and add nothing.
QByteArray frame(const QList<QByteArray>& messages) {
    QByteArray bytes;
    for (const QByteArray& message : messages)
        bytes += message + QByteArray(1, '\0');
    return bytes;
}

// A transport in memory: what the connection sent, and messages the test hands in.
class MemoryTransport : public CdpTransport {
public:
    // Messages are kept as the connection hands them over, one entry per send() and without a NUL,
    // which is why a test can parse an entry directly as JSON.
    QList<QByteArray> sent;
    bool open = true;
    bool isOpen() const override { return open; }
    void send(const QByteArray& message) override { sent << message; }
    qsizetype queuedBytes() const override { return 0; }
    bool waitForBytesWritten(int) override { return open; }
    void close(const QString& reason, bool emitClosed) override {
        // Swapping the flag first means a second close() returns early, so closed() is emitted at
        // most once, and a handler that asks isOpen() during the signal already gets false. With
        // emitClosed false the transport ends silently, and a later close() cannot make up for the
        // signal.
        if (!std::exchange(open, false) || !emitClosed) return;
        emit closed(reason);
    }
    // Nothing is ever queued here, so there is nothing to drain and this is a plain close that is
    // announced.
    void drainAndClose(const QString& reason) override { close(reason, true); }
    // The parameter hides the signal of the same name, so the signal has to be reached through
    // this. Delivery happens inside the call, without an event loop.
    void receive(const QByteArray& message) { emit this->message(message); }
};

} // namespace

// However the pipe cuts the byte stream, every message arrives whole and in order, also when
// a cut falls inside a multi-byte character.
TEST(CdpConnectionTest, MessagesArriveWholeHoweverTheStreamIsCut) {
    // The ids 1 and 2 are written out, so this relies on a new connection numbering its first two
    // commands 1 and 2. Events stand between the answers to show that both kinds keep their common
    // order.
    const QByteArray stream = frame({
        R"({"method":"Page.loadEventFired","params":{"timestamp":1.5},"sessionId":"S1"})",
        R"({"id":1,"result":{"value":"Grüße ✓"}})",
        R"({"method":"Target.targetCreated","params":{}})",
        R"({"id":2,"result":{}})",
    });
    const QStringList expected{
        R"(event Page.loadEventFired [S1] {"timestamp":1.5})",
        R"(first {"value":"Grüße ✓"})",
        "event Target.targetCreated [] {}",
        "second {}",
    };
    const qsizetype firstNul = stream.indexOf('\0');
    // The letter takes two bytes in UTF-8, so a cut at umlaut + 1 leaves the first byte in one
    // write and the second in the next. Decoding each piece by itself would garble it.
    const qsizetype umlaut = stream.indexOf("\xc3\xbc"); // the ü of Grüße
    const struct {
        const char* name;
        // Offsets where the stream is split, in rising order; a cut at n puts byte n at the start
        // of the next write. The pair firstNul, firstNul + 1 therefore sends the NUL all alone,
        // and firstNul - 1 holds back the closing brace together with the NUL.
        QList<qsizetype> cuts;
    } cases[] = {
        {"all at once", {}},
        {"cut at a NUL", {firstNul, firstNul + 1}},
        {"cut just before a NUL", {firstNul - 1}},
        {"cut inside a character", {umlaut + 1}},
        {"byte by byte",
         [&] {
             QList<qsizetype> all;
             // Starts at 1 because a cut at 0 would only add an empty write. The last cut is at
             // size - 1, which leaves one byte for the write after the loop.
             for (qsizetype i = 1; i < stream.size(); ++i)
                 all << i;
             return all;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CdpPeer peer;
        auto connection = peer.connect();
        Recorder recorder;
        recorder.listen(*connection);
        connection->send("A.first", {}, {}, recorder.answer("first"));
        connection->send("A.second", {}, {}, recorder.answer("second"));
        qsizetype from = 0;
        for (const qsizetype cut : c.cuts) {
            peer.write(stream.mid(from, cut - from));
            // Gives the connection a chance to read this piece before the next is written. Without
            // it the pieces could gather in the pipe and be read as one, and the cuts would test
            // nothing.
            QCoreApplication::processEvents();
            from = cut;
        }
        // Writes what follows the last cut, which is the whole stream when there are no cuts.
        peer.write(stream.mid(from));
        // Waiting for "at least" lets a surplus delivery end the wait and then show up in the
        // comparison, where "exactly" could run into the timeout.
        EXPECT_TRUE(waitUntil([&] { return recorder.log.size() >= expected.size(); }));
        EXPECT_EQ(lines(recorder.log), lines(expected));
        EXPECT_EQ(connection->pendingCount(), 0);
    }
}

TEST(CdpConnectionTest, CommandsAreFramedWithIdsAndSessions) {
    CdpPeer peer;
    auto connection = peer.connect();
    const int first = connection->send("Browser.getVersion");
    const int second = connection->send("Runtime.evaluate", {{"expression", "1+1"}}, "S1");
    // Ids rise by one per command whatever its session, so one counter serves all sessions of the
    // connection.
    EXPECT_EQ(second, first + 1);

    const QList<QJsonObject> sent = peer.received(2);
    ASSERT_EQ(sent.size(), 2);
    // Empty params and an empty session are left out of the message altogether; an extra "params"
    // or "sessionId" key would make this comparison fail.
    EXPECT_EQ(sent[0], (QJsonObject{{"id", first}, {"method", "Browser.getVersion"}}));
    EXPECT_EQ(sent[1], (QJsonObject{{"id", second},
                                    {"method", "Runtime.evaluate"},
                                    {"params", QJsonObject{{"expression", "1+1"}}},
                                    {"sessionId", "S1"}}));
    // Two NULs for two messages, with one of them at the very end, means that the byte ends each
    // message and does not merely separate them.
    EXPECT_EQ(peer.receivedBytes().count('\0'), 2);
    EXPECT_TRUE(peer.receivedBytes().endsWith('\0'));
}

// Messages far larger than a pipe's buffer, both ways: the connection neither blocks nor
// mixes a queued command with a later one.
TEST(CdpConnectionTest, MessagesLargerThanThePipeGoThroughWhole) {
    CdpPeer peer;
    auto connection = peer.connect();
    Recorder recorder;
    recorder.listen(*connection);

    const QString big(3 * 1024 * 1024, u'x');
    const int bigId = connection->send("Page.setDocumentContent", {{"html", big}}, "S1");
    // Bytes still queued after send() returned show that it did not wait for the peer to take the
    // whole message.
    EXPECT_GT(connection->queuedBytes(), 0) << "a pipe cannot take 3 MiB at once";
    // Sent while the big command is still partly queued. It must line up behind it, since writing
    // it straight to the pipe would put its bytes in the middle of the other message.
    const int smallId = connection->send("Runtime.evaluate", {{"expression", "1"}}, "S1");

    const QList<QJsonObject> sent = peer.received(2);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0]["id"].toInt(), bigId);
    EXPECT_EQ(sent[0]["params"]["html"].toString(), big);
    EXPECT_EQ(sent[1]["id"].toInt(), smallId);
    // Once the peer has both commands in full, the queue count must be back at zero.
    EXPECT_EQ(connection->queuedBytes(), 0);

    // The browser side writes an event of 5 MiB while the connection reads it bit by bit.
    const QByteArray payload(5 * 1024 * 1024, 'y');
    const QByteArray message =
        frame({R"({"method":"Page.screencastFrame","params":{"data":")" + payload + R"("}})",
               R"({"method":"Page.frameStoppedLoading","params":{}})"});
    // The connection reads in this thread's event loop, so a 5 MiB write on the same thread could
    // fill the pipe with nobody left to empty it. The thread borrows message and peer by
    // reference, so both must live until join().
    std::thread writer([&] { peer.write(message); });
    QString received;
    QObject::connect(connection.get(), &CdpConnection::event,
                     [&](const QString& method, const QJsonObject& params) {
                         if (method == "Page.screencastFrame") received = params["data"].toString();
                     });
    // Two lines are expected, the big event and the small one after it. This is an EXPECT because
    // an ASSERT would leave the function before join(), and destroying a thread that is still
    // joinable ends the program.
    EXPECT_TRUE(waitUntil([&] { return recorder.log.size() == 2; }, 20000));
    writer.join();
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_EQ(received.toLatin1(), payload);
    // value(1) gives an empty string when the log is too short, so a missing event fails the check
    // instead of reading past the end.
    EXPECT_TRUE(recorder.log.value(1).startsWith("event Page.frameStoppedLoading"));
}

// Answers find their command by id, in whatever order they come; answers to nothing of ours
// (unknown or already answered) change nothing.
TEST(CdpConnectionTest, AnswersReachTheirOwnCommandExactlyOnce) {
    CdpPeer peer;
    auto connection = peer.connect();
    Recorder recorder;
    recorder.listen(*connection);
    const int a = connection->send("A.a", {}, {}, recorder.answer("a"));
    const int b = connection->send("A.b", {}, "S1", recorder.answer("b"));
    const int c = connection->send("A.c", {}, {}, recorder.answer("c"));
    // A command without a callback still counts as pending until its answer comes, hence four
    // below and not three.
    const int silent = connection->send("A.silent");
    EXPECT_EQ(connection->pendingCount(), 4);

    // The answers come as c, an unknown id, b with an error, c again, silent and a. Because a is
    // last, pendingCount() reaches zero only after the unknown and repeated answers have been
    // handled.
    peer.write(frame({
        QStringLiteral(R"({"id":%1,"result":{"n":3}})").arg(c).toUtf8(),
        R"({"id":999,"result":{"n":999}})",
        QStringLiteral(R"({"id":%1,"error":{"code":-32601,"message":"'A.b' wasn't found",)"
                       R"("data":"detail"},"sessionId":"S1"})")
            .arg(b)
            .toUtf8(),
        QStringLiteral(R"({"id":%1,"result":{"n":3}})").arg(c).toUtf8(),
        QStringLiteral(R"({"id":%1,"result":{}})").arg(silent).toUtf8(),
        QStringLiteral(R"({"id":%1})").arg(a).toUtf8(),
    }));
    EXPECT_TRUE(waitUntil([&] { return connection->pendingCount() == 0; }));
    // One more turn of the event loop lets a stray delivery reach the log before it is compared.
    QCoreApplication::processEvents();
    // Three lines from six messages: the unknown id, the second answer to c and the one without a
    // callback add nothing. The error's "data" is put in brackets after its message, and an answer
    // with neither result nor error counts as success with an empty object.
    EXPECT_EQ(lines(recorder.log), lines(QStringList{
                                       R"(c {"n":3})",
                                       "b error 1 -32601: 'A.b' wasn't found (detail)",
                                       "a {}",
                                   }));
}

TEST(CdpConnectionTest, EventsCarryTheirSessionAndAnswersAreNoEvents) {
    CdpPeer peer;
    auto connection = peer.connect();
    Recorder recorder;
    recorder.listen(*connection);
    const int id = connection->send("Runtime.enable", {}, "PAGE", recorder.answer("enable"));
    // The first message names two sessions: "PAGE" outside, where the event was sent, and "FRAME"
    // inside params, which it tells about. The delivered session must be the outer one. The answer
    // also carries a session but has an id, so it goes to its callback and not to event().
    peer.write(frame({
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"FRAME"},"sessionId":"PAGE"})",
        R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1}},"sessionId":"FRAME"})",
        QStringLiteral(R"({"id":%1,"result":{},"sessionId":"PAGE"})").arg(id).toUtf8(),
        R"({"method":"Target.targetCreated","params":{}})",
    }));
    EXPECT_TRUE(waitUntil([&] { return recorder.log.size() == 4; }));
    EXPECT_EQ(lines(recorder.log),
              lines(QStringList{
                  R"(event Target.attachedToTarget [PAGE] {"sessionId":"FRAME"})",
                  R"(event Runtime.executionContextCreated [FRAME] {"context":{"id":1}})",
                  "enable {}",
                  "event Target.targetCreated [] {}",
              }));
}

TEST(CdpConnectionTest, UnreadableMessagesAreSkipped) {
    CdpPeer peer;
    auto connection = peer.connect();
    Recorder recorder;
    recorder.listen(*connection);
    // Broken JSON, an array, an object with neither id nor method and an empty message lie between
    // two good events. Both events have to come through, which shows that skipping a bad message
    // does not lose the place in the stream. Missing params are delivered as an empty object.
    peer.write(frame({
        "{not json",
        R"({"method":"A.one"})",
        "[1,2]",
        R"({"params":{"neither":"id nor method"}})",
        "",
        R"({"method":"A.two"})",
    }));
    EXPECT_TRUE(waitUntil([&] { return recorder.log.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(lines(recorder.log), lines(QStringList{"event A.one [] {}", "event A.two [] {}"}));
    // Bad input costs only the message itself; the connection stays open.
    EXPECT_TRUE(connection->isOpen());
}

// Every way the connection can end: waiting commands hear of it exactly once, closed() comes
// once and last, and later commands fail from the event loop, not inside send().
TEST(CdpConnectionTest, EveryWaitingCommandHearsOfTheCloseOnce) {
    const struct {
        const char* name;
        // Brings about the end being tested. It runs while two commands are waiting, and the
        // reason in the same row must then appear in both errors and in closed().
        std::function<void(CdpPeer&, CdpConnection&)> end;
        const char* reason;
    } cases[] = {
        {"the browser closes its end", [](CdpPeer& peer, CdpConnection&) { peer.closeWriting(); },
         "the browser closed the connection"},
        {"the browser stops reading",
         [](CdpPeer& peer, CdpConnection& connection) {
             // Closing the reading end is noticed only when something is written, so a command has
             // to follow. It has no callback and therefore adds no line to the log.
             peer.closeReading();
             connection.send("A.intoTheVoid"); // EPIPE, and no SIGPIPE that ends the test
         },
         "writing to the browser failed: Broken pipe"},
        {"we close", [](CdpPeer&, CdpConnection& connection) { connection.close("enough"); },
         "enough"},
        {"we drain and close",
         [](CdpPeer&, CdpConnection& connection) { connection.drainAndClose("it exited"); },
         "it exited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CdpPeer peer;
        auto connection = peer.connect();
        Recorder recorder;
        recorder.listen(*connection);
        connection->send("A.one", {}, {}, recorder.answer("one"));
        connection->send("A.two", {}, "S", recorder.answer("two"));
        c.end(peer, *connection);
        EXPECT_TRUE(waitUntil([&] { return !connection->isOpen(); }));
        const QString reason = c.reason;
        // The log is compared without another wait, so by the time the connection counts as closed
        // the waiting commands, in the order sent, and then closed() must all have been reported.
        EXPECT_EQ(lines(recorder.log),
                  lines(QStringList{"one error 2 0: " + reason, "two error 2 0: " + reason,
                                    "closed: " + reason}));

        recorder.log.clear();
        // A closed connection returns 0, which is not the id of any command, as ids start at 1.
        // The callback is still owed an error, and the empty log right after shows that it has not
        // run yet.
        EXPECT_EQ(connection->send("A.late", {}, {}, recorder.answer("late")), 0);
        EXPECT_TRUE(recorder.log.isEmpty()) << "answered inside send()";
        EXPECT_TRUE(waitUntil([&] { return !recorder.log.isEmpty(); }));
        // Closing again must neither repeat closed() nor answer a command twice, so the log still
        // holds just the late command's line. Its text is the general one, not the reason of the
        // first close.
        connection->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(lines(recorder.log), "late error 2 0: the connection is closed");
    }
}

// What the browser wrote before it went is still delivered; a message it did not finish is
// named in the reason.
TEST(CdpConnectionTest, TheLastMessagesBeforeTheEndStillArrive) {
    for (const bool unfinished : {false, true}) {
        SCOPED_TRACE(unfinished ? "with an unfinished message" : "ending cleanly");
        CdpPeer peer;
        auto connection = peer.connect();
        Recorder recorder;
        recorder.listen(*connection);
        const int id = connection->send("Browser.close", {}, {}, recorder.answer("close"));
        QByteArray last = frame({QStringLiteral(R"({"id":%1,"result":{}})").arg(id).toUtf8(),
                                 R"({"method":"Inspector.detached","params":{}})"});
        // This piece has neither its closing quote and brace nor a NUL, so it stays behind as an
        // incomplete message.
        if (unfinished) last += R"({"method":"Cut.off)";
        peer.write(last);
        peer.closeWriting();
        // The event loop has not run since the peer wrote, so this call itself has to read the
        // pipe to its end and deliver what it finds. The log is compared right after it, without
        // waiting.
        connection->drainAndClose("the browser exited with code 0");
        // The reason handed to drainAndClose() is the one reported, although the peer has closed
        // its end too. Leftover bytes only add the suffix.
        const QString reason = QStringLiteral("the browser exited with code 0") +
                               (unfinished ? " in the middle of a message" : "");
        EXPECT_EQ(
            lines(recorder.log),
            lines(QStringList{"close {}", "event Inspector.detached [] {}", "closed: " + reason}));
    }
}

// Handlers run in the middle of a read that holds more messages: they may send, wait in a
// nested event loop for a later answer, or delete the connection.
TEST(CdpConnectionTest, HandlersMaySendWaitOrDeleteWhileMessagesAreBuffered) {
    {
        SCOPED_TRACE("send and wait in a nested loop");
        CdpPeer peer;
        auto connection = peer.connect();
        Recorder recorder;
        // This callback runs while the answers to the second and third command may already be read
        // but not yet delivered. The connection must be able to go on delivering from the nested
        // loop, or the wait below would run out.
        const int first =
            connection->send("A.first", {}, {}, [&](const QJsonObject&, const CdpError&) {
                recorder.log << "first";
                connection->send("A.fromHandler");
                // The answer to "second" is in the buffer already.
                EXPECT_TRUE(waitUntil([&] { return recorder.log.contains("second"); }, 2000));
                recorder.log << "first done";
            });
        const int second =
            connection->send("A.second", {}, {}, [&](auto&&...) { recorder.log << "second"; });
        const int third =
            connection->send("A.third", {}, {}, [&](auto&&...) { recorder.log << "third"; });
        peer.write(frame({QStringLiteral(R"({"id":%1,"result":{}})").arg(first).toUtf8(),
                          QStringLiteral(R"({"id":%1,"result":{}})").arg(second).toUtf8(),
                          QStringLiteral(R"({"id":%1,"result":{}})").arg(third).toUtf8()}));
        EXPECT_TRUE(waitUntil([&] { return recorder.log.contains("third"); }));
        // "third" stands before "first done" because the nested loop delivers everything that is
        // left in the buffer before the first callback gets control back.
        EXPECT_EQ(lines(recorder.log),
                  lines(QStringList{"first", "second", "third", "first done"}));
        const QList<QJsonObject> sent = peer.received(4);
        ASSERT_EQ(sent.size(), 4);
        // The command sent from inside the callback is the fourth on the wire, after the three
        // sent before the loop ran.
        EXPECT_EQ(sent[3]["method"].toString(), "A.fromHandler");
    }
    {
        SCOPED_TRACE("delete the connection");
        CdpPeer peer;
        auto connection = peer.connect();
        QStringList log;
        connection->send("A.later", {}, {}, [&](const QJsonObject&, const CdpError& error) {
            log << "later: " + error.message;
        });
        // The handler destroys the connection while its own signal is being emitted. After the
        // handler returns, the connection may touch no member and must drop the buffered
        // "A.second".
        QObject::connect(connection.get(), &CdpConnection::event, [&](const QString& method) {
            log << method;
            connection.reset();
        });
        peer.write(frame({R"({"method":"A.first"})", R"({"method":"A.second"})"}));
        EXPECT_TRUE(waitUntil([&] { return !connection; }));
        QCoreApplication::processEvents();
        // The destructor still answers the waiting command, so every callback is called even if
        // the connection is never closed. "A.second" is missing because the connection was gone
        // before its turn.
        EXPECT_EQ(lines(log), lines(QStringList{"A.first", "later: the connection was destroyed"}));
    }
}

// The connection knows nothing of pipes: ids, answers, events by session and the close work the
// same over any transport.
// A browser that answers what it is asked stays, however long the run says nothing to it; one
// that says nothing at all with a question open is gone.
TEST(CdpConnectionTest, OnlyABrowserThatStopsAnsweringEndsTheConnection) {
    CdpPeer peer;
    auto connection = peer.connect();
    Recorder recorder;
    recorder.listen(*connection);
    connection->setSilenceLimit(200);
    // Number of questions answered so far, and also the index of the next one, since the peer's
    // list holds every message from the start.
    qsizetype answered = 0;
    const auto answerQuestions = [&] {
        const QList<QJsonObject> asked = peer.received(answered, 0);
        for (; answered < asked.size(); ++answered)
            peer.writeMessage(QStringLiteral(R"({"id":%1,"result":{"product":"Chrome/156"}})")
                                  .arg(asked[answered]["id"].toInt())
                                  .toUtf8());
    };
    // The condition never becomes true, so this runs for the full 1000, five times the limit, and
    // serves to answer questions while the event loop turns.
    waitUntil(
        [&] {
            answerQuestions();
            return false;
        },
        1000);
    EXPECT_TRUE(connection->isOpen()) << lines(recorder.log);
    // The test sends no command itself, so these are the connection's own questions. At least
    // three of them show that it keeps asking and does not stop after one good answer.
    ASSERT_GE(answered, 3);
    EXPECT_EQ(peer.received()[0]["method"].toString().toStdString(), "Browser.getVersion");

    // Gone quiet: closed within the limit (and the time the question takes to be asked).
    QElapsedTimer clock;
    clock.start();
    // From here on nobody calls answerQuestions(), so the next question stays open and the silence
    // has to end the connection.
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpen(); }, 3000));
    EXPECT_LT(clock.elapsed(), 1500);
    // The close is the only line: neither the questions nor their failure are passed on as events.
    ASSERT_EQ(recorder.log.size(), 1);
    EXPECT_TRUE(recorder.log[0].startsWith("closed: the browser closed the connection"))
        << lines(recorder.log);
}

TEST(CdpConnectionTest, SpeaksTheProtocolOverAnyTransport) {
    // The test keeps a plain pointer to look into the transport after handing it over, and does
    // not delete it itself.
    auto* transport = new MemoryTransport;
    CdpConnection connection(transport);
    Recorder recorder;
    recorder.listen(connection);
    const int id = connection.send("A.do", {{"x", 1}}, "S1", recorder.answer("do"));
    connection.send("A.wait", {}, {}, recorder.answer("wait"));
    ASSERT_EQ(transport->sent.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(transport->sent[0]).object(),
              QJsonObject({{"id", id},
                           {"method", "A.do"},
                           {"params", QJsonObject{{"x", 1}}},
                           {"sessionId", "S1"}}));
    // Each of these calls delivers before it returns, so this test needs no waiting and the log
    // follows the order of the calls.
    transport->receive(R"({"method":"A.happened","params":{"y":2},"sessionId":"S1"})");
    transport->receive(QStringLiteral(R"({"id":%1,"result":{"ok":true}})").arg(id).toUtf8());
    transport->close("the socket closed", true);
    EXPECT_FALSE(connection.isOpen());
    // "A.wait" was never answered, so the transport's close fails it with kind 2 and the
    // transport's reason, ahead of closed(), just as over a pipe.
    EXPECT_EQ(lines(recorder.log),
              lines(QStringList{R"(event A.happened [S1] {"y":2})", R"(do {"ok":true})",
                                "wait error 2 0: the socket closed", "closed: the socket closed"}));
}
