// What the window tells a person about the run: status bar messages, the title, and the address
// bar's completion of what was typed.
#include "session/WindowTexts.h"

#include "log/RunLog.h"

#include <QRegularExpression>

namespace {
QString stepPrefix(int number, int total) {
    return QStringLiteral("Step %1 of %2").arg(number).arg(total);
}

// The status bar is one line: a page's words must not break it or forge another.
QString oneLine(const QString& text) {
    return escapeControls(shownReason(text));
}

// Schemes written without "//" that an address bar keeps as they are.
bool isOpaqueScheme(const QString& scheme) {
    static const QStringList schemes{QStringLiteral("about"),     QStringLiteral("data"),
                                     QStringLiteral("file"),      QStringLiteral("blob"),
                                     QStringLiteral("mailto"),    QStringLiteral("view-source"),
                                     QStringLiteral("javascript")};
    return schemes.contains(scheme);
}

// Hosts a browser reaches over plain HTTP: the machine itself and numeric addresses, which
// seldom have a certificate.
bool isPlainHttpHost(const QString& hostAndPort) {
    if (hostAndPort.startsWith(u'[')) return true; // an IPv6 address
    QString host = hostAndPort.section(u':', 0, 0).toLower();
    if (host.endsWith(u'.')) host.chop(1);
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool number = false;
        if (part.isEmpty() || part.size() > 3 || part.toInt(&number) > 255 || !number) return false;
    }
    return true;
}
} // namespace

QString stepStartedText(int number, int total, const Step& step) {
    return escapeControls(stepPrefix(number, total) + QStringLiteral(": ") + stepLabel(step));
}

QString stepEndedText(const StepRecord& record, int total) {
    const QString prefix = stepPrefix(record.number, total);
    QString how;
    switch (record.outcome) {
    case StepOutcome::Done:
        return escapeControls(prefix + QStringLiteral(": ") + stepLabel(record.step) +
                              QStringLiteral(" \u2014 done"));
    case StepOutcome::Skipped:
        return QString();
    case StepOutcome::Failed:
        how = QStringLiteral("failed");
        break;
    case StepOutcome::TimedOut:
        how = QStringLiteral("timed out");
        break;
    case StepOutcome::RendererDied:
        how = QStringLiteral("failed: the page's renderer died");
        break;
    case StepOutcome::Interrupted:
        how = QStringLiteral("interrupted");
        break;
    }
    QString text = prefix + u' ' + how;
    if (!record.reason.isEmpty()) text += QStringLiteral(": ") + oneLine(record.reason);
    return text;
}

QString refusalText(const QString& origin, const QString& name) {
    const QString page = origin == QLatin1String("null")
                             ? QStringLiteral("A page without an origin of its own (a local "
                                              "file, a data: address or a sandboxed frame)")
                             : QStringLiteral("A page at ") + oneLine(origin);
    // A page calls external.SaveToPNG: the prefix means nothing to the person.
    QString call = name;
    if (call.startsWith(QLatin1String("Ext."))) call.remove(0, 4);
    return QStringLiteral("%1 asked for %2 and was refused (not trusted)").arg(page, oneLine(call));
}

QString actionFailedText(const QString& name, const QString& path, const QString& reason) {
    return oneLine(QStringLiteral("%1 %2 failed: %3").arg(name, path, reason));
}

QString runEndedText(const RunTotals& t) {
    QStringList parts;
    if (t.failed) parts << QStringLiteral("%1 failed").arg(t.failed);
    if (t.timedOut) parts << QStringLiteral("%1 timed out").arg(t.timedOut);
    if (t.rendererDied) parts << QStringLiteral("%1 lost the page's renderer").arg(t.rendererDied);
    if (t.actionsFailed)
        parts << QStringLiteral("%1 action%2 failed")
                     .arg(t.actionsFailed)
                     .arg(t.actionsFailed == 1 ? QString() : QStringLiteral("s"));
    if (t.interrupted) parts.prepend(QStringLiteral("interrupted"));
    if (t.done || parts.isEmpty()) parts << QStringLiteral("%1 done").arg(t.done);
    if (t.skipped) parts << QStringLiteral("%1 skipped").arg(t.skipped);
    return QStringLiteral("finished: ") + parts.join(QStringLiteral(", "));
}

QString browserGoneText(const QString& reason) {
    return QStringLiteral("The browser is gone: %1. Close the window to end.").arg(reason);
}

QString runTitle(const QString& state) {
    return state.isEmpty() ? QStringLiteral("Tessaro") : QStringLiteral("Tessaro \u2014 ") + state;
}

QString completeTypedAddress(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) return QString();
    if (text.startsWith(u'/')) return QStringLiteral("file://") + text;
    static const QRegularExpression schemed(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(//)?"));
    const QRegularExpressionMatch match = schemed.match(text);
    if (match.hasMatch() &&
        (match.capturedLength(2) > 0 || isOpaqueScheme(match.captured(1).toLower())))
        return text;
    // What is left is a host, perhaps with a port, user info, a path, a query or a fragment.
    QString authority = text.section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    return (isPlainHttpHost(authority) ? QStringLiteral("http://") : QStringLiteral("https://")) +
           text;
}

namespace {
QStringList masksIn(const QString& text, const QStringList& masks) {
    QStringList found;
    for (const QString& mask : masks)
        if (text.contains(mask)) found << mask;
    return found;
}
} // namespace

TypedAddress typedAddress(const QString& typed, const QString& shown, const QStringList& masks) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) return {};
    // The tags are the bar's way of not showing a value; opened, they would be taken literally.
    if (!masksIn(text, masks).isEmpty())
        return {text == shown.trimmed() ? TypedAddress::Reload : TypedAddress::Refused, shown};
    return {TypedAddress::Open, completeTypedAddress(text)};
}

QString maskedAddressRefusedText(const QString& typed, const QStringList& masks) {
    // One line of the status bar: the window is 800 pixels wide unless set.
    return oneLine(QStringLiteral("Not opened: %1 stands for a hidden value (Enter on the "
                                  "unedited address reloads)")
                       .arg(masksIn(typed, masks).join(QStringLiteral(", "))));
}
