// The browser as the rest of the program sees it: operations, and events as signals with names
// of our own. One implementation per engine lives in a folder of its own; the tests use a fake.
#include "engine/Browser.h"

#include "page/PageProtocol.h"

#include <cstring>

// Holds what is the same for every engine: cutting a piece out of a captured picture, passing on
// the messages of page scripts, and wording why a renderer ended or a PDF cannot be printed. A
// page message either becomes a load signal, goes to the registered handler, or is just completed
// when there is none. The other functions work on their arguments alone and report problems as
// text, not by throwing.
Snapshot cropSnapshot(const Snapshot& shot, const QRect& rect) {
    // Clipping keeps the row copies below inside the picture: in one of 800x600, a 200x200 area at
    // 700,500 shrinks to 100x100.
    const QRect part = rect.intersected(QRect(0, 0, shot.width, shot.height));
    Snapshot cropped;
    if (part.isEmpty()) {
        // Names the area that was asked for, not the clipped one, which is empty here.
        cropped.failure = QStringLiteral("the area %1x%2 at %3,%4 is outside the page")
                              .arg(rect.width())
                              .arg(rect.height())
                              .arg(rect.x())
                              .arg(rect.y());
        return cropped;
    }
    cropped.width = part.width();
    cropped.height = part.height();
    // Rows of the result are packed at 4 bytes a pixel, while those of shot may be padded, so each
    // side steps by its own bytesPerLine.
    cropped.bytesPerLine = part.width() * 4;
    // Widened before multiplying: 80000 bytes a line times 40000 lines is 3.2 billion, too much
    // for a 32-bit int.
    cropped.pixels.resize(qsizetype(cropped.bytesPerLine) * cropped.height);
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(cropped.pixels.data() + qsizetype(y) * cropped.bytesPerLine,
                    shot.pixels.constData() + qsizetype(part.y() + y) * shot.bytesPerLine +
                        qsizetype(part.x()) * 4,
                    size_t(cropped.bytesPerLine));
    return cropped;
}

void Browser::routePageMessage(const PageSender& sender, const PageMessage& message,
                               PageReply reply) {
    // A frame's own load, which the engines do not report themselves.
    const std::optional<FrameLoadReport> load = frameLoadReport(message);
    // A load report counts only from a verified sender in a subframe; from others it goes on as an
    // ordinary message, so it cannot raise load signals here.
    if (sender.verified && !sender.mainFrame && load) {
        // Completed before the signals, so the page's reply does not wait for the slots connected
        // to them.
        reply.done();
        if (*load == FrameLoadReport::Started)
            emit loadStarted(false);
        else
            emit loadFinished(false, 0, QString());
        return;
    }
    // The reply moves to the handler, which then has to complete it; without a handler it is
    // completed here.
    if (m_pageHandler)
        m_pageHandler->handlePageMessage(sender, message, std::move(reply));
    else
        reply.done();
}

QString renderProcessEndText(const RenderProcessEnd& end) {
    switch (end.reason) {
    case RenderProcessEnd::NormalExit:
        return QStringLiteral("(normal exit %1)").arg(end.exitCode);
    case RenderProcessEnd::AbnormalExit:
        return QStringLiteral("(abnormal exit %1)").arg(end.exitCode);
    case RenderProcessEnd::Crashed:
        return QStringLiteral("(crashed)");
    case RenderProcessEnd::Killed:
        return QStringLiteral("(killed)");
    case RenderProcessEnd::BrowserEnded:
        return QStringLiteral("(browser gone: %1)").arg(end.detail);
    case RenderProcessEnd::BrowserGone:
        return QStringLiteral("(the browser is gone)");
    }
    // Reached only by a value outside the enum, as each named reason returns above.
    return QString();
}

QString pdfOptionsRefusal(const EngineCapabilities& capabilities, const PdfOptions& options) {
    if ((!capabilities.pdfHeaderFooter &&
         (!options.headerTemplate.isEmpty() || !options.footerTemplate.isEmpty())) ||
        (!capabilities.pdfScale && options.scale != 1.0))
        return QStringLiteral("this engine prints no header, no footer and no other scale than "
                              "1 (the Chromium engine does)");
    return QString();
}
