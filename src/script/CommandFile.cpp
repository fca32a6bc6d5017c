// The command file read into steps.
#include "script/CommandFile.h"

#include "common/TextFile.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Optional sign and decimal digits, nothing else, within the signed 32-bit range; QString::toInt
// would also accept surrounding whitespace.
std::optional<int32_t> parseInt32(const QString& s) {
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
QString unquote(const QString& s) {
    if (s.size() >= 2 && (s.front() == u'\'' || s.front() == u'"') && s.back() == s.front())
        return s.mid(1, s.size() - 2);
    return s;
}

// The keyword ends at the first space or tab, whichever comes first; -1 when there is neither.
qsizetype keywordSeparator(const QString& line) {
    const qsizetype space = line.indexOf(u' ');
    const qsizetype tab = line.indexOf(u'\t');
    if (space < 0) return tab;
    if (tab < 0) return space;
    return std::min(space, tab);
}

// Appends a step and, when autoSleepMs > 0 and the step is no pause, an automatic pause after it.
void addStep(std::vector<Step>& steps, const Step& step, int autoSleepMs) {
    steps.push_back(step);
    if (autoSleepMs > 0 && step.kind != StepKind::Sleep)
        steps.push_back({StepKind::Sleep, QString(), autoSleepMs, step.line});
}

} // namespace

std::vector<Step> parseCommandText(const QString& text, int defaultSleepMs) {
    std::vector<Step> steps;
    int number = 0;
    for (const QString& rawLine : splitLines(text)) {
        ++number;
        const QString line = trimControls(rawLine);
        if (line.isEmpty() || line.front() == u'#') continue;

        const qsizetype separator = keywordSeparator(line);
        const QString keyword = separator >= 0 ? line.left(separator) : line;
        const QString argument = separator >= 0 ? trimControls(line.mid(separator + 1)) : QString();

        const QString lowerLine = line.toLower();
        const QString lowerKeyword = keyword.toLower();
        if (lowerLine.startsWith(u"http://") || lowerLine.startsWith(u"https://")) {
            addStep(steps, {StepKind::Url, line, 0, number}, defaultSleepMs);
        } else if (lowerKeyword == u"sleep") {
            // An explicit pause gets no automatic pause after it.
            steps.push_back({StepKind::Sleep, QString(), parseInt32(argument).value_or(0), number});
        } else if (lowerKeyword == u"include") {
            addStep(steps, {StepKind::Include, unquote(argument), 0, number}, defaultSleepMs);
        } else {
            addStep(steps, {StepKind::Script, line, 0, number}, defaultSleepMs);
        }
    }
    return steps;
}

const char* stepKindName(StepKind kind) {
    switch (kind) {
    case StepKind::Url:
        return "url";
    case StepKind::Sleep:
        return "sleep";
    case StepKind::Include:
        return "include";
    case StepKind::Script:
        return "script";
    }
    return "";
}

const char* stepOutcomeName(StepOutcome outcome) {
    switch (outcome) {
    case StepOutcome::Done:
        return "done";
    case StepOutcome::Failed:
        return "failed";
    case StepOutcome::TimedOut:
        return "timed out";
    case StepOutcome::RendererDied:
        return "renderer died";
    case StepOutcome::Interrupted:
        return "interrupted";
    case StepOutcome::Skipped:
        return "skipped";
    }
    return "";
}
