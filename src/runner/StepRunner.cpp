// The step runner: works through the command file's steps against the browser.
#include "runner/StepRunner.h"

#include "common/Errors.h"
#include "common/RandomId.h"
#include "common/TextFile.h"
#include "engine/Browser.h"
#include "log/Log.h"
#include "log/LogValue.h"
#include "runner/RetryPolicy.h"
#include "runner/ScriptInjector.h"
#include "tokens/RunSecrets.h"
#include "trust/TrustPolicy.h"

#include <QPointer>
#include <utility>

namespace {
// A page that says it is leaving but never gets there (its navigation was cancelled) ends the
// step after this.
constexpr int kLeaveGraceMs = 1000;
} // namespace

StepRunner::StepRunner(std::vector<Step> steps, RunnerOptions options, Browser& browser,
                       TrustPolicy& trust, ScriptInjector& scripts, Log& log, QObject* parent)
    : QObject(parent), m_steps(std::move(steps)), m_options(options), m_browser(browser),
      m_trust(trust), m_scripts(scripts), m_log(log) {
    m_leaveGrace.setSingleShot(true);
    m_leaveGrace.setInterval(kLeaveGraceMs);
    connect(&m_leaveGrace, &QTimer::timeout, this, [this] {
        if (m_waiting && !m_navigationPending) endWait();
    });
    for (QTimer* timer : {&m_pause, &m_timeout, &m_retryPause}) {
        timer->setSingleShot(true);
        // Coarse timers may fire a few per cent early; a pause must last as long as asked.
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_pause, &QTimer::timeout, this, &StepRunner::onPauseEnded);
    connect(&m_timeout, &QTimer::timeout, this, &StepRunner::onTimeout);
    connect(&m_retryPause, &QTimer::timeout, this, [this] {
        if (!m_running || m_closing) return;
        // Something the step asked for failed meanwhile: another try would not mend it.
        if (!m_failure.isEmpty()) {
            endStep(StepOutcome::Failed, m_failure);
            requestAdvance();
            return;
        }
        m_log.write(QStringLiteral("Advance - IN"));
        m_log.write(QStringLiteral("Advance - URL=%1 (try %2 of %3)")
                        .arg(trimControls(m_record.step.text))
                        .arg(m_tries + 1)
                        .arg(m_retries + 1));
        startTry();
        m_log.write(QStringLiteral("Advance - OUT"));
    });
    connect(&browser, &Browser::navigationRequested, this, &StepRunner::onNavigationRequested);
    connect(&browser, &Browser::loadStarted, this, &StepRunner::onLoadStarted);
    connect(&browser, &Browser::addressChanged, this, &StepRunner::onAddressChanged);
    connect(&browser, &Browser::loadFinished, this, &StepRunner::onLoadFinished);
    connect(&browser, &Browser::loadingChanged, this, &StepRunner::onLoadingChanged);
    connect(&browser, &Browser::renderProcessGone, this, &StepRunner::onRenderProcessGone);
}

void StepRunner::browserCreated() {
    if (m_options.cmdMode == 1) requestAdvance();
}

void StepRunner::requestAdvance() {
    QMetaObject::invokeMethod(this, &StepRunner::advance, Qt::QueuedConnection);
}

bool StepRunner::finished() const {
    return m_stopped || (!m_running && m_index >= static_cast<int>(m_steps.size()));
}

void StepRunner::advance() {
    if (m_options.cmdMode == 0 || m_closing || m_stopped) return;
    // The step before waits for its picture; several requests meanwhile still start one step.
    if (m_holding) {
        m_advanceHeld = true;
        return;
    }
    if (!m_browser.isCreated()) m_log.write(QStringLiteral("Advance - FBrowserCreated = false"));
    if (m_waiting) return;

    ++m_index;
    m_stepId.clear();
    if (m_index >= static_cast<int>(m_steps.size())) {
        // Keep the index from creeping towards overflow on endless late requests.
        m_index = static_cast<int>(m_steps.size());
        emit listExhausted();
        return;
    }
    const Step& step = m_steps[m_index];
    m_running = true;
    m_record = StepRecord{};
    m_record.number = m_index + 1;
    m_record.step = step;
    m_record.started = QDateTime::currentDateTime();
    m_clock.start();
    m_failure.clear();
    m_lastHttpStatus = 0;
    m_lastLoadError.clear();
    emit stepStarted(m_record.number, static_cast<int>(m_steps.size()), step);
    try {
        m_log.write(QStringLiteral("Advance - IN"));
        startStep(step);
        m_log.write(QStringLiteral("Advance - OUT"));
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("Advance - Error ") + errorText(e));
    }
}

