// A DevTools protocol connection over any transport: ids, answers, events.
#include "engine/chromium/CdpConnection.h"

#include "engine/chromium/CdpTransport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <vector>

// Turns commands into numbered JSON messages, and incoming bytes into either a callback or an
// event. send() files the callback in m_pending under a fresh id, and onMessage() takes it out
// again when an answer carries that id; a message without id goes out as event(). When the
// transport closes or the connection is destroyed, failPending() empties the same table with
// Closed errors. The timer that setSilenceLimit() starts uses send() itself to probe a quiet
// browser, and closes the connection when the silence lasts.
Q_LOGGING_CATEGORY(lcCdp, "tessaro.cdp")

CdpConnection::CdpConnection(CdpTransport* transport, QObject* parent)
    : QObject(parent), m_transport(transport) {
    // As a child, the transport is deleted by ~QObject, after our own destructor body has finished
    // using it.
    m_transport->setParent(this);
    // Direct: the transport's bytes are valid only while the signal runs.
    connect(m_transport, &CdpTransport::message, this, &CdpConnection::onMessage,
            Qt::DirectConnection);
    connect(m_transport, &CdpTransport::closed, this, &CdpConnection::onTransportClosed,
            Qt::DirectConnection);
}

CdpConnection::~CdpConnection() {
    // Disconnected first, so that closing the transport cannot call back into an object being
    // destroyed; the waiting commands are failed by hand below.
    disconnect(m_transport, nullptr, this, nullptr);
    m_transport->close(QString(), false);
    failPending(QStringLiteral("the connection was destroyed"));
}

bool CdpConnection::isOpen() const {
    return m_transport->isOpen();
}

qsizetype CdpConnection::queuedBytes() const {
    return m_transport->queuedBytes();
}

int CdpConnection::send(const QString& method, const QJsonObject& params, const QString& sessionId,
                        CdpCallback callback) {
    if (!isOpen()) {
        // No context object: the answer must come even when this connection is gone by then.
        if (callback)
            QTimer::singleShot(0, [callback = std::move(callback)] {
                callback({}, {CdpError::Closed, 0, QStringLiteral("the connection is closed")});
            });
        return 0;
    }
    // Ids wrap from the largest int back to 1, which keeps 0 free: send() returns it for a closed
    // connection, and m_probe uses it for no open question.
    m_lastId = m_lastId == std::numeric_limits<int>::max() ? 1 : m_lastId + 1;
    const int id = m_lastId;

    QJsonObject message{{QLatin1String("id"), id}, {QLatin1String("method"), method}};
    if (!params.isEmpty()) message.insert(QLatin1String("params"), params);
    if (!sessionId.isEmpty()) message.insert(QLatin1String("sessionId"), sessionId);
    // Filed before the message is handed over, so that an answer cannot arrive ahead of its entry.
    m_pending.insert(id, std::move(callback));
    m_transport->send(QJsonDocument(message).toJson(QJsonDocument::Compact));
    return id;
}

bool CdpConnection::waitForBytesWritten(int msecs) {
    return m_transport->waitForBytesWritten(msecs);
}

void CdpConnection::close(const QString& reason) {
    m_transport->close(reason, true);
}

void CdpConnection::drainAndClose(const QString& reason) {
    m_transport->drainAndClose(reason);
}

void CdpConnection::setSilenceLimit(int msecs) {
    m_silenceLimitMs = msecs;
    // Silence counts from this call, not from whatever was last heard before it.
    m_lastHeardMs = QDateTime::currentMSecsSinceEpoch();
    if (msecs <= 0) {
        delete m_quietTimer;
        m_quietTimer = nullptr;
        return;
    }
    if (!m_quietTimer) {
        m_quietTimer = new QTimer(this);
        connect(m_quietTimer, &QTimer::timeout, this, &CdpConnection::onQuietCheck);
    }
    // A limit of 8000 ms is checked every 1000 ms; one of 80 ms every 20 ms, the shortest
    // interval, instead of every 10.
    m_quietTimer->start(std::max(msecs / 8, 20));
}

