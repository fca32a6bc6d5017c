// Text a page supplies, made fit for the widgets that show it: shown as written, never as markup.
#pragma once

#include <QString>

// text as rich text that holds nothing but that text, for widgets that decide by its look
// whether a text is markup (the label of Qt's own dialogs): escaped, in a paragraph that keeps
// its spaces and line breaks. Such a widget then shows it as written and loads nothing it names
// (no <img>, no style).
QString textAsRichText(const QString& text);

// text for the label of a field (a prompt's), as textAsRichText: such a label takes the letter
// after a single '&' as the field's key and does not show the '&'.
QString fieldLabelText(const QString& text);

// A page's tooltip (a title attribute) for QToolTip, which reads rich text as textAsRichText
// does: cut to its first kMaxPageToolTipChars characters (a tooltip is a hint, not a place for a
// page's text at large), and lines longer than kPageToolTipLineChars broken after their last
// space that fits (or within a longer word). Qt would otherwise wrap it into a narrow column.
constexpr qsizetype kMaxPageToolTipChars = 1024;
constexpr qsizetype kPageToolTipLineChars = 80;
QString pageToolTipText(const QString& title);

// A menu entry's text shown as written: '&' would mark the next letter as the entry's key and
// disappear, a tab would start the column of a shortcut.
QString menuEntryText(const QString& text);
