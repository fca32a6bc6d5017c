// The per-document page-message queue: order, gaps and their time-out, duplicates, messages
// that arrive while another is handled, documents that go.
#include "engine/PageMessageQueue.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// Time and later turns by hand: nothing runs until the test says so.
class ManualClock : public QueueClock {
public:
    qint64 nowMs() const override { return m_now; }
    void later(std::function<void()> task) override { m_tasks.push_back(std::move(task)); }
    void wakeAfter(qint64 ms, std::function<void()> wake) override {
        m_wakeAt = m_now + ms;
        m_wake = std::move(wake);
    }

    // Runs later turns until none is left.
    void runLater() {
        while (!m_tasks.empty()) {
            const auto task = std::move(m_tasks.front());
            m_tasks.erase(m_tasks.begin());
            task();
        }
    }
    void advance(qint64 ms) {
        m_now += ms;
        if (m_wakeAt && *m_wakeAt <= m_now) {
            m_wakeAt.reset();
            const auto wake = std::move(m_wake);
            wake();
        }
        runLater();
    }

private:
    qint64 m_now = 1000;
    std::vector<std::function<void()>> m_tasks;
    std::optional<qint64> m_wakeAt;
    std::function<void()> m_wake;
};

// A queue whose sink logs "document:message" and answers at once unless told to hold.
struct Harness {
    ManualClock* clock = new ManualClock;
    QStringList delivered;
    QStringList answered;
    std::vector<PageReply> held;
    bool hold = false;
    int depth = 0;
    int deepest = 0;
    std::function<void(const PageMessage&)> whileHandling;
    PageMessageQueue queue{
        [this](const PageSender& sender, const PageMessage& message, PageReply reply) {
            deepest = std::max(deepest, ++depth);
            delivered << sender.documentId + ":" + message.name;
            if (whileHandling) whileHandling(message);
            if (hold)
                held.push_back(reply);
            else
                reply.done();
            --depth;
        },
        std::unique_ptr<QueueClock>(clock)};

    PageMessageQueue::Entry entry(const QString& doc, const QString& name) {
        PageSender sender;
        sender.documentId = doc;
        return {sender, {name, {}}, [this, name](const QStringList*) { answered << name; }};
    }
    bool accept(const QString& doc, qint64 sequence) {
        return queue.accept(doc, sequence, entry(doc, doc + QString::number(sequence)));
    }
    void answerOldest() {
        const PageReply reply = held.front();
        held.erase(held.begin());
        reply.done();
    }
};

} // namespace