void StepRunner::startStep(const Step& step) {
    // The log shows the step as written: expanded text can carry token values.
    const QString written = trimControls(step.text);
    QString unset;
    const QString text = trimControls(m_scripts.expandTags(step.text, &unset));
    if (!unset.isEmpty() && step.kind != StepKind::Sleep) return refuseStep(step, written, unset);
    switch (step.kind) {
    case StepKind::Url:
        m_log.write(QStringLiteral("Advance - URL=") + written);
        m_trust.addTrustedUrl(text, false);
        m_address = text;
        m_tries = 0;
        startTry();
        break;
    case StepKind::Sleep:
        m_log.write(QStringLiteral("Advance - sleep=") + QString::number(step.sleepMs));
        // A pause of 0 or less ends on the next turn of the event loop.
        m_pause.start(std::max(0, step.sleepMs));
        break;
    case StepKind::Include: {
        m_log.write(QStringLiteral("Advance - include=") + written);
        // It waits only until the file is handed over (or refused); the time-out also limits a
        // load the file's script starts.
        m_waiting = true;
        armTimeout();
        const int number = m_record.number;
        m_scripts.include(text, written, [this, number](const QString& failure) {
            if (!m_running || m_record.number != number) return;
            endStep(failure.isEmpty() ? StepOutcome::Done : StepOutcome::Failed, failure);
            // A navigation the file started ends the wait with its load.
            if (m_navigationPending) return;
            m_waiting = false;
            requestAdvance();
        });
        break;
    }
    case StepKind::Script: {
        m_log.write(QStringLiteral("Advance - CallJS=") + written);
        m_waiting = true;
        // Unguessable: it is what lets the step's own document, and no other, end the step.
        m_stepId = randomId();
        armTimeout();
        const QString id = m_stepId;
        m_scripts.runStep(step.text, text, id, [this, id](const QString& failure) {
            // Code that did not run can never signal: the step fails at once.
            if (failure.isEmpty() || id != m_stepId) return;
            m_failure = failure;
            endWait();
        });
        break;
    }
    }
}

void StepRunner::startTry() {
    ++m_tries;
    m_waiting = true;
    m_stepLoadStarted = false;
    m_lastHttpStatus = 0;
    m_lastLoadError.clear();
    m_tryClock.start();
    m_browser.load(m_address);
    armTimeout();
}

bool StepRunner::retryLater(StepOutcome outcome, const QString& reason) {
    if (m_retries == 0) return false;
    const bool again = m_tries <= m_retries && m_failure.isEmpty() && !m_closing &&
                       isRetryable(outcome, m_lastHttpStatus, reason);
    TryRecord record;
    record.step = m_record.number;
    record.number = m_tries;
    record.of = m_retries + 1;
    record.outcome = outcome;
    record.reason = reason;
    record.httpStatus = m_lastHttpStatus;
    record.durationMs = m_tryClock.elapsed();
    if (again)
        record.pauseMs = retryPauseMs(m_tries, m_lastHttpStatus, m_browser.mainDocumentRetryAfter(),
                                      QDateTime::currentDateTimeUtc());
    m_record.tries = m_tries;
    emit tryEnded(record);
    if (!again) return false;
    m_retryPause.start(int(record.pauseMs));
    return true;
}

void StepRunner::refuseStep(const Step& step, const QString& written, const QString& reason) {
    switch (step.kind) {
    case StepKind::Url:
        m_log.write(QStringLiteral("Advance - URL=") + written);
        m_log.write(QStringLiteral("Advance - URL refused: ") + reason);
        break;
    case StepKind::Include:
        m_log.write(QStringLiteral("Advance - include=") + written);
        m_log.write(QStringLiteral("IncludeJS %1 refused: %2").arg(written, reason));
        break;
    case StepKind::Script:
        m_log.write(QStringLiteral("Advance - CallJS=") + written);
        m_log.write(QStringLiteral("Advance - CallJS refused: ") + reason);
        break;
    case StepKind::Sleep:
        break;
    }
    endStep(StepOutcome::Failed, reason);
    requestAdvance();
}

bool StepRunner::stepSignal(const QString& stepId, bool failed, const QString& failure,
                            bool leaving) {
    if (m_stepId.isEmpty() || stepId != m_stepId) return false;
    if (failed) {
        m_log.write(QStringLiteral("excmd.stepFail ") + logValue(failure));
        if (m_failure.isEmpty()) m_failure = failure.isEmpty() ? QStringLiteral("failed") : failure;
        return true;
    }
    // The wrapper's stepDone always follows a stepFail and ends the step once. A navigation the
    // script started ends it instead, when its load ends: the next step belongs in the new page.
    if (m_navigationPending) {
        m_stepId.clear();
        return true;
    }
    if (leaving) {
        // The navigation may reach us after the signal.
        m_stepId.clear();
        m_leaveGrace.start();
        return true;
    }
    endWait();
    return true;
}

