// The check of a run folder (--check): what in config.ini and cmd.txt will go wrong.
#include "check/RunCheck.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "config/IniFile.h"
#include "config/RunFolder.h"
#include "config/Settings.h"
#include "engine/RemoteEndpoint.h"
#include "engine/ScriptChecker.h"
#include "script/CommandFile.h"
#include "script/EnvironmentReads.h"
#include "script/ScriptWrap.h"
#include "script/TemplateTags.h"
#include "tokens/RunSecrets.h"
#include "tokens/TokenStore.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace {

// Keys where only exactly 1 turns the feature on.
const QStringList kOnlyOneTurnsOn = {QStringLiteral("DisableImageLoading"),
                                     QStringLiteral("ShowDevTools"),
                                     QStringLiteral("Quit"),
                                     QStringLiteral("StopOnError"),
                                     QStringLiteral("CaptureOnFailure"),
                                     QStringLiteral("RemoteRunProgram")};
// More tries than this is likely a mistake: a step that keeps failing would hold the run for
// many minutes.
constexpr int kManyRetries = 10;

// Edits (insert, delete, change, swap two neighbours) from a to b, case aside.
int editDistance(const QString& a, const QString& b) {
    // Each cell d[i][j] holds the cost of turning the first i characters of a into the first j of
    // b. The answer is the last cell, and the table has one row and column more than the strings
    // so that empty prefixes fit.
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    // Against an empty prefix the only way is to delete or insert every character, so the first
    // column and row count up from 0. An empty a therefore costs the length of b.
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    const auto same = [](QChar x, QChar y) { return x.toLower() == y.toLower(); };
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            // The cheapest of a deletion, an insertion, or a change, which is free when the two
            // characters are the same but for case.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            // Two neighbours in swapped order cost one edit instead of two changes: "Quti" to
            // "Quit" is 1. The test for i and j above 1 keeps the indexes at i - 2 and j - 2
            // inside the strings and the table.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The value's place in the message: as the user wrote it.
QString entryText(const IniLine& l) {
    return QStringLiteral("%1=%2").arg(l.key, l.value);
}

// A key of the settings table in the form checkConfig needs: its place, its spelling, and whether
// its value has to be an integer.
struct KnownKey {
    QString section;
    QString name;
    std::optional<int> integerDefault; // set for integer keys
};

// Built from the same table settingKeys() returns, so a key added there is known to the check
// without a change here. The defaults are read from a freshly made Settings and so follow its
// initial values.
std::vector<KnownKey> knownKeys() {
    const Settings defaults;
    std::vector<KnownKey> keys;
    for (const SettingKey& k : settingKeys()) {
        // The field is a variant of pointers to members. get_if yields null unless the key's
        // member is an int, hence the two steps of dereferencing below: first the pointer into the
        // variant, then the member pointer applied to defaults.
        const auto* number = std::get_if<int Settings::*>(&k.field);
        keys.push_back({QString::fromLatin1(k.section), QString::fromLatin1(k.name),
                        number ? std::optional<int>(defaults.*(*number)) : std::nullopt});
    }
    return keys;
}

// The steps as their lines wrote them; a line may give a step and its automatic pause.
QString lineText(const QStringList& lines, int line) {
    // Line numbers count from 1 and the list from 0. A number outside the text gives an empty
    // string instead of an index out of range.
    return line >= 1 && line <= lines.size() ? trimControls(lines[line - 1]) : QString();
}

// Returns what follows the first space or tab, trimmed. A line without a blank has no argument,
// and the empty result is then reported by the caller as not being a number.
QString sleepArgument(const QString& line) {
    const qsizetype blank = line.indexOf(QRegularExpression(QStringLiteral("[ \t]")));
    return blank < 0 ? QString() : trimControls(line.mid(blank + 1));
}

bool looksLikeAddress(const QString& text) {
    static const QRegularExpression address(QStringLiteral("^([a-z][a-z0-9+.-]*:/|about:|www\\.)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return address.match(text).hasMatch();
}

// A reader given in the context replaces the process's environment completely, with no fallback to
// it. A variable that is set but empty is a value and differs from nullopt, which alone means not
// set.
std::optional<QString> environmentValue(const CheckContext& context, const QString& name) {
    if (context.environment) return context.environment(name);
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

// Tags as the run will read them: the environment's variables, else the tokens.
TagLookup tagLookup(const TokenStore& tokens, const CheckContext& context) {
    // The lambda keeps references to both arguments, so the token store and the context must
    // outlive every use of the returned lookup.
    return [&tokens, &context](const QString& name) {
        const QString variable = environmentVariableOf(name);
        // A name that denotes an environment variable is looked up only there. When the variable
        // is not set the result is nullopt, even if a token has the same name.
        return variable.isEmpty() ? tokens.value(name) : environmentValue(context, variable);
    };
}

// The variables text names in <#env:NAME> tags that are not set, each once.
QStringList unsetVariables(const QString& text, const CheckContext& context) {
    QStringList unset;
    // expandTags serves here only to visit the tags: the callback collects names, returns nullopt
    // for each, and the expanded text is thrown away.
    expandTags(text, [&](const QString& name) -> std::optional<QString> {
        const QString variable = environmentVariableOf(name);
        if (!variable.isEmpty() && !unset.contains(variable) &&
            !environmentValue(context, variable))
            unset << variable;
        return std::nullopt;
    });
    return unset;
}

// The variables text names as 'env:NAME' (for __GV) that are not set, and that no tag of it
// names already.
QStringList unsetQuotedVariables(const QString& text, const CheckContext& context) {
    // A variable named both ways is left to the tag's report, which is the graver one: a tag
    // without a value makes the step fail, while the quoted read only yields undefined.
    const QStringList tagged = unsetVariables(text, context);
    QStringList unset;
    for (const QString& name : environmentReadsIn(text))
        if (!tagged.contains(name) && !environmentValue(context, name)) unset << name;
    return unset;
}

QString undefinedInPage(const QString& variable) {
    return QStringLiteral("the environment variable %1 is not set: __GV['env:%1'] is undefined")
        .arg(variable);
}

} // namespace

QString findingText(const Finding& f) {
    return f.line > 0 ? QStringLiteral("%1:%2: %3").arg(f.file, QString::number(f.line), f.message)
                      : QStringLiteral("%1: %2").arg(f.file, f.message);
}

// Keeps the first of equally near names, so the order of known decides ties. With an empty list
// best stays empty, and so does the result.
QString nearestName(const QString& name, const QStringList& known) {
    QString best;
    int bestDistance = 0;
    for (const QString& k : known) {
        const int d = editDistance(name, k);
        if (best.isEmpty() || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    // Close enough to be the same word mistyped, not merely another short word.
    const bool close = bestDistance <= 2 && bestDistance * 3 <= std::max(name.size(), best.size());
    return close ? best : QString();
}

// Walks the lines of the file once, reporting unknown names, repeated keys and values the run will
// not take as written. What depends on the file as a whole, such as a missing CmdMode or a window
// nobody can close, is judged after the loop.
QList<Finding> checkConfig(const QString& configFile, const QString& includeDir,
                           const CheckContext& context) {
    const int steps = context.steps;
    QList<Finding> findings;
    const auto report = [&](int line, const QString& message) {
        findings.append({configFile, line, message});
    };
    const std::vector<KnownKey> keys = knownKeys();
    QStringList sections, names;
    for (const KnownKey& k : keys) {
        // Keys of one section share an entry here. These spellings are the reference ones that
        // later comparisons and messages use.
        if (!sections.contains(k.section)) sections << k.section;
        names << k.name;
    }

    const IniFile ini(configFile);
    // Remembers where each known key was first given, because the first value is the one that is
    // read and later ones are only reported.
    std::map<QString, int> firstLine; // "section\nkey" in lower case
    bool cmdModeSet = false;
    int quitLine = 0;
    for (const IniLine& l : ini.lines()) {
        const auto section = std::find_if(sections.begin(), sections.end(),
                                          [&](const QString& s) { return sameName(s, l.section); });
        // A line without a key stands for the section heading itself, so a misspelt section is
        // reported once here and not again for each key under it.
        if (l.key.isEmpty()) {
            const QString near =
                section == sections.end() ? nearestName(l.section, sections) : QString();
            // A section of one's own is harmless; one spelt almost like ours is a mistake.
            if (!near.isEmpty())
                report(l.line, QStringLiteral("[%1] is not a section Tessaro reads (did you mean "
                                              "[%2]?): its keys are not read")
                                   .arg(l.section, near));
            continue;
        }
        // Keys of a section that is not ours are passed over in silence; a likely misspelling was
        // already reported at its heading.
        if (section == sections.end()) continue;
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const KnownKey& k) {
            return sameName(k.section, *section) && sameName(k.name, l.key);
        });
        if (key == keys.end()) {
            QStringList inSection;
            // An exact comparison is enough, as *section is the reference spelling taken from this
            // same table and not the user's.
            for (const KnownKey& k : keys)
                if (k.section == *section) inSection << k.name;
            const QString near = nearestName(l.key, inSection);
            report(l.line,
                   QStringLiteral("[%1] %2 is not a key Tessaro knows%3")
                       .arg(*section, l.key,
                            near.isEmpty() ? QString()
                                           : QStringLiteral(" (did you mean %1?)").arg(near)));
            continue;
        }
        // Made from the reference spelling and lowered, so "quit" and "Quit" share one id. The
        // newline keeps section and key apart, since neither can contain one.
        const QString id = (key->section + u'\n' + key->name).toLower();
        if (const auto seen = firstLine.find(id); seen != firstLine.end()) {
            report(l.line, QStringLiteral("%1 is set again: only the value on line %2 is read")
                               .arg(key->name)
                               .arg(seen->second));
            // The value of a repeated key is not looked at, because it has no effect on the run.
            continue;
        }
        firstLine[id] = l.line;
        // Noted before the test for an empty value, so a key written without a value still counts
        // as present here. quitLine lets the offscreen finding below point at the Quit line; it
        // stays 0, the file as a whole, when there is none.
        if (key->name == QLatin1String("CmdMode")) cmdModeSet = true;
        if (key->name == QLatin1String("Quit")) quitLine = l.line;
        if (l.value.isEmpty()) continue;

        if (key->integerDefault) {
            const std::optional<int> number = parseIniInteger(l.value);
            // Its default depends on the run: given, anything but 1 is off.
            if (key->name == QLatin1String("CaptureOnFailure")) {
                // An empty optional differs from both 0 and 1, so text that is no number is
                // reported here too. This case must come before the next one, which would quote a
                // fixed default that does not hold for this key.
                if (number != 0 && number != 1)
                    report(l.line, QStringLiteral("%1 turns %2 off: only 1 turns it on")
                                       .arg(entryText(l), key->name));
            } else if (!number) {
                report(l.line,
                       QStringLiteral("%1 is not a whole number: %2 is %3, its default")
                           .arg(entryText(l), key->name, QString::number(*key->integerDefault)));
            } else if (kOnlyOneTurnsOn.contains(key->name) && *number != 0 && *number != 1) {
                // 0 and 1 mean what they say and pass. A value such as 2 may look like "on" to the
                // user but leaves the feature off.
                report(l.line, QStringLiteral("%1 turns %2 off: only 1 turns it on")
                                   .arg(entryText(l), key->name));
            } else if (key->name == QLatin1String("ProxyType") && (*number < 0 || *number > 4)) {
                report(l.line, QStringLiteral("%1 is not 0 to 4: a direct connection is used")
                                   .arg(entryText(l)));
            } else if (key->name == QLatin1String("Retries") && *number < 0) {
                report(
                    l.line,
                    QStringLiteral("%1 is less than 0: no step is tried again").arg(entryText(l)));
            } else if (key->name == QLatin1String("Retries") && *number > kMaxRetries) {
                // Tested before the kManyRetries case, so a value over the cap gets only the
                // message that says which number is really used.
                report(l.line, QStringLiteral("%1 is more than %2: %2 is used")
                                   .arg(entryText(l))
                                   .arg(kMaxRetries));
            } else if (key->name == QLatin1String("Retries") && *number > kManyRetries) {
                // The number shown is tries, not retries: Retries=20 means the first try and 20
                // more, so the message says 21.
                report(l.line, QStringLiteral("%1 is a lot: a URL step that keeps failing is "
                                              "tried %2 times, up to 60 s apart (likely a "
                                              "mistake)")
                                   .arg(entryText(l))
                                   .arg(*number + 1));
            }
        } else if (key->name == QLatin1String("Dialogs")) {
            // Blanks and case are ignored for this key, unlike for ProxyScheme below.
            const QString v = l.value.trimmed().toLower();
            if (v != QLatin1String("show") && v != QLatin1String("accept") &&
                v != QLatin1String("dismiss"))
                report(l.line,
                       QStringLiteral("%1 is not show, accept or dismiss: the default applies")
                           .arg(entryText(l)));
        } else if (key->name == QLatin1String("ProxyScheme")) {
            // Compared exactly, case included: "pssocks5" quietly means HTTP.
            if (l.value != QLatin1String("psHTTP") && l.value != QLatin1String("psSOCKS4") &&
                l.value != QLatin1String("psSOCKS5"))
                report(l.line, QStringLiteral("%1 is not psHTTP, psSOCKS4 or psSOCKS5 (case "
                                              "counts): HTTP is used")
                                   .arg(entryText(l)));
        } else if (key->name == QLatin1String("Engine")) {
            const QString name = l.value.trimmed().toLower();
            // An empty list means the caller did not say which engines exist, and then no name is
            // questioned.
            if (!context.engines.isEmpty() && !context.engines.contains(name))
                report(l.line, QStringLiteral("%1 is not an engine Tessaro knows (%2): the run "
                                              "will not start")
                                   .arg(entryText(l), context.engines.join(QStringLiteral(", "))));
        } else if (key->name == QLatin1String("Endpoint")) {
            QString problem;
            // The syntax is judged first; the engine conflict is reported only for an endpoint
            // that parses. Engine may stand before or after this line, so it is taken from the
            // settings of the whole file rather than from what the loop has seen.
            if (!parseEndpoint(l.value, &problem))
                report(l.line, QStringLiteral("Endpoint: %1: the run will not start").arg(problem));
            else if (sameName(readSettings(ini).engine.trimmed(), QStringLiteral("qt")))
                report(l.line, QStringLiteral("Endpoint needs the chromium engine, and Engine is "
                                              "qt: the run will not start"));
        } else if (key->name == QLatin1String("EndpointHeaders")) {
            QString problem;
            if (!parseEndpointHeaders(l.value, &problem))
                report(l.line,
                       QStringLiteral("EndpointHeaders: %1: the run will not start").arg(problem));
        } else if (key->name == QLatin1String("GridCapabilities")) {
            QString problem;
            // An empty request is the sign of failure, with the reason in problem.
            if (gridSessionRequest(l.value, &problem).isEmpty())
                report(l.line, QStringLiteral("%1: the run will not start").arg(problem));
        } else if (key->name == QLatin1String("LoadEndJS")) {
            // The path is a plain concatenation, so includeDir has to bring its own trailing
            // separator. A directory of that name counts as missing.
            if (!QFileInfo(includeDir + l.value).isFile()) {
                report(
                    l.line,
                    QStringLiteral("the script file %1 does not exist").arg(includeDir + l.value));
            } else {
                // An existing file can still fail to be read. The exception becomes a finding on
                // this line, so the rest of the file is still checked.
                try {
                    for (const QString& variable :
                         unsetVariables(decodeText(readFileBytes(includeDir + l.value)), context))
                        report(l.line,
                               QStringLiteral("%1 uses <#env:%2>, but the environment variable "
                                              "%2 is not set: a step that loads a page will fail")
                                   .arg(includeDir + l.value, variable));
                    for (const QString& variable : unsetQuotedVariables(
                             decodeText(readFileBytes(includeDir + l.value)), context))
                        report(l.line, QStringLiteral("%1: %2").arg(includeDir + l.value,
                                                                    undefinedInPage(variable)));
                } catch (const std::exception& e) {
                    report(l.line, errorText(e));
                }
            }
        }
    }
    // Without steps there is nothing that would fail to run, so an empty or absent cmd.txt makes
    // no complaint. A missing config.ini gets here as well and is told apart only by the wording.
    if (!cmdModeSet && steps > 0) {
        const bool missing = !QFileInfo::exists(configFile);
        report(0, QStringLiteral("%1: the %2 step%3 of cmd.txt will not run (CmdMode=1 runs them)")
                      .arg(missing ? QStringLiteral("there is no such file")
                                   : QStringLiteral("[Browser] CmdMode is not set"))
                      .arg(steps)
                      .arg(steps == 1 ? QString() : QStringLiteral("s")));
    }
    if (context.offscreen) {
        // Nobody sees the window to close it: only Quit=1 (or a page that quits) ends the run.
        const Settings settings = readSettings(ini);
        // The most basic obstacle comes first and hides the others: a run that will not start
        // cannot hang, and Quit does not matter while no step runs. So at most one of these
        // findings is given.
        if (const QString refusal = offscreenRefusal(settings, steps); !refusal.isEmpty())
            report(0, QStringLiteral("the run will not start: ") + refusal);
        else if (settings.cmdMode == 0)
            report(0, QStringLiteral("offscreen, nothing runs and this run will never close: set "
                                     "CmdMode=1 and Quit=1"));
        else if (settings.quit != 1 && !context.scriptsQuit)
            report(quitLine, QStringLiteral("offscreen, this run will never close: set Quit=1"));
    }
    return findings;
}

// Goes through the steps in order, reports tags without a value, then checks what is particular to
// the kind of step. Script text and include files are not compiled here but appended to compile
// with their line, so that errors the engine finds later can be tied to it.
QList<Finding> checkCommands(const QString& commandFile, const QString& text,
                             const QString& includeDir, const TokenStore& tokens,
                             QList<CompileRequest>* compile, const CheckContext& context) {
    QList<Finding> findings;
    const auto report = [&](int line, const QString& message) {
        findings.append({commandFile, line, message});
    };
    const QStringList lines = splitLines(text);
    const TagLookup lookup = tagLookup(tokens, context);
    int lastLine = 0;
    for (const Step& step : parseCommandText(text, 0)) {
        // One report per line, whatever its steps.
        if (step.line == lastLine) continue;
        // Steps of one line follow each other, so comparing with the previous line is enough to
        // look at its first step only. Lines count from 1, so the initial 0 matches none.
        lastLine = step.line;
        // A set, so a tag used several times in a step is reported once.
        std::set<QString> missing;
        // The expansion runs only to learn which names have no value; its text is not kept.
        expandTags(step.text, [&](const QString& name) {
            const std::optional<QString> value = lookup(name);
            if (!value) missing.insert(name);
            return value;
        });
        for (const QString& name : missing) {
            const QString variable = environmentVariableOf(name);
            report(step.line,
                   variable.isEmpty()
                       ? QStringLiteral("no token in token.txt defines <#%1>: it is left out")
                             .arg(name)
                       : QStringLiteral("the environment variable %1 is not set: this step, "
                                        "which uses <#env:%1>, will fail")
                             .arg(variable));
        }

        switch (step.kind) {
        case StepKind::Url:
            // An address has nothing more to check here than its tags, handled above.
            break;
        case StepKind::Sleep: {
            // A pause that is not a number (or too big for one) lasts 0 ms.
            static const QRegularExpression zero(QStringLiteral("^[+-]?0+$"));
            // The step keeps only the parsed number, which is 0 both for a written zero and for
            // text that is no number. The original line tells them apart: "0", "+0" and "000"
            // pass, "abc" and an absent argument are reported.
            const QString argument = sleepArgument(lineText(lines, step.line));
            if (step.sleepMs == 0 && !zero.match(argument).hasMatch())
                report(step.line, QStringLiteral("\"%1\" is not a whole number of milliseconds: "
                                                 "this pause lasts 0 ms")
                                      .arg(argument));
            break;
        }
        case StepKind::Include: {
            // The file name may itself contain tags and is expanded first. If nothing is left
            // there is no file to look for, and a tag without a value was already reported above.
            const QString name = trimControls(expandTags(step.text, lookup));
            if (name.isEmpty()) break;
            const QString path = includeDir + name;
            if (!QFileInfo(path).isFile()) {
                report(step.line, QStringLiteral("the include file %1 does not exist").arg(path));
                break;
            }
            try {
                const QString code = decodeText(readFileBytes(path));
                // Looked for in the code as read, before expansion, because expanding replaces the
                // tags and their names would be lost.
                for (const QString& variable : unsetVariables(code, context))
                    report(step.line, QStringLiteral("%1 uses <#env:%2>, but the environment "
                                                     "variable %2 is not set: this step will fail")
                                          .arg(path, variable));
                for (const QString& variable : unsetQuotedVariables(code, context))
                    report(step.line,
                           QStringLiteral("%1: %2").arg(path, undefinedInPage(variable)));
                // The path goes along so that a compile error names the included file, while the
                // line is that of the step in cmd.txt.
                compile->append({step.line, expandTags(code, lookup), path});
            } catch (const std::exception& e) {
                report(step.line, errorText(e));
            }
            break;
        }
        case StepKind::Script:
            for (const QString& variable : unsetQuotedVariables(step.text, context))
                report(step.line, undefinedInPage(variable));
            // Only a warning: the text is still compiled below, since it will run as a script.
            if (looksLikeAddress(step.text))
                report(step.line,
                       QStringLiteral("%1 runs as a script, not as an address: only lines that "
                                      "start with http:// or https:// are loaded")
                           .arg(step.text));
            // The second expansion resolves tags that came in with a token's value: if A holds
            // <#B>, the first pass turns <#A> into <#B> and the second into the value of B. The
            // text is wrapped as a script step, with "check" as a fixed step id. The last field
            // records whether there were tags, for the wording of an error.
            compile->append({step.line,
                             wrapScriptStep(expandTags(expandTags(step.text, lookup), lookup),
                                            QStringLiteral("check")),
                             QString(), hasTags(step.text)});
            break;
        }
    }
    return findings;
}

// Names are gathered step by step: the tags of a step, its quoted reads, then the file it
// includes, and the LoadEndJS file last. Whether a variable is set plays no part; the callers
// decide what to do with the names.
QStringList environmentVariablesRead(const QString& text, const QString& includeDir,
                                     const QString& loadEndJs, const TagLookup& lookup) {
    QStringList names;
    const auto add = [&names](const QString& name) {
        // A list with a search instead of a set, because the order of first use is kept.
        if (!names.contains(name)) names << name;
    };
    const auto read = [&](const QString& code) {
        expandTags(code, [&](const QString& name) -> std::optional<QString> {
            if (const QString variable = environmentVariableOf(name); !variable.isEmpty())
                add(variable);
            // The callback only collects names, so no value is given and the expanded text is
            // dropped.
            return std::nullopt;
        });
        for (const QString& name : environmentReadsIn(code))
            add(name);
    };
    const auto readFile = [&](const QString& name) {
        try {
            // Without this test an empty name would lead to an attempt to read the include folder
            // itself.
            if (!name.isEmpty()) read(decodeText(readFileBytes(includeDir + name)));
        } catch (const std::exception&) {
            // Reported where the file is named.
        }
    };
    for (const Step& step : parseCommandText(text, 0)) {
        read(step.text);
        if (step.kind == StepKind::Include) readFile(trimControls(expandTags(step.text, lookup)));
    }
    readFile(loadEndJs);
    return names;
}

// The folder and the checker are kept as references and must outlive this object; the context is
// copied.
RunCheck::RunCheck(const RunFolder& folder, ScriptChecker& checker, const CheckContext& context,
                   QObject* parent)
    : QObject(parent), m_folder(folder), m_checker(checker), m_context(context) {}

// Reads the files, gathers what can be found without an engine, then hands the collected scripts
// to the checker and finishes in its callback. Findings are added to m_findings and never cleared,
// so an object is meant for one start().
void RunCheck::start() {
    const QString commandFile = m_folder.commandFile();
    QString text;
    // Tells a file that could not be read from one that is empty. In the first case text stays
    // empty, and the steps below see no commands.
    bool haveCommands = false;
    try {
        text = decodeText(readFileBytes(commandFile));
        haveCommands = true;
    } catch (const std::exception& e) {
        // Only a run that runs it needs it.
        if (readSettings(IniFile(m_folder.configFile())).cmdMode != 0)
            m_findings.append({commandFile, 0, errorText(e)});
    }
    TokenStore tokens;
    try {
        // Having no token file is normal; only one that exists and cannot be loaded is a finding.
        if (QFileInfo::exists(m_folder.tokenFile())) tokens.loadFromFile(m_folder.tokenFile());
    } catch (const std::exception& e) {
        m_findings.append({m_folder.tokenFile(), 0, errorText(e)});
    }
    // Tokens given for this run must be in the store before the commands are checked, or their
    // tags would be reported as undefined.
    for (const auto& [name, value] : m_context.tokens)
        tokens.setRunValue(name, value);
    QList<CompileRequest> requests;
    if (haveCommands)
        m_findings +=
            checkCommands(commandFile, text, m_folder.includeDir(), tokens, &requests, m_context);
    // Called even when cmd.txt could not be read: with empty text it still finds the variables of
    // the LoadEndJS file.
    m_environmentVariables = environmentVariablesRead(
        text, m_folder.includeDir(), readSettings(IniFile(m_folder.configFile())).loadEndJs,
        tagLookup(tokens, m_context));
    for (const QString& name : std::as_const(m_environmentVariables)) {
        const std::optional<QString> value = environmentValue(m_context, name);
        // Unset variables are reported where they are used, and an empty value is not held to the
        // minimum length. The message names the variable but not its value.
        if (value && !value->isEmpty() && value->size() < RunSecrets::kShortestSecret)
            m_findings.append(
                {commandFile, 0,
                 tooShortSecretReason(QStringLiteral("the value of <#env:%1>").arg(name)) +
                     QStringLiteral(": the run will not start")});
    }
    // A copy takes the facts learnt from cmd.txt, the number of steps and whether a script quits,
    // and leaves m_context as the caller gave it.
    CheckContext context = m_context;
    context.steps = haveCommands ? int(parseCommandText(text, 0).size()) : 0;
    QStringList codes;
    // Programs are refused only when the browser is elsewhere and RemoteRunProgram is anything but
    // 1.
    const bool programsRefused = !m_context.endpoint.isEmpty() &&
                                 readSettings(IniFile(m_folder.configFile())).remoteRunProgram != 1;
    for (const CompileRequest& r : requests) {
        // Keeps codes in the same order as requests; the callback below matches errors to requests
        // by index.
        codes << r.code;
        // A search in the expanded text, so a call that comes from a token's value or an included
        // file counts too. It silences the advice to set Quit=1 for an offscreen run.
        if (r.code.contains(QLatin1String("Quit("))) context.scriptsQuit = true;
        if (programsRefused && r.code.contains(QLatin1String("RunProgram(")))
            m_findings.append(
                {commandFile, r.line,
                 QStringLiteral("%1RunProgram starts no program for a browser "
                                "elsewhere: RemoteRunProgram=1 in config.ini "
                                "allows it")
                     .arg(r.what.isEmpty() ? QString() : r.what + QLatin1String(": "))});
    }
    // Has to come after the loop, which settles scriptsQuit.
    m_findings += checkConfig(m_folder.configFile(), m_folder.includeDir(), context);

    // Shared by both ways out of start(), with and without scripts to compile, so the findings are
    // sorted and finished() is queued in each.
    const auto sortAndFinish = [this] {
        std::stable_sort(m_findings.begin(), m_findings.end(),
                         [](const Finding& a, const Finding& b) {
                             return a.file != b.file ? a.file < b.file : a.line < b.line;
                         });
        // Never from within start(): whoever started the check may not listen yet (an event
        // loop that is not running misses an exit).
        QMetaObject::invokeMethod(this, &RunCheck::finished, Qt::QueuedConnection);
    };
    // Without scripts the engine is not needed at all.
    if (codes.isEmpty()) {
        sortAndFinish();
        return;
    }
    // The requests are captured by value because the local list is gone once start() returns. The
    // object itself is captured as a bare pointer and has to live until the callback has run.
    m_checker.checkScripts(codes, [this, requests, commandFile,
                                   sortAndFinish](const QStringList& errors) {
        // One result per script is expected, so any other count means that the engine did not do
        // its work. That is reported for the file as a whole.
        if (errors.size() != requests.size())
            m_findings.append({commandFile, 0,
                               QStringLiteral("the engine could not compile the scripts to "
                                              "check them")});
        // Bounded by both lists, so results that did arrive are still used when the counts differ.
        // An empty entry means the script compiled.
        for (qsizetype i = 0; i < requests.size() && i < errors.size(); ++i) {
            if (errors[i].isEmpty()) continue;
            const CompileRequest& r = requests[i];
            m_findings.append(
                {commandFile, r.line,
                 r.what.isEmpty()
                     ? QStringLiteral("does not compile%1: %2")
                           .arg(r.tagged ? QStringLiteral(" with its tags expanded") : QString(),
                                errors[i])
                     : QStringLiteral("%1 does not compile: %2").arg(r.what, errors[i])});
        }
        sortAndFinish();
    });
}
