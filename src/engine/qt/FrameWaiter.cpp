// Waits until the Qt engine's view shows every change made so far (for pictures).
#include "engine/qt/FrameWaiter.h"

#include "common/RandomId.h"

#include <QEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWidget>

namespace {
// Frame reports are console messages that start with this and carry a key of the wait.
const QString kReport = QStringLiteral("\u0001tessaro-frame ");
// No repaint for this long: the page draws nothing of its own, no frame is on its way.
constexpr qint64 kIdleMs = 50;
// A renderer begins frame N+2 only once frame N is drawn: from then on only its way to the
// screen is left.
constexpr int kDrawnFrames = 3;
// A page that draws nothing (hidden, or stuck in a long script) is captured as it is.
constexpr int kLimitMs = 1500;
// The reports come from the engine's own script world, out of reach of the page's scripts.
constexpr auto kWorld = QWebEngineScript::ApplicationWorld;
} // namespace

FrameWaiter::FrameWaiter(QWebEnginePage* page, QWidget* view, QObject* parent)
    : QObject(parent), m_page(page), m_view(view) {}

void FrameWaiter::watchSurface() {
    // The widget that shows the renderer's frames is the engine's own child of the view; it is
    // made anew when a renderer is.
    if (!m_view) return;
    QWidget* surface = m_view->focusProxy();
    if (!surface) {
        const QList<QWidget*> children = m_view->findChildren<QWidget*>();
        if (!children.isEmpty()) surface = children.first();
    }
    if (!surface || surface == m_surface) return;
    surface->installEventFilter(this);
    m_surface = surface;
    // What it showed before is unknown: take it as just drawn.
    m_sinceRepaint.start();
}

bool FrameWaiter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_surface && event->type() == QEvent::Paint) onRepaint();
    return false;
}

void FrameWaiter::onRepaint() {
    if (m_grabbing) return;
    if (m_waits.isEmpty()) {
        m_sinceRepaint.start();
        return;
    }
    for (Wait& wait : m_waits) {
        if (wait.armed)
            ++wait.repaints;
        else
            ++wait.earlyRepaints;
    }
    // Grabbing inside the widget's own paint would paint it twice: the next turn will do.
    for (auto it = m_waits.cbegin(); it != m_waits.cend(); ++it) {
        if (!it->armed) continue;
        const QString key = it.key();
        QMetaObject::invokeMethod(
            this, [this, key] { finish(key); }, Qt::QueuedConnection);
    }
}

void FrameWaiter::waitForFreshFrame(std::function<void()> ready, bool changed) {
    if (!m_page) {
        ready();
        return;
    }
    watchSurface();
    const QString key = randomId();
    Wait& wait = m_waits[key];
    const bool idle = m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() >= kIdleMs;
    // A change the caller made itself is drawn in the first frame that begins after it, and
    // there is something to draw: a repaint must come before the wait may end.
    wait.armAt = idle || changed ? 1 : kDrawnFrames;
    wait.quietAt = wait.armAt == 1 ? kDrawnFrames : kDrawnFrames + 1;
    wait.mustRepaint = changed;
    wait.ready = std::move(ready);
    // One report per animation frame, up to the one that tells a page with nothing to draw.
    m_page->runJavaScript(QStringLiteral("(function () {"
                                         "  var frame = 0;"
                                         "  function report() {"
                                         "    console.info(%1 + ++frame);"
                                         "    if (frame <= %2) requestAnimationFrame(report);"
                                         "  }"
                                         "  requestAnimationFrame(report);"
                                         "})()")
                              .arg(QStringLiteral("'\\u0001tessaro-frame %1 '").arg(key))
                              .arg(wait.quietAt - 1),
                          kWorld);
    QTimer::singleShot(kLimitMs, this, [this, key] { finish(key); });
}

bool FrameWaiter::takeConsoleMessage(const QString& message) {
    if (!message.startsWith(kReport)) return false;
    const QStringList parts = message.mid(kReport.size()).split(u' ');
    if (parts.size() == 2) onFrame(parts[0], parts[1].toInt());
    return true;
}

void FrameWaiter::onFrame(const QString& key, int frame) {
    auto it = m_waits.find(key);
    if (it == m_waits.end()) return;
    it->frames = std::max(it->frames, frame);
    if (it->frames >= it->armAt) {
        // From now on the next repaint shows a fresh frame.
        it->armed = true;
    }
    if (it->frames >= it->quietAt && (!it->mustRepaint || it->earlyRepaints > 0)) {
        // Frames went by, the one after the change drawn, without a repaint: there was nothing
        // new to draw, or (after a change of the caller's) it was on screen even before the
        // first report came.
        finish(key);
    }
}

void FrameWaiter::finish(const QString& key) {
    auto it = m_waits.find(key);
    if (it == m_waits.end()) return;
    std::function<void()> ready = std::move(it->ready);
    // More than one repaint in one wait: the page draws on its own; the next wait is careful.
    if (it->earlyRepaints + it->repaints > 1) m_sinceRepaint.start();
    m_waits.erase(it);
    // The grab's own repaint is not the page drawing.
    m_grabbing = true;
    ready();
    m_grabbing = false;
}
