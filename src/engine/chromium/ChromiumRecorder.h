// The Chromium engine: the recorder's page side in a script world of its own.
#pragma once

#include "engine/PageRecorder.h"

#include <QPointer>
#include <QSet>

class ChromiumBrowser;
class CdpConnection;

// Runs the recorder's page side in every document of the page, in a world of its own, and hands
// on what it reports through a binding that only that world's contexts are heard on (the page
// API's binding and worlds are not used). The person's input reaches the page from the live
// view as trusted events.
class ChromiumRecorder : public PageRecorder {
    Q_OBJECT
public:
    explicit ChromiumRecorder(ChromiumBrowser* browser, QObject* parent = nullptr);

    void setMode(const QString& mode) override;

private:
    void setSession(const QString& sessionId);
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    void send(const QString& method, const QJsonObject& params);
    void sendMode(int contextId);

    QPointer<ChromiumBrowser> m_browser;
    QPointer<CdpConnection> m_connection;
    QString m_session;
    QString m_mode = QStringLiteral("record");
    QSet<int> m_worldContexts;
};
