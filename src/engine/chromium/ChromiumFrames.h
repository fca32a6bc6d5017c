// The page's frame tree and script contexts, as the Chromium engine tells documents and origins.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class CdpEventRouter;
class ChromiumPage;

// Every frame the browser reported (across the page's and the frames' sessions) and every
// script context, so that a message or a request can be tied to the document that sent it and
// that document's origin as the browser gives it.
class ChromiumFrames : public QObject {
    Q_OBJECT
public:
    struct Context {
        QString frameId;
        QString origin;
        QString documentId;
        // Unlike the context's number, which the next document may get again, never reused.
        QString uniqueId;
        bool isDefault = false;
    };

    ChromiumFrames(ChromiumPage& page, CdpEventRouter& events);

    // The origin of the document a frame holds; a frame without a document of its own yet
    // holds its creator's. Empty for a frame the browser never told of.
    QString frameOrigin(const QString& frameId) const;
    // The document a frame holds: its id and the loader's ("initial" before the first commit).
    QString documentId(const QString& frameId) const;
    // The main world of a document: its session and context number; false when it has none.
    bool documentContext(const QString& documentId, QString* sessionId, int* contextId) const;
    // A context by its session and number; null when unknown.
    const Context* context(const QString& sessionId, int contextId) const;

    // The main world of the document the main frame holds; 0 while there is none.
    int mainContext() const { return m_mainContext; }
    Context mainContextInfo() const;
    void forgetMainContext() { m_mainContext = 0; }
    // The session's contexts go with it.
    void forgetSession(const QString& sessionId);

signals:
    // The main frame's document has its main world: code can go there.
    void mainContextReady();
    // A context of a document is gone.
    void contextGone(const QString& documentId);

private:
    struct Frame {
        QString parentId;
        QString origin;        // as the browser reports the frame's security origin
        QString loaderId;      // the document's; empty before the first commit
        QString contextOrigin; // the origin of its main world, which tells opaque ones
        bool inherits = false; // an about: document: its creator's origin
    };

    void onFrameNavigated(const QJsonObject& frame);
    void onContextCreated(const QJsonObject& context, const QString& sessionId);
    void onContextDestroyed(int contextId, const QString& sessionId);

    ChromiumPage& m_page;
    QHash<QString, Frame> m_frames;     // by frame id
    QHash<QString, Context> m_contexts; // by session id and context id
    int m_mainContext = 0;
};
