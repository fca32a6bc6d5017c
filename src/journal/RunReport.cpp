// The run's record: the journal, the progress lines, the test report and the exit status.
#include "journal/RunReport.h"

#include "common/OwnFile.h"
#include "common/TextFile.h"

#include <QJsonDocument>
#include <QSysInfo>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A page's text goes into one journal line; it cannot make it long.
constexpr qsizetype kMaxPageText = 500;

QString pageText(const QString& text) {
    return text.size() <= kMaxPageText ? text : text.left(kMaxPageText) + QStringLiteral("\u2026");
}

// A line about something that happened during step number step; no step when none was
// running (a download a click started after the last step, a refusal after the run).
QJsonObject withStep(QJsonObject line, int step) {
    if (step > 0) line.insert(QStringLiteral("step"), step);
    return line;
}

void printLine(const QString& line) {
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    // Each line as it happens: a scheduler reading the output sees the run's progress.
    std::fflush(stdout);
}
} // namespace

RunReport::RunReport(const QString& journalPath, const QString& junitPath, bool quiet)
    : m_junitPath(junitPath), m_quiet(quiet) {
    m_clock.start();
    if (journalPath.isEmpty()) return;
    // Its name can be guessed (the time and the process number): never through a link.
    QString why;
    m_fd = openOwnFile(journalPath, O_WRONLY | O_CREAT | O_APPEND, 0644, &why);
    if (m_fd < 0) m_journalError = QStringLiteral("Cannot open file %1: %2").arg(journalPath, why);
}

RunReport::~RunReport() {
    if (m_fd >= 0) ::close(m_fd);
}

void RunReport::writeLine(const QJsonObject& line) {
    if (m_fd < 0) return;
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // One write per line: a killed run leaves whole lines only.
    [[maybe_unused]] ssize_t written = ::write(m_fd, bytes.constData(), bytes.size());
}

void RunReport::runStarted(const RunInfo& info) {
    m_info = info;
    writeLine({{QStringLiteral("type"), QStringLiteral("run")},
               {QStringLiteral("version"), info.version},
               {QStringLiteral("engine"), info.engine},
               {QStringLiteral("engineVersion"), info.engineVersion},
               {QStringLiteral("folder"), info.folder},
               {QStringLiteral("started"), isoTime(info.started)},
               {QStringLiteral("pid"), qint64(::getpid())},
               {QStringLiteral("settings"), info.settings}});
}

void RunReport::stepEnded(const StepRecord& ended, int total) {
    // The step as written is the job's own text; what a page or an address brought is masked.
    StepRecord record = ended;
    record.reason = masked(record.reason);
    record.url = masked(record.url);
    m_records << record;
    m_totals.add(record.outcome);
    writeLine(stepJson(record));
    if (!m_quiet) printLine(progressLine(record, total));
}

void RunReport::tryEnded(const TryRecord& ended) {
    TryRecord record = ended;
    record.reason = masked(record.reason);
    writeLine(tryJson(record));
}

void RunReport::dialog(int step, const QString& kind, const QString& message,
                       const QString& answer) {
    writeLine(withStep({{QStringLiteral("type"), QStringLiteral("dialog")},
                        {QStringLiteral("kind"), kind},
                        {QStringLiteral("message"), pageText(masked(message))},
                        {QStringLiteral("answer"), answer}},
                       step));
}

void RunReport::refusal(int step, const QString& name, const QString& origin) {
    writeLine(withStep({{QStringLiteral("type"), QStringLiteral("refusal")},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("origin"), masked(origin)}},
                       step));
}

void RunReport::action(int step, const QString& name, const QString& shownPath, bool ok,
                       const QString& shownReason, bool failsItsStep) {
    // The path is the one written to, as it is on disk.
    const QString& path = shownPath;
    const QString reason = masked(shownReason);
    if (!ok) m_actionFailed = true;
    if (!ok && !failsItsStep) {
        ++m_totals.actionsFailed;
        m_failedActions << ActionRecord{step, name, path, pageText(reason)};
    }
    QJsonObject line{
        {QStringLiteral("type"), QStringLiteral("action")},
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), path},
        {QStringLiteral("outcome"), ok ? QStringLiteral("done") : QStringLiteral("failed")}};
    if (!ok) line.insert(QStringLiteral("reason"), reason);
    writeLine(withStep(line, step));
}

void RunReport::runEnded(int exitStatus) {
    if (m_ended) return;
    m_ended = true;
    const qint64 duration = m_clock.elapsed();
    writeLine({{QStringLiteral("type"), QStringLiteral("end")},
               {QStringLiteral("finished"), isoTime(QDateTime::currentDateTime())},
               {QStringLiteral("durationMs"), duration},
               {QStringLiteral("steps"), m_totals.steps()},
               {QStringLiteral("done"), m_totals.done},
               {QStringLiteral("failed"), m_totals.failed},
               {QStringLiteral("timedOut"), m_totals.timedOut},
               {QStringLiteral("rendererDied"), m_totals.rendererDied},
               {QStringLiteral("interrupted"), m_totals.interrupted},
               {QStringLiteral("skipped"), m_totals.skipped},
               {QStringLiteral("actionsFailed"), m_totals.actionsFailed},
               {QStringLiteral("exitStatus"), exitStatus}});
    if (!m_junitPath.isEmpty()) {
        try {
            const ReportSuite suite{m_info.folder,
                                    m_info.started,
                                    QSysInfo::machineHostName(),
                                    {{QStringLiteral("engine"), m_info.engine},
                                     {QStringLiteral("engineVersion"), m_info.engineVersion},
                                     {QStringLiteral("tessaroVersion"), m_info.version},
                                     {QStringLiteral("folder"), m_info.folder}},
                                    m_info.folder};
            writeFileAtomically(m_junitPath, junitXml(suite, m_records, m_failedActions, duration));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tessaro: %s\n", e.what());
        }
    }
    if (!m_quiet) printLine(summaryLine(m_totals, exitStatus, duration));
}
