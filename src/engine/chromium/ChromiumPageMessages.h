// Page script messages on the Chromium engine: binding calls in, replies into the calling context.
#pragma once

#include "engine/Browser.h"
#include "engine/PageMessageQueue.h"

#include <QObject>

class CdpEventRouter;
class ChromiumFrames;
class ChromiumPage;

// Messages reach the handler one document at a time, in the order the document sent them: a
// document's next message waits until the one before is answered (a picture is on disk).
// Calls of the binding from anything but a known document's page script are reported unverified
// and never acted on.
class ChromiumPageMessages : public QObject {
    Q_OBJECT
public:
    using Message = PageMessageQueue::Entry;

    ChromiumPageMessages(ChromiumPage& page, ChromiumFrames& frames, CdpEventRouter& events);

    // Queues message behind its document's earlier ones.
    void deliverInOrder(Message message, const QString& documentId);
    // A document's context is gone: it is forgotten once what it sent has been handled.
    void forgetDocument(const QString& documentId);

private:
    void onBindingCalled(const QJsonObject& params, const QString& sessionId);

    ChromiumPage& m_page;
    ChromiumFrames& m_frames;
    // The binding keeps a document's order, so messages are numbered as they arrive.
    PageMessageQueue m_queue;
};
