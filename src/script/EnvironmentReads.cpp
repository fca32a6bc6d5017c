// Which environment variables a script reads from __GV, as its own code says.
#include "script/EnvironmentReads.h"

#include <QRegularExpression>
#include <vector>

namespace {
bool isIdentifierChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// The end of the quoted literal that starts at open (one past its closing quote, or the end of
// the line for one left open).
qsizetype skipQuoted(const QString& code, qsizetype open) {
    const QChar quote = code[open];
    qsizetype i = open + 1;
    while (i < code.size() && code[i] != quote && code[i] != u'\n') {
        if (code[i] == u'\\') ++i;
        ++i;
    }
    return std::min(i + 1, code.size());
}
} // namespace

QStringList environmentReadsIn(const QString& code) {
    static const QRegularExpression read(
        QStringLiteral("\\G__GV\\s*\\[\\s*(['\"`])env:([A-Za-z_][A-Za-z0-9_]*)\\1\\s*\\]"));
    QStringList names;
    // What the scan is inside: code (with the depth of its braces) or a template literal; a
    // template's ${…} is code again, until its own closing brace.
    struct Level {
        bool inTemplate;
        int braces;
    };
    std::vector<Level> levels{{false, 0}};
    qsizetype i = 0;
    while (i < code.size()) {
        Level& level = levels.back();
        const QChar c = code[i];
        if (level.inTemplate) {
            if (c == u'\\') {
                i += 2;
            } else if (c == u'`') {
                levels.pop_back();
                ++i;
            } else if (c == u'$' && i + 1 < code.size() && code[i + 1] == u'{') {
                levels.push_back({false, 0});
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (c == u'/' && i + 1 < code.size() && code[i + 1] == u'/') {
            const qsizetype end = code.indexOf(u'\n', i);
            i = end < 0 ? code.size() : end;
        } else if (c == u'/' && i + 1 < code.size() && code[i + 1] == u'*') {
            const qsizetype end = code.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? code.size() : end + 2;
        } else if (c == u'\'' || c == u'"') {
            i = skipQuoted(code, i);
        } else if (c == u'`') {
            levels.push_back({true, 0});
            ++i;
        } else if (c == u'{') {
            ++level.braces;
            ++i;
        } else if (c == u'}') {
            if (level.braces == 0 && levels.size() > 1)
                levels.pop_back(); // the end of a template's ${…}
            else
                level.braces = std::max(0, level.braces - 1);
            ++i;
        } else if (c == u'_' && (i == 0 || !isIdentifierChar(code[i - 1]))) {
            const QRegularExpressionMatch match = read.match(code, i);
            if (match.hasMatch()) {
                if (!names.contains(match.captured(2))) names << match.captured(2);
                i = match.capturedEnd();
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return names;
}