void CdpConnection::onQuietCheck() {
    if (!isOpen()) return;
    const qint64 quiet = QDateTime::currentMSecsSinceEpoch() - m_lastHeardMs;
    // With a limit of 8000 ms the probe goes out after about 2000 quiet ms and the close follows
    // at about 8000. Any message restarts the count, so a browser that sends events but is slow to
    // answer the probe stays connected.
    if (m_probe != 0 && quiet >= m_silenceLimitMs) {
        close(QStringLiteral("the browser closed the connection (nothing heard for %1 s)")
                  .arg(quiet / 1000));
        return;
    }
    if (m_probe == 0 && quiet >= m_silenceLimitMs / 4) {
        const QPointer<CdpConnection> self(this);
        m_probe = send(QStringLiteral("Browser.getVersion"), {}, {},
                       [self](const QJsonObject&, const CdpError&) {
                           // Runs for an answer and for the Closed error alike, so the next quiet
                           // spell can ask again.
                           if (self) self->m_probe = 0;
                       });
    }
}

void CdpConnection::onTransportClosed(const QString& reason) {
    // A callback may delete this connection, and then there is nothing left to emit from.
    const QPointer<CdpConnection> self(this);
    failPending(reason);
    if (self) emit closed(reason);
}

void CdpConnection::failPending(const QString& reason) {
    QHash<int, CdpCallback> pending;
    // Callbacks may send commands or delete the connection during the loop; a local table keeps
    // both from disturbing it.
    pending.swap(m_pending);
    std::vector<int> ids(pending.keyBegin(), pending.keyEnd());
    // The hash has no order; ids rise with each send until they wrap, so sorting them restores the
    // order of sending.
    std::sort(ids.begin(), ids.end());
    const CdpError error{CdpError::Closed, 0, reason};
    for (const int id : ids) {
        const CdpCallback& callback = pending[id];
        if (callback) callback({}, error);
    }
}

void CdpConnection::onMessage(const QByteArray& bytes) {
    m_lastHeardMs = QDateTime::currentMSecsSinceEpoch();
    QJsonObject message;
    {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        // False for bytes that do not parse and also for valid JSON of another kind, such as an
        // array.
        if (!document.isObject()) {
            qCWarning(lcCdp) << "skipping a message that is no JSON object:"
                             << parseError.errorString();
            return;
        }
        message = document.object();
    }

    const QJsonValue idValue = message.value(QLatin1String("id"));
    if (!idValue.isUndefined()) {
        // An id that is no integer becomes -1, which send() never gives out, and so ends in the
        // warning.
        const auto found = m_pending.find(idValue.toInt(-1));
        if (found == m_pending.end()) {
            qCWarning(lcCdp) << "skipping an answer to no command of ours, id" << idValue;
            return;
        }
        // Taken out of the table before the call, because the callback may send, which changes
        // m_pending, or delete this connection. Nothing of this object may be touched after it.
        const CdpCallback callback = std::move(found.value());
        m_pending.erase(found);
        if (!callback) return;
        const QJsonValue errorValue = message.value(QLatin1String("error"));
        if (errorValue.isObject()) {
            const QJsonObject errorObject = errorValue.toObject();
            CdpError error{CdpError::Protocol, errorObject.value(QLatin1String("code")).toInt(),
                           errorObject.value(QLatin1String("message")).toString()};
            const QString detail = errorObject.value(QLatin1String("data")).toString();
            // The message "Not found" with the data "id 7" becomes "Not found (id 7)".
            if (!detail.isEmpty()) error.message += QStringLiteral(" (") + detail + u')';
            callback({}, error);
        } else {
            // An answer with neither error nor result counts as a success with an empty object.
            callback(message.value(QLatin1String("result")).toObject(), {});
        }
        return;
    }

    const QString method = message.value(QLatin1String("method")).toString();
    if (method.isEmpty()) {
        qCWarning(lcCdp) << "skipping a message with neither id nor method";
        return;
    }
    emit event(method, message.value(QLatin1String("params")).toObject(),
               message.value(QLatin1String("sessionId")).toString());
}
