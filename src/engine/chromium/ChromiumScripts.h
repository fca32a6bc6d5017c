// Steps' code on the Chromium engine: into the main world of the document whose origin was checked.
#pragma once

#include "engine/Browser.h"

#include <QList>
#include <QObject>

class ChromiumFrames;
class ChromiumNavigation;
class ChromiumPage;

// Code goes to the document the main frame holds when it was handed over, once that document's
// main world exists, and to that context alone (by its unique id): never to the next document.
class ChromiumScripts : public QObject {
    Q_OBJECT
public:
    ChromiumScripts(ChromiumPage& page, ChromiumFrames& frames,
                    const ChromiumNavigation& navigation);

    void runScript(const QString& code, OriginCheck allowed,
                   std::function<void(const ScriptRun&)> done);
    // Hands the waiting code over, now that the main world may be there.
    void sendWaiting();

private:
    struct QueuedScript {
        QString code;
        OriginCheck allowed;
        std::function<void(const ScriptRun&)> done;
        quint64 document = 0;
    };

    void evaluate(const QString& code, const QString& context,
                  std::function<void(const ScriptRun&)> done);
    void tell(const std::function<void(const ScriptRun&)>& done, const ScriptRun& run);

    ChromiumPage& m_page;
    ChromiumFrames& m_frames;
    const ChromiumNavigation& m_navigation;
    QList<QueuedScript> m_queued;
};
