/*
 * Fixes the rules for trying a failed step again and for the pause before it. isRetryable judges
 * the outcome, the HTTP status and the reason; retryAfterMs reads what a server sent as
 * Retry-After; retryPauseMs uses that for a 429 or 503 and a doubling pause otherwise. The present
 * time is passed in, so the results do not depend on the clock.
 */
#include "runner/RetryPolicy.h"

#include <gtest/gtest.h>

namespace {

// In UTC, because HTTP dates are in GMT: 05:06:17 in a header is ten seconds after this and has to
// give 10000 ms.
const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// Where the server answered, the status decides: 429 and the 5xx cases are tried again, 400 and
// 404 are not. With status 0 the net:: name decides. A dead renderer or a closed window is not
// tried again.
TEST(RetryPolicyTest, OnlyFailuresFromOutsideTheJobAreTriedAgain) {
    const struct {
        StepOutcome outcome;
        int status;
        const char* reason;
        bool again;
    } cases[] = {
        {StepOutcome::Failed, 0, "net::ERR_CONNECTION_REFUSED", true},
        {StepOutcome::Failed, 0, "net::ERR_NAME_NOT_RESOLVED", true},
        {StepOutcome::Failed, 0, "net::ERR_CONNECTION_RESET", true},
        {StepOutcome::Failed, 503, "HTTP 503", true},
        {StepOutcome::Failed, 500, "HTTP 500", true},
        {StepOutcome::Failed, 599, "HTTP 599", true},
        {StepOutcome::Failed, 429, "HTTP 429", true},
        {StepOutcome::TimedOut, 0, "still waiting after 5000 ms", true},
        // The job's own doing: another try would meet the same.
        {StepOutcome::Failed, 404, "HTTP 404", false},
        {StepOutcome::Failed, 400, "HTTP 400", false},
        {StepOutcome::Failed, 0, "net::ERR_ABORTED", false},
        {StepOutcome::Failed, 0, "net::ERR_INVALID_URL", false},
        {StepOutcome::Failed, 0, "net::ERR_UNKNOWN_URL_SCHEME", false},
        {StepOutcome::Failed, 0, "net::ERR_BLOCKED_BY_CLIENT", false},
        {StepOutcome::Done, 200, "", false},
        {StepOutcome::RendererDied, 0, "the page's renderer died (crashed)", false},
        {StepOutcome::Interrupted, 0, "the window was closed", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isRetryable(c.outcome, c.status, QString::fromLatin1(c.reason)), c.again)
            << c.reason;
}

// nullopt means that the text cannot be used, which is not the same as 0, a pause of no length. A
// number too large for 64 bits gives the upper limit instead of being thrown away, and a date in
// the past gives 0.
TEST(RetryPolicyTest, RetryAfterInSecondsOrAsAnHttpDate) {
    const struct {
        const char* value;
        std::optional<qint64> ms;
    } cases[] = {
        {"0", 0},
        {"3", 3000},
        {" 120 ", 120000},
        {"99999999999999999999", kMaxRetryPauseMs},
        // The three forms of an HTTP date, always GMT.
        {"Wed, 04 Mar 2026 05:06:17 GMT", 10000},
        {"Wednesday, 04-Mar-26 05:06:27 GMT", 20000},
        {"Wed Mar  4 05:06:37 2026", 30000},
        {"Wed, 04 Mar 2026 05:00:00 GMT", 0}, // past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Wed, 04 Mar 2026 05:06:17 CET", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryAfterMs(QString::fromLatin1(c.value), kNow), c.ms) << c.value;
}

TEST(RetryPolicyTest, PausesGrowUnlessTheServerSaysHowLongForA429OrA503) {
    QList<qint64> growing;
    // Status 500 leaves the "2" unused. The pause is 1000 ms, doubled with each failed try: 32000
    // for the sixth, and for the seventh 60000 in place of 64000.
    for (int failedTry = 1; failedTry <= 9; ++failedTry)
        growing << retryPauseMs(failedTry, 500, QStringLiteral("2"), kNow);
    EXPECT_EQ(growing, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    // Doubled 39 times, 1000 no longer fits into 32 bits; the limit has to come out all the same.
    EXPECT_EQ(retryPauseMs(40, 0, QString(), kNow), kMaxRetryPauseMs);
    // The server's two seconds replace the 4000 ms that a third failed try would give.
    EXPECT_EQ(retryPauseMs(3, 503, QStringLiteral("2"), kNow), 2000);
    EXPECT_EQ(retryPauseMs(1, 429, QStringLiteral("Wed, 04 Mar 2026 05:06:12 GMT"), kNow), 5000);
    // The server's word is held to the same limit: an hour is cut to kMaxRetryPauseMs.
    EXPECT_EQ(retryPauseMs(1, 429, QStringLiteral("3600"), kNow), kMaxRetryPauseMs);
    EXPECT_EQ(retryPauseMs(2, 503, QStringLiteral("0"), kNow), 0);
    // Unusable, or on another answer: the growing pause.
    EXPECT_EQ(retryPauseMs(2, 503, QStringLiteral("later"), kNow), 2000);
    EXPECT_EQ(retryPauseMs(2, 0, QStringLiteral("5"), kNow), 2000);
}

} // namespace
