// Page script messages on the Chromium engine: binding calls in, replies into the calling context.
#pragma once

#include "engine/Browser.h"

#include <QHash>
#include <QList>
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
    struct Message {
        PageSender sender;
        PageMessage message;
        std::function<void(const QStringList*)> answer;
    };

    ChromiumPageMessages(ChromiumPage& page, ChromiumFrames& frames, CdpEventRouter& events);

    // Queues message behind its document's earlier ones.
    void deliverInOrder(Message message, const QString& documentId);
    // A document's context is gone: an idle document is forgotten.
    void forgetIfIdle(const QString& documentId);

private:
    struct Document {
        bool busy = false;
        QList<Message> waiting;
    };

    void onBindingCalled(const QJsonObject& params, const QString& sessionId);
    void sendNext(const QString& documentId);

    ChromiumPage& m_page;
    ChromiumFrames& m_frames;
    QHash<QString, Document> m_documents;
};
