// The page's pictures as the browser paints them (Page.startScreencast), one at a time.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

class CdpConnection;

// The screencast's settings. JPEG at 80: half the size of PNG frames (about 13 against 26 KB
// for a 1280x720 page) and never slower to come in the measurements on a 2-core machine.
struct ScreencastSettings {
    QString format = QStringLiteral("jpeg");
    int quality = 80;
    int everyNthFrame = 1;
};

// Page.startScreencast parameters for frames at most size large (none when size is empty).
QJsonObject screencastParams(const ScreencastSettings& settings, QSize size);

// Runs the screencast of one page session over a connection: starts and stops it, restarts it
// when the session or the size changes, and hands each frame on. The browser sends the next
// frame only after the last one is acknowledged, so a viewer that draws slowly gets fewer
// frames instead of a backlog, and a still page costs nothing.
class ChromiumScreencast : public QObject {
    Q_OBJECT
public:
    explicit ChromiumScreencast(CdpConnection* connection, QObject* parent = nullptr);
    ~ChromiumScreencast() override;

    // The page's session; empty while there is none. A running screencast moves to it.
    void setSession(const QString& sessionId);
    QString session() const { return m_session; }
    // The largest frame wanted: the view's size. A running screencast restarts for it.
    void setSize(QSize size);
    void setSettings(const ScreencastSettings& settings) { m_settings = settings; }

    // Wanted or not: frames come while it is wanted and there is a session.
    void start();
    void stop();
    bool isWanted() const { return m_wanted; }

    // The frame with this number has been drawn: the browser may send the next.
    void acknowledge(int frameNumber);

signals:
    // data is the encoded picture (the settings' format).
    void frameReceived(const QByteArray& data, int frameNumber);

private:
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    void sendStart();
    void sendStop();

    QPointer<CdpConnection> m_connection;
    ScreencastSettings m_settings;
    QString m_session;
    QSize m_size;
    bool m_wanted = false;
    bool m_running = false; // started on m_session
};
