// The run's record formats as pure functions: journal lines, progress lines, JUnit XML.
#include "journal/RunRecords.h"

#include "log/RunLog.h"

#include <QDir>
#include <QXmlStreamWriter>
#include <algorithm>

namespace {
// A progress line shows this much of a step's text, and of a reason (a page may choose it), as
// the log shows of a page's text.
constexpr qsizetype kShownText = 70;
constexpr qsizetype kShownReason = 500;

QString kindLabel(StepKind kind) {
    switch (kind) {
    case StepKind::Url:
        return QStringLiteral("URL");
    case StepKind::Sleep:
        return QStringLiteral("sleep");
    case StepKind::Include:
        return QStringLiteral("include");
    case StepKind::Script:
        return QStringLiteral("script");
    }
    return QString();
}

// text cut to at most max characters, an ellipsis last, never inside a surrogate pair.
QString shortened(const QString& text, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype keep = max - 1;
    if (text[keep - 1].isHighSurrogate()) --keep;
    return text.left(keep) + QStringLiteral("\u2026");
}

QString shownText(const Step& step) {
    QString text = step.kind == StepKind::Sleep ? QString::number(step.sleepMs) : step.text;
    text.replace(u'\n', u' ');
    return shortened(text, kShownText);
}

bool isFailure(StepOutcome outcome) {
    return outcome == StepOutcome::Failed || outcome == StepOutcome::TimedOut ||
           outcome == StepOutcome::RendererDied;
}

// XML cannot hold most control characters; a page's failure text may.
QString xmlText(const QString& text) {
    return escapeControls(text);
}

QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

// Where a test case comes from: its line of the command file, when it has one.
QString classname(int line) {
    return line > 0 ? QStringLiteral("cmd.txt:%1").arg(line) : QStringLiteral("cmd.txt");
}

// A test case's failure, error or skipped element; type is left out when empty, the text too
// for a skipped one.
void writeResult(QXmlStreamWriter& w, const QString& element, const QString& type,
                 const QString& reason) {
    w.writeStartElement(element);
    if (!type.isEmpty()) w.writeAttribute(QStringLiteral("type"), type);
    w.writeAttribute(QStringLiteral("message"), xmlText(reason));
    if (element != QLatin1String("skipped")) w.writeCharacters(xmlText(reason));
    w.writeEndElement();
}
} // namespace

void RunTotals::add(StepOutcome outcome) {
    switch (outcome) {
    case StepOutcome::Done:
        ++done;
        break;
    case StepOutcome::Failed:
        ++failed;
        break;
    case StepOutcome::TimedOut:
        ++timedOut;
        break;
    case StepOutcome::RendererDied:
        ++rendererDied;
        break;
    case StepOutcome::Interrupted:
        ++interrupted;
        break;
    case StepOutcome::Skipped:
        ++skipped;
        break;
    }
}

