// Template tags in step text: tokens, dates and the like filled in before a step runs.
#include "script/TemplateTags.h"

#include <QRegularExpression>
#include <QStringList>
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

// A tag's name as the lookup gets it, and where the text after it starts.
struct TagName {
    QString name;
    qsizetype end;
};

// The name that starts at start. "env:" (any case) before a variable name, which starts with a
// letter or "_" as a token name does, makes it an environment tag: "env:NAME". The one place
// that reads names, so that expanding, finding and masking tags always agree.
TagName readTagName(const QString& text, qsizetype start) {
    qsizetype cursor = start;
    while (cursor < text.size() && isAsciiNameChar(text[cursor]))
        ++cursor;
    const QString name = text.mid(start, cursor - start);
    const qsizetype variable = cursor + 1;
    if (name.compare(QLatin1String("env"), Qt::CaseInsensitive) != 0 || variable >= text.size() ||
        text[cursor] != u':' || !isAsciiLetterOrUnderscore(text[variable]))
        return {name, cursor};
    cursor = variable;
    while (cursor < text.size() && isAsciiNameChar(text[cursor]))
        ++cursor;
    return {QLatin1String(kEnvironmentTagPrefix) + text.mid(variable, cursor - variable), cursor};
}

// A text as it is read in one way, each of its characters mapped back to the part of the
// original text it was read from.
struct MappedText {
    QString text;
    std::vector<qsizetype> begin; // per character of text
    std::vector<qsizetype> end;

    void append(QStringView chars, qsizetype from, qsizetype to) {
        text += chars;
        for (qsizetype k = 0; k < chars.size(); ++k) {
            begin.push_back(from);
            end.push_back(to);
        }
    }
};

// A tag's value found in the original text between begin and end.
struct Hit {
    qsizetype begin;
    qsizetype end;
    QString tag;
};

MappedText unchanged(const QString& text) {
    MappedText view;
    for (qsizetype i = 0; i < text.size(); ++i)
        view.append(QStringView(text).mid(i, 1), i, i + 1);
    return view;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// How many bytes the UTF-8 sequence that starts at bytes[at] has when it is valid; 0 when not.
size_t utf8SequenceLength(const std::vector<uchar>& bytes, size_t at) {
    const uchar lead = bytes[at];
    size_t length = 0;
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;  // no overlong forms
        if (lead == 0xed) high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const uchar b = bytes[at + k];
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return 0;
    }
    return length;
}

// The text with its percent escapes decoded as UTF-8 (a byte of no valid sequence becomes
// U+FFFD), and with plusIsSpace each "+" as the space a form's encoding made of it; each
// character maps back to the escapes or characters it came from.
MappedText percentDecoded(const QString& text, bool plusIsSpace = false) {
    std::vector<uchar> bytes;
    std::vector<qsizetype> from;
    std::vector<qsizetype> to;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            bytes.push_back(uchar(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            from.push_back(i);
            to.push_back(i + 3);
            i += 3;
            continue;
        }
        if (plusIsSpace && text[i] == u'+') {
            bytes.push_back(uchar(' '));
            from.push_back(i);
            to.push_back(i + 1);
            ++i;
            continue;
        }
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        for (const char b : QStringView(text).mid(i, length).toUtf8()) {
            bytes.push_back(uchar(b));
            from.push_back(i);
            to.push_back(i + length);
        }
        i += length;
    }
    MappedText view;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            view.append(u"\uFFFD", from[at], to[at]);
            ++at;
            continue;
        }
        const QByteArray sequence(reinterpret_cast<const char*>(&bytes[at]), qsizetype(length));
        view.append(QString::fromUtf8(sequence), from[at], to[at + length - 1]);
        at += length;
    }
    return view;
}

