// When a URL step whose load failed is tried again, and after what pause.
#pragma once

#include "script/Step.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The longest pause before another try, whatever a server asks for.
inline constexpr qint64 kMaxRetryPauseMs = 60 * 1000;

// Whether a URL step's try that ended so failed for a reason outside the job, which another try
// may not meet: a network error (net::ERR_..., but not one the address itself or the program
// causes), HTTP 429 or 5xx, or a time-out. reason is the try's, as the step would give it.
bool isRetryable(StepOutcome outcome, int httpStatus, const QString& reason);

// The pause before the try after try number failedTry (from 1): 1 s, 2 s, 4 s, ... up to 60 s.
// A 429 or 503 answer's Retry-After (retryAfter as the server wrote it) takes its place, up to
// 60 s, when it is usable.
qint64 retryPauseMs(int failedTry, int httpStatus, const QString& retryAfter, const QDateTime& now);

// A Retry-After value in milliseconds from now: a whole number of seconds, or an HTTP date (0 when
// it has passed); nullopt when it is neither.
std::optional<qint64> retryAfterMs(const QString& value, const QDateTime& now);
