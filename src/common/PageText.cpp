// Text a page supplies, made fit for the widgets that show it: shown as written, never as markup.
#include "common/PageText.h"

#include <QStringList>
#include <algorithm>

namespace {
// The opening tag is what makes Qt take the whole as rich text; inside it, the escaped text is
// only text.
QString paragraph(const QString& text, const char* whiteSpace) {
    return QStringLiteral("<p style=\"white-space:%1\">").arg(QLatin1String(whiteSpace)) +
           text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A length of at most max that does not end between the halves of a character outside the
// Basic Multilingual Plane.
qsizetype wholeCharacters(const QString& text, qsizetype max) {
    if (max >= text.size()) return text.size();
    return max > 0 && text.at(max - 1).isHighSurrogate() ? max - 1 : max;
}
} // namespace

QString textAsRichText(const QString& text) {
    return paragraph(text, "pre-wrap");
}

QString fieldLabelText(const QString& text) {
    return textAsRichText(QString(text).replace(u'&', QStringLiteral("&&")));
}

QString pageToolTipText(const QString& title) {
    const QString text = title.left(wholeCharacters(title, kMaxPageToolTipChars));
    QStringList lines;
    for (QString rest : text.split(u'\n')) {
        while (rest.size() > kPageToolTipLineChars) {
            // The space stays at the end of its line, so that no character is lost.
            const qsizetype space = rest.lastIndexOf(u' ', kPageToolTipLineChars - 1);
            const qsizetype cut =
                space > 0 ? space + 1 : wholeCharacters(rest, kPageToolTipLineChars);
            lines << rest.left(cut);
            rest.remove(0, cut);
        }
        lines << rest;
    }
    return paragraph(lines.join(u'\n'), "pre");
}

QString menuEntryText(const QString& text) {
    QString entry = text;
    entry.replace(u'&', QStringLiteral("&&"));
    entry.replace(u'\t', u' ');
    return entry;
}
