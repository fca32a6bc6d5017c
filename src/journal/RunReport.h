// The run's record: the journal, the progress lines, the test report and the exit status.
#pragma once

#include "journal/RunRecords.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <functional>

// What the journal's first line says about a run.
struct RunInfo {
    QString version;
    QString engine;
    QString engineVersion;
    QString folder;
    QDateTime started;
    QJsonObject settings; // passwords left out
};

// Keeps the record of one run: the journal (log/run-….jsonl, JSON Lines written line by line as
// the run goes, so a killed run leaves every finished step in it), one progress line per step
// on standard output, the JUnit report at the end, and whether anything failed.
class RunReport {
public:
    // journalPath: empty for none; junitPath: empty for none.
    RunReport(const QString& journalPath, const QString& junitPath, bool quiet);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Why the journal could not be opened; empty when it is open (or none was asked for).
    const QString& journalError() const { return m_journalError; }
    // What a page's words, an address and a reason pass before the journal, the progress lines
    // or the report get them (the run's secrets are masked). A step's text as written and the
    // paths written to are kept as they are: they are the job's and the disk's own.
    void setMask(std::function<QString(const QString&)> mask) { m_mask = std::move(mask); }

    void runStarted(const RunInfo& info);
    void stepEnded(const StepRecord& record, int total);
    void tryEnded(const TryRecord& record);
    void dialog(int step, const QString& kind, const QString& message, const QString& answer);
    void refusal(int step, const QString& name, const QString& origin);
    // failsItsStep: the step that asked for it was still running and fails with it; otherwise
    // a failure is counted and reported on its own.
    void action(int step, const QString& name, const QString& path, bool ok, const QString& reason,
                bool failsItsStep);
    // Writes the journal's last line, the report and the summary; once.
    void runEnded(int exitStatus);

    // A step failed, timed out or lost its renderer, or an action failed.
    bool anyFailure() const { return m_totals.failures() > 0 || m_actionFailed; }
    const RunTotals& totals() const { return m_totals; }

private:
    void writeLine(const QJsonObject& line);
    QString masked(const QString& text) const { return m_mask ? m_mask(text) : text; }

    int m_fd = -1;
    QString m_journalError;
    QString m_junitPath;
    bool m_quiet;
    std::function<QString(const QString&)> m_mask;
    RunInfo m_info;
    QElapsedTimer m_clock;
    QList<StepRecord> m_records;
    QList<ActionRecord> m_failedActions;
    RunTotals m_totals;
    bool m_actionFailed = false;
    bool m_ended = false;
};
