// The step runner: works through the command file's steps against the browser.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class Browser;
class Log;
class RunSecrets;
class TokenStore;
class TrustPolicy;

// Puts script text into the page: wrapped script steps and unwrapped script files (include
// steps and the load-end script). Token values go only to a page that is trusted at the moment
// the code is handed over.
class ScriptInjector {
public:
    ScriptInjector(Browser& browser, const TokenStore& tokens, const TrustPolicy& trust,
                   const QString& includeDir, Log& log);

    // Where tags get the values of environment variables and of the run's own tokens, which
    // stay secret; without it, tags read token.txt's tokens alone.
    void setSecrets(RunSecrets* secrets) { m_secrets = secrets; }

    // Text with its template tags replaced by token values. unset, when given, is set to why
    // the text must not run: an environment variable one of its tags names is not set.
    QString expandTags(const QString& text, QString* unset = nullptr) const;
    // text with the values of the tags written uses put back as tags.
    QString maskTags(const QString& text, const QString& written) const;

    // Runs a script step with its id in every signal: written is the step as the command file
    // has it, expanded the text after the runner's expansion. Its tags are expanded once more,
    // so a tag that a token value brought in gets its value too. Returns why it did not run
    // (logged: the step carries tags and the page is not trusted; a tag names an environment
    // variable that is not set), else an empty text;
    // compiled then gets the engine's compile error, or an empty text.
    QString runStep(const QString& written, const QString& expanded, const QString& stepId,
                    std::function<void(const QString& compileError)> compiled);

    // Runs a script file of the include folder unwrapped, logging "IncludeJS " and shownName
    // (the name as written, without token values). Returns why it did not run (the page is not
    // trusted, which is logged; the file is missing or unreadable; a tag in it names an
    // environment variable that is not set), else an empty text.
    QString include(const QString& name, const QString& shownName);

    // Whether the document the main frame holds now may receive token values; its origin for
    // the log when not.
    bool mainFrameTrusted(QString* origin) const;

private:
    std::optional<QString> tagValue(const QString& name) const;

    Browser& m_browser;
    const TokenStore& m_tokens;
    RunSecrets* m_secrets = nullptr;
    const TrustPolicy& m_trust;
    QString m_includeDir;
    Log& m_log;
};
