#pragma once

#include "engine/BrowserEngine.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineUrlRequestJob;

// Name of the scheme pages use to reach the program.
inline constexpr char kBridgeScheme[] = "tessaro";

// Registers the bridge scheme; must run before the application object exists.
void RegisterBridgeScheme();

// Receives page messages over the bridge scheme and hands them to the events, one document's
// messages strictly in their sending order.
class BridgeSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit BridgeSchemeHandler(QObject* parent = nullptr);
    void SetEvents(IBrowserEvents* events) { m_events = events; }
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    struct Pending {
        QPointer<QWebEngineUrlRequestJob> job;
        TMessageSource source;
        TProcessMessage message;
    };
    struct Document {
        qint64 nextSequence = 0;
        bool busy = false;
        QMap<qint64, Pending> waiting;
        qint64 lastUsedMs = 0;
    };
    void Pump(const QString& documentId);
    void SkipGaps();
    void Forget();

    IBrowserEvents* m_events = nullptr;
    QHash<QString, Document> m_documents;
    QTimer m_gapTimer;
};
