// PDFs of the page on the Chromium engine: one print at a time, and leaving the page waits for
// them.
#include "engine/chromium/ChromiumPrinting.h"

#include "common/TextFile.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumPage.h"

#include <QPointer>
#include <utility>

namespace {
constexpr double kMmPerInch = 25.4;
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
    m_page.send(QStringLiteral("Page.printToPDF"), params, m_page.session(),
                [self, path](const QJsonObject& result, const CdpError& error) {
                    if (!self) return;
                    const bool waited = self->m_queue.finish(path);
                    bool ok = false;
                    if (!error.isError()) {
                        try {
                            // Under a temporary name and renamed: a reader never sees half a file.
                            writeFileAtomically(path, QByteArray::fromBase64(
                                                          stringField(result, "data").toLatin1()));
                            ok = true;
                        } catch (const std::exception&) {
                            ok = false;
                        }
                    }
                    if (!waited) return; // the browser went meanwhile
                    emit self->m_page.browser().pdfFinished(path, ok);
                    self->startNext();
                    const QString held = self->m_queue.takeReleasedLoad();
                    if (!held.isEmpty()) emit self->heldLoadReleased(held);
                });
}
