// The Chromium engine's page dialogs, console messages and uncaught exceptions.
#include "engine/chromium/ChromiumDialogs.h"

#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

// Answers the page's dialogs and turns its console calls and uncaught exceptions into the
// browser's consoleMessage signal. The constructor registers one handler per protocol event; the
// handlers hold a plain this, so the router must not deliver events once this object is gone. Only
// dialogs need the session an event came from, because their answer has to go back to it.
ChromiumDialogs::ChromiumDialogs(ChromiumPage& page, CdpEventRouter& events) : m_page(page) {
    events.on(QStringLiteral("Page.javascriptDialogOpening"),
              [this](const QJsonObject& p, const QString& s) { onDialog(p, s); });
    events.on(QStringLiteral("Runtime.consoleAPICalled"),
              [this](const QJsonObject& p, const QString&) { onConsole(p); });
    events.on(QStringLiteral("Runtime.exceptionThrown"),
              [this](const QJsonObject& p, const QString&) { onException(p); });
}

void ChromiumDialogs::onDialog(const QJsonObject& params, const QString& sessionId) {
    PageDialog dialog;
    const QString type = stringField(params, "type");
    // Any type not named here, "alert" included, is treated as an alert.
    dialog.kind = type == QLatin1String("confirm")        ? PageDialog::Confirm
                  : type == QLatin1String("prompt")       ? PageDialog::Prompt
                  : type == QLatin1String("beforeunload") ? PageDialog::BeforeUnload
                                                          : PageDialog::Alert;
    dialog.message = stringField(params, "message");
    dialog.defaultText = stringField(params, "defaultPrompt");
    // A headless browser shows nothing: a dialog that should be shown is shown by the live
    // view, or without one answered as nobody can see it, with OK (a prompt with its text).
    const DialogAnswer answer = m_page.dialogHandler()
                                    ? m_page.dialogHandler()->answerDialog(dialog)
                                    : DialogAnswer{true, true, dialog.defaultText};
    const ChromiumPage* page = &m_page;
    // Holds its own copy of the session id, since a presenter may call it long after the event.
    // The page's script stays blocked until this command is sent.
    const auto handle = [page, kind = dialog.kind, sessionId](const DialogAnswer& given) {
        QJsonObject params{{QStringLiteral("accept"), given.accept}};
        if (kind == PageDialog::Prompt && given.accept)
            params.insert(QStringLiteral("promptText"), given.text);
        page->send(QStringLiteral("Page.handleJavaScriptDialog"), params, sessionId);
    };
    // Without a presenter even an answer that asks to be shown is sent at once, or the page would
    // wait forever.
    if (answer.show && m_presenter) {
        // The presenter may answer after this object is gone, when the page pointer in handle can
        // no longer be relied on; such an answer is dropped.
        QPointer<ChromiumDialogs> self(this);
        m_presenter(dialog, [self, handle](const DialogAnswer& given) {
            if (self) handle(given);
        });
        return;
    }
    handle(answer);
}

void ChromiumDialogs::onConsole(const QJsonObject& params) {
    const QString type = stringField(params, "type");
    const int level = type == QLatin1String("warning")                                    ? 1
                      : type == QLatin1String("error") || type == QLatin1String("assert") ? 2
                                                                                          : 0;
    QStringList parts;
    for (const QJsonValue& arg : params.value(QLatin1String("args")).toArray()) {
        const QJsonObject object = arg.toObject();
        const QJsonValue value = object.value(QLatin1String("value"));
        // Strings go in without quotes. Other values are written as JSON inside a one-element
        // array, as a QJsonDocument holds only an array or object, and the brackets are cut off:
        // 42 becomes [42], then 42. Arguments that carry no value, such as most objects, show
        // their description.
        if (value.isString())
            parts << value.toString();
        else if (!value.isUndefined() && !value.isNull())
            parts << QString::fromUtf8(
                         QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1);
        else
            parts << stringField(object, "description");
    }
    const QJsonArray frames = params.value(QLatin1String("stackTrace"))
                                  .toObject()
                                  .value(QLatin1String("callFrames"))
                                  .toArray();
    // The innermost call gives the place. Protocol lines count from 0, hence the + 1 below;
    // without a stack the line reported is 1.
    const QJsonObject top = frames.isEmpty() ? QJsonObject() : frames.first().toObject();
    emit m_page.browser().consoleMessage(level, parts.join(u' '), stringField(top, "url"),
                                         top.value(QLatin1String("lineNumber")).toInt() + 1);
}

void ChromiumDialogs::onException(const QJsonObject& params) {
    const QJsonObject details = params.value(QLatin1String("exceptionDetails")).toObject();
    // An Error's description also holds its stack, so only the first line is kept: "TypeError: x\n
    // at f" becomes "Uncaught TypeError: x". Without a description the protocol's own text is used
    // unchanged.
    QString text = stringField(details.value(QLatin1String("exception")).toObject(), "description");
    if (text.isEmpty())
        text = stringField(details, "text");
    else
        text = QStringLiteral("Uncaught ") + text.section(u'\n', 0, 0);
    emit m_page.browser().consoleMessage(2, text, stringField(details, "url"),
                                         details.value(QLatin1String("lineNumber")).toInt() + 1);
}
