// Pictures of the page on the Qt engine: the view, a rectangle or the whole page.
#pragma once

#include "engine/Browser.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class FrameWaiter;
class QWebEnginePage;
class QWebEngineView;

// Pictures of the page: the view as it is, a rectangle of the page, or the whole page. The
// engine can grab only what the view shows, so a picture of more than that is put together
// from views scrolled across the page (an element fixed to the view shows in each of them),
// and the page is scrolled back afterwards. A view made as large as the page would show it at
// once, but the engine then repaints with the old picture for a while and nothing tells when
// the new one is there.
class PageCapture : public QObject {
    Q_OBJECT
public:
    PageCapture(QWebEngineView* view, QWebEnginePage* page, FrameWaiter* frames,
                QObject* parent = nullptr);
    void capture(const CaptureArea& area, std::function<void(const Snapshot&)> done);

private:
    // The page as its own script world sees it, in CSS pixels.
    struct Metrics {
        double pageWidth = 0;
        double pageHeight = 0;
        double contentWidth = 0; // the view without its scroll bars
        double contentHeight = 0;
        double scrollX = 0;
        double scrollY = 0;
    };
    struct Stitch;
    void measure(std::function<void(const Metrics&)> done);
    void grabView(std::function<void(const Snapshot&)> done);
    void stitch(const Metrics& metrics, const QRectF& area,
                std::function<void(const Snapshot&)> done);
    void nextTile(std::shared_ptr<Stitch> job);
    void scrollTo(QPointF position, std::function<void(QPointF reached)> done);

    QPointer<QWebEngineView> m_view;
    QPointer<QWebEnginePage> m_page;
    QPointer<FrameWaiter> m_frames;
    bool m_stitching = false;
};
