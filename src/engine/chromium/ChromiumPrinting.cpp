// PDFs of the page on the Chromium engine: one print at a time, and leaving the page waits for
// them.
#include "engine/chromium/ChromiumPrinting.h"

#include "common/TextFile.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpStreamReader.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumPage.h"

#include <QPointer>
#include <memory>
#include <utility>

namespace {
constexpr double kMmPerInch = 25.4;
// A PDF is kept whole before it is written: large chunks only save round trips.
constexpr int kPdfChunk = 1024 * 1024;
} // namespace

ChromiumPrinting::ChromiumPrinting(ChromiumPage& page) : m_page(page) {}

void ChromiumPrinting::browserGone() {
    // Reported while still counted as pending, then forgotten.
    for (const QString& path : m_queue.pendingPaths())
        emit m_page.browser().pdfFinished(path, false);
    m_queue.abandon();
}

void ChromiumPrinting::printToPdf(const QString& path, const PdfOptions& options) {
    m_queue.add(path, options);
    startNext();
}

void ChromiumPrinting::startNext() {
    const std::optional<PdfQueue::Job> job = m_queue.takeNext();
    if (!job) return;
    const QString path = job->path;
    const PdfOptions& o = job->options;
    if (m_page.session().isEmpty()) {
        m_queue.finish(path);
        emit m_page.browser().pdfFinished(path, false);
        startNext();
        return;
    }
    QPointer<ChromiumPrinting> self(this);
    const auto inches = [](double mm) { return mm / kMmPerInch; };
    QJsonObject params{
        // The paper upright; the browser turns it for landscape.
        {QStringLiteral("paperWidth"), inches(o.paperMm.width())},
        {QStringLiteral("paperHeight"), inches(o.paperMm.height())},
        {QStringLiteral("landscape"), o.landscape},
        {QStringLiteral("marginTop"), inches(o.marginsMm.top())},
        {QStringLiteral("marginBottom"), inches(o.marginsMm.bottom())},
        {QStringLiteral("marginLeft"), inches(o.marginsMm.left())},
        {QStringLiteral("marginRight"), inches(o.marginsMm.right())},
        {QStringLiteral("printBackground"), o.printBackground},
        {QStringLiteral("scale"), o.scale},
        {QStringLiteral("pageRanges"), o.pageRanges},
        // Untagged, as the other engine prints: the structure tree costs time and size.
        {QStringLiteral("generateTaggedPDF"), false},
    };
    if (!o.headerTemplate.isEmpty() || !o.footerTemplate.isEmpty()) {
        params.insert(QStringLiteral("displayHeaderFooter"), true);
        // The browser's own header or footer where only the other is given would surprise:
        // an empty one stands for it.
        params.insert(QStringLiteral("headerTemplate"), o.headerTemplate.isEmpty()
                                                            ? QStringLiteral("<span></span>")
                                                            : o.headerTemplate);
        params.insert(QStringLiteral("footerTemplate"), o.footerTemplate.isEmpty()
                                                            ? QStringLiteral("<span></span>")
                                                            : o.footerTemplate);
    }
    // As a stream read in chunks: a large PDF never becomes one message, which a browser
    // elsewhere might refuse to send.
    params.insert(QStringLiteral("transferMode"), QStringLiteral("ReturnAsStream"));
    const auto written = [self, path](bool ok) {
        if (!self) return;
        if (!self->m_queue.finish(path)) return; // the browser went meanwhile
        emit self->m_page.browser().pdfFinished(path, ok);
        self->startNext();
        const QString held = self->m_queue.takeReleasedLoad();
        if (!held.isEmpty()) emit self->heldLoadReleased(held);
    };
    const auto save = [path](const QByteArray& pdf) {
        try {
            // Under a temporary name and renamed: a reader never sees half a file.
            writeFileAtomically(path, pdf);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    const QString session = m_page.session();
    m_page.send(
        QStringLiteral("Page.printToPDF"), params, session,
        [self, session, written, save](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            const QString stream = stringField(result, "stream");
            if (error.isError() || stream.isEmpty()) {
                // A browser that ignores the transfer mode answers with the data itself.
                const QString data = stringField(result, "data");
                written(!error.isError() && !data.isEmpty() &&
                        save(QByteArray::fromBase64(data.toLatin1())));
                return;
            }
            auto pdf = std::make_shared<QByteArray>();
            readCdpStream(
                self->m_page.connection(), session, stream, kPdfChunk,
                [pdf](const QByteArray& chunk) {
                    pdf->append(chunk);
                    return QString();
                },
                [written, save, pdf](bool ok, const QString&) { written(ok && save(*pdf)); });
        });
}
