// The step runner: works through the command file's steps against the browser.
#pragma once

#include "config/Settings.h"
#include "script/Step.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

class Browser;
struct RenderProcessEnd;
class Log;
class ScriptInjector;
class TrustPolicy;

// How the command file runs ([Browser] CmdMode, Timeout, StopOnError and LoadEndJS).
struct RunnerOptions {
    int cmdMode = 0;   // 0: never; 1: as soon as the browser exists; else after the first load
    int timeoutMs = 0; // > 0: a URL or script step still waiting this long is given up
    bool stopOnError = false; // the first failed, timed-out or renderer-died step ends the run
    QString loadEndJs;        // the script file run after every load of the main frame
};

// Runs the steps one after another. Each step starts on one advance request and ends by
// causing the next one in its own way: the end of the page load it waits for, its script's
// done signal, the end of its pause, the time-out, or at once for an include step. Every
// started step ends with exactly one outcome, reported by stepEnded().
class StepRunner : public QObject {
    Q_OBJECT
public:
    // trust: the sites of URL steps become trusted as the steps run.
    StepRunner(std::vector<Step> steps, RunnerOptions options, Browser& browser, TrustPolicy& trust,
               ScriptInjector& scripts, Log& log, QObject* parent = nullptr);

    // The browser exists: with CmdMode 1 the first step starts.
    void browserCreated();
    // A page's step signal. Counts only when it carries the running script step's id, which
    // only the document the step was handed to knows; returns whether it did. leaving: the page
    // has started a navigation to another document, whose load then ends the step.
    bool stepSignal(const QString& stepId, bool failed, const QString& failure,
                    bool leaving = false);
    // An action (a picture, a PDF, a program, a download) that step number asked for failed;
    // it fails the step if that step still runs. Returns whether it did: a failure that comes
    // after its step has ended is the run's to report.
    bool actionFailed(int stepNumber, const QString& reason);
    // The window is closing: no further step starts. The running step ends as given (done when
    // a page asked to quit, else interrupted), or failed when something it asked for has failed
    // already; the steps not reached are skipped.
    void endRun(StepOutcome running, const QString& reason);
    // Asks for the next step on a later turn of the event loop.
    void requestAdvance();

    // Takes the picture of the step numbered step, which has failed or timed out; done gets
    // its path, or why there is none.
    using FailureCapture = std::function<void(
        int step, std::function<void(const QString& path, const QString& missing)> done)>;
    // With a capture, a step that fails or times out has its picture taken before its record
    // is given and before anything that follows the step (the next step, skipping the rest).
    void setFailureCapture(FailureCapture capture) { m_failureCapture = std::move(capture); }
    // A failed step's record waits for its picture.
    bool recordPending() const { return m_holding; }

    // A URL step whose load failed for a reason outside the job is tried again up to retries
    // times (see RetryPolicy), each try reported by tryEnded(); the step ends with its last
    // try's outcome. 0 or less: never; at most kMaxRetries.
    void setRetries(int retries) { m_retries = std::clamp(retries, 0, kMaxRetries); }
    bool retryPauseActive() const { return m_retryPause.isActive(); }

    const std::vector<Step>& steps() const { return m_steps; }
    int stepIndex() const { return m_index; }
    // The number of the step that runs now (from 1); 0 when none does.
    int runningStep() const { return m_running ? m_record.number : 0; }
    // Every step has ended, or the run stopped early (StopOnError).
    bool finished() const;
    bool isWaiting() const { return m_waiting; }
    // The id the running script step's signals must carry; empty when none runs.
    const QString& stepId() const { return m_stepId; }
    bool pauseActive() const { return m_pause.isActive(); }
    bool timeoutActive() const { return m_timeout.isActive(); }

signals:
    void stepStarted(int number, int total, const Step& step);
    void stepEnded(const StepRecord& record);
    // An advance request found the list exhausted (again).
    void listExhausted();
    // StopOnError: a step failed, and the steps after it were skipped.
    void stoppedOnError();
    // The record that waited for its picture is given; what waited for it has run.
    void recordReleased();
    // A try of a URL step that may be tried again has ended (the last one too).
    void tryEnded(const TryRecord& record);

private:
    void advance();
    void startStep(const Step& step);
    // Fails the step before anything reaches the page (a tag names an environment variable
    // that is not set), logging it as its kind is logged.
    void refuseStep(const Step& step, const QString& written, const QString& reason);
    // Ends the wait for the running step's page or script, with the outcome its kind gives.
    void endWait();
    void endStep(StepOutcome outcome, const QString& reason);
    // Loads the running URL step's address: its first try, or another.
    void startTry();
    // The running URL step's try has ended so: true when another try follows after a pause,
    // false when the step ends with this outcome. Reports the try when retries are on.
    bool retryLater(StepOutcome outcome, const QString& reason);
    // Gives the ended step's record, after its failure picture when one is due.
    void publishRecord();
    // Runs then now, or once the held record is given.
    void whenRecorded(std::function<void()> then);
    void releaseRecord();
    void skipRemaining(const QString& reason);
    void armTimeout();
    void onPauseEnded();
    void onTimeout();
    void onNavigationRequested(bool mainFrame);
    void onLoadStarted(bool mainFrame);
    void onAddressChanged(const QString& url);
    void onLoadFinished(bool mainFrame, int httpStatus, const QString& error);
    void onLoadingChanged(bool loading, bool stoppedByProgram);
    void onRenderProcessGone(const RenderProcessEnd& end);

    std::vector<Step> m_steps;
    RunnerOptions m_options;
    Browser& m_browser;
    TrustPolicy& m_trust;
    ScriptInjector& m_scripts;
    Log& m_log;
    int m_index = -1;
    // Waiting for a page load or a script step's signal; advance requests are dropped meanwhile.
    bool m_waiting = false;
    bool m_closing = false;
    bool m_stopped = false;
    QString m_stepId;
    // A load started since the running URL step began; without one, an address change is the
    // step's own navigation within the page (a new #fragment).
    bool m_stepLoadStarted = false;
    // A main-frame navigation has started and its load has not ended: no step may start in the
    // document it is about to replace.
    bool m_navigationPending = false;
    // The step's page said it was leaving, and its navigation has not reached us yet.
    QTimer m_leaveGrace;
    // Load-end scripts not handed over yet; the wait for a load ends only once they are, so
    // that the next step's load cannot overtake them.
    int m_loadEndPending = 0;
    bool m_endAfterLoadEnd = false;
    QTimer m_pause;
    QTimer m_timeout;

    int m_retries = 0;
    int m_tries = 0;   // of the running URL step, started so far
    QString m_address; // the running URL step's, tags expanded
    QElapsedTimer m_tryClock;
    QTimer m_retryPause;

    FailureCapture m_failureCapture;
    // The page's renderer has died and no new document has come since: there is no view to
    // take a picture of.
    bool m_rendererGone = false;
    // The ended step's record waits for its picture, and so do these.
    bool m_holding = false;
    bool m_advanceHeld = false;
    std::vector<std::function<void()>> m_afterRecord;

    // The running step: what its record will say, and what has gone wrong so far.
    bool m_running = false;
    StepRecord m_record;
    QElapsedTimer m_clock;
    QString m_failure;
    int m_lastHttpStatus = 0;
    QString m_lastLoadError;
};