// Every place where form occurs in view and no earlier (longer) value was found, as a hit.
void findAll(const MappedText& view, const QString& form, const QString& tag,
             std::vector<bool>& taken, std::vector<Hit>& hits) {
    for (qsizetype at = view.text.indexOf(form); at >= 0; at = view.text.indexOf(form, at + 1)) {
        const auto first = taken.begin() + at;
        if (std::find(first, first + form.size(), true) != first + form.size()) continue;
        std::fill(first, first + form.size(), true);
        hits.push_back({view.begin[size_t(at)], view.end[size_t(at + form.size() - 1)], tag});
    }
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

        const qsizetype cursor = tagNameStart(text, open);
        if (cursor < 0) {
            // Not a tag: keep the '<' and look again from the next character, which may be '<'.
            result += u'<';
            pos = open + 1;
            continue;
        }
        const TagName tag = readTagName(text, cursor);
        if (const std::optional<QString> value = lookup(tag.name)) result += *value;
        pos = skipParameters(text, tag.end);
    }
    if (pos < text.size()) result += QStringView(text).mid(pos);
    return result;
}

bool hasTags(const QString& text) {
    for (qsizetype open = text.indexOf(u'<'); open >= 0; open = text.indexOf(u'<', open + 1))
        if (tagNameStart(text, open) >= 0) return true;
    return false;
}

QString environmentVariableOf(const QString& tagName) {
    const QLatin1String prefix(kEnvironmentTagPrefix);
    return tagName.startsWith(prefix) ? tagName.mid(prefix.size()) : QString();
}

QString maskTagValues(const QString& text, const QString& written, const TagLookup& lookup) {
    std::vector<std::pair<QString, QString>> used; // value, tag
    expandTags(written, [&](const QString& name) {
        const std::optional<QString> value = lookup(name);
        if (value && !value->isEmpty())
            used.emplace_back(*value, QStringLiteral("<#") + name + u'>');
        return value;
    });
    return maskValues(text, std::move(used));
}

QString maskValues(const QString& text, std::vector<std::pair<QString, QString>> used) {
    std::erase_if(used, [](const auto& entry) { return entry.first.isEmpty(); });
    if (used.empty()) return text;
    // Longest first: a value that holds another is masked whole.
    std::stable_sort(used.begin(), used.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    // An engine reports an address partly encoded, in ways of its own: each value is looked for
    // as written, and in the decoded text (percent escapes, and also a form's "+" for a space)
    // both as written and decoded; a host name comes lower-cased.
    std::vector<Hit> hits;
    const MappedText asWritten = unchanged(text);
    const MappedText decoded = percentDecoded(text);
    const MappedText formDecoded = percentDecoded(text, true);
    for (const MappedText* view : {&asWritten, &decoded, &formDecoded}) {
        std::vector<bool> taken(size_t(view->text.size()), false);
        for (const auto& [value, tag] : used) {
            QStringList forms{value};
            if (view != &asWritten) {
                const QString plain = percentDecoded(value).text;
                if (plain != value && !plain.isEmpty()) forms << plain;
            }
            for (qsizetype k = 0, n = forms.size(); k < n; ++k)
                if (const QString lower = forms[k].toLower(); lower != forms[k]) forms << lower;
            for (const QString& form : std::as_const(forms))
                findAll(*view, form, tag, taken, hits);
        }
    }
    // Hits that overlap (one value found in both views, or two values that share characters)
    // are masked as one span, so that no part of any value is left.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.begin < b.begin; });
    QString masked;
    qsizetype pos = 0;
    for (size_t k = 0; k < hits.size();) {
        qsizetype end = hits[k].end;
        QStringList tags{hits[k].tag};
        const qsizetype begin = hits[k].begin;
        for (++k; k < hits.size() && hits[k].begin < end; ++k) {
            end = std::max(end, hits[k].end);
            if (!tags.contains(hits[k].tag)) tags << hits[k].tag;
        }
        masked += QStringView(text).mid(pos, begin - pos);
        masked += tags.join(QString());
        pos = end;
    }
    masked += QStringView(text).mid(pos);
    return masked;
}