QString journalFileName(const QDateTime& start, qint64 pid) {
    return QStringLiteral("run-%1-%2.jsonl")
        .arg(start.toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(pid);
}

QString isoTime(const QDateTime& when) {
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject stepJson(const StepRecord& r) {
    QJsonObject json{
        {QStringLiteral("type"), QStringLiteral("step")},
        {QStringLiteral("step"), r.number},
        {QStringLiteral("line"), r.step.line},
        {QStringLiteral("kind"), QString::fromLatin1(stepKindName(r.step.kind))},
        {QStringLiteral("started"), isoTime(r.started)},
        {QStringLiteral("durationMs"), r.durationMs},
        {QStringLiteral("outcome"), QString::fromLatin1(stepOutcomeName(r.outcome))},
    };
    if (r.step.kind == StepKind::Sleep)
        json.insert(QStringLiteral("sleepMs"), r.step.sleepMs);
    else
        json.insert(QStringLiteral("text"), r.step.text);
    if (!r.reason.isEmpty()) json.insert(QStringLiteral("reason"), r.reason);
    if (r.step.kind == StepKind::Url && r.outcome != StepOutcome::Skipped) {
        json.insert(QStringLiteral("url"), r.url);
        json.insert(QStringLiteral("httpStatus"), r.httpStatus);
    }
    if (r.tries > 0) json.insert(QStringLiteral("tries"), r.tries);
    if (!r.failurePicture.isEmpty())
        json.insert(QStringLiteral("failurePicture"), r.failurePicture);
    else if (!r.failurePictureMissing.isEmpty())
        json.insert(QStringLiteral("failurePictureMissing"), r.failurePictureMissing);
    return json;
}

QJsonObject tryJson(const TryRecord& r) {
    QJsonObject json{
        {QStringLiteral("type"), QStringLiteral("try")},
        {QStringLiteral("step"), r.step},
        {QStringLiteral("try"), r.number},
        {QStringLiteral("of"), r.of},
        {QStringLiteral("outcome"), QString::fromLatin1(stepOutcomeName(r.outcome))},
        {QStringLiteral("httpStatus"), r.httpStatus},
        {QStringLiteral("durationMs"), r.durationMs},
    };
    if (!r.reason.isEmpty()) json.insert(QStringLiteral("reason"), r.reason);
    if (r.pauseMs >= 0) json.insert(QStringLiteral("pauseMs"), r.pauseMs);
    return json;
}

QString progressLine(const StepRecord& r, int total) {
    QString line =
        QStringLiteral("[%1/%2] %3 %4 \u2014 %5")
            .arg(QString::number(r.number), QString::number(total), kindLabel(r.step.kind),
                 shownText(r.step), QString::fromLatin1(stepOutcomeName(r.outcome)));
    if (r.outcome != StepOutcome::Skipped) line += QStringLiteral(" %1 ms").arg(r.durationMs);
    if (!r.reason.isEmpty() && r.outcome != StepOutcome::Done)
        line += QStringLiteral(": ") + shortened(r.reason, kShownReason);
    // Standard output is often a terminal: a page's text must neither forge lines there nor
    // reach it as commands.
    return escapeControls(line);
}

QString summaryLine(const RunTotals& t, int exitStatus, qint64 durationMs) {
    QStringList parts;
    parts << QStringLiteral("%1 done").arg(t.done);
    if (t.failed) parts << QStringLiteral("%1 failed").arg(t.failed);
    if (t.timedOut) parts << QStringLiteral("%1 timed out").arg(t.timedOut);
    if (t.rendererDied) parts << QStringLiteral("%1 renderer died").arg(t.rendererDied);
    if (t.interrupted) parts << QStringLiteral("%1 interrupted").arg(t.interrupted);
    if (t.skipped) parts << QStringLiteral("%1 skipped").arg(t.skipped);
    QString counts = parts.join(QStringLiteral(", "));
    // Not steps, but failures all the same.
    if (t.actionsFailed)
        counts += QStringLiteral("; %1 action%2 failed")
                      .arg(QString::number(t.actionsFailed),
                           t.actionsFailed == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("%1 step%2: %3 \u2014 exit status %4 after %5 s")
        .arg(QString::number(t.steps()), t.steps() == 1 ? QString() : QStringLiteral("s"), counts,
             QString::number(exitStatus), QString::number(double(durationMs) / 1000.0, 'f', 1));
}

QByteArray junitXml(const ReportSuite& suite, const QList<StepRecord>& records,
                    const QList<ActionRecord>& failedActions, qint64 durationMs) {
    RunTotals totals;
    for (const StepRecord& r : records)
        totals.add(r.outcome);
    const QString tests = QString::number(totals.steps() + failedActions.size());
    const QString failures = QString::number(totals.failures() + failedActions.size());
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Tessaro"));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), failures);
    w.writeAttribute(QStringLiteral("errors"), QString::number(totals.interrupted));
    w.writeAttribute(QStringLiteral("skipped"), QString::number(totals.skipped));
    w.writeAttribute(QStringLiteral("time"), seconds(durationMs));
    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), xmlText(suite.name));
    // The schema's timestamp has no offset: the time as the run's own clock showed it.
    w.writeAttribute(QStringLiteral("timestamp"),
                     suite.started.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    w.writeAttribute(QStringLiteral("hostname"), xmlText(suite.hostname));
    w.writeAttribute(QStringLiteral("tests"), tests);
    w.writeAttribute(QStringLiteral("failures"), failures);
    w.writeAttribute(QStringLiteral("errors"), QString::number(totals.interrupted));
    w.writeAttribute(QStringLiteral("skipped"), QString::number(totals.skipped));
    w.writeAttribute(QStringLiteral("time"), seconds(durationMs));
    w.writeStartElement(QStringLiteral("properties"));
    for (const auto& [name, value] : suite.properties) {
        w.writeStartElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeAttribute(QStringLiteral("value"), xmlText(value));
        w.writeEndElement();
    }
    w.writeEndElement();
    for (const StepRecord& r : records) {
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("classname"), classname(r.step.line));
        const QString shown = shownText(r.step);
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("%1 %2 %3")
                                                     .arg(QString::number(r.number),
                                                          kindLabel(r.step.kind), xmlText(shown)));
        w.writeAttribute(QStringLiteral("time"), seconds(r.durationMs));
        if (isFailure(r.outcome))
            writeResult(w, QStringLiteral("failure"),
                        QString::fromLatin1(stepOutcomeName(r.outcome)), r.reason);
        else if (r.outcome == StepOutcome::Interrupted)
            // Not the step's failure, but it did not finish either.
            writeResult(w, QStringLiteral("error"), QStringLiteral("interrupted"), r.reason);
        else if (r.outcome == StepOutcome::Skipped)
            writeResult(w, QStringLiteral("skipped"), QString(), r.reason);
        // The name is cut short; what the step was is not.
        QStringList output;
        if (r.step.kind != StepKind::Sleep && shown != r.step.text) output << xmlText(r.step.text);
        // The form CI servers read attachments in, with a path that holds wherever it is read.
        if (!r.failurePicture.isEmpty())
            output << QStringLiteral("[[ATTACHMENT|%1]]")
                          .arg(xmlText(QDir(suite.folder).absoluteFilePath(r.failurePicture)));
        if (!output.isEmpty()) w.writeTextElement(QStringLiteral("system-out"), output.join(u'\n'));
        w.writeEndElement();
    }
    // A failure no step shows (a download that failed after its step had ended) fails a test
    // case of its own, under the line of the step that asked for it.
    for (const ActionRecord& a : failedActions) {
        const auto step = std::find_if(records.cbegin(), records.cend(),
                                       [&a](const StepRecord& r) { return r.number == a.step; });
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("classname"),
                         classname(step == records.cend() ? 0 : step->step.line));
        w.writeAttribute(QStringLiteral("name"),
                         QStringLiteral("%1 %2").arg(a.name, xmlText(a.path)));
        w.writeAttribute(QStringLiteral("time"), seconds(0));
        writeResult(w, QStringLiteral("failure"), QStringLiteral("failed"), a.reason);
        w.writeEndElement();
    }
    // Every step's output is in the journal: the schema asks for the elements all the same.
    w.writeEmptyElement(QStringLiteral("system-out"));
    w.writeEmptyElement(QStringLiteral("system-err"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}
