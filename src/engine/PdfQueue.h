// PDF prints in order, one at a time, and the load that waits for them: the rule both engines keep.
#pragma once

#include "engine/Browser.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A PDF shows the page that asked for it, and leaving the page ends its print: prints run one
// at a time in the order asked for (an engine fails a print asked for while one runs), and a
// load asked for while any print waits is held until the last one ends. The engine does the
// printing; this keeps the order and the books.
class PdfQueue {
public:
    struct Job {
        QString path;
        PdfOptions options;
    };

    void add(const QString& path, const PdfOptions& options);
    // The next print to start when none runs; it runs from now on.
    std::optional<Job> takeNext();
    // A print ended (or could not start). False when nobody waits for it any more.
    bool finish(const QString& path);
    bool isPrinting() const { return m_printing; }

    // Holds url while a print runs or waits; false when nothing prints (load it now).
    bool holdLoad(const QString& url);
    void dropHeldLoad() { m_heldLoad.clear(); }
    // The load held, once no print runs; empty otherwise.
    QString takeReleasedLoad();

    // Prints asked for and not finished.
    QStringList pendingPaths() const { return m_pending.keys(); }
    // The engine is gone: nothing waits any more.
    void abandon();

private:
    QHash<QString, int> m_pending; // asked for and not finished, by path
    QList<Job> m_queue;            // asked for and not started, in order
    bool m_printing = false;
    QString m_heldLoad;
};
