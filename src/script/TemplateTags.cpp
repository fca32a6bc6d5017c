// The command file: its steps, template tags and the wrapper around script steps.
#include "script/TemplateTags.h"

#include <QUrl>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool isBlank(QChar c) {
    return c.unicode() <= 32;
}

bool isAsciiLetterOrUnderscore(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

bool isAsciiNameChar(QChar c) {
    const char16_t u = c.unicode();
    return isAsciiLetterOrUnderscore(c) || (u >= u'0' && u <= u'9');
}

qsizetype skipBlanks(const QString& text, qsizetype pos) {
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// Position just after the '>' that closes a tag whose parameters start at pos; quoted parts
// may contain '>'. Without a closing '>' the tag runs to the end of the text.
qsizetype skipParameters(const QString& text, qsizetype pos) {
    while (pos < text.size()) {
        const QChar c = text[pos];
        if (c == u'>') return pos + 1;
        if (c == u'"' || c == u'\'') {
            const qsizetype close = text.indexOf(c, pos + 1);
            if (close < 0) return text.size();
            pos = close + 1;
        } else {
            ++pos;
        }
    }
    return pos;
}

// Where the name of a tag opening at open ("<", blanks, "#", blanks) starts; -1 when the text
// there is no tag: a name starts with an ASCII letter or "_".
qsizetype tagNameStart(const QString& text, qsizetype open) {
    qsizetype cursor = skipBlanks(text, open + 1);
    if (cursor >= text.size() || text[cursor] != u'#') return -1;
    cursor = skipBlanks(text, cursor + 1);
    if (cursor >= text.size() || !isAsciiLetterOrUnderscore(text[cursor])) return -1;
    return cursor;
}

} // namespace

QString expandTags(const QString& text, const TagLookup& lookup) {
    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u'<', pos);
        if (open < 0) break;
        result += QStringView(text).mid(pos, open - pos);

        qsizetype cursor = tagNameStart(text, open);
        if (cursor < 0) {
            // Not a tag: keep the '<' and look again from the next character, which may be '<'.
            result += u'<';
            pos = open + 1;
            continue;
        }
        const qsizetype start = cursor;
        while (cursor < text.size() && isAsciiNameChar(text[cursor]))
            ++cursor;
        if (const std::optional<QString> value = lookup(text.mid(start, cursor - start)))
            result += *value;
        pos = skipParameters(text, cursor);
    }
    if (pos < text.size()) result += QStringView(text).mid(pos);
    return result;
}

bool hasTags(const QString& text) {
    for (qsizetype open = text.indexOf(u'<'); open >= 0; open = text.indexOf(u'<', open + 1))
        if (tagNameStart(text, open) >= 0) return true;
    return false;
}

QString maskTagValues(const QString& text, const QString& written, const TagLookup& lookup) {
    std::vector<std::pair<QString, QString>> used; // value, tag
    expandTags(written, [&](const QString& name) {
        const std::optional<QString> value = lookup(name);
        if (value && !value->isEmpty())
            used.emplace_back(*value, QStringLiteral("<#%1>").arg(name));
        return value;
    });
    // Longest first: a value that holds another is masked whole.
    std::sort(used.begin(), used.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    QString masked = text;
    for (const auto& [value, tag] : used) {
        masked.replace(value, tag);
        masked.replace(QString::fromLatin1(QUrl::toPercentEncoding(value)), tag);
    }
    return masked;
}
