// The bridge scheme of the Qt engine: page messages in order, per document, with its key.
#pragma once

#include "engine/Browser.h"
#include "engine/PageMessageQueue.h"

#include <QHash>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineUrlRequestJob;

// Name of the scheme pages use to reach the program.
inline constexpr char kBridgeScheme[] = "tessaro";
// The program's own start page, served by the bridge scheme.
inline constexpr char kStartPageUrl[] = "tessaro://start/";
// The header that carries a document's key.
inline constexpr char kBridgeKeyHeader[] = "X-Tessaro-Key";

// Registers the bridge scheme; must run before the application object exists.
void registerBridgeScheme();

// Receives page messages over the bridge scheme and hands them to the events, one document's
// messages strictly in their sending order. A document's first message (Tok.Dump) is answered
// with a key of its own, bound to the document's origin as the engine reports it; every later
// message must carry that key in a header and come from that origin. A request that content
// merely points at the bridge carries no key and is refused.
class BridgeSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using Sink = std::function<void(const PageSender&, const PageMessage&, PageReply)>;
    // sink gets every message, refused ones (not verified) included.
    explicit BridgeSchemeHandler(Sink sink, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    struct Document {
        QString origin;
        qint64 lastUsedMs = 0;
    };
    void forget();
    void refuse(QWebEngineUrlRequestJob* job, const PageSender& sender, const QString& name);

    Sink m_sink;
    QHash<QString, Document> m_documents; // by key
    PageMessageQueue m_queue;
};
