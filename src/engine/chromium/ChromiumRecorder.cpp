// The Chromium engine: the recorder's page side in a script world of its own.
#include "engine/chromium/ChromiumRecorder.h"

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "page/RecorderScript.h"

#include <QJsonDocument>

namespace {

const QString kWorld = QStringLiteral("tessaro-recorder");
const QString kBinding = QStringLiteral("tessaroRecorderReport");

// Looked up at each report: a document in a new process gets the binding after its start.
const char kReport[] = R"JS(
function report(action) {
    const binding = globalThis.tessaroRecorderReport;
    if (typeof binding === 'function') binding(JSON.stringify(action));
}
)JS";

QJsonObject bindingParams() {
    return {{QStringLiteral("name"), kBinding}, {QStringLiteral("executionContextName"), kWorld}};
}

} // namespace

ChromiumRecorder::ChromiumRecorder(ChromiumBrowser* browser, QObject* parent)
    : PageRecorder(parent), m_browser(browser), m_connection(browser->connection()) {
    if (m_connection)
        connect(m_connection, &CdpConnection::event, this, &ChromiumRecorder::onEvent);
    connect(browser, &ChromiumBrowser::pageSessionChanged, this, &ChromiumRecorder::setSession);
    setSession(browser->pageSession());
}

void ChromiumRecorder::send(const QString& method, const QJsonObject& params) {
    if (m_connection && !m_session.isEmpty()) m_connection->send(method, params, m_session);
}

void ChromiumRecorder::setSession(const QString& sessionId) {
    m_session = sessionId;
    m_worldContexts.clear();
    if (sessionId.isEmpty()) return;
    send(QStringLiteral("Runtime.addBinding"), bindingParams());
    send(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
         {{QStringLiteral("source"), recorderScript(QString::fromLatin1(kReport))},
          {QStringLiteral("worldName"), kWorld},
          {QStringLiteral("runImmediately"), true}});
}

void ChromiumRecorder::onEvent(const QString& method, const QJsonObject& params,
                               const QString& sessionId) {
    if (sessionId.isEmpty() || sessionId != m_session) return;
    if (method == QLatin1String("Runtime.bindingCalled")) {
        // Heard from the recorder's own worlds only.
        const int contextId = params.value(QLatin1String("executionContextId")).toInt();
        if (params.value(QLatin1String("name")).toString() != kBinding ||
            !m_worldContexts.contains(contextId))
            return;
        const QJsonDocument document =
            QJsonDocument::fromJson(params.value(QLatin1String("payload")).toString().toUtf8());
        if (document.isObject()) emit reported(document.object());
    } else if (method == QLatin1String("Runtime.executionContextCreated")) {
        const QJsonObject context = params.value(QLatin1String("context")).toObject();
        if (context.value(QLatin1String("name")).toString() != kWorld) return;
        // A document in a process of its own does not get the binding by its world's name.
        send(QStringLiteral("Runtime.addBinding"), bindingParams());
        const int id = context.value(QLatin1String("id")).toInt();
        m_worldContexts.insert(id);
        // A new document goes on waiting for a click, or paused.
        if (m_mode != QLatin1String("record")) sendMode(id);
    } else if (method == QLatin1String("Runtime.executionContextDestroyed")) {
        m_worldContexts.remove(params.value(QLatin1String("executionContextId")).toInt());
    } else if (method == QLatin1String("Runtime.executionContextsCleared")) {
        m_worldContexts.clear();
    }
}

void ChromiumRecorder::setMode(const QString& mode) {
    m_mode = mode;
    // Every frame's world is told: each one has its own recorder on this engine.
    for (const int id : std::as_const(m_worldContexts))
        sendMode(id);
}

void ChromiumRecorder::sendMode(int contextId) {
    // The mode is one of the recorder's own words.
    send(
        QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"), QStringLiteral("globalThis.__tessaroRecorder && "
                                                       "globalThis.__tessaroRecorder.setMode('%1')")
                                            .arg(m_mode)},
         {QStringLiteral("contextId"), contextId}});
}
