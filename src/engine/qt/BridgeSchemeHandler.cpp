// The bridge scheme of the Qt engine: page messages in order, per document, with its key.
#include "engine/qt/BridgeSchemeHandler.h"

#include "common/RandomId.h"
#include "engine/EngineRules.h"
#include "page/PageProtocol.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {
// A message lost in transit must not hold its document's later ones for ever.
constexpr int kGapTimeoutMs = 2000;

void answer(QWebEngineUrlRequestJob* job, const QByteArray& body,
            const QByteArray& type = QByteArrayLiteral("application/json")) {
    auto* buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(type, buffer);
}

QString originOf(const QWebEngineUrlRequestJob* job) {
    const QString initiator = job->initiator().toString();
    return initiator.isEmpty() ? QStringLiteral("null") : initiator;
}
} // namespace

void registerBridgeScheme() {
    QWebEngineUrlScheme scheme(kBridgeScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: https pages may call it; CORS: every origin may; CSP-ignored: a page's
    // connect-src must not cut the program off. Content that points at the bridge without the
    // page script's key gets nothing (see the handler and the request interceptor).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

BridgeSchemeHandler::BridgeSchemeHandler(Sink sink, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_sink(std::move(sink)) {
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &BridgeSchemeHandler::skipGaps);
}

void BridgeSchemeHandler::refuse(QWebEngineUrlRequestJob* job, const PageSender& sender,
                                 const QString& name) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (name.isEmpty()) return;
    PageSender refused = sender;
    refused.verified = false;
    m_sink(refused, {name, {}}, PageReply({}));
}

void BridgeSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url == QUrl(QString::fromLatin1(kStartPageUrl))) {
        // Only the program loads it (see the request interceptor); it holds nothing.
        answer(job,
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
    pending.sender.origin = originOf(job);
    pending.sender.mainFrame = query.queryItemValue(QStringLiteral("m")) == QLatin1String("1");
    pending.message.name = url.path().mid(1);
    if (!sequenceOk || sequence < 0 || job->requestMethod() != "GET") {
        refuse(job, pending.sender, QString());
        return;
    }
    for (const QString& value : query.allQueryItemValues(QStringLiteral("a"), QUrl::FullyDecoded))
        pending.message.args << value;

    QString key = QString::fromLatin1(job->requestHeaders().value(kBridgeKeyHeader));
    if (key.isEmpty() && pending.message.name == PageProtocol::kTokenList && sequence == 0) {
        key = randomId();
        Document& fresh = m_documents[key];
        fresh.origin = pending.sender.origin;
        fresh.lastUsedMs = QDateTime::currentMSecsSinceEpoch();
        if (m_documents.size() > EngineRules::kMaxDocuments) forget();
    }
    auto doc = m_documents.find(key);
    // The key must be one we issued, to a document of the origin that now asks.
    if (key.isEmpty() || doc == m_documents.end() || doc->origin != pending.sender.origin) {
        refuse(job, pending.sender, pending.message.name);
        return;
    }
    pending.sender.documentId = key;
    doc->lastUsedMs = QDateTime::currentMSecsSinceEpoch();
    if (sequence < doc->nextSequence) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    doc->waiting.insert(sequence, pending);
    pump(key);
}

void BridgeSchemeHandler::pump(const QString& key) {
    auto it = m_documents.find(key);
    if (it == m_documents.end()) return;
    Document& doc = *it;
    while (!doc.busy && !doc.waiting.isEmpty() && doc.waiting.firstKey() == doc.nextSequence) {
        Pending pending = doc.waiting.take(doc.nextSequence);
        doc.busy = true;
        QPointer<BridgeSchemeHandler> self(this);
        auto job = pending.job;
        const bool hello = pending.message.name == PageProtocol::kTokenList;
        // Called once the message has been handled, possibly later.
        PageReply reply([self, job, key, hello](const QStringList* given) {
            if (job) {
                QByteArray body;
                if (hello) {
                    QJsonObject greeting{{QStringLiteral("key"), key}};
                    if (given)
                        greeting.insert(QStringLiteral("tokens"),
                                        QJsonArray::fromStringList(*given));
                    body = QJsonDocument(greeting).toJson(QJsonDocument::Compact);
                } else if (given) {
                    body = QJsonDocument(QJsonArray::fromStringList(*given))
                               .toJson(QJsonDocument::Compact);
                }
                answer(job, body);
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
                    if (self) self->pump(key);
                },
                Qt::QueuedConnection);
        });
        m_sink(pending.sender, pending.message, reply);
        // `doc` may be invalidated by re-entrancy; look it up again.
        it = m_documents.find(key);
        if (it == m_documents.end()) return;
        if (it->busy) break;
    }
    if (!it->busy && !it->waiting.isEmpty()) m_gapTimer.start(kGapTimeoutMs);
}

void BridgeSchemeHandler::skipGaps() {
    const QStringList keys = m_documents.keys();
    for (const QString& key : keys) {
        auto it = m_documents.find(key);
        if (it == m_documents.end()) continue;
        if (!it->busy && !it->waiting.isEmpty() && it->waiting.firstKey() > it->nextSequence) {
            it->nextSequence = it->waiting.firstKey();
            pump(key);
        }
    }
}

void BridgeSchemeHandler::forget() {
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
