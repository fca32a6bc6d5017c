// Pictures of the page on the Chromium engine: the view, an area or the whole page, drawn at once.
#include "engine/chromium/ChromiumCapture.h"

#include "engine/EngineRules.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumPage.h"

#include <QPointer>
#include <cmath>

namespace {

Snapshot failure(const QString& why) {
    Snapshot none;
    none.failure = why;
    return none;
}

// Width and height from a PNG's header; 0 when it is none.
QSize pngSize(const QByteArray& png) {
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n")) return QSize();
    const auto word = [&png](int at) {
        return (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16) |
               (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
    };
    return QSize(int(word(16)), int(word(20)));
}

} // namespace

ChromiumCapture::ChromiumCapture(ChromiumPage& page) : m_page(page) {}

void ChromiumCapture::capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) {
    if (m_page.session().isEmpty()) return done(failure(QStringLiteral("there is no page")));
    if (area.kind == CaptureArea::View) return screenshot(QJsonObject(), false, std::move(done));
    // The browser draws the area of the page at once, beyond the view too: no scrolling.
    QPointer<ChromiumCapture> self(this);
    m_page.send(
        QStringLiteral("Page.getLayoutMetrics"), {}, m_page.session(),
        [self, area, done](const QJsonObject& result, const CdpError& error) {
            if (!self) return done(failure(QStringLiteral("the program is closing")));
            if (error.isError()) return done(failure(error.message));
            const QJsonObject content = result.value(QLatin1String("cssContentSize")).toObject();
            const QRectF page(0, 0, content.value(QLatin1String("width")).toDouble(),
                              content.value(QLatin1String("height")).toDouble());
            const QRectF wanted =
                area.kind == CaptureArea::FullPage ? page : area.rect.intersected(page);
            if (wanted.isEmpty())
                return done(failure(QStringLiteral("the area is outside the page")));
            // Whole pixels that cover the area, as the other engine takes them.
            const QRect pixels(
                QPoint(int(std::floor(wanted.left())), int(std::floor(wanted.top()))),
                QPoint(int(std::ceil(wanted.right())) - 1, int(std::ceil(wanted.bottom())) - 1));
            if (pixels.width() > EngineRules::kMaxPictureSide ||
                pixels.height() > EngineRules::kMaxPictureSide)
                return done(failure(QStringLiteral("the picture would be %1x%2 pixels; at most "
                                                   "%3 in either direction can be taken")
                                        .arg(pixels.width())
                                        .arg(pixels.height())
                                        .arg(EngineRules::kMaxPictureSide)));
            // An area the view shows (an element scrolled into view) is taken as it is drawn;
            // drawing beyond the view resizes it first, which takes longer.
            const QJsonObject view = result.value(QLatin1String("cssVisualViewport")).toObject();
            const QRectF shown(view.value(QLatin1String("pageX")).toDouble(),
                               view.value(QLatin1String("pageY")).toDouble(),
                               view.value(QLatin1String("clientWidth")).toDouble(),
                               view.value(QLatin1String("clientHeight")).toDouble());
            self->screenshot(QJsonObject{{QStringLiteral("x"), pixels.x()},
                                         {QStringLiteral("y"), pixels.y()},
                                         {QStringLiteral("width"), pixels.width()},
                                         {QStringLiteral("height"), pixels.height()},
                                         {QStringLiteral("scale"), 1}},
                             !shown.contains(QRectF(pixels)), done);
        });
}

void ChromiumCapture::screenshot(const QJsonObject& clip, bool beyondView,
                                 std::function<void(const Snapshot&)> done) {
    if (m_page.session().isEmpty()) return done(failure(QStringLiteral("there is no page")));
    QJsonObject params{{QStringLiteral("format"), QStringLiteral("png")},
                       {QStringLiteral("optimizeForSpeed"), true}};
    if (!clip.isEmpty()) params.insert(QStringLiteral("clip"), clip);
    if (beyondView) params.insert(QStringLiteral("captureBeyondViewport"), true);
    // The browser draws a new frame for it: every change made so far is in it.
    m_page.send(QStringLiteral("Page.captureScreenshot"), params, m_page.session(),
                [done](const QJsonObject& result, const CdpError& error) {
                    if (error.isError()) return done(failure(error.message));
                    Snapshot shot;
                    shot.png = QByteArray::fromBase64(stringField(result, "data").toLatin1());
                    const QSize size = pngSize(shot.png);
                    if (size.isEmpty()) return done(failure(QStringLiteral("the view is empty")));
                    shot.width = size.width();
                    shot.height = size.height();
                    done(shot);
                });
}
