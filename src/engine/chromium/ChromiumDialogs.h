// The Chromium engine's page dialogs, console messages and uncaught exceptions.
#pragma once

#include <QJsonObject>
#include <QObject>

class CdpEventRouter;
class ChromiumPage;

// A dialog is answered by the dialog handler (nobody can see one in a headless browser); console
// messages and uncaught exceptions of every frame are reported as the other engine reports them.
class ChromiumDialogs : public QObject {
    Q_OBJECT
public:
    ChromiumDialogs(ChromiumPage& page, CdpEventRouter& events);

private:
    void onDialog(const QJsonObject& params, const QString& sessionId);
    void onConsole(const QJsonObject& params);
    void onException(const QJsonObject& params);

    ChromiumPage& m_page;
};
