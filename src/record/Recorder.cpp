// Recording: a person's browsing written to cmd.txt as steps, while it happens.
#include "record/Recorder.h"

#include "common/Errors.h"
#include "log/LogValue.h"
#include "log/RunLog.h"
#include "record/UploadCopy.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

// Turns a page's report into an action, or returns nothing when the kind is unknown or a part its
// step needs is empty. unrecorded is filled only for the kind "unrecorded", so the caller can tell
// a report worth logging from one dropped without a word.
std::optional<RecordedAction> actionFromReport(const QJsonObject& report, QString* unrecorded) {
    using Kind = RecordedAction::Kind;
    static const QList<QPair<QString, Kind>> kinds{
        {"input", Kind::Input},     {"blur", Kind::Blur},     {"click", Kind::Click},
        {"key", Kind::Key},         {"select", Kind::Select}, {"check", Kind::Check},
        {"waitFor", Kind::WaitFor}, {"upload", Kind::Upload}};
    const QString kind = report.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("unrecorded")) {
        if (unrecorded)
            *unrecorded = QStringLiteral("a %1 on %2: no selector finds it alone from the top "
                                         "page")
                              .arg(report.value(QLatin1String("what")).toString(),
                                   report.value(QLatin1String("element")).toString());
        return std::nullopt;
    }
    RecordedAction action;
    bool known = false;
    for (const auto& [name, value] : kinds) {
        if (name == kind) {
            action.kind = value;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    action.selector = report.value(QLatin1String("selector")).toString();
    action.field = report.value(QLatin1String("field")).toString();
    action.value = report.value(QLatin1String("value")).toString();
    action.checked = report.value(QLatin1String("checked")).toBool();
    action.secret = report.value(QLatin1String("secret")).toBool();
    action.hint = report.value(QLatin1String("hint")).toString();
    action.positional = report.value(QLatin1String("positional")).toBool();
    for (const QJsonValue& value : report.value(QLatin1String("values")).toArray())
        action.values << value.toString();
    const bool needsField = action.kind == Kind::Input || action.kind == Kind::Blur;
    // Input and Blur are known by their field, the other kinds by their selector. Select and
    // Upload also need at least one value, and Key needs its key: a "select" with a selector but
    // an empty "values" list is dropped here.
    if (needsField ? action.field.isEmpty()
                   : action.selector.isEmpty() ||
                         ((action.kind == Kind::Select || action.kind == Kind::Upload) &&
                          action.values.isEmpty()) ||
                         (action.kind == Kind::Key && action.value.isEmpty()))
        return std::nullopt;
    // Input needs both: the check above covered only its field. A Blur may come without a
    // selector.
    if (action.kind == Kind::Input && action.selector.isEmpty()) return std::nullopt;
    return action;
}

Recorder::Recorder(const QString& commandFile, TokenStore& tokens, std::function<void()> saveTokens,
                   RunLog& log, SecretStore secrets, QObject* parent)
    : QObject(parent), m_writer(commandFile), m_maker(tokens, secrets),
      m_saveTokens(std::move(saveTokens)), m_log(log),
      m_runFolder(QFileInfo(commandFile).absolutePath()) {}

// Checks the file before anything is recorded, so that a problem shows at once and not at the
// first step. Recording goes on even then, as write() tries the file again for each batch of
// steps. The address becomes the first action and is kept for addPicture() and addPdf().
void Recorder::start(const QString& address) {
    try {
        m_writer.check();
    } catch (const std::exception& e) {
        setWriteProblem(errorText(e));
    }
    RecordedAction action;
    action.kind = RecordedAction::Kind::Address;
    action.value = address;
    m_pageAddress = address;
    take(action);
}

void Recorder::addressTyped(const QString& address) {
    if (m_paused) return;
    RecordedAction action;
    action.kind = RecordedAction::Kind::Address;
    // The encoded form is plain ASCII, so Latin-1 loses nothing: a space in a path is recorded as
    // %20.
    action.value = QString::fromLatin1(QUrl(address).toEncoded());
    take(action);
}

void Recorder::pageReported(const QJsonObject& report) {
    if (m_paused || m_finished) return;
    QString unrecorded;
    const std::optional<RecordedAction> action = actionFromReport(report, &unrecorded);
    if (!action) {
        if (!unrecorded.isEmpty())
            m_log.write(QStringLiteral("Record - not recorded: ") + logValue(unrecorded));
        return;
    }
    // The element named: clicks go on as before.
    if (action->kind == RecordedAction::Kind::WaitFor) setMode(QStringLiteral("record"));
    if (action->kind == RecordedAction::Kind::Upload) {
        takeUpload(*action);
        return;
    }
    take(*action);
}

// Holds the paths until the page reports the upload; a later choice replaces an earlier one.
void Recorder::filesChosen(const QStringList& paths) {
    m_chosenFiles = paths;
}

// Joins the page's report with the paths from filesChosen(). The choice is taken out of the member
// first, so it serves one report only, whether that report is accepted or not.
void Recorder::takeUpload(RecordedAction action) {
    // The page knows the files' names only; their paths are those the person just chose.
    const QStringList chosen = std::exchange(m_chosenFiles, QStringList());
    QStringList names;
    for (const QString& path : chosen)
        names << QFileInfo(path).fileName();
    QStringList reported = action.values;
    // Both lists are sorted because the page may name the files in another order. Repeated names
    // count: two chosen files called a.txt need a.txt reported twice.
    names.sort();
    reported.sort();
    if (chosen.isEmpty() || names != reported) {
        m_log.write(QStringLiteral("Record - not recorded: files chosen for an upload that were "
                                   "not chosen in the file dialog"));
        return;
    }
    // The bare names give way to the paths the step will use, in the order of choice. One file
    // that fails drops the whole step, so no upload is recorded with only some of its files.
    action.values.clear();
    for (const QString& path : chosen) {
        const RecordedFile file = recordedUploadFile(path, m_runFolder);
        if (!file.failure.isEmpty()) {
            m_log.write(QStringLiteral("Record - not recorded: files chosen for an upload: ") +
                        file.failure);
            return;
        }
        if (!file.copiedFrom.isEmpty())
            m_log.write(QStringLiteral("Record - copied %1 to %2").arg(path, file.stepPath));
        action.values << file.stepPath;
    }
    take(action);
}

// Like addPdf(), this does not look at m_paused, so it adds its step during a pause as well.
void Recorder::addPicture() {
    RecordedAction action;
    action.kind = RecordedAction::Kind::Picture;
    action.value = m_pageAddress;
    take(action);
}

void Recorder::addPdf() {
    RecordedAction action;
    action.kind = RecordedAction::Kind::Pdf;
    action.value = m_pageAddress;
    take(action);
}

// The mode lasts until a WaitFor report arrives, when pageReported() sets it back to "record".
void Recorder::waitForNextClick() {
    if (!m_paused) setMode(QStringLiteral("waitFor"));
}

// Resuming always leads to "record", so a wait asked for before the pause is forgotten.
void Recorder::setPaused(bool paused) {
    m_paused = paused;
    setMode(paused ? QStringLiteral("paused") : QStringLiteral("record"));
}

// Writes the steps the maker gives up at the end, then closes the recorder to further actions:
// take() and pageReported() ignore whatever comes later. A second call does nothing.
void Recorder::finish() {
    if (m_finished) return;
    write(m_maker.finish());
    m_finished = true;
    if (const QStringList names = environmentNames(); !names.isEmpty())
        m_log.write(QStringLiteral("Record - passwords to set in the environment for the "
                                   "replay: ") +
                    names.join(QLatin1String(", ")));
}

void Recorder::take(const RecordedAction& action) {
    if (m_finished) return;
    write(m_maker.take(action));
}

// Everything the maker produces passes here. Changed tokens and refusals are dealt with before the
// check for empty steps, since an action can cause either without yielding a step.
void Recorder::write(const QStringList& steps) {
    // The secret first: a step must never name a token that is not kept.
    if (m_maker.takeTokensChanged() && m_saveTokens) m_saveTokens();
    for (const QString& refused : m_maker.takeRefused())
        m_log.write(QStringLiteral("Record - not recorded: ") + refused);
    if (steps.isEmpty()) return;
    try {
        // The file is begun only when there is a first step to write. If begin() throws, m_begun
        // stays false and the next batch tries again.
        if (!m_begun) {
            m_writer.begin(QDateTime::currentDateTime());
            m_begun = true;
        }
        m_writer.append(steps);
    } catch (const std::exception& e) {
        setWriteProblem(errorText(e));
        // In the log at least, to be put into the file by hand.
        for (const QString& step : steps)
            m_log.write(QStringLiteral("Record - not recorded: ") + step);
        return;
    }
    // A write that succeeds clears an earlier problem, so the same one would be reported anew if
    // it came back.
    setWriteProblem({});
    for (const QString& step : steps)
        m_log.write(QStringLiteral("Record - ") + step);
}

// An empty text means that writing works again: it is signalled but not logged.
void Recorder::setWriteProblem(const QString& problem) {
    // Said once, not at every action while it lasts.
    if (problem == m_writeProblem) return;
    m_writeProblem = problem;
    if (!problem.isEmpty()) m_log.write(QStringLiteral("Record - Error ") + problem);
    emit writeProblemChanged(problem);
}

// Signals real changes only, so callers may set the mode without checking it first.
void Recorder::setMode(const QString& mode) {
    if (mode == m_mode) return;
    m_mode = mode;
    emit modeChanged(mode);
}
