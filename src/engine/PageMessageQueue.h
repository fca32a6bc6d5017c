// Page messages of each document handed on one at a time, in the order the document sent them.
#pragma once

#include "page/PageMessage.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// What the queue needs of time; tests drive it by hand.
class QueueClock {
public:
    virtual ~QueueClock() = default;
    // A monotonic time in milliseconds.
    virtual qint64 nowMs() const = 0;
    // Runs task on a later turn of the event loop, never inside the caller.
    virtual void later(std::function<void()> task) = 0;
    // Runs wake once, ms from now, instead of any wake asked for before.
    virtual void wakeAfter(qint64 ms, std::function<void()> wake) = 0;
};

// The event loop's clock, timer and later turns.
class EventLoopClock : public QObject, public QueueClock {
public:
    EventLoopClock();
    qint64 nowMs() const override;
    void later(std::function<void()> task) override;
    void wakeAfter(qint64 ms, std::function<void()> wake) override;

private:
    QTimer m_timer;
    std::function<void()> m_wake;
};

// Holds each document's messages until the one before has been answered, and hands them on in
// the document's order. A message numbered past a gap waits for the missing ones up to a
// time-out, after which the gap is skipped: a message lost in transit must not hold the
// document's later ones for ever. A message that arrives while another is being handled is
// queued and handed on later, never from inside that handler. When a document goes, what it
// had already sent is still handed on, and then the document is forgotten.
class PageMessageQueue : public QObject {
public:
    using Sink = std::function<void(const PageSender&, const PageMessage&, PageReply)>;
    // Takes the message's one answer to its sender, given before the next message goes.
    using Answer = std::function<void(const QStringList* reply)>;
    struct Entry {
        PageSender sender;
        PageMessage message;
        Answer answer;
    };

    // How long a gap in a document's numbers is waited for.
    static constexpr qint64 kGapTimeoutMs = 2000;

    // clock: none for the event loop's.
    explicit PageMessageQueue(Sink sink, std::unique_ptr<QueueClock> clock = nullptr,
                              QObject* parent = nullptr);
    ~PageMessageQueue() override;

    // A message the page numbered, from 0 per document. False, and nothing queued, when that
    // number has already been handed on or is already waiting.
    bool accept(const QString& documentId, qint64 sequence, Entry entry);
    // A message of a transport that keeps the document's order: numbered as it arrives.
    void append(const QString& documentId, Entry entry);
    // The document is gone: forgotten now when it holds nothing, else once it does.
    void forget(const QString& documentId);
    // Forgets every document that holds nothing.
    void forgetIdle();

    bool knows(const QString& documentId) const { return m_documents.contains(documentId); }
    int documentCount() const { return static_cast<int>(m_documents.size()); }
    // Neither a message being handled nor one waiting.
    bool isIdle(const QString& documentId) const;

private:
    struct Document {
        qint64 next = 0;     // the number handed on next
        qint64 arrivals = 0; // the number append() gives next
        bool busy = false;   // a message is with the sink, unanswered
        bool gone = false;
        std::map<qint64, Entry> waiting;
        std::optional<qint64> gapDeadline;
    };

    void pump(const QString& documentId);
    void answered(const QString& documentId);
    // Starts or ends the document's wait for a gap; forgets a gone document that is done.
    void settle(const QString& documentId);
    void skipDueGaps();
    void armWake();

    Sink m_sink;
    std::unique_ptr<QueueClock> m_clock;
    QHash<QString, Document> m_documents;
    int m_delivering = 0; // sink calls under way
};
