#include "engine/qt/BridgeSchemeHandler.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {
// A message lost in transit must not hold its document's later ones for ever.
constexpr int kGapTimeoutMs = 2000;
constexpr int kMaxDocuments = 500;

void Reply(QWebEngineUrlRequestJob* job, const QByteArray& body) {
    auto* buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(QByteArrayLiteral("application/json"), buffer);
}
} // namespace

void RegisterBridgeScheme() {
    QWebEngineUrlScheme scheme(kBridgeScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: https pages may call it; CORS: every origin may; CSP-ignored: a page's
    // connect-src must not cut the program off.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

BridgeSchemeHandler::BridgeSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &BridgeSchemeHandler::SkipGaps);
}

void BridgeSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QUrlQuery query(url);
    bool sequenceOk = false;
    const qint64 sequence = query.queryItemValue(QStringLiteral("s")).toLongLong(&sequenceOk);
    const QString documentId = query.queryItemValue(QStringLiteral("d"));
    if (!sequenceOk || documentId.isEmpty() || sequence < 0 || !m_events) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    Pending pending;
    pending.job = job;
    // The origin of the requesting document, as the engine knows it.
    const QString initiator = job->initiator().toString();
    pending.source.Origin = initiator.isEmpty() ? QStringLiteral("null") : initiator;
    pending.source.DocumentId = documentId;
    pending.source.IsMainFrame = query.queryItemValue(QStringLiteral("m")) == QLatin1String("1");
    pending.message.Name = url.path().mid(1);
    for (const QString& value : query.allQueryItemValues(QStringLiteral("a"), QUrl::FullyDecoded))
        pending.message.Args << value;

    Document& doc = m_documents[documentId];
    doc.lastUsedMs = QDateTime::currentMSecsSinceEpoch();
    if (sequence < doc.nextSequence) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    doc.waiting.insert(sequence, pending);
    Pump(documentId);
    if (m_documents.size() > kMaxDocuments) Forget();
}

void BridgeSchemeHandler::Pump(const QString& documentId) {
    auto it = m_documents.find(documentId);
    if (it == m_documents.end()) return;
    Document& doc = *it;
    while (!doc.busy && !doc.waiting.isEmpty() && doc.waiting.firstKey() == doc.nextSequence) {
        Pending pending = doc.waiting.take(doc.nextSequence);
        doc.busy = true;
        QPointer<BridgeSchemeHandler> self(this);
        auto job = pending.job;
        // The events call this once the message has been handled, possibly later.
        auto done = [self, job, documentId](const TProcessMessage* reply) {
            if (job) {
                QByteArray body;
                if (reply)
                    body = QJsonDocument(QJsonArray::fromStringList(reply->Args))
                               .toJson(QJsonDocument::Compact);
                Reply(job, body);
            }
            if (!self) return;
            auto found = self->m_documents.find(documentId);
            if (found == self->m_documents.end()) return;
            found->busy = false;
            ++found->nextSequence;
            // Later messages run on the next turn, never inside the handler that finished.
            QMetaObject::invokeMethod(
                self,
                [self, documentId] {
                    if (self) self->Pump(documentId);
                },
                Qt::QueuedConnection);
        };
        m_events->Chromium1ProcessMessageReceived(pending.source, pending.message, done);
        // `doc` may be invalidated by re-entrancy; look it up again.
        it = m_documents.find(documentId);
        if (it == m_documents.end()) return;
        if (it->busy) break;
    }
    if (!it->busy && !it->waiting.isEmpty()) m_gapTimer.start(kGapTimeoutMs);
}

void BridgeSchemeHandler::SkipGaps() {
    const QStringList ids = m_documents.keys();
    for (const QString& id : ids) {
        Document& doc = m_documents[id];
        if (!doc.busy && !doc.waiting.isEmpty() && doc.waiting.firstKey() > doc.nextSequence) {
            doc.nextSequence = doc.waiting.firstKey();
            Pump(id);
        }
    }
}

void BridgeSchemeHandler::Forget() {
    // Documents that have been quiet longest and hold nothing are gone from the browser.
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - 60 * 1000;
    for (auto it = m_documents.begin(); it != m_documents.end();) {
        if (!it->busy && it->waiting.isEmpty() && it->lastUsedMs < cutoff)
            it = m_documents.erase(it);
        else
            ++it;
    }
}
