#include "engine/qt/BridgeSchemeHandler.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {
// A message lost in transit must not hold its document's later ones for ever.
constexpr int kGapTimeoutMs = 2000;
// Documents are never reported gone; the least recently heard-from are forgotten beyond this.
constexpr int kMaxDocuments = 1000;
const QString kHello = QStringLiteral("Tok.Dump");

void Reply(QWebEngineUrlRequestJob* job, const QByteArray& body,
           const QByteArray& type = QByteArrayLiteral("application/json")) {
    auto* buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(type, buffer);
}

QString NewKey() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString key;
    for (quint32 w : words)
        key += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return key;
}

QString OriginOf(const QWebEngineUrlRequestJob* job) {
    const QString initiator = job->initiator().toString();
    return initiator.isEmpty() ? QStringLiteral("null") : initiator;
}
} // namespace

void RegisterBridgeScheme() {
    QWebEngineUrlScheme scheme(kBridgeScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: https pages may call it; CORS: every origin may; CSP-ignored: a page's
    // connect-src must not cut the program off. Content that points at the bridge without the
    // page script's key gets nothing (see the handler and the request interceptor).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

BridgeSchemeHandler::BridgeSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &BridgeSchemeHandler::SkipGaps);
}

void BridgeSchemeHandler::Refuse(QWebEngineUrlRequestJob* job, const TMessageSource& source,
                                 const QString& name) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (!m_events || name.isEmpty()) return;
    TMessageSource refused = source;
    refused.Verified = false;
    m_events->Chromium1ProcessMessageReceived(refused, {name, {}}, [](const TProcessMessage*) {});
}

void BridgeSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url == QUrl(QString::fromLatin1(kStartPageUrl))) {
        // Only the program loads it (see the request interceptor); it holds nothing.
        Reply(job,
              QByteArrayLiteral("<!doctype html><html><head><meta charset=\"utf-8\">"
                                "<title></title></head><body></body></html>"),
              QByteArrayLiteral("text/html"));
        return;
    }
    const QUrlQuery query(url);
    bool sequenceOk = false;
    const qint64 sequence = query.queryItemValue(QStringLiteral("s")).toLongLong(&sequenceOk);
    Pending pending;
    pending.job = job;
    pending.source.Origin = OriginOf(job);
    pending.source.IsMainFrame = query.queryItemValue(QStringLiteral("m")) == QLatin1String("1");
    pending.message.Name = url.path().mid(1);
    if (!sequenceOk || sequence < 0 || !m_events || job->requestMethod() != "GET") {
        Refuse(job, pending.source, QString());
        return;
    }
    for (const QString& value : query.allQueryItemValues(QStringLiteral("a"), QUrl::FullyDecoded))
        pending.message.Args << value;

    QString key = QString::fromLatin1(job->requestHeaders().value(kBridgeKeyHeader));
    if (key.isEmpty() && pending.message.Name == kHello && sequence == 0) {
        key = NewKey();
        Document& fresh = m_documents[key];
        fresh.origin = pending.source.Origin;
        fresh.lastUsedMs = QDateTime::currentMSecsSinceEpoch();
        if (m_documents.size() > kMaxDocuments) Forget();
    }
    auto doc = m_documents.find(key);
    // The key must be one we issued, to a document of the origin that now asks.
    if (key.isEmpty() || doc == m_documents.end() || doc->origin != pending.source.Origin) {
        Refuse(job, pending.source, pending.message.Name);
        return;
    }
    pending.source.DocumentId = key;
    doc->lastUsedMs = QDateTime::currentMSecsSinceEpoch();
    if (sequence < doc->nextSequence) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    doc->waiting.insert(sequence, pending);
    Pump(key);
}

void BridgeSchemeHandler::Pump(const QString& key) {
    auto it = m_documents.find(key);
    if (it == m_documents.end()) return;
    Document& doc = *it;
    while (!doc.busy && !doc.waiting.isEmpty() && doc.waiting.firstKey() == doc.nextSequence) {
        Pending pending = doc.waiting.take(doc.nextSequence);
        doc.busy = true;
        QPointer<BridgeSchemeHandler> self(this);
        auto job = pending.job;
        const bool hello = pending.message.Name == kHello;
        // The events call this once the message has been handled, possibly later.
        auto done = [self, job, key, hello](const TProcessMessage* reply) {
            if (job) {
                QByteArray body;
                if (hello) {
                    QJsonObject answer{{QStringLiteral("key"), key}};
                    if (reply)
                        answer.insert(QStringLiteral("tokens"),
                                      QJsonArray::fromStringList(reply->Args));
                    body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
                }
                Reply(job, body);
            }
            if (!self) return;
            auto found = self->m_documents.find(key);
            if (found == self->m_documents.end()) return;
            found->busy = false;
            ++found->nextSequence;
            // Later messages run on the next turn, never inside the handler that finished.
            QMetaObject::invokeMethod(
                self,
                [self, key] {
                    if (self) self->Pump(key);
                },
                Qt::QueuedConnection);
        };
        m_events->Chromium1ProcessMessageReceived(pending.source, pending.message, done);
        // `doc` may be invalidated by re-entrancy; look it up again.
        it = m_documents.find(key);
        if (it == m_documents.end()) return;
        if (it->busy) break;
    }
    if (!it->busy && !it->waiting.isEmpty()) m_gapTimer.start(kGapTimeoutMs);
}

void BridgeSchemeHandler::SkipGaps() {
    const QStringList keys = m_documents.keys();
    for (const QString& key : keys) {
        auto it = m_documents.find(key);
        if (it == m_documents.end()) continue;
        if (!it->busy && !it->waiting.isEmpty() && it->waiting.firstKey() > it->nextSequence) {
            it->nextSequence = it->waiting.firstKey();
            Pump(key);
        }
    }
}

void BridgeSchemeHandler::Forget() {
    // The documents heard from least recently, that hold nothing, are the ones most likely gone.
    // They are taken from the origin with the most documents, so that one site making frames
    // by the thousand cannot push out the key of another site's page.
    QHash<QString, int> perOrigin;
    for (const Document& doc : std::as_const(m_documents))
        ++perOrigin[doc.origin];
    QString crowded;
    for (auto it = perOrigin.cbegin(); it != perOrigin.cend(); ++it)
        if (crowded.isEmpty() || it.value() > perOrigin.value(crowded)) crowded = it.key();
    auto oldest = m_documents.end();
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it) {
        if (it->origin != crowded || it->busy || !it->waiting.isEmpty()) continue;
        if (oldest == m_documents.end() || it->lastUsedMs < oldest->lastUsedMs) oldest = it;
    }
    if (oldest != m_documents.end()) m_documents.erase(oldest);
}
