// When a URL step whose load failed is tried again, and after what pause.
#include "runner/RetryPolicy.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {
// Network errors that the address itself or the program causes: no other try ends otherwise.
const QStringList kNotTheNetworks = {
    QStringLiteral("net::ERR_ABORTED"),
    QStringLiteral("net::ERR_BLOCKED_BY_CLIENT"),
    QStringLiteral("net::ERR_INVALID_URL"),
    QStringLiteral("net::ERR_UNKNOWN_URL_SCHEME"),
    QStringLiteral("net::ERR_DISALLOWED_URL_SCHEME"),
};
} // namespace

bool isRetryable(StepOutcome outcome, int httpStatus, const QString& reason) {
    if (outcome == StepOutcome::TimedOut) return true;
    if (outcome != StepOutcome::Failed) return false;
    if (reason.startsWith(QLatin1String("net::ERR_"))) return !kNotTheNetworks.contains(reason);
    return httpStatus == 429 || (httpStatus >= 500 && httpStatus <= 599);
}

std::optional<qint64> retryAfterMs(const QString& value, const QDateTime& now) {
    const QString text = value.trimmed();
    static const QRegularExpression seconds(QStringLiteral("^[0-9]+$"));
    if (seconds.match(text).hasMatch())
        // A number too long to add up is longer than any pause anyway.
        return text.size() > 9 ? kMaxRetryPauseMs : text.toLongLong() * 1000;
    // The three forms HTTP dates come in, always in GMT. The day's name goes first: it says
    // nothing the date does not (and a two-digit year would not match it).
    const QLocale c = QLocale::c();
    QString date = QString(text).replace(QStringLiteral("  "), QStringLiteral(" "));
    const qsizetype comma = date.indexOf(QLatin1String(", "));
    date = comma >= 0 ? date.mid(comma + 2) : date.section(u' ', 1);
    for (const char* format :
         {"dd MMM yyyy HH:mm:ss 'GMT'", "dd-MMM-yy HH:mm:ss 'GMT'", "MMM d HH:mm:ss yyyy"}) {
        QDateTime when = c.toDateTime(date, QString::fromLatin1(format));
        if (!when.isValid()) continue;
        when.setTimeSpec(Qt::UTC);
        // Two-digit years are of this century or the last, whichever is nearer.
        if (when.date().year() < 1970) when = when.addYears(100);
        return std::max<qint64>(0, now.msecsTo(when));
    }
    return std::nullopt;
}

qint64 retryPauseMs(int failedTry, int httpStatus, const QString& retryAfter,
                    const QDateTime& now) {
    if (httpStatus == 429 || httpStatus == 503) {
        if (const std::optional<qint64> asked = retryAfterMs(retryAfter, now))
            return std::min(*asked, kMaxRetryPauseMs);
    }
    const int doublings = std::clamp(failedTry - 1, 0, 16);
    return std::min<qint64>(qint64(1000) << doublings, kMaxRetryPauseMs);
}
