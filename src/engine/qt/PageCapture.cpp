// Pictures of the page on the Qt engine: the view, a rectangle or the whole page.
#include "engine/qt/PageCapture.h"

#include "engine/EngineRules.h"
#include "engine/qt/FrameWaiter.h"

#include <QPainter>
#include <QPixmap>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cmath>

namespace {
// The engine's own script world: the page cannot change what these report.
constexpr auto kWorld = QWebEngineScript::ApplicationWorld;

Snapshot snapshotOf(QImage image) {
    Snapshot shot;
    // Premultiplied pixels already hold the colours over black that a conversion would give,
    // and the writer skips the alpha byte: relabelling saves a copy.
    if (image.format() == QImage::Format_ARGB32_Premultiplied)
        image.reinterpretAsFormat(QImage::Format_RGB32);
    else if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    shot.width = image.width();
    shot.height = image.height();
    shot.bytesPerLine = static_cast<int>(image.bytesPerLine());
    shot.pixels = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return shot;
}

// A rectangle of CSS pixels as the device pixels that show it.
QRect devicePixels(const QRectF& css, qreal ratio) {
    return QRect(
        QPoint(int(std::floor(css.left() * ratio)), int(std::floor(css.top() * ratio))),
        QPoint(int(std::ceil(css.right() * ratio)) - 1, int(std::ceil(css.bottom() * ratio)) - 1));
}

Snapshot failure(const QString& why) {
    Snapshot none;
    none.failure = why;
    return none;
}
} // namespace

// A picture being put together: the area of the page it shows, and where the next view goes.
struct PageCapture::Stitch {
    QRectF area;          // CSS pixels of the page
    QSizeF tile;          // what one view shows of it
    QPointF next;         // the page position of the next view
    QPointF scrolledFrom; // where the page was scrolled to before
    QPointF current;      // where it is scrolled to now
    qreal ratio = 1;
    QImage picture;
    std::function<void(const Snapshot&)> done;
};

PageCapture::PageCapture(QWebEngineView* view, QWebEnginePage* page, FrameWaiter* frames,
                         QObject* parent)
    : QObject(parent), m_view(view), m_page(page), m_frames(frames) {}

void PageCapture::capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) {
    if (!m_view || !m_page || m_view->width() <= 0 || m_view->height() <= 0) {
        done(failure(QStringLiteral("the view is empty")));
        return;
    }
    if (area.kind == CaptureArea::View) {
        grabView(std::move(done));
        return;
    }
    QPointer<PageCapture> self(this);
    measure([self, area, done](const Metrics& m) {
        if (!self || !self->m_view) return done(failure(QStringLiteral("the view is gone")));
        const QRectF page(0, 0, std::max(m.pageWidth, m.contentWidth),
                          std::max(m.pageHeight, m.contentHeight));
        const QRectF wanted =
            area.kind == CaptureArea::FullPage ? page : area.rect.intersected(page);
        if (wanted.isEmpty()) return done(failure(QStringLiteral("the area is outside the page")));
        const QRectF visible(m.scrollX, m.scrollY, m.contentWidth, m.contentHeight);
        if (visible.contains(wanted)) {
            // In view: a part of the view's picture.
            const QRectF inView = wanted.translated(-m.scrollX, -m.scrollY);
            const qreal ratio = self->m_view->devicePixelRatioF();
            self->grabView([done, inView, ratio](const Snapshot& shot) {
                done(shot.width > 0 ? cropSnapshot(shot, devicePixels(inView, ratio)) : shot);
            });
            return;
        }
        self->stitch(m, wanted, done);
    });
}

void PageCapture::measure(std::function<void(const Metrics&)> done) {
    // The view less its scroll bars is the client area of the element that scrolls the page:
    // the root element, or in quirks mode (no doctype) the body; there the root element's is
    // the whole document.
    m_page->runJavaScript(
        QStringLiteral("(function () {"
                       "  var d = document.documentElement, b = document.body,"
                       "      s = document.scrollingElement;"
                       "  return [Math.max(d ? d.scrollWidth : 0, b ? b.scrollWidth : 0),"
                       "          Math.max(d ? d.scrollHeight : 0, b ? b.scrollHeight : 0),"
                       "          s ? s.clientWidth : innerWidth, s ? s.clientHeight : innerHeight,"
                       "          scrollX, scrollY];"
                       "})()"),
        kWorld, [done](const QVariant& result) {
            const QVariantList v = result.toList();
            Metrics m;
            if (v.size() == 6) {
                m.pageWidth = v[0].toDouble();
                m.pageHeight = v[1].toDouble();
                m.contentWidth = v[2].toDouble();
                m.contentHeight = v[3].toDouble();
                m.scrollX = v[4].toDouble();
                m.scrollY = v[5].toDouble();
            }
            done(m);
        });
}

