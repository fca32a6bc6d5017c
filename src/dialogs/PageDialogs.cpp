// How a page's JavaScript dialogs are answered: shown, or answered by the Dialogs setting.
#include "dialogs/PageDialogs.h"

#include "log/Log.h"
#include "log/LogValue.h"

namespace {
// A page's message goes into one log line; it cannot make it long.
constexpr qsizetype kMaxMessageInLog = 500;
} // namespace

QString dialogKindName(PageDialog::Kind kind) {
    switch (kind) {
    case PageDialog::Alert:
        return QStringLiteral("alert");
    case PageDialog::Confirm:
        return QStringLiteral("confirm");
    case PageDialog::Prompt:
        return QStringLiteral("prompt");
    case PageDialog::BeforeUnload:
        return QStringLiteral("beforeunload");
    }
    return QString();
}

PageDialogs::Mode PageDialogs::modeFor(const QString& setting, bool display, int cmdMode) {
    const QString value = setting.trimmed().toLower();
    if (value == QLatin1String("accept")) return Mode::Accept;
    if (value == QLatin1String("dismiss")) return Mode::Dismiss;
    // Nobody can answer a dialog of an offscreen run.
    if (value == QLatin1String("show")) return display ? Mode::Show : Mode::Accept;
    return display && cmdMode == 0 ? Mode::Show : Mode::Accept;
}

PageDialogs::PageDialogs(Mode mode, Log& log, QObject* parent)
    : QObject(parent), m_mode(mode), m_log(log) {}

DialogAnswer PageDialogs::answerDialog(const PageDialog& dialog) {
    DialogAnswer answer;
    answer.show = m_mode == Mode::Show;
    answer.accept = m_mode != Mode::Dismiss;
    answer.text = dialog.defaultText;
    // An alert has only its OK; a page left by a navigation the run asked for is left.
    if (dialog.kind == PageDialog::Alert || dialog.kind == PageDialog::BeforeUnload)
        answer.accept = true;
    const QString given = answer.show     ? QStringLiteral("shown")
                          : answer.accept ? QStringLiteral("accepted")
                                          : QStringLiteral("dismissed");
    QString message = dialog.message.left(kMaxMessageInLog);
    if (dialog.message.size() > kMaxMessageInLog) message += QStringLiteral("\u2026");
    m_log.write(QStringLiteral("Dialog - %1: %2 (%3)")
                    .arg(dialogKindName(dialog.kind), logValue(message), given));
    emit dialogAnswered(dialog, given);
    return answer;
}
