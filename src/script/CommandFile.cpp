#include "script/CommandFile.h"

#include "app/TextFile.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

bool IsBlank(QChar c) {
    return c.unicode() <= 32;
}

// Trims every control character and space, not only what QString::trimmed() calls whitespace.
QString TrimBlanks(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// Optional sign and decimal digits, nothing else, within the signed 32-bit range; QString::toInt
// would also accept surrounding whitespace.
std::optional<int32_t> ParseInt32(const QString& s) {
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i == s.size()) return std::nullopt;
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit) return std::nullopt;
    }
    return int32_t(negative ? -value : value);
}

// Removes one pair of matching single or double quotes around a file name.
QString Unquote(const QString& s) {
    if (s.size() >= 2 && (s.front() == u'\'' || s.front() == u'"') && s.back() == s.front())
        return s.mid(1, s.size() - 2);
    return s;
}

// The keyword ends at the first space or tab, whichever comes first; -1 when there is neither.
qsizetype KeywordSeparator(const QString& line) {
    const qsizetype space = line.indexOf(u' ');
    const qsizetype tab = line.indexOf(u'\t');
    if (space < 0) return tab;
    if (tab < 0) return space;
    return std::min(space, tab);
}

} // namespace

void AddStep(std::vector<Step>& steps, const Step& step, int autoSleepMs) {
    steps.push_back(step);
    if (autoSleepMs > 0 && step.Kind != skSleep) steps.push_back({skSleep, QString(), autoSleepMs});
}

std::vector<Step> ParseCommandText(const QString& text, int defaultSleepMs) {
    std::vector<Step> steps;
    for (const QString& rawLine : SplitLines(text)) {
        const QString line = TrimBlanks(rawLine);
        if (line.isEmpty() || line.front() == u'#') continue;

        const qsizetype separator = KeywordSeparator(line);
        const QString keyword = separator >= 0 ? line.left(separator) : line;
        const QString argument = separator >= 0 ? TrimBlanks(line.mid(separator + 1)) : QString();

        const QString lowerLine = line.toLower();
        const QString lowerKeyword = keyword.toLower();
        if (lowerLine.startsWith(u"http://") || lowerLine.startsWith(u"https://")) {
            AddStep(steps, {skUrl, line, 0}, defaultSleepMs);
        } else if (lowerKeyword == u"sleep") {
            // An explicit pause gets no automatic pause after it.
            steps.push_back({skSleep, QString(), ParseInt32(argument).value_or(0)});
        } else if (lowerKeyword == u"include") {
            AddStep(steps, {skInclude, Unquote(argument), 0}, defaultSleepMs);
        } else {
            AddStep(steps, {skCallJS, line, 0}, defaultSleepMs);
        }
    }
    return steps;
}
