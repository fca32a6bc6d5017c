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

bool ChromiumPrinting::holdLoad(const QString& url) {
    if (!m_printing && m_queue.isEmpty()) return false;
    m_loadAfterPrints = url;
    return true;
}

void ChromiumPrinting::browserGone() {
    for (auto it = m_pendingPdf.begin(); it != m_pendingPdf.end(); ++it)
        emit m_page.browser().pdfFinished(it.key(), false);
    m_pendingPdf.clear();
    m_queue.clear();
}

void ChromiumPrinting::printToPdf(const QString& path, const PdfOptions& options) {
    ++m_pendingPdf[path];
    m_queue.append({path, options});
    startNext();
}

void ChromiumPrinting::startNext() {
    // One at a time, in the order asked for, as on the other engine.
    if (m_printing || m_queue.isEmpty()) return;
    const PdfJob job = m_queue.takeFirst();
    const QString path = job.path;
    const PdfOptions& o = job.options;
    const auto finished = [this, path](bool ok) {
        if (--m_pendingPdf[path] <= 0) m_pendingPdf.remove(path);
        emit m_page.browser().pdfFinished(path, ok);
    };
    if (m_page.session().isEmpty()) {
        finished(false);
        startNext();
        return;
    }
    m_printing = true;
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
    m_page.send(
        QStringLiteral("Page.printToPDF"), params, m_page.session(),
        [self, path](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            self->m_printing = false;
            bool ok = false;
            if (!error.isError()) {
                try {
                    // Under a temporary name and renamed: a reader never sees half a file.
                    writeFileAtomically(
                        path, QByteArray::fromBase64(stringField(result, "data").toLatin1()));
                    ok = true;
                } catch (const std::exception&) {
                    ok = false;
                }
            }
            if (!self->m_pendingPdf.contains(path)) return; // the browser went meanwhile
            if (--self->m_pendingPdf[path] <= 0) self->m_pendingPdf.remove(path);
            emit self->m_page.browser().pdfFinished(path, ok);
            self->startNext();
            if (!self->m_printing && !self->m_loadAfterPrints.isEmpty())
                emit self->heldLoadReleased(std::exchange(self->m_loadAfterPrints, QString()));
        });
}
