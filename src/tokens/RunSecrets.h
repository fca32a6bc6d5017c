// The values a run must never write down (<#env:…> tags, --set), and their masking.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TokenStore;

// The values a run must never write down: what <#env:NAME> tags and --set NAME=VALUE give. They
// become tokens of this run alone (pages see them as they see any token, under the same trust
// rules; token.txt never gets them), and every text the run writes or shows passes mask() first.
// Safe to use from several threads.
class RunSecrets {
public:
    // A shorter value turns up by chance in addresses and versions: masking it would make the
    // records untrue, so a run refuses such a secret instead.
    static constexpr qsizetype kShortestSecret = 4;

    // Reads an environment variable: nullopt when it is not set.
    using Environment = std::function<std::optional<QString>(const QString& name)>;

    // environment: the process's own unless given.
    explicit RunSecrets(TokenStore& tokens, Environment environment = {});

    // --set NAME=VALUE: the token NAME has VALUE for this run, whatever token.txt says.
    void setToken(const QString& name, const QString& value);
    // The value of <#env:NAME>; nullopt when NAME is not set. A value that is set becomes the
    // token "env:NAME" of this run and is masked from now on.
    std::optional<QString> environmentValue(const QString& name);
    // The value a tag of that name stands for: an environment variable's for "env:NAME", else
    // the token's.
    std::optional<QString> tagValue(const QString& name);
    // Reads the environment variables that text names, in <#env:NAME> tags or by reading
    // __GV['env:NAME'] in its code (see environmentReadsIn), so that trusted pages have them
    // from the run's first page on.
    void readNamedVariables(const QString& text);

    // text with every secret value in it, in every form an engine reports it in, written as
    // its tag (<#env:NAME>, <#NAME>).
    QString mask(const QString& text) const;
    // The tags of the values given so far that are too short to be masked (see
    // kShortestSecret): they are not masked, and a run does not start with them.
    QStringList tooShort() const;
    // The tags mask() writes, one for each secret value known so far.
    QStringList tags() const;

private:
    void addSecret(const QString& value, const QString& tag);

    TokenStore& m_tokens;
    Environment m_environment;
    mutable QMutex m_mutex;
    std::vector<std::pair<QString, QString>> m_secrets; // value, tag
    QStringList m_tooShort;                             // tags
    QHash<QString, std::optional<QString>> m_read;      // environment variables read so far
};

// "the environment variable NAME is not set": why a step with such a tag fails.
QString unsetVariableReason(const QString& name);
// Whether reason is such a text.
bool isUnsetVariableReason(const QString& reason);
// Why a run does not start with a secret that is too short to be masked: what names it (a tag,
// "--set NAME") and what to do instead.
QString tooShortSecretReason(const QString& what);
