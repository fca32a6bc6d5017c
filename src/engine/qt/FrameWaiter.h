// Waits until the Qt engine's view shows every change made so far (for pictures).
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QWebEnginePage;
class QWidget;

// Waits until what the view shows includes every change made before the call. The engine has
// no "frame presented" signal; two things stand in for it: the page's animation frames,
// reported from the engine's own script world, and the repaints of the widget that shows the
// renderer's frames. The first animation frame after the call holds every change made before
// it, and a renderer begins frame N+2 only once frame N is drawn. Frames reach the screen in
// order: when the page had drawn nothing for a while, the first repaint after that first frame
// shows it, and the third frame beginning without any repaint means there was nothing to draw.
// While the page keeps drawing, older frames may still be on their way, so only a repaint after
// the third frame counts.
class FrameWaiter : public QObject {
    Q_OBJECT
public:
    FrameWaiter(QWebEnginePage* page, QWidget* view, QObject* parent = nullptr);

    // Calls `ready` once the view is fresh, or after a time limit (a hidden page draws no
    // frames), or at once when the page is gone. changed: the caller has just changed what the
    // view shows (scrolled the page), so the wait ends with a repaint and nothing else.
    void waitForFreshFrame(std::function<void()> ready, bool changed = false);

    // A console message of the page: true when it was one of the frame reports (nobody else
    // needs to see it).
    bool takeConsoleMessage(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Wait {
        int armAt = 1;   // the report after which a repaint shows a fresh frame
        int quietAt = 3; // the report that, without a repaint, means nothing was to be drawn
        int frames = 0;
        bool armed = false;
        bool mustRepaint = false;
        int repaints = 0;      // after it was armed
        int earlyRepaints = 0; // before
        std::function<void()> ready;
    };
    void watchSurface();
    void onFrame(const QString& key, int frame);
    void onRepaint();
    void finish(const QString& key);

    QPointer<QWebEnginePage> m_page;
    QPointer<QWidget> m_view;
    QPointer<QObject> m_surface;
    QHash<QString, Wait> m_waits;
    QElapsedTimer m_sinceRepaint; // repaints that no wait of ours caused
    bool m_grabbing = false;
};
