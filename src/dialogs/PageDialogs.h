// How a page's JavaScript dialogs are answered: shown, or answered by the Dialogs setting.
#pragma once

#include "engine/Browser.h"

#include <QObject>

class Log;

// How the pages' JavaScript dialogs are answered ([Browser] Dialogs): shown to the user, or
// accepted or dismissed at once. A run never waits on a dialog nobody can see: without a
// display "show" accepts. Every dialog is logged ("Dialog - alert: TEXT" and so on).
class PageDialogs : public QObject, public DialogHandler {
    Q_OBJECT
public:
    enum class Mode { Show, Accept, Dismiss };

    // The mode a [Browser] Dialogs value asks for; an empty or unknown value gives the default:
    // show for a window on a display with no command file running, else accept.
    static Mode modeFor(const QString& setting, bool display, int cmdMode);

    PageDialogs(Mode mode, Log& log, QObject* parent = nullptr);
    DialogAnswer answerDialog(const PageDialog& dialog) override;

signals:
    // answer: "accepted", "dismissed", "shown".
    void dialogAnswered(const PageDialog& dialog, const QString& answer);

private:
    Mode m_mode;
    Log& m_log;
};

// "alert", "confirm", "prompt", "beforeunload".
QString dialogKindName(PageDialog::Kind kind);
