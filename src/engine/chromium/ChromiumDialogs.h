// The Chromium engine's page dialogs, console messages and uncaught exceptions.
#pragma once

#include "engine/chromium/ChromiumPage.h"

#include <QJsonObject>
#include <QObject>

class CdpEventRouter;

// A dialog is answered by the dialog handler; one it wants shown is shown by the dialog
// presenter where there is one (nobody can see one in a headless browser otherwise); console
// messages and uncaught exceptions of every frame are reported as the other engine reports them.
class ChromiumDialogs : public QObject {
    Q_OBJECT
public:
    ChromiumDialogs(ChromiumPage& page, CdpEventRouter& events);

    // Without one a dialog that should be shown is answered as offscreen.
    void setDialogPresenter(DialogPresenter presenter) { m_presenter = std::move(presenter); }

private:
    void onDialog(const QJsonObject& params, const QString& sessionId);
    void onConsole(const QJsonObject& params);
    void onException(const QJsonObject& params);

    ChromiumPage& m_page;
    DialogPresenter m_presenter;
};
