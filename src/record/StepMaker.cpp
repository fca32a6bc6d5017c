// Recording: what a person did in the page, turned into the command file's steps.
#include "record/StepMaker.h"

#include "record/StepText.h"
#include "script/TemplateTags.h"
#include "tokens/TokenStore.h"

#include <utility>

namespace {

QString call(const QString& helper, const QStringList& args) {
    return QStringLiteral("await tessaro.") + helper + u'(' + args.join(QLatin1String(", ")) + u')';
}

// A tag is safe inside quotes only when its value cannot end them or start an escape there.
bool safeInQuotes(const QString& value) {
    for (QChar c : value) {
        if (c == u'\'' || c == u'\\' || c == u'<' || c < u' ' || c == QChar(0x2028) ||
            c == QChar(0x2029))
            return false;
    }
    return true;
}

// Above a step whose selector is a path through the page: whoever reads or mends the job sees
// which step a changed page may break.
const QString kLayoutComment = QStringLiteral(
    "# The next step's selector depends on the page's layout: nothing else names its element "
    "alone");

// One value as a string, several as a list of strings.
QString oneOrList(const QStringList& values) {
    QStringList quoted;
    for (const QString& value : values)
        quoted << jsString(value);
    return quoted.size() == 1 ? quoted[0] : u'[' + quoted.join(QLatin1String(", ")) + u']';
}

} // namespace

QStringList StepMaker::take(const RecordedAction& action) {
    using Kind = RecordedAction::Kind;
    if (action.kind == Kind::Input) {
        for (Typing& typing : m_typing) {
            if (typing.field == action.field) {
                typing.value = action.value;
                typing.selector = action.selector;
                typing.positional = action.positional;
                return {};
            }
        }
        m_typing.append({action.field, action.selector, action.value, action.secret, action.hint,
                         action.positional});
        return {};
    }
    if (action.kind == Kind::Blur) return flush(action.field);

    QStringList steps = flush();
    const qsizetype before = steps.size();
    const QString selector = jsString(action.selector);
    const auto script = [&](const QString& helper, const QStringList& args) {
        add(steps, call(helper, args), StepKind::Script);
    };
    switch (action.kind) {
    case Kind::Address:
        if (const Step step = addressStep(action.value); !step.text.isEmpty())
            add(steps, step.text, step.kind);
        break;
    case Kind::Click:
        script(QStringLiteral("click"), {selector});
        break;
    case Kind::Key:
        script(QStringLiteral("press"), {selector, jsString(action.value)});
        break;
    case Kind::Select:
        script(QStringLiteral("select"), {selector, oneOrList(action.values)});
        break;
    case Kind::Upload:
        script(QStringLiteral("upload"), {selector, oneOrList(action.values)});
        break;
    case Kind::Check:
        script(QStringLiteral("check"),
               action.checked ? QStringList{selector} : QStringList{selector, "false"});
        break;
    case Kind::WaitFor:
        script(QStringLiteral("waitFor"), {selector, QStringLiteral("{visible: true}")});
        break;
    case Kind::Picture:
        script(QStringLiteral("saveToPNG"), {jsString(fileName(action.value))});
        break;
    case Kind::Pdf:
        script(QStringLiteral("saveToPDF"), {jsString(fileName(action.value))});
        break;
    case Kind::Input:
    case Kind::Blur:
        break;
    }
    if (action.positional && steps.size() > before) steps.insert(before, kLayoutComment);
    return steps;
}

QStringList StepMaker::finish() {
    return flush();
}

bool StepMaker::takeTokensChanged() {
    return std::exchange(m_tokensChanged, false);
}

QStringList StepMaker::takeRefused() {
    return std::exchange(m_refused, QStringList());
}

void StepMaker::add(QStringList& steps, const QString& line, StepKind kind,
                    const QStringList& tags) {
    // The last guard: a line that would not replay as itself is not written.
    if (const QString problem = readBackProblem(line, kind, tags); !problem.isEmpty())
        m_refused << problem;
    else
        steps << line;
}

QStringList StepMaker::flush(const QString& onlyField) {
    QStringList steps;
    for (qsizetype i = 0; i < m_typing.size();) {
        if (!onlyField.isEmpty() && m_typing[i].field != onlyField) {
            ++i;
            continue;
        }
        const Typing typing = m_typing.takeAt(i);
        const qsizetype before = steps.size();
        typeStep(steps, typing);
        if (typing.positional && steps.size() > before) steps.insert(before, kLayoutComment);
    }
    return steps;
}

void StepMaker::typeStep(QStringList& steps, const Typing& typing) {
    const QString selector = jsString(typing.selector);
    if (!typing.secret || typing.value.isEmpty())
        return add(steps, call(QStringLiteral("type"), {selector, jsString(typing.value)}),
                   StepKind::Script);
    const QString tag =
        m_secrets == SecretStore::Environment ? variableFor(typing) : tokenFor(typing);
    if (tag.isEmpty()) return;
    // A value that would break the quotes is handed over as a value, never as script text; so
    // is a variable's, which the replay's environment gives and the recording cannot know.
    if (m_secrets != SecretStore::Environment && safeInQuotes(typing.value))
        add(steps, call(QStringLiteral("type"), {selector, QStringLiteral("'<#%1>'").arg(tag)}),
            StepKind::Script, {tag});
    else
        add(steps,
            call(QStringLiteral("type"), {selector, QStringLiteral("__GV[%1]").arg(jsString(tag))}),
            StepKind::Script);
}

// The token's name, the value kept under it; empty when it cannot be kept.
QString StepMaker::tokenFor(const Typing& typing) {
    // The same name for the same value; a new one where the name holds another value already.
    const QString base = secretTokenName(typing.hint);
    QString name = base;
    for (int n = 2;; ++n) {
        const std::optional<QString> held = m_tokens.value(name);
        if (!held || *held == typing.value) break;
        name = numberedName(base, n);
    }
    if (m_tokens.value(name) != typing.value) {
        if (!m_tokens.keep(name, typing.value)) {
            m_refused << QStringLiteral("the password typed into %1: token.txt cannot keep it "
                                        "(a line break)")
                             .arg(typing.selector);
            return {};
        }
        m_tokensChanged = true;
    }
    return name;
}

// The tag's name, "env:NAME": the variable that the same text had before, or a new one.
QString StepMaker::variableFor(const Typing& typing) {
    for (const auto& [name, value] : std::as_const(m_variables)) {
        if (value == typing.value) return QLatin1String(kEnvironmentTagPrefix) + name;
    }
    const QString base = secretVariableName(typing.hint);
    QString name = base;
    const auto taken = [this](const QString& candidate) {
        for (const auto& variable : std::as_const(m_variables))
            if (variable.first == candidate) return true;
        return false;
    };
    for (int n = 2; taken(name); ++n)
        name = numberedName(base + u'_', n);
    m_variables.append({name, typing.value});
    return QLatin1String(kEnvironmentTagPrefix) + name;
}

QStringList StepMaker::environmentNames() const {
    QStringList names;
    for (const auto& variable : m_variables)
        names << variable.first;
    return names;
}

QString StepMaker::fileName(const QString& address) {
    const QString base = pageFileName(address);
    QString name = base;
    for (int n = 2; m_fileNames.contains(name.toLower()); ++n)
        name = base + u'-' + QString::number(n);
    m_fileNames.insert(name.toLower());
    return name;
}
