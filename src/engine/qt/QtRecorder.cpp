// Qt WebEngine engine: the recorder's page side in a script world of its own.
#include "engine/qt/QtRecorder.h"

#include "engine/qt/QtBrowser.h"
#include "page/RecorderScript.h"

#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

// A world of the recorder's own: not the page's (0) nor the one Tessaro's other page-side
// checks share.
constexpr quint32 kRecorderWorld = 17;

// Messages of the channel's own kind "invoke", straight to the recorder's one method. The
// engine gives the channel to the main frame only (and answers there): a frame hands its
// actions to the main frame's recorder, which a frame of another site cannot reach.
const char* const kReport = R"(
function report(action) {
    if (window.top !== window) {
        try {
            window.top.__tessaroRecorder.relay(action);
        } catch (e) {
            // a frame of another site: not recorded
        }
        return;
    }
    const qtObject = window.qt;
    const transport = qtObject && qtObject.webChannelTransport;
    if (!transport) return;
    if (!transport.onmessage) transport.onmessage = function () {};
    transport.send(JSON.stringify({type: 6, object: 'recorder', method: 'report',
                                   args: [JSON.stringify(action)], id: 0}));
}
)";

} // namespace

QtRecorder::QtRecorder(QtBrowser& browser, QObject* parent)
    : PageRecorder(parent), m_browser(browser) {
    QWebEngineScript script;
    script.setName(QStringLiteral("tessaro-recorder"));
    script.setSourceCode(recorderScript(QString::fromLatin1(kReport)));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(kRecorderWorld);
    script.setRunsOnSubFrames(true);
    m_browser.profile()->scripts()->insert(script);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("recorder"), this);
    if (m_browser.page()) attach();
    // Before the page's first load: a channel set later reaches no document.
    connect(&m_browser, &QtBrowser::pageCreated, this, &QtRecorder::attach);
}

void QtRecorder::attach() {
    QWebEnginePage* page = m_browser.page();
    if (!page || m_attached) return;
    m_attached = true;
    page->setWebChannel(m_channel, kRecorderWorld);
    // A new page starts recording; waiting for a click or a pause goes on there.
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        if (m_mode != QLatin1String("record")) setMode(m_mode);
    });
}

void QtRecorder::setMode(const QString& mode) {
    m_mode = mode;
    QWebEnginePage* page = m_browser.page();
    if (!page) return;
    // Frames of the same origin take it from the main frame's recorder. The mode is one of
    // the recorder's own words.
    page->runJavaScript(QStringLiteral("window.__tessaroRecorder && "
                                       "window.__tessaroRecorder.setMode('%1')")
                            .arg(mode),
                        kRecorderWorld);
}

void QtRecorder::report(const QString& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (document.isObject()) emit reported(document.object());
}
