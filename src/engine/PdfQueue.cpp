// PDF prints in order, one at a time, and the load that waits for them: the rule both engines keep.
#include "engine/PdfQueue.h"

#include <utility>

void PdfQueue::add(const QString& path, const PdfOptions& options) {
    ++m_pending[path];
    m_queue.append({path, options});
}

std::optional<PdfQueue::Job> PdfQueue::takeNext() {
    if (m_printing || m_queue.isEmpty()) return std::nullopt;
    m_printing = true;
    return m_queue.takeFirst();
}

bool PdfQueue::finish(const QString& path) {
    m_printing = false;
    const auto it = m_pending.find(path);
    if (it == m_pending.end()) return false;
    if (--*it <= 0) m_pending.erase(it);
    return true;
}

bool PdfQueue::holdLoad(const QString& url) {
    if (!m_printing && m_queue.isEmpty()) return false;
    m_heldLoad = url;
    return true;
}

QString PdfQueue::takeReleasedLoad() {
    if (m_printing) return QString();
    return std::exchange(m_heldLoad, QString());
}

void PdfQueue::abandon() {
    m_pending.clear();
    m_queue.clear();
}
