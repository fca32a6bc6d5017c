// The run's record formats as pure functions: journal lines, progress lines, JUnit XML.
#pragma once

#include "script/Step.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// How many steps ended which way.
struct RunTotals {
    int done = 0;
    int failed = 0;
    int timedOut = 0;
    int rendererDied = 0;
    int interrupted = 0;
    int skipped = 0;
    // Actions that failed when the step that asked for them had ended (or none was running):
    // no step's outcome shows them.
    int actionsFailed = 0;

    void add(StepOutcome outcome);
    int steps() const { return done + failed + timedOut + rendererDied + interrupted + skipped; }
    // Interrupted steps are no failure of theirs: the run was ended from outside.
    int failures() const { return failed + timedOut + rendererDied; }
};

// An action (a picture, a PDF, a program start, a download) that failed outside any step.
struct ActionRecord {
    int step = 0; // the step that asked for it; 0 for none
    QString name; // "SaveToPNG", "DownloadFile", …
    QString path;
    QString reason;
};

// The journal's file name for a run started at start by process pid:
// "run-yyyymmdd-hhnnss-PID.jsonl".
QString journalFileName(const QDateTime& start, qint64 pid);

// A time as the journal and the report write it: ISO 8601 with milliseconds and the offset.
QString isoTime(const QDateTime& when);

// A step's journal line.
QJsonObject stepJson(const StepRecord& record);

// The journal line of one try of a URL step that may be tried again.
QJsonObject tryJson(const TryRecord& record);

// "[12/48] URL http://… — done 245 ms", "… — failed 12 ms: REASON"; the step's text and the
// reason cut short and escaped as the log escapes them.
QString progressLine(const StepRecord& record, int total);

// The line that ends a run's progress output.
QString summaryLine(const RunTotals& totals, int exitStatus, qint64 durationMs);

// What a test report says about the run as a whole.
struct ReportSuite {
    QString name; // the run folder
    QDateTime started;
    QString hostname;
    QList<QPair<QString, QString>> properties; // name and value, in order
    QString folder; // the run folder, which failure pictures are named from
};

// The run as a JUnit XML report, its elements in the order the strict schema asks for: the
// suite's properties, one test case per step, then a failed test case per action that failed
// outside any step, then the suite's (empty) output. Failed, timed-out and renderer-died steps
// are failures, an interrupted one an error, skipped ones skipped; a test case whose name shows
// its step's text shortened has the whole text in its own system-out, and a step's failure
// picture is attached there ("[[ATTACHMENT|PATH]]", PATH absolute).
QByteArray junitXml(const ReportSuite& suite, const QList<StepRecord>& records,
                    const QList<ActionRecord>& failedActions, qint64 durationMs);
