// Recording: the text of recorded steps (JavaScript strings, URL steps, names for files and
// tokens).
#include "record/StepText.h"

#include "common/TextFile.h"
#include "script/CommandFile.h"
#include "script/TemplateTags.h"

#include <QUrl>

namespace {

// Tag openers are '<', blanks, then '#' (see the template tags).
bool opensTag(const QString& text, qsizetype at) {
    // Looks past spaces and tabs after the '<' at this position, so "< #" counts as an opener and
    // "<b" does not. A '<' at the very end of the text opens nothing.
    qsizetype i = at + 1;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    return i < text.size() && text[i] == u'#';
}

QString hex4(char16_t unit) {
    return QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
}

// ASCII ranges on purpose narrower than QChar's letter tests: an accented letter counts as a
// separator in cleaned.
bool isNameChar(QChar c, bool dashAllowed) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || (dashAllowed && c == u'-');
}

// Each run of unusable characters becomes one separator, and none is put at the start or left at
// the end. With dashes not allowed, "user[pass word]" gives "user_pass_word": the final ']' adds a
// '_' that the last loop chops. The result can be empty, so callers supply a fallback.
QString cleaned(const QString& text, bool dashAllowed, qsizetype maxLength) {
    QString out;
    for (QChar c : text) {
        // Tested before each character, which adds at most one, so the result never exceeds
        // maxLength; the chop below may make it shorter.
        if (out.size() >= maxLength) break;
        if (isNameChar(c, dashAllowed))
            out += c;
        else if (!out.isEmpty() && !out.endsWith(u'_') && !out.endsWith(u'-'))
            out += dashAllowed ? u'-' : u'_';
    }
    while (out.endsWith(u'_') || out.endsWith(u'-'))
        out.chop(1);
    return out;
}

} // namespace

QString jsString(const QString& text) {
    QString out = QStringLiteral("'");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        switch (unit) {
        case u'\'':
            out += QLatin1String("\\'");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // The escape gives JavaScript the same '<' while the raw line no longer holds a tag
        // opener: a<#b is written as a\x3c#b, but a<b stays as it is.
        if (unit == u'<' && opensTag(text, i)) {
            out += QLatin1String("\\x3c");
        } else if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 ||
                   unit == 0x2029) {
            out += hex4(unit);
        } else if (QChar::isHighSurrogate(unit)) {
            // Both halves of a valid pair are copied here and the index moves past the second, so
            // the low surrogate branch below meets only halves without a partner. Such a half has
            // no UTF-8 form and would be lost in the file, hence its escape.
            if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += text[i];
                out += text[++i];
            } else {
                out += hex4(unit);
            }
        } else if (QChar::isLowSurrogate(unit)) {
            out += hex4(unit);
        } else {
            out += text[i];
        }
    }
    return out + u'\'';
}

Step addressStep(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || scheme == QLatin1String("about") ||
        scheme == QLatin1String("tessaro") ||
        (url.host() == QLatin1String("tessaro.invalid") && url.path() == QLatin1String("/start")))
        return {};
    // The encoded form is pure ASCII, with a space as %20, so reading it as Latin-1 loses nothing.
    const QString encoded = QString::fromLatin1(url.toEncoded());
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {StepKind::Script, QStringLiteral("location.href = ") + jsString(encoded)};
    return {StepKind::Url, encoded};
}

// Runs the line through the command file's own parser and compares the outcome with what was
// meant, from the number of steps to kind, text and tags. The first difference found is the one
// reported.
QString readBackProblem(const QString& line, std::optional<StepKind> kind,
                        const QStringList& tags) {
    const std::vector<Step> steps = parseCommandText(line, 0);
    if (!kind) {
        // No steps alone is not enough, since an empty line gives none either; the line must also
        // be a single one that starts with '#'.
        if (!steps.empty() || splitLines(line).size() != 1 || !line.startsWith(u'#'))
            return QStringLiteral("%1 would not read back as a comment").arg(line);
        return {};
    }
    if (steps.size() != 1)
        return QStringLiteral("%1 would read back as %2 steps").arg(line).arg(steps.size());
    if (steps[0].kind != *kind)
        return QStringLiteral("%1 would read back as a %2 step")
            .arg(line, QLatin1String(stepKindName(steps[0].kind)));
    if (steps[0].text != line)
        return QStringLiteral("%1 would read back as %2").arg(line, steps[0].text);
    QStringList found;
    // The expansion serves only to collect the tag names; its result is dropped, and no value is
    // looked up.
    expandTags(line, [&found](const QString& name) -> std::optional<QString> {
        found << name;
        return std::nullopt;
    });
    // Only tags beyond the expected ones are a problem; an expected tag that the line lacks is not
    // reported.
    for (const QString& name : std::as_const(found)) {
        if (!tags.contains(name))
            return QStringLiteral("%1 would have a tag <#%2> filled in on replay").arg(line, name);
    }
    return {};
}

QString recordingHeader(const QDateTime& when) {
    return QStringLiteral("# Recorded on ") + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString pageFileName(const QString& address) {
    const QUrl url(address);
    // A path that ends in '/' has an empty last part, which leads to the host below.
    QString last = url.path().section(u'/', -1);
    // Only the last extension goes, so "archive.tar.gz" ends as "archive-tar". A dot in first
    // place starts no extension: ".profile" becomes "profile".
    if (const qsizetype dot = last.lastIndexOf(u'.'); dot > 0) last.truncate(dot);
    QString name = cleaned(last, true, 40);
    if (name.isEmpty()) name = cleaned(url.host(), true, 40);
    return name.isEmpty() ? QStringLiteral("page") : name;
}

QString secretTokenName(const QString& hint) {
    QString name = cleaned(hint, false, kMaxTokenName);
    // The '_' a leading digit needs takes a place of the 40.
    if (!name.isEmpty() && name[0].isDigit()) name = u'_' + cleaned(name, false, kMaxTokenName - 1);
    return name.isEmpty() ? QStringLiteral("password") : name;
}

QString secretVariableName(const QString& hint) {
    const QString prefix = QStringLiteral("TESSARO_");
    // The prefix takes 8 of the 40 places and leaves 32 for the field's name. It also starts with
    // a letter, so a leading digit needs no extra '_' here.
    const QString name = cleaned(hint, false, kMaxTokenName - prefix.size()).toUpper();
    return prefix + (name.isEmpty() ? QStringLiteral("PASSWORD") : name);
}

// The end of the base gives way to the number: a 40-character base with 12 keeps 38 characters.
// Callers that count up pass the same base each time, which gives pw2, pw3 and not pw23.
QString numberedName(const QString& base, int number) {
    const QString suffix = QString::number(number);
    return base.left(kMaxTokenName - suffix.size()) + suffix;
}
