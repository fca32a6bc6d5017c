// The step runner: works through the command file's steps against the browser.
#include "runner/ScriptInjector.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "engine/Browser.h"
#include "log/Log.h"
#include "script/ScriptWrap.h"
#include "script/TemplateTags.h"
#include "tokens/RunSecrets.h"
#include "tokens/TokenStore.h"
#include "trust/TrustPolicy.h"

#include <QUrl>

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

bool ScriptInjector::mainFrameTrusted(QString* origin) const {
    const QString url = m_browser.mainFrameUrl();
    if (m_trust.isTrusted(url)) return true;
    if (origin) {
        const QUrl parsed(url);
        const QString shown = parsed
                                  .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                            QUrl::RemoveQuery | QUrl::RemoveFragment)
                                  .toString();
        *origin = shown.isEmpty() || parsed.host().isEmpty() ? url : shown;
        if (origin->isEmpty()) *origin = QStringLiteral("about:blank");
    }
    return false;
}

QString ScriptInjector::runStep(const QString& written, const QString& expanded,
                                const QString& stepId,
                                std::function<void(const QString& compileError)> compiled) {
    // Token values go only to a page we trust, checked as the code is handed over.
    QString origin;
    if (hasTags(written) && !mainFrameTrusted(&origin)) {
        const QString reason = QStringLiteral("the page at %1 is not trusted").arg(origin);
        m_log.write(QStringLiteral("Advance - CallJS refused: ") + reason);
        return reason;
    }
    if (!m_browser.isCreated()) return QStringLiteral("there is no browser");
    // A token value may bring in a tag of its own.
    QString unset;
    const QString code = expandTags(expanded, &unset);
    if (!unset.isEmpty()) {
        m_log.write(QStringLiteral("Advance - CallJS refused: ") + unset);
        return unset;
    }
    m_browser.runScript(wrapScriptStep(code, stepId), std::move(compiled));
    return QString();
}

QString ScriptInjector::include(const QString& name, const QString& shownName) {
    if (name.isEmpty()) {
        m_log.write(QStringLiteral("IncludeJS ") + shownName);
        return QString();
    }
    // A script file may carry token values; the page must be one we trust at this moment.
    QString origin;
    if (!mainFrameTrusted(&origin)) {
        const QString reason = QStringLiteral("the page at %1 is not trusted").arg(origin);
        m_log.write(QStringLiteral("IncludeJS %1 refused: %2").arg(shownName, reason));
        return reason;
    }
    m_log.write(QStringLiteral("IncludeJS ") + shownName);
    try {
        QString unset;
        const QString code = expandTags(readTextFile(m_includeDir + name), &unset);
        if (!unset.isEmpty()) {
            m_log.write(QStringLiteral("IncludeJS %1 refused: %2").arg(shownName, unset));
            return unset;
        }
        if (m_browser.isCreated()) m_browser.runScript(code);
    } catch (const std::exception& e) {
        // Nothing runs; the run goes on, and the step that asked for the file failed.
        return errorText(e);
    }
    return QString();
}
