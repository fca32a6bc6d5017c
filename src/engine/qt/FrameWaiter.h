// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWebEnginePage;

// Waits until the page has drawn a few animation frames after the call, so that what the
// view shows includes every change made before it. The engine has no "frame presented"
// signal; the renderer's own frame callbacks are the closest thing to one.
class FrameWaiter : public QObject {
    Q_OBJECT
public:
    explicit FrameWaiter(QWebEnginePage* page, QObject* parent = nullptr);

    // Calls `ready` once the frames are drawn, or after a time limit (a hidden page draws
    // none), or at once when the page is gone.
    void waitForFreshFrame(std::function<void()> ready);

private:
    void poll(const QString& key, qint64 startedAt, std::function<void()> ready);

    QPointer<QWebEnginePage> m_page;
    quint64 m_serial = 0;
};
