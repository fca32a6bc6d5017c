// Page messages of each document handed on one at a time, in the order the document sent them.
#include "engine/PageMessageQueue.h"

#include <QDeadlineTimer>
#include <QPointer>

// Page messages enter through accept or append, wait in their document's map sorted by number, and
// leave through pump, which gives the sink one message at a time per document. The reply passed
// along with a message leads to answered, which frees the document and schedules another pump
// through the clock. settle then decides whether the document is erased, starts waiting for a
// missing number or stops waiting. One timer serves the gap deadlines of all documents: armWake
// sets it for the earliest, and skipDueGaps acts on those that have passed.
EventLoopClock::EventLoopClock() {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_wake) m_wake();
    });
}

qint64 EventLoopClock::nowMs() const {
    return QDeadlineTimer::current().deadline();
}

void EventLoopClock::later(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void EventLoopClock::wakeAfter(qint64 ms, std::function<void()> wake) {
    m_wake = std::move(wake);
    // A deadline already past gives a negative wait, raised to 0 here; starting a running timer
    // replaces its earlier wait.
    m_timer.start(static_cast<int>(std::max<qint64>(ms, 0)));
}

PageMessageQueue::PageMessageQueue(Sink sink, std::unique_ptr<QueueClock> clock, QObject* parent)
    : QObject(parent), m_sink(std::move(sink)),
      m_clock(clock ? std::move(clock) : std::make_unique<EventLoopClock>()) {}

PageMessageQueue::~PageMessageQueue() = default;

bool PageMessageQueue::accept(const QString& documentId, qint64 sequence, Entry entry) {
    Document& doc = m_documents[documentId];
    // Once 0 and 1 are handed on, next is 2, so a second 1 is refused.
    if (sequence < doc.next || doc.waiting.count(sequence)) return false;
    doc.waiting.emplace(sequence, std::move(entry));
    // The count spans all documents, so a message for an idle document is put off too.
    if (m_delivering > 0) {
        // A handler is running: this message goes on a later turn, not inside it.
        QPointer<PageMessageQueue> self(this);
        m_clock->later([self, documentId] {
            if (self) self->pump(documentId);
        });
        settle(documentId);
        return true;
    }
    pump(documentId);
    return true;
}

void PageMessageQueue::append(const QString& documentId, Entry entry) {
    accept(documentId, m_documents[documentId].arrivals++, std::move(entry));
}

void PageMessageQueue::forget(const QString& documentId) {
    const auto it = m_documents.find(documentId);
    if (it == m_documents.end()) return;
    it->gone = true;
    settle(documentId);
}

void PageMessageQueue::forgetIdle() {
    for (auto it = m_documents.begin(); it != m_documents.end();) {
        if (!it->busy && it->waiting.empty())
            it = m_documents.erase(it);
        else
            ++it;
    }
}

bool PageMessageQueue::isIdle(const QString& documentId) const {
    const auto it = m_documents.constFind(documentId);
    return it == m_documents.cend() || (!it->busy && it->waiting.empty());
}

void PageMessageQueue::pump(const QString& documentId) {
    for (;;) {
        const auto it = m_documents.find(documentId);
        if (it == m_documents.end()) return;
        if (it->busy || it->waiting.empty() || it->waiting.begin()->first != it->next) break;
        Entry entry = std::move(it->waiting.begin()->second);
        it->waiting.erase(it->waiting.begin());
        // The document's state is final before the sink runs, because a handler may change
        // m_documents and invalidate the iterator. If the sink answers before it returns, the loop
        // looks the document up again and goes on; otherwise busy ends it.
        it->busy = true;
        ++it->next;
        it->gapDeadline.reset();
        QPointer<PageMessageQueue> self(this);
        const Answer answer = std::move(entry.answer);
        // Given once the message has been handled, possibly much later.
        PageReply reply([self, documentId, answer](const QStringList* given) {
            if (answer) answer(given);
            if (self) self->answered(documentId);
        });
        ++m_delivering;
        m_sink(entry.sender, entry.message, reply);
        --m_delivering;
    }
    settle(documentId);
}

void PageMessageQueue::answered(const QString& documentId) {
    const auto it = m_documents.find(documentId);
    if (it == m_documents.end()) return;
    it->busy = false;
    // The next message goes on a later turn, never inside the handler that answered.
    QPointer<PageMessageQueue> self(this);
    m_clock->later([self, documentId] {
        if (self) self->pump(documentId);
    });
    settle(documentId);
}

void PageMessageQueue::settle(const QString& documentId) {
    const auto it = m_documents.find(documentId);
    if (it == m_documents.end()) return;
    if (it->busy || it->waiting.empty()) {
        if (it->gone && !it->busy)
            m_documents.erase(it);
        else
            it->gapDeadline.reset();
        return;
    }
    // Later arrivals don't extend a running deadline. With next at 3 and only 5 waiting at time
    // 10000, the gap is given up at 12000.
    if (it->waiting.begin()->first == it->next || it->gapDeadline) return;
    it->gapDeadline = m_clock->nowMs() + kGapTimeoutMs;
    armWake();
}

void PageMessageQueue::skipDueGaps() {
    const qint64 now = m_clock->nowMs();
    // Keys are collected first, since pump calls the sink, which may alter the hash during the
    // walk; for the same reason each document is checked again below.
    QStringList due;
    for (auto it = m_documents.cbegin(); it != m_documents.cend(); ++it)
        if (it->gapDeadline && *it->gapDeadline <= now) due << it.key();
    for (const QString& documentId : due) {
        const auto it = m_documents.find(documentId);
        if (it == m_documents.end() || it->busy || it->waiting.empty()) continue;
        // With next at 3 and 5 waiting, next becomes 5, and accept refuses a late 3 or 4.
        it->next = it->waiting.begin()->first;
        it->gapDeadline.reset();
        pump(documentId);
    }
    // The timer fires once, so deadlines still ahead need it set again.
    armWake();
}

void PageMessageQueue::armWake() {
    std::optional<qint64> earliest;
    for (const Document& doc : std::as_const(m_documents))
        if (doc.gapDeadline && (!earliest || *doc.gapDeadline < *earliest))
            earliest = doc.gapDeadline;
    if (!earliest) return;
    QPointer<PageMessageQueue> self(this);
    m_clock->wakeAfter(*earliest - m_clock->nowMs(), [self] {
        if (self) self->skipDueGaps();
    });
}
