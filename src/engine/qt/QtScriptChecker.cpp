// Compiles scripts in a blank Qt WebEngine page kept in memory (for --check).
#include "engine/qt/QtScriptChecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

namespace {
constexpr int kAnswerTimeoutMs = 30000;
} // namespace

QtScriptChecker::QtScriptChecker(QObject* parent)
    : QObject(parent), m_profile(new QWebEngineProfile(this)),
      m_page(new QWebEnginePage(m_profile, this)) {}

QtScriptChecker::~QtScriptChecker() {
    // A profile must outlive its pages.
    delete m_page;
}

void QtScriptChecker::checkScripts(const QStringList& scripts,
                                   std::function<void(const QStringList& errors)> done) {
    // new Function compiles a body without running it; the engine's own message says why not.
    const QString code =
        QStringLiteral("(function(list){return list.map(function(src){"
                       "try{new Function(src);return ''}catch(e){return String(e)}})})(%1)")
            .arg(QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(scripts)).toJson(QJsonDocument::Compact)));
    // Answered once: by the engine, or empty when the engine does not answer in time.
    auto answer = std::make_shared<std::function<void(const QStringList&)>>(std::move(done));
    const auto finish = [answer](const QStringList& errors) {
        if (!*answer) return;
        const auto callback = std::move(*answer);
        *answer = nullptr;
        callback(errors);
    };
    QTimer::singleShot(kAnswerTimeoutMs, this, [finish] { finish({}); });
    QPointer<QWebEnginePage> page(m_page);
    // A page has no renderer to run in until something is loaded.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_page, &QWebEnginePage::loadFinished, this,
                          [page, code, finish, connection](bool) {
                              disconnect(*connection);
                              if (!page) return finish({});
                              page->runJavaScript(code, QWebEngineScript::ApplicationWorld,
                                                  [finish](const QVariant& result) {
                                                      finish(result.toStringList());
                                                  });
                          });
    m_page->setUrl(QUrl(QStringLiteral("about:blank")));
}
