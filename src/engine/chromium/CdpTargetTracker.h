// Follows the sessions that flat-mode auto-attach opens and prepares each before it runs.
#pragma once

#include "engine/chromium/CdpConnection.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct CdpCommand {
    QString method;
    QJsonObject params;
};

// A target the browser attached us to, as Target.attachedToTarget reported it.
struct CdpTarget {
    QString sessionId;
    QString targetId;
    QString type; // "page", "iframe", "worker", "browser_ui", …
    QString url;
    // The session the attach was reported on: a page's session for its out-of-process frames
    // and workers, empty for what the browser-wide auto-attach brings.
    QString parentSessionId;
    bool waitingForDebugger = false;
};

// Target.setAutoAttach in flat mode, pausing new targets until they are prepared. types limits
// it to those target types; empty keeps the browser's default (all but the browser and tabs,
// which in Chromium 156 includes its own "browser_ui" pages).
CdpCommand autoAttachCommand(const QStringList& types = {});

// Sends commands to a session and then Runtime.runIfWaitingForDebugger, all at once: the
// browser handles a session's commands in order, so they are in effect before the target
// runs. done (may be empty) gets the first error, if any, after the last answer.
void prepareSession(CdpConnection& connection, const QString& sessionId,
                    const QList<CdpCommand>& commands,
                    std::function<void(const CdpError& firstError)> done);

// Bookkeeping of attached targets on one connection. For every Target.attachedToTarget it
// records the target, emits targetAttached() and prepares the session with the commands the
// session setup returns (also with none: a paused target must be let go). Detaching a session
// detaches the sessions below it too; closing the connection detaches everything.
class CdpTargetTracker : public QObject {
    Q_OBJECT
public:
    using SessionSetup = std::function<QList<CdpCommand>(const CdpTarget& target)>;

    explicit CdpTargetTracker(CdpConnection* connection, QObject* parent = nullptr);

    // The commands each new session gets before it runs, such as Page.enable, Runtime.enable
    // and autoAttachCommand() for its frames.
    void setSessionSetup(SessionSetup setup) { m_setup = std::move(setup); }

    std::optional<CdpTarget> target(const QString& sessionId) const;
    // In the order they were attached.
    QList<CdpTarget> targets() const { return m_targets; }
    QStringList childSessions(const QString& sessionId) const;

signals:
    // Recorded; emitted before the setup commands go out, so before any event of the session.
    void targetAttached(const CdpTarget& target);
    // Every setup command has been answered; setupError is the first error among them. Not
    // emitted for a target that went first.
    void targetReady(const CdpTarget& target, const CdpError& setupError);
    // The url or type changed (Target.targetInfoChanged).
    void targetChanged(const CdpTarget& target);
    // Gone; children are reported before their parent.
    void targetDetached(const CdpTarget& target);

private:
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    void attach(const QJsonObject& params, const QString& parentSessionId);
    void detach(QString sessionId);
    qsizetype indexOf(const QString& sessionId) const;

    QPointer<CdpConnection> m_connection;
    SessionSetup m_setup;
    QList<CdpTarget> m_targets;
};