bool StepRunner::actionFailed(int stepNumber, const QString& reason) {
    if (!m_running || stepNumber != m_record.number) return false;
    if (m_failure.isEmpty()) m_failure = reason;
    return true;
}

void StepRunner::endWait() {
    m_endAfterLoadEnd = false;
    m_leaveGrace.stop();
    m_waiting = false;
    m_stepId.clear();
    m_timeout.stop();
    if (m_running) {
        const bool url = m_record.step.kind == StepKind::Url;
        StepOutcome outcome = StepOutcome::Done;
        QString reason;
        if (!m_failure.isEmpty()) {
            outcome = StepOutcome::Failed;
            reason = m_failure;
        } else if (url && !m_lastLoadError.isEmpty()) {
            outcome = StepOutcome::Failed;
            reason = m_lastLoadError;
        } else if (url && m_lastHttpStatus >= 400) {
            outcome = StepOutcome::Failed;
            reason = QStringLiteral("HTTP %1").arg(m_lastHttpStatus);
        }
        if (url && retryLater(outcome, reason)) return;
        endStep(outcome, reason);
    }
    requestAdvance();
}

void StepRunner::endStep(StepOutcome outcome, const QString& reason) {
    if (!m_running) return;
    m_running = false;
    m_record.durationMs = m_clock.elapsed();
    m_record.outcome = outcome;
    m_record.reason = reason;
    if (m_record.step.kind == StepKind::Url) {
        // The record is written to the journal: a token the step's tags put in the URL is not.
        m_record.url = m_scripts.maskTags(m_browser.mainFrameUrl(), m_record.step.text);
        m_record.httpStatus = m_lastHttpStatus;
    }
    publishRecord();
    const bool failed = outcome == StepOutcome::Failed || outcome == StepOutcome::TimedOut ||
                        outcome == StepOutcome::RendererDied;
    if (failed && m_options.stopOnError && !m_closing) {
        m_stopped = true;
        whenRecorded([this] {
            skipRemaining(QStringLiteral("not reached: an earlier step failed"));
            emit stoppedOnError();
        });
    }
}

void StepRunner::publishRecord() {
    const StepOutcome outcome = m_record.outcome;
    const bool pictured = outcome == StepOutcome::Failed || outcome == StepOutcome::TimedOut ||
                          outcome == StepOutcome::RendererDied;
    if (!pictured || !m_failureCapture) {
        emit stepEnded(m_record);
        return;
    }
    if (outcome == StepOutcome::RendererDied || m_rendererGone) {
        m_record.failurePictureMissing = QStringLiteral("the page's renderer died");
        emit stepEnded(m_record);
        return;
    }
    // The step's outcome is decided; the picture shows the page as the step left it, before
    // the next step changes it.
    m_holding = true;
    QPointer<StepRunner> self(this);
    const int number = m_record.number;
    m_failureCapture(number, [self, number](const QString& path, const QString& missing) {
        if (!self || !self->m_holding || self->m_record.number != number) return;
        self->m_record.failurePicture = path;
        self->m_record.failurePictureMissing =
            path.isEmpty() && missing.isEmpty() ? QStringLiteral("no picture was taken") : missing;
        emit self->stepEnded(self->m_record);
        self->releaseRecord();
    });
}

void StepRunner::whenRecorded(std::function<void()> then) {
    if (m_holding)
        m_afterRecord.push_back(std::move(then));
    else
        then();
}

void StepRunner::releaseRecord() {
    m_holding = false;
    for (const auto& then : std::exchange(m_afterRecord, {}))
        then();
    if (std::exchange(m_advanceHeld, false)) requestAdvance();
    emit recordReleased();
}

void StepRunner::skipRemaining(const QString& reason) {
    for (int i = m_index + 1; i < static_cast<int>(m_steps.size()); ++i) {
        StepRecord skipped;
        skipped.number = i + 1;
        skipped.step = m_steps[i];
        skipped.started = QDateTime::currentDateTime();
        skipped.outcome = StepOutcome::Skipped;
        skipped.reason = reason;
        emit stepEnded(skipped);
    }
    m_index = static_cast<int>(m_steps.size());
}

void StepRunner::endRun(StepOutcome running, const QString& reason) {
    if (m_closing) return;
    m_closing = true;
    if (m_options.cmdMode == 0 || m_stopped) return;
    m_pause.stop();
    m_timeout.stop();
    m_retryPause.stop();
    m_leaveGrace.stop();
    // A failure already known is what the step ended with, whatever ends the run.
    if (m_running && !m_failure.isEmpty())
        endStep(StepOutcome::Failed, m_failure);
    else if (m_running)
        endStep(running, running == StepOutcome::Done ? QString() : reason);
    whenRecorded([this, reason] { skipRemaining(QStringLiteral("not reached: ") + reason); });
}

