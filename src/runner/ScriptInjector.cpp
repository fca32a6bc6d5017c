// Script steps and script files into the page; token values only to trusted pages.
#include "runner/ScriptInjector.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "engine/Browser.h"
#include "log/Log.h"
#include "log/LogValue.h"
#include "script/ScriptWrap.h"
#include "script/TemplateTags.h"
#include "tokens/RunSecrets.h"
#include "tokens/TokenStore.h"
#include "trust/TrustPolicy.h"

ScriptInjector::ScriptInjector(Browser& browser, const TokenStore& tokens, const TrustPolicy& trust,
                               const QString& includeDir, Log& log)
    : m_browser(browser), m_tokens(tokens), m_trust(trust), m_includeDir(includeDir), m_log(log) {}

std::optional<QString> ScriptInjector::tagValue(const QString& name) const {
    return m_secrets ? m_secrets->tagValue(name) : m_tokens.value(name);
}

QString ScriptInjector::expandTags(const QString& text, QString* unset) const {
    return ::expandTags(text, [this, unset](const QString& name) {
        std::optional<QString> value = tagValue(name);
        // An empty text in place of a password would send the wrong thing: such text never runs.
        const QString variable = environmentVariableOf(name);
        if (!value && !variable.isEmpty() && unset && unset->isEmpty())
            *unset = unsetVariableReason(variable);
        return value;
    });
}

QString ScriptInjector::maskTags(const QString& text, const QString& written) const {
    return maskTagValues(text, written, [this](const QString& name) { return tagValue(name); });
}

namespace {
// The step's reason when the code did not run; empty when it did.
QString failureOf(const ScriptRun& run) {
    switch (run.result) {
    case ScriptRun::Ran:
        return QString();
    case ScriptRun::Refused:
        return QStringLiteral("the page at %1 is not trusted").arg(run.detail);
    case ScriptRun::NotLoaded:
        return QStringLiteral("the page did not load: %1").arg(run.detail);
    case ScriptRun::NotCompiled:
    case ScriptRun::NotRun:
        break;
    }
    return run.detail.isEmpty() ? QStringLiteral("it did not run") : run.detail;
}
} // namespace

void ScriptInjector::runStep(const QString& written, const QString& expanded, const QString& stepId,
                             Done done) {
    if (!m_browser.isCreated()) return done(QStringLiteral("there is no browser"));
    // Token values go only to a document we trust, judged by the origin the engine names for
    // the very document the code goes to.
    OriginCheck allowed;
    if (hasTags(written))
        allowed = [&trust = m_trust](const QString& origin) { return trust.isTrusted(origin); };
    // A token value may bring in a tag of its own.
    QString unset;
    const QString code = expandTags(expanded, &unset);
    if (!unset.isEmpty()) {
        m_log.write(QStringLiteral("Advance - CallJS refused: ") + unset);
        return done(unset);
    }
    m_browser.runScript(wrapScriptStep(code, stepId), allowed, [this, done](const ScriptRun& run) {
        const QString failure = failureOf(run);
        if (run.result != ScriptRun::Ran && run.result != ScriptRun::NotCompiled)
            m_log.write(QStringLiteral("Advance - CallJS refused: ") + logValue(failure));
        done(failure);
    });
}

void ScriptInjector::include(const QString& name, const QString& shownName, Done done) {
    const auto finish = [done](const QString& failure) {
        if (done) done(failure);
    };
    const QString started = QStringLiteral("IncludeJS ") + shownName;
    if (name.isEmpty()) {
        m_log.write(started);
        return finish(QString());
    }
    QString code;
    QString unset;
    try {
        code = expandTags(readTextFile(m_includeDir + name), &unset);
    } catch (const std::exception& e) {
        // Nothing runs; the run goes on, and the step that asked for the file failed.
        m_log.write(started);
        return finish(errorText(e));
    }
    if (!unset.isEmpty()) {
        m_log.write(QStringLiteral("IncludeJS %1 refused: %2").arg(shownName, unset));
        return finish(unset);
    }
    if (!m_browser.isCreated()) {
        m_log.write(started);
        return finish(QString());
    }
    // A script file may carry token values: the document must be one we trust.
    m_browser.runScript(
        code, [&trust = m_trust](const QString& origin) { return trust.isTrusted(origin); },
        [this, started, shownName, finish](const ScriptRun& run) {
            // A file that does not compile counts as handed over, as it always has: --check
            // is where it is reported.
            if (run.result == ScriptRun::Ran || run.result == ScriptRun::NotCompiled) {
                m_log.write(started);
                return finish(QString());
            }
            const QString failure = failureOf(run);
            m_log.write(
                QStringLiteral("IncludeJS %1 refused: %2").arg(shownName, logValue(failure)));
            finish(failure);
        });
}
