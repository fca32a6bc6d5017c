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
#include <QPointer>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {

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
    : QWebEngineUrlSchemeHandler(parent), m_sink(sink), m_queue(std::move(sink)) {}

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
    PageSender sender;
    sender.origin = originOf(job);
    sender.mainFrame = query.queryItemValue(QStringLiteral("m")) == QLatin1String("1");
    PageMessage message;
    message.name = url.path().mid(1);
    if (!sequenceOk || sequence < 0 || job->requestMethod() != "GET") {
        refuse(job, sender, QString());
        return;
    }
    for (const QString& value : query.allQueryItemValues(QStringLiteral("a"), QUrl::FullyDecoded))
        message.args << value;

    QString key = QString::fromLatin1(job->requestHeaders().value(kBridgeKeyHeader));
    if (key.isEmpty() && message.name == PageProtocol::kTokenList && sequence == 0) {
        key = randomId();
        Document& fresh = m_documents[key];
        fresh.origin = sender.origin;
        fresh.lastUsedMs = QDateTime::currentMSecsSinceEpoch();
        if (m_documents.size() > EngineRules::kMaxDocuments) forget();
    }
    auto doc = m_documents.find(key);
    // The key must be one we issued, to a document of the origin that now asks.
    if (key.isEmpty() || doc == m_documents.end() || doc->origin != sender.origin) {
        refuse(job, sender, message.name);
        return;
    }
    sender.documentId = key;
    doc->lastUsedMs = QDateTime::currentMSecsSinceEpoch();
    const QPointer<QWebEngineUrlRequestJob> pending(job);
    const bool hello = message.name == PageProtocol::kTokenList;
    PageMessageQueue::Answer answerJob = [pending, key, hello](const QStringList* given) {
        if (!pending) return;
        QByteArray body;
        if (hello) {
            QJsonObject greeting{{QStringLiteral("key"), key}};
            if (given)
                greeting.insert(QStringLiteral("tokens"), QJsonArray::fromStringList(*given));
            body = QJsonDocument(greeting).toJson(QJsonDocument::Compact);
        } else if (given) {
            body = QJsonDocument(QJsonArray::fromStringList(*given)).toJson(QJsonDocument::Compact);
        }
        answer(pending, body);
    };
    // A number already handed on, or one already waiting, is not the page script's.
    if (!m_queue.accept(key, sequence, {sender, message, std::move(answerJob)}))
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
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
        if (it->origin != crowded || !m_queue.isIdle(it.key())) continue;
        if (oldest == m_documents.end() || it->lastUsedMs < oldest->lastUsedMs) oldest = it;
    }
    if (oldest == m_documents.end()) return;
    m_queue.forget(oldest.key());
    m_documents.erase(oldest);
}