void StepRunner::armTimeout() {
    if (m_options.timeoutMs > 0) m_timeout.start(m_options.timeoutMs);
}

void StepRunner::onPauseEnded() {
    if (m_running && m_record.step.kind == StepKind::Sleep) endStep(StepOutcome::Done, QString());
    requestAdvance();
}

void StepRunner::onTimeout() {
    if (!m_waiting) return;
    // Cleared before the stop, so that nothing the stop causes ends a later step.
    m_waiting = false;
    m_endAfterLoadEnd = false;
    m_stepId.clear();
    m_leaveGrace.stop();
    // The stopped load may never report its end: it must not hold a later step.
    m_navigationPending = false;
    m_log.write(QStringLiteral("WaitTimer: timeout \u2192 StopLoad"));
    m_browser.stop();
    const QString reason = QStringLiteral("still waiting after %1 ms").arg(m_options.timeoutMs);
    // The time-out limits each try.
    if (m_running && m_record.step.kind == StepKind::Url &&
        retryLater(StepOutcome::TimedOut, reason))
        return;
    endStep(StepOutcome::TimedOut, reason);
    requestAdvance();
}

void StepRunner::onNavigationRequested(bool mainFrame) {
    // A load between two tries is the page's own (the browser's error page, a reload): the
    // next try decides the step, not that load.
    if (!mainFrame || m_retryPause.isActive()) return;
    m_waiting = true;
    m_stepLoadStarted = true;
    m_navigationPending = true;
}

void StepRunner::onLoadStarted(bool mainFrame) {
    if (mainFrame) m_rendererGone = false;
    onNavigationRequested(mainFrame);
}

void StepRunner::onAddressChanged(const QString&) {
    // A new document has a renderer again.
    m_rendererGone = false;
    // A URL step that only changes the #fragment moves within the page: no load follows.
    const bool urlStep = m_running && m_record.step.kind == StepKind::Url;
    if (urlStep && m_waiting && !m_stepLoadStarted) endWait();
}

void StepRunner::onLoadFinished(bool mainFrame, int httpStatus, const QString& error) {
    if (!mainFrame) return;
    m_lastHttpStatus = httpStatus;
    m_lastLoadError = error;
    // After every load of the main frame, whatever started it.
    ++m_loadEndPending;
    m_scripts.include(m_options.loadEndJs, m_options.loadEndJs, [this](const QString& failure) {
        // Run without the value it needs, the file would do the wrong thing: the step that
        // loaded the page fails.
        if (isUnsetVariableReason(failure) && m_running && m_failure.isEmpty()) m_failure = failure;
        if (--m_loadEndPending > 0 || !m_endAfterLoadEnd) return;
        endWait();
    });
}

void StepRunner::onLoadingChanged(bool loading, bool stoppedByProgram) {
    m_log.write(QStringLiteral("Chromium1LoadingStateChange"));
    if (loading) {
        m_log.write(QStringLiteral("Chromium1LoadingStateChange - isLoading"));
        m_stepLoadStarted = true;
        if (m_waiting) {
            m_log.write(QStringLiteral("Chromium1LoadingStateChange - isLoading - Waiting"));
            // A pause that is running is cancelled; the end of the load takes its place.
            m_pause.stop();
        }
        return;
    }
    m_log.write(QStringLiteral("Chromium1LoadingStateChange - not isLoading"));
    m_navigationPending = false;
    // The end of a load the time-out stopped belongs to the step that timed out.
    if (m_waiting && !stoppedByProgram) {
        m_log.write(QStringLiteral("Chromium1LoadingStateChange - not isLoading - Waiting"));
        if (m_loadEndPending > 0)
            m_endAfterLoadEnd = true;
        else
            endWait();
    }
}

void StepRunner::onRenderProcessGone(const RenderProcessEnd& end) {
    const QString reason = renderProcessEndText(end);
    // The engine will never finish this load or signal this script: go on instead of hanging.
    m_log.write(QStringLiteral("Advance - Error renderer terminated ") + reason);
    m_rendererGone = true;
    if (!m_waiting) return;
    m_waiting = false;
    m_endAfterLoadEnd = false;
    m_stepId.clear();
    m_navigationPending = false;
    m_timeout.stop();
    m_leaveGrace.stop();
    const QString why = QStringLiteral("the page's renderer died ") + reason;
    if (m_running && m_record.step.kind == StepKind::Url)
        retryLater(StepOutcome::RendererDied, why);
    endStep(StepOutcome::RendererDied, why);
    requestAdvance();
}
