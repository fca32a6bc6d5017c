// Script steps and script files into the page; token values only to trusted pages.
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
// steps and the load-end script). Token values go only to a document whose origin, as the
// engine reports it when the code is handed over, is trusted; nothing goes to a page that did
// not load.
class ScriptInjector {
public:
    // Learns why the code did not run (logged where the page refused it), or an empty text.
    using Done = std::function<void(const QString& failure)>;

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
    // so a tag that a token value brought in gets its value too. A step with tags runs only in
    // a trusted document. done learns why it did not run (it did not compile, the document was
    // not trusted or did not load, a tag names an environment variable that is not set), or an
    // empty text: then it runs and will signal.
    void runStep(const QString& written, const QString& expanded, const QString& stepId, Done done);

    // Runs a script file of the include folder unwrapped, in a trusted document only, logging
    // "IncludeJS " and shownName (the name as written, without token values) once it is handed
    // over. done (when given) learns why it did not run (the file is missing or unreadable, a
    // tag in it names an environment variable that is not set, the document was not trusted or
    // did not load), or an empty text.
    void include(const QString& name, const QString& shownName, Done done = {});

private:
    std::optional<QString> tagValue(const QString& name) const;

    Browser& m_browser;
    const TokenStore& m_tokens;
    RunSecrets* m_secrets = nullptr;
    const TrustPolicy& m_trust;
    QString m_includeDir;
    Log& m_log;
};
