// PDFs of the page on the Chromium engine: one print at a time, and leaving the page waits for
// them.
#pragma once

#include "engine/Browser.h"
#include "engine/PdfQueue.h"

#include <QObject>

class ChromiumPage;

// Prints in the order asked for, one at a time, as on the other engine. A PDF shows the page
// that asked for it, and leaving the page ends its print: a load asked for meanwhile is held
// until the last print is written.
class ChromiumPrinting : public QObject {
    Q_OBJECT
public:
    explicit ChromiumPrinting(ChromiumPage& page);

    void printToPdf(const QString& path, const PdfOptions& options);
    // Holds url while the page prints; false when nothing is printing (load it now).
    bool holdLoad(const QString& url) { return m_queue.holdLoad(url); }
    void dropHeldLoad() { m_queue.dropHeldLoad(); }
    // PDFs asked for and not finished.
    QStringList pendingPaths() const { return m_queue.pendingPaths(); }
    // Nothing will finish now: every print waited for fails.
    void browserGone();

signals:
    // The last print is written: the load held meanwhile goes on.
    void heldLoadReleased(const QString& url);

private:
    void startNext();

    ChromiumPage& m_page;
    PdfQueue m_queue;
};
