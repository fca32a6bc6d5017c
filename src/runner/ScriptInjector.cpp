// The step runner: works through the command file's steps against the browser.
#include "runner/ScriptInjector.h"

#include "common/TextFile.h"
#include "engine/Browser.h"
#include "log/Log.h"
#include "script/ScriptWrap.h"
#include "script/TemplateTags.h"
#include "tokens/TokenStore.h"
#include "trust/TrustPolicy.h"

#include <QUrl>

ScriptInjector::ScriptInjector(Browser& browser, const TokenStore& tokens, const TrustPolicy& trust,
                               const QString& includeDir, Log& log)
    : m_browser(browser), m_tokens(tokens), m_trust(trust), m_includeDir(includeDir), m_log(log) {}

QString ScriptInjector::expandTags(const QString& text) const {
    return ::expandTags(text, [this](const QString& name) { return m_tokens.value(name); });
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

bool ScriptInjector::runStep(const QString& written, const QString& expanded,
                             const QString& stepId) {
    // Token values go only to a page we trust, checked as the code is handed over.
    QString origin;
    if (hasTags(written) && !mainFrameTrusted(&origin)) {
        m_log.write(
            QStringLiteral("Advance - CallJS refused: the page at %1 is not trusted").arg(origin));
        return false;
    }
    if (m_browser.isCreated()) m_browser.runScript(wrapScriptStep(expandTags(expanded), stepId));
    return true;
}

bool ScriptInjector::include(const QString& name, const QString& shownName) {
    if (name.isEmpty()) {
        m_log.write(QStringLiteral("IncludeJS ") + shownName);
        return true;
    }
    // A script file may carry token values; the page must be one we trust at this moment.
    QString origin;
    if (!mainFrameTrusted(&origin)) {
        m_log.write(QStringLiteral("IncludeJS %1 refused: the page at %2 is not trusted")
                        .arg(shownName, origin));
        return false;
    }
    m_log.write(QStringLiteral("IncludeJS ") + shownName);
    try {
        const QString code = expandTags(readTextFile(m_includeDir + name));
        if (m_browser.isCreated()) m_browser.runScript(code);
    } catch (...) {
        // A missing or unreadable file runs nothing; the run goes on.
    }
    return true;
}