// Steps: "a2" the page's message 2 of document a, "a2!" the same, refused; "b." document b's
// next message as it arrives; "+N" N ms pass. Every message is answered at once.
TEST(PageMessageQueueTest, DeliversEachDocumentInItsOrder) {
    const struct {
        const char* what;
        const char* steps;
        const char* delivered;
    } cases[] = {
        {"in order", "a0 a1 a2", "a:a0 a:a1 a:a2"},
        {"out of order", "a2 a0 a1", "a:a0 a:a1 a:a2"},
        {"a gap that fills in time", "a1 a2 +1999 a0", "a:a0 a:a1 a:a2"},
        {"a gap that times out", "a1 a2 +2000 a0! a3", "a:a1 a:a2 a:a3"},
        {"the time-out counts from the gap, not the latest message", "a1 +1500 a2 +500 a4 +1999",
         "a:a1 a:a2"},
        {"a second gap waits on its own", "a1 a3 +2000 +1999", "a:a1"},
        {"a second gap times out too", "a1 a3 +2000 +2000", "a:a1 a:a3"},
        {"duplicates", "a0 a0! a2 a2! a1 a1! a3", "a:a0 a:a1 a:a2 a:a3"},
        {"one document's gap holds no other", "a1 b0 b1", "b:b0 b:b1"},
        {"numbered on arrival", "b. a0 b. b.", "b:b#0 a:a0 b:b#1 b:b#2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        int arrivals = 0;
        for (const QString& step : QString::fromLatin1(c.steps).split(u' ')) {
            SCOPED_TRACE(step.toStdString());
            if (step.startsWith(u'+')) {
                h.clock->advance(step.mid(1).toLongLong());
            } else if (step.endsWith(u'.')) {
                h.queue.append(
                    step.left(1),
                    h.entry(step.left(1), step.left(1) + "#" + QString::number(arrivals++)));
            } else {
                const bool refused = step.endsWith(u'!');
                EXPECT_EQ(h.accept(step.left(1),
                                   step.mid(1, refused ? step.size() - 2 : -1).toLongLong()),
                          !refused);
            }
            h.clock->runLater();
        }
        EXPECT_EQ(h.delivered.join(u' ').toStdString(), c.delivered);
    }
}

// The next message waits for the answer, and goes on a later turn, not inside the answer; a
// copy of the number in hand is refused, not queued behind it.
TEST(PageMessageQueueTest, TheNextMessageWaitsForTheAnswer) {
    Harness h;
    h.hold = true;
    EXPECT_TRUE(h.accept("a", 0));
    EXPECT_TRUE(h.accept("a", 1));
    EXPECT_FALSE(h.accept("a", 0));
    h.clock->advance(5000); // no gap: nothing is skipped while a0 is in hand
    EXPECT_EQ(h.delivered, QStringList{"a:a0"});
    h.answerOldest();
    EXPECT_EQ(h.answered, QStringList{"a0"});
    EXPECT_EQ(h.delivered, QStringList{"a:a0"});
    h.clock->runLater();
    EXPECT_EQ(h.delivered, QStringList({"a:a0", "a:a1"}));
    h.answerOldest();
    h.clock->runLater();
    EXPECT_TRUE(h.queue.isIdle("a"));
}

// Messages that arrive while one is handled, of its own document or another, are queued and
// handed on after it, never inside it.
TEST(PageMessageQueueTest, MessagesArrivingDuringAHandlerAreNotNested) {
    Harness h;
    h.whileHandling = [&](const PageMessage& message) {
        if (message.name != "a0") return;
        EXPECT_TRUE(h.accept("a", 1));
        EXPECT_TRUE(h.accept("b", 0));
    };
    EXPECT_TRUE(h.accept("a", 0));
    h.clock->runLater();
    EXPECT_EQ(h.delivered, QStringList({"a:a0", "a:a1", "b:b0"}));
    EXPECT_EQ(h.deepest, 1);
}

// A document that goes still has what it sent handed on, gap time-out included; then it is
// forgotten. One that holds nothing is forgotten at once.
TEST(PageMessageQueueTest, ADocumentThatGoesIsForgottenOnceDone) {
    Harness h;
    h.hold = true;
    EXPECT_TRUE(h.accept("a", 0));
    EXPECT_TRUE(h.accept("a", 1));
    EXPECT_TRUE(h.accept("a", 3));
    EXPECT_TRUE(h.accept("b", 0));
    h.queue.forget("a");
    EXPECT_TRUE(h.queue.knows("a"));
    h.answerOldest(); // a0
    h.clock->runLater();
    h.answerOldest(); // b0
    h.answerOldest(); // a1
    h.clock->advance(PageMessageQueue::kGapTimeoutMs);
    EXPECT_EQ(h.delivered, QStringList({"a:a0", "b:b0", "a:a1", "a:a3"}));
    EXPECT_TRUE(h.queue.knows("a"));
    h.answerOldest(); // a3
    EXPECT_FALSE(h.queue.knows("a"));

    // Forgotten, the document's numbers start again; an idle one goes at once.
    h.clock->runLater();
    EXPECT_TRUE(h.queue.knows("b"));
    h.queue.forget("b");
    EXPECT_FALSE(h.queue.knows("b"));
    EXPECT_TRUE(h.accept("b", 0));
    EXPECT_EQ(h.delivered.last(), "b:b0");
    EXPECT_EQ(h.delivered.count("b:b0"), 2);
}
