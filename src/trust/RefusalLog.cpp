// The record of what untrusted pages were refused, bounded so a page cannot flood it.
#include "trust/RefusalLog.h"

#include "log/Log.h"
#include "log/LogValue.h"

namespace {
constexpr qsizetype kMaxLogged = 256;
// A name or origin longer than this is not one of ours or a real origin.
constexpr qsizetype kMaxPartLength = 200;
} // namespace

void RefusalLog::refused(const QString& origin, const QString& name) {
    if (m_full) return;
    const QString shownOrigin = origin.left(kMaxPartLength);
    const QString shownName = name.left(kMaxPartLength);
    const QString key = shownOrigin + QLatin1Char('\n') + shownName;
    if (m_logged.contains(key)) return;
    if (m_logged.size() >= kMaxLogged) {
        m_full = true;
        m_log.write(QStringLiteral("Bridge - further refusals are not logged"));
        return;
    }
    m_logged.insert(key);
    // Never the arguments: they may carry secrets.
    m_log.write(QStringLiteral("Bridge - refused %1 from %2")
                    .arg(logValue(shownName), logValue(shownOrigin)));
    emit logged(shownOrigin, shownName);
}
