// The values a run must never write down (<#env:…> tags, --set), and their masking.
#include "tokens/RunSecrets.h"

#include "script/EnvironmentReads.h"
#include "script/TemplateTags.h"
#include "tokens/TokenStore.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

namespace {
std::optional<QString> processEnvironment(const QString& name) {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}
} // namespace

QString unsetVariableReason(const QString& name) {
    return QStringLiteral("the environment variable %1 is not set").arg(name);
}

bool isUnsetVariableReason(const QString& reason) {
    static const QRegularExpression pattern(
        QStringLiteral("^the environment variable [A-Za-z_][A-Za-z0-9_]* is not set$"));
    return pattern.match(reason).hasMatch();
}

QString tooShortSecretReason(const QString& what) {
    return QStringLiteral("%1 is shorter than %2 characters: a secret that short cannot be masked "
                          "without making the log and the journal untrue (give a value that is "
                          "no secret with --token NAME=VALUE)")
        .arg(what)
        .arg(RunSecrets::kShortestSecret);
}

RunSecrets::RunSecrets(TokenStore& tokens, Environment environment)
    : m_tokens(tokens),
      m_environment(environment ? std::move(environment) : Environment(processEnvironment)) {}

void RunSecrets::addSecret(const QString& value, const QString& tag) {
    // Nothing to hide in an empty value; masking it would only garble every text.
    if (value.isEmpty()) return;
    QMutexLocker lock(&m_mutex);
    if (value.size() < kShortestSecret) {
        if (!m_tooShort.contains(tag)) m_tooShort << tag;
        return;
    }
    for (const auto& secret : m_secrets)
        if (secret.first == value && secret.second == tag) return;
    m_secrets.emplace_back(value, tag);
}

void RunSecrets::setToken(const QString& name, const QString& value) {
    m_tokens.setRunValue(name, value);
    addSecret(value, QStringLiteral("<#") + name + u'>');
}

std::optional<QString> RunSecrets::environmentValue(const QString& name) {
    {
        QMutexLocker lock(&m_mutex);
        if (const auto known = m_read.constFind(name); known != m_read.cend()) return *known;
    }
    // Read once: every tag of the run sees the same value, and it is masked before it is used.
    const std::optional<QString> value = m_environment(name);
    {
        QMutexLocker lock(&m_mutex);
        m_read.insert(name, value);
    }
    if (value) {
        addSecret(*value,
                  QStringLiteral("<#%1%2>").arg(QLatin1String(kEnvironmentTagPrefix), name));
        m_tokens.setRunValue(QLatin1String(kEnvironmentTagPrefix) + name, *value);
    }
    return value;
}

std::optional<QString> RunSecrets::tagValue(const QString& name) {
    const QString variable = environmentVariableOf(name);
    return variable.isEmpty() ? m_tokens.value(name) : environmentValue(variable);
}

void RunSecrets::readNamedVariables(const QString& text) {
    expandTags(text, [this](const QString& name) -> std::optional<QString> {
        if (const QString variable = environmentVariableOf(name); !variable.isEmpty())
            environmentValue(variable);
        return std::nullopt;
    });
    // A script that reads the value from __GV, where a quote in it cannot break the script,
    // names it in its own code; a string in it (a selector, a typed text) names none.
    for (const QString& name : environmentReadsIn(text))
        environmentValue(name);
}

QStringList RunSecrets::tooShort() const {
    QMutexLocker lock(&m_mutex);
    return m_tooShort;
}

QString RunSecrets::mask(const QString& text) const {
    std::vector<std::pair<QString, QString>> secrets;
    {
        QMutexLocker lock(&m_mutex);
        if (m_secrets.empty()) return text;
        secrets = m_secrets;
    }
    return maskValues(text, std::move(secrets));
}

QStringList RunSecrets::tags() const {
    QMutexLocker lock(&m_mutex);
    QStringList tags;
    for (const auto& secret : m_secrets)
        if (!tags.contains(secret.second)) tags << secret.second;
    return tags;
}
