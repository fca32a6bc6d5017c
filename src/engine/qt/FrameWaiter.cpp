// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#include "engine/qt/FrameWaiter.h"

#include <QDateTime>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {
// Three frames: one to take the caller's changes, one to composite them, one to present.
constexpr int kFrames = 3;
constexpr int kPollIntervalMs = 4;
// A page that draws nothing (hidden, or stuck in a long script) is captured as it is.
constexpr qint64 kLimitMs = 1500;
// The counter lives in the engine's own script world, out of reach of the page's scripts.
constexpr auto kWorld = QWebEngineScript::ApplicationWorld;
} // namespace

FrameWaiter::FrameWaiter(QWebEnginePage* page, QObject* parent) : QObject(parent), m_page(page) {}

void FrameWaiter::waitForFreshFrame(std::function<void()> ready) {
    if (!m_page) {
        ready();
        return;
    }
    const QString key = QString::number(++m_serial);
    const QString start = QStringLiteral("(function () {"
                                         "  var frames = window.__tessaroFrames ||"
                                         "      (window.__tessaroFrames = {});"
                                         "  frames[%1] = 0;"
                                         "  function tick() {"
                                         "    if (++frames[%1] < %2) requestAnimationFrame(tick);"
                                         "  }"
                                         "  requestAnimationFrame(tick);"
                                         "})()")
                              .arg(key)
                              .arg(kFrames);
    m_page->runJavaScript(start, kWorld);
    poll(key, QDateTime::currentMSecsSinceEpoch(), std::move(ready));
}

void FrameWaiter::poll(const QString& key, qint64 startedAt, std::function<void()> ready) {
    if (!m_page) {
        ready();
        return;
    }
    const QString check = QStringLiteral("(function () {"
                                         "  var frames = window.__tessaroFrames;"
                                         "  if (!frames || !(frames[%1] >= %2)) return false;"
                                         "  delete frames[%1];"
                                         "  return true;"
                                         "})()")
                              .arg(key)
                              .arg(kFrames);
    QPointer<FrameWaiter> self(this);
    m_page->runJavaScript(check, kWorld, [self, key, startedAt, ready](const QVariant& done) {
        if (!self) {
            ready();
            return;
        }
        if (done.toBool() || QDateTime::currentMSecsSinceEpoch() - startedAt > kLimitMs) {
            ready();
            return;
        }
        QTimer::singleShot(kPollIntervalMs, self, [self, key, startedAt, ready] {
            if (self) self->poll(key, startedAt, ready);
        });
    });
}
