// The step runner: works through the command file's steps against the browser.
#include "runner/StepRunner.h"

#include "common/Errors.h"
#include "common/RandomId.h"
#include "common/TextFile.h"
#include "engine/Browser.h"
#include "log/Log.h"
#include "runner/ScriptInjector.h"
#include "trust/TrustPolicy.h"

StepRunner::StepRunner(std::vector<Step> steps, RunnerOptions options, Browser& browser,
                       TrustPolicy& trust, ScriptInjector& scripts, Log& log, QObject* parent)
    : QObject(parent), m_steps(std::move(steps)), m_options(options), m_browser(browser),
      m_trust(trust), m_scripts(scripts), m_log(log) {
    for (QTimer* timer : {&m_pause, &m_timeout}) {
        timer->setSingleShot(true);
        // Coarse timers may fire a few per cent early; a pause must last as long as asked.
        timer->setTimerType(Qt::PreciseTimer);
    }
    constexpr int kLeaveGraceMs = 1000;
    m_leaveGrace.setSingleShot(true);
    m_leaveGrace.setInterval(kLeaveGraceMs);
    connect(&m_leaveGrace, &QTimer::timeout, this, [this] {
        if (m_waiting && !m_navigationPending) endWait();
    });
    connect(&m_pause, &QTimer::timeout, this, &StepRunner::onPauseEnded);
    connect(&m_timeout, &QTimer::timeout, this, &StepRunner::onTimeout);
    connect(&browser, &Browser::navigationRequested, this, &StepRunner::onNavigationRequested);
    connect(&browser, &Browser::loadStarted, this, &StepRunner::onLoadStarted);
    connect(&browser, &Browser::addressChanged, this, &StepRunner::onAddressChanged);
    connect(&browser, &Browser::loadingChanged, this, &StepRunner::onLoadingChanged);
    connect(&browser, &Browser::renderProcessGone, this, &StepRunner::onRenderProcessGone);
}

void StepRunner::browserCreated() {
    if (m_options.cmdMode == 1) requestAdvance();
}

void StepRunner::requestAdvance() {
    QMetaObject::invokeMethod(this, &StepRunner::advance, Qt::QueuedConnection);
}

void StepRunner::advance() {
    if (m_options.cmdMode == 0 || m_closing) return;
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
    try {
        m_log.write(QStringLiteral("Advance - IN"));
        startStep(m_steps[m_index]);
        m_log.write(QStringLiteral("Advance - OUT"));
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("Advance - Error ") + errorText(e));
    }
}

void StepRunner::startStep(const Step& step) {
    // The log shows the step as written: expanded text can carry token values.
    const QString written = trimControls(step.text);
    const QString text = trimControls(m_scripts.expandTags(step.text));
    switch (step.kind) {
    case StepKind::Url:
        m_log.write(QStringLiteral("Advance - URL=") + written);
        m_trust.addTrustedUrl(text, false);
        m_waiting = true;
        m_stepLoadStarted = false;
        m_browser.load(text);
        armTimeout();
        break;
    case StepKind::Sleep:
        m_log.write(QStringLiteral("Advance - sleep=") + QString::number(step.sleepMs));
        // A pause of 0 or less ends on the next turn of the event loop.
        m_pause.start(std::max(0, step.sleepMs));
        break;
    case StepKind::Include:
        m_log.write(QStringLiteral("Advance - include=") + written);
        m_scripts.include(text, written);
        armTimeout();
        requestAdvance();
        break;
    case StepKind::Script:
        m_log.write(QStringLiteral("Advance - CallJS=") + written);
        m_waiting = true;
        // Unguessable: it is what lets the step's own document, and no other, end the step.
        m_stepId = randomId();
        if (!m_scripts.runStep(step.text, text, m_stepId)) {
            m_waiting = false;
            m_stepId.clear();
            requestAdvance();
            break;
        }
        armTimeout();
        break;
    }
}

bool StepRunner::stepSignal(const QString& stepId, bool failed, const QString& failure,
                            bool leaving) {
    if (m_stepId.isEmpty() || stepId != m_stepId) return false;
    if (failed) {
        m_log.write(QStringLiteral("excmd.stepFail ") + failure);
        return true;
    }
    // The wrapper's stepDone always follows a stepFail and ends the step once. A navigation the
    // script started ends it instead, when its load ends: the next step belongs in the new page.
    if (m_navigationPending) {
        m_stepId.clear();
        return true;
    }
    if (leaving) {
        // The navigation may reach us after the signal; a page that never gets there (its
        // navigation was cancelled) ends the step after a while.
        m_stepId.clear();
        m_leaveGrace.start();
        return true;
    }
    endWait();
    return true;
}

void StepRunner::endWait() {
    m_leaveGrace.stop();
    m_waiting = false;
    m_stepId.clear();
    m_timeout.stop();
    requestAdvance();
}

void StepRunner::armTimeout() {
    if (m_options.timeoutMs > 0) m_timeout.start(m_options.timeoutMs);
}

void StepRunner::onPauseEnded() {
    requestAdvance();
}

void StepRunner::onTimeout() {
    if (!m_waiting) return;
    // Cleared before the stop, so that nothing the stop causes ends a later step.
    m_waiting = false;
    m_stepId.clear();
    m_log.write(QStringLiteral("WaitTimer: timeout \u2192 StopLoad"));
    m_browser.stop();
    requestAdvance();
}

void StepRunner::onNavigationRequested(bool mainFrame) {
    if (!mainFrame) return;
    m_waiting = true;
    m_stepLoadStarted = true;
    m_navigationPending = true;
}

void StepRunner::onLoadStarted(bool mainFrame) {
    onNavigationRequested(mainFrame);
}

void StepRunner::onAddressChanged(const QString&) {
    // A URL step that only changes the #fragment moves within the page: no load follows.
    const bool urlStep = m_index >= 0 && m_index < static_cast<int>(m_steps.size()) &&
                         m_steps[m_index].kind == StepKind::Url;
    if (urlStep && m_waiting && !m_stepLoadStarted) endWait();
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
        endWait();
    }
}

void StepRunner::onRenderProcessGone(const QString& reason) {
    // The engine will never finish this load or signal this script: go on instead of hanging.
    m_log.write(QStringLiteral("Advance - Error renderer terminated ") + reason);
    if (m_waiting) endWait();
}
