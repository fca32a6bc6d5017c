// Steps' code on the Chromium engine: into the main world of the document whose origin was checked.
#include "engine/chromium/ChromiumScripts.h"

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumFrames.h"
#include "engine/chromium/ChromiumNavigation.h"
#include "engine/chromium/ChromiumPage.h"

#include <memory>
#include <utility>

ChromiumScripts::ChromiumScripts(ChromiumPage& page, ChromiumFrames& frames,
                                 const ChromiumNavigation& navigation)
    : m_page(page), m_frames(frames), m_navigation(navigation) {
    connect(&frames, &ChromiumFrames::mainContextReady, this, &ChromiumScripts::sendWaiting);
}

void ChromiumScripts::runScript(const QString& code, OriginCheck allowed,
                                std::function<void(const ScriptRun&)> done) {
    if (!m_page.isCreated())
        return tell(done, {ScriptRun::NotRun, QStringLiteral("there is no browser")});
    if (m_page.isGone()) {
        m_page.reportGoneLater();
        return tell(done, {ScriptRun::NotRun, QStringLiteral("the browser is gone")});
    }
    // Only into the document the main frame holds now: one that has no script world yet gets
    // the code once it has, one that is replaced first never does.
    m_queued.append({code, std::move(allowed), std::move(done), m_navigation.mainDocument()});
    sendWaiting();
}

void ChromiumScripts::tell(const std::function<void(const ScriptRun&)>& done,
                           const ScriptRun& run) {
    if (!done) return;
    // Never within runScript: its caller may not be ready for the answer yet.
    QMetaObject::invokeMethod(
        this, [done, run] { done(run); }, Qt::QueuedConnection);
}

void ChromiumScripts::sendWaiting() {
    if (m_page.session().isEmpty() || m_frames.mainContext() == 0) return;
    const QList<QueuedScript> scripts = std::exchange(m_queued, {});
    // The main world's context is the document's: its origin is the one the browser gives the
    // document, and the code goes to that context alone, named so that it cannot reach the
    // next document's context of the same number.
    const ChromiumFrames::Context context = m_frames.mainContextInfo();
    for (const QueuedScript& script : scripts) {
        if (script.document != m_navigation.mainDocument())
            tell(script.done, {ScriptRun::NotRun, QStringLiteral("the page was replaced first")});
        else if (m_navigation.mainUnreachable())
            tell(script.done, {ScriptRun::NotLoaded, m_navigation.mainLoadError()});
        else if (m_navigation.mainScriptless())
            tell(script.done, {ScriptRun::NotRun, QStringLiteral("the page has no page API")});
        else if (script.allowed && !script.allowed(context.origin))
            tell(script.done, {ScriptRun::Refused, context.origin});
        else
            evaluate(script.code, context.uniqueId, script.done);
    }
}

void ChromiumScripts::evaluate(const QString& code, const QString& context,
                               std::function<void(const ScriptRun&)> done) {
    const auto told = std::make_shared<bool>(false);
    const auto answer = [done, told](const ScriptRun& run) {
        if (std::exchange(*told, true) || !done) return;
        done(run);
    };
    // Compiled first, which runs nothing: a syntax error is told from a runtime one. An error
    // of the protocol here tells nothing the evaluation's answer will not.
    m_page.send(QStringLiteral("Runtime.compileScript"),
                {{QStringLiteral("expression"), code},
                 {QStringLiteral("sourceURL"), QString()},
                 {QStringLiteral("persistScript"), false},
                 {QStringLiteral("executionContextId"), m_frames.mainContext()}},
                m_page.session(), [answer](const QJsonObject& result, const CdpError&) {
                    const QJsonObject details =
                        result.value(QLatin1String("exceptionDetails")).toObject();
                    if (details.isEmpty()) return;
                    QString text = stringField(details.value(QLatin1String("exception")).toObject(),
                                               "description");
                    answer({ScriptRun::NotCompiled, text.isEmpty() ? stringField(details, "text")
                                                                   : text.section(u'\n', 0, 0)});
                });
    // The value is not wanted: a final expression must not hand a page object over. An error
    // means the context went with its document before the code could run there, or the
    // document went while the code was on its way: either way nothing can be counted on.
    m_page.send(
        QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"), code + QStringLiteral("\n;void 0")},
         {QStringLiteral("uniqueContextId"), context},
         {QStringLiteral("returnByValue"), true}},
        m_page.session(), [answer](const QJsonObject&, const CdpError& error) {
            answer(error.isError()
                       ? ScriptRun{ScriptRun::NotRun, QStringLiteral("the page was replaced first")}
                       : ScriptRun{});
        });
}