void PageCapture::grabView(std::function<void(const Snapshot&)> done) {
    QPointer<QWebEngineView> view(m_view);
    // A grab taken at once shows the previous frame: wait until the renderer has drawn the
    // caller's changes.
    m_frames->waitForFreshFrame([view, done] {
        Snapshot shot;
        if (view) shot = snapshotOf(view->grab().toImage());
        if (shot.width <= 0) shot.failure = QStringLiteral("the view is empty");
        done(shot);
    });
}

void PageCapture::stitch(const Metrics& m, const QRectF& area,
                         std::function<void(const Snapshot&)> done) {
    const qreal ratio = m_view->devicePixelRatioF();
    const QSize size = devicePixels(QRectF(QPointF(0, 0), area.size()), ratio).size();
    if (m_stitching)
        return done(failure(QStringLiteral("another picture of the page is being taken")));
    if (size.width() > EngineRules::kMaxPictureSide || size.height() > EngineRules::kMaxPictureSide)
        return done(failure(QStringLiteral("the picture would be %1x%2 pixels; at most %3 in "
                                           "either direction can be taken")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(EngineRules::kMaxPictureSide)));
    if (m.contentWidth < 1 || m.contentHeight < 1)
        return done(failure(QStringLiteral("the view is empty")));
    auto job = std::make_shared<Stitch>();
    job->area = area;
    job->tile = QSizeF(m.contentWidth, m.contentHeight);
    job->next = area.topLeft();
    job->scrolledFrom = QPointF(m.scrollX, m.scrollY);
    job->current = job->scrolledFrom;
    job->ratio = ratio;
    job->picture = QImage(size, QImage::Format_RGB32);
    job->picture.fill(Qt::white);
    job->done = std::move(done);
    m_stitching = true;
    nextTile(job);
}

void PageCapture::nextTile(std::shared_ptr<Stitch> job) {
    QPointer<PageCapture> self(this);
    if (job->next.y() >= job->area.bottom()) {
        // Every view is in: back to where the page was.
        scrollTo(job->scrolledFrom, [self, job](QPointF) {
            if (self) self->m_stitching = false;
            job->done(snapshotOf(job->picture));
        });
        return;
    }
    scrollTo(job->next, [self, job](QPointF reached) {
        if (!self || !self->m_view) {
            if (self) self->m_stitching = false;
            return job->done(failure(QStringLiteral("the view is gone")));
        }
        QPointer<QWebEngineView> view(self->m_view);
        const bool moved = reached != job->current;
        job->current = reached;
        self->m_frames->waitForFreshFrame(
            [self, view, job, reached] {
                if (!self || !view) {
                    if (self) self->m_stitching = false;
                    return job->done(failure(QStringLiteral("the view is gone")));
                }
                // The part of the area this view shows, from the page position asked for; the
                // page may have stopped short of it at its end.
                const QRectF shown(job->next, job->tile);
                const QRectF part = shown.intersected(job->area);
                const QImage image = view->grab().toImage();
                QPainter painter(&job->picture);
                painter.drawImage(
                    devicePixels(part.translated(-job->area.topLeft()), job->ratio).topLeft(),
                    image, devicePixels(part.translated(-reached), job->ratio));
                painter.end();
                // Along the row, then down to the next one.
                job->next.rx() += job->tile.width();
                if (job->next.x() >= job->area.right())
                    job->next = QPointF(job->area.left(), job->next.y() + job->tile.height());
                self->nextTile(job);
            },
            moved);
    });
}

void PageCapture::scrollTo(QPointF position, std::function<void(QPointF reached)> done) {
    // At once, whatever the page's own scroll behaviour says; the page reports where it got to
    // (it stops at its end).
    m_page->runJavaScript(QStringLiteral("(function () {"
                                         "  scrollTo({left: %1, top: %2, behavior: 'instant'});"
                                         "  return [scrollX, scrollY];"
                                         "})()")
                              .arg(position.x())
                              .arg(position.y()),
                          kWorld, [done, position](const QVariant& result) {
                              const QVariantList v = result.toList();
                              done(v.size() == 2 ? QPointF(v[0].toDouble(), v[1].toDouble())
                                                 : position);
                          });
}
