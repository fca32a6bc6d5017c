// Starting, restarting and acknowledging the page's screencast.
#include "engine/chromium/ChromiumScreencast.h"

#include "engine/chromium/CdpConnection.h"

// Two flags drive the screencast: m_wanted holds the caller's wish and outlives a change of
// session, while m_running means a start was sent on m_session. Starts and stops go through
// sendStart and sendStop, so a start carries the settings and size held at that moment. Frame
// events are decoded and emitted with a number, which the receiver passes back to acknowledge.
QJsonObject screencastParams(const ScreencastSettings& settings, QSize size) {
    QJsonObject params{{QStringLiteral("format"), settings.format},
                       {QStringLiteral("everyNthFrame"), qMax(1, settings.everyNthFrame)}};
    if (settings.format == QLatin1String("jpeg"))
        params.insert(QStringLiteral("quality"), settings.quality);
    // QSize counts as empty when either side is zero or less, so 1280x0 sets no limit at all.
    if (!size.isEmpty()) {
        params.insert(QStringLiteral("maxWidth"), size.width());
        params.insert(QStringLiteral("maxHeight"), size.height());
    }
    return params;
}

ChromiumScreencast::ChromiumScreencast(CdpConnection* connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    if (connection) connect(connection, &CdpConnection::event, this, &ChromiumScreencast::onEvent);
}

ChromiumScreencast::~ChromiumScreencast() {
    sendStop();
}

void ChromiumScreencast::setSession(const QString& sessionId) {
    if (sessionId == m_session) return;
    // Must come before m_session changes: the stop is addressed to the old session.
    sendStop();
    m_session = sessionId;
    if (m_wanted) sendStart();
}

void ChromiumScreencast::setSize(QSize size) {
    if (size == m_size) return;
    m_size = size;
    // The stored size goes out with the next start.
    if (!m_running) return;
    sendStop();
    sendStart();
}

void ChromiumScreencast::start() {
    m_wanted = true;
    // Without a session or an open connection nothing is sent; m_wanted then lets setSession start
    // it later.
    if (!m_running) sendStart();
}

void ChromiumScreencast::stop() {
    m_wanted = false;
    sendStop();
}

void ChromiumScreencast::acknowledge(int frameNumber) {
    if (!m_running || !m_connection) return;
    // The protocol's sessionId parameter here is the frame's number, not the page session in
    // m_session.
    m_connection->send(QStringLiteral("Page.screencastFrameAck"),
                       {{QStringLiteral("sessionId"), frameNumber}}, m_session);
}

void ChromiumScreencast::sendStart() {
    if (m_session.isEmpty() || !m_connection || !m_connection->isOpen()) return;
    m_running = true;
    m_connection->send(QStringLiteral("Page.startScreencast"), screencastParams(m_settings, m_size),
                       m_session);
}

void ChromiumScreencast::sendStop() {
    if (!m_running) return;
    // Cleared even when the connection is closed, or start would skip sending.
    m_running = false;
    if (m_connection && m_connection->isOpen())
        m_connection->send(QStringLiteral("Page.stopScreencast"), {}, m_session);
}

void ChromiumScreencast::onEvent(const QString& method, const QJsonObject& params,
                                 const QString& sessionId) {
    // Frames of a stopped screencast or of a session left behind are late: dropped unanswered.
    if (!m_running || sessionId != m_session || method != QLatin1String("Page.screencastFrame"))
        return;
    const QByteArray data =
        QByteArray::fromBase64(params.value(QLatin1String("data")).toString().toLatin1());
    emit frameReceived(data, params.value(QLatin1String("sessionId")).toInt());
}
