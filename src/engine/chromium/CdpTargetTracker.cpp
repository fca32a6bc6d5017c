// Attach/detach bookkeeping of flat-mode sessions and their preparation before they run.
#include "engine/chromium/CdpTargetTracker.h"

#include <QJsonArray>
#include <memory>

// Keeps a list of attached sessions in step with the Target events of one connection, and prepares
// each new session before it runs. autoAttachCommand() builds the command that makes the browser
// report and pause new targets. onEvent() passes an attach to attach(), which records the target,
// announces it and calls prepareSession(); the last answer leads to targetReady(). A detach
// removes the record and those below it. Slots may change the list or delete the tracker, so
// attach() looks again after its signal.
CdpCommand autoAttachCommand(const QStringList& types) {
    QJsonObject params{{QLatin1String("autoAttach"), true},
                       {QLatin1String("waitForDebuggerOnStart"), true},
                       {QLatin1String("flatten"), true}};
    if (!types.isEmpty()) {
        // A target that matches no entry is left alone.
        QJsonArray filter;
        for (const QString& type : types)
            filter.append(QJsonObject{{QLatin1String("type"), type}});
        params.insert(QLatin1String("filter"), filter);
    }
    return {QStringLiteral("Target.setAutoAttach"), params};
}

void prepareSession(CdpConnection& connection, const QString& sessionId,
                    const QList<CdpCommand>& commands,
                    std::function<void(const CdpError& firstError)> done) {
    // Shared by the callbacks of all commands of one preparation, and freed with the last of them.
    struct Progress {
        qsizetype waiting;
        CdpError firstError;
        std::function<void(const CdpError&)> done;
    };
    // One more than the commands, for the Runtime.runIfWaitingForDebugger that follows: three
    // commands wait for four answers, and an empty list still waits for one.
    const auto progress =
        std::make_shared<Progress>(Progress{commands.size() + 1, {}, std::move(done)});
    const CdpCallback answered = [progress](const QJsonObject&, const CdpError& error) {
        // Only the first error is kept, and it stops nothing: the other commands are already on
        // their way, so the target is let go even when a setup command failed. Closing the
        // connection answers every waiting command too, so the count still reaches zero.
        if (error.isError() && !progress->firstError.isError()) progress->firstError = error;
        if (--progress->waiting == 0 && progress->done) progress->done(progress->firstError);
    };
    for (const CdpCommand& command : commands)
        connection.send(command.method, command.params, sessionId, answered);
    connection.send(QStringLiteral("Runtime.runIfWaitingForDebugger"), {}, sessionId, answered);
}

CdpTargetTracker::CdpTargetTracker(CdpConnection* connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    connect(connection, &CdpConnection::event, this, &CdpTargetTracker::onEvent);
    // No detach events come from a closed connection, so the sessions are detached by hand. Each
    // pass removes at least the first record, which ends the loop.
    connect(connection, &CdpConnection::closed, this, [this] {
        // Parents were attached before their children, so the first target is a root.
        while (!m_targets.isEmpty())
            detach(m_targets.first().sessionId);
    });
}

std::optional<CdpTarget> CdpTargetTracker::target(const QString& sessionId) const {
    const qsizetype index = indexOf(sessionId);
    if (index < 0) return std::nullopt;
    return m_targets.at(index);
}

// Direct children only, in the order they were attached; an empty sessionId gives the sessions
// that have no parent.
QStringList CdpTargetTracker::childSessions(const QString& sessionId) const {
    QStringList children;
    for (const CdpTarget& target : m_targets)
        if (target.parentSessionId == sessionId) children << target.sessionId;
    return children;
}

qsizetype CdpTargetTracker::indexOf(const QString& sessionId) const {
    for (qsizetype i = 0; i < m_targets.size(); ++i)
        if (m_targets.at(i).sessionId == sessionId) return i;
    return -1;
}

void CdpTargetTracker::onEvent(const QString& method, const QJsonObject& params,
                               const QString& sessionId) {
    if (method == QLatin1String("Target.attachedToTarget")) {
        attach(params, sessionId);
    } else if (method == QLatin1String("Target.detachedFromTarget")) {
        // The session that ended is named in params; the sessionId argument is the one the event
        // was reported on.
        detach(params.value(QLatin1String("sessionId")).toString());
    } else if (method == QLatin1String("Target.targetInfoChanged")) {
        const QJsonObject info = params.value(QLatin1String("targetInfo")).toObject();
        const QString targetId = info.value(QLatin1String("targetId")).toString();
        // The loop does not stop at the first match, as several sessions can be attached to one
        // target and each has its own record.
        for (qsizetype i = 0; i < m_targets.size(); ++i) {
            if (m_targets.at(i).targetId != targetId) continue;
            m_targets[i].url = info.value(QLatin1String("url")).toString();
            // A missing type keeps the old one, while a missing url becomes empty.
            m_targets[i].type = info.value(QLatin1String("type")).toString(m_targets[i].type);
            // A copy, because a slot may change m_targets and so invalidate a reference into it.
            const CdpTarget changed = m_targets.at(i);
            emit targetChanged(changed);
        }
    }
}

void CdpTargetTracker::attach(const QJsonObject& params, const QString& parentSessionId) {
    const QJsonObject info = params.value(QLatin1String("targetInfo")).toObject();
    CdpTarget target;
    target.sessionId = params.value(QLatin1String("sessionId")).toString();
    target.targetId = info.value(QLatin1String("targetId")).toString();
    target.type = info.value(QLatin1String("type")).toString();
    target.url = info.value(QLatin1String("url")).toString();
    target.parentSessionId = parentSessionId;
    target.waitingForDebugger = params.value(QLatin1String("waitingForDebugger")).toBool();
    // Session ids are the key of the list: an empty one could not be addressed, and a repeated
    // attach would make a second record.
    if (target.sessionId.isEmpty() || indexOf(target.sessionId) >= 0) return;
    // Recorded before the signal, so that slots already find the target through target() and
    // targets().
    m_targets.append(target);

    const QPointer<CdpTargetTracker> self(this);
    emit targetAttached(target);
    // A slot may have deleted the tracker or the connection, or run an event loop in which the
    // target detached.
    if (!self || !m_connection || indexOf(target.sessionId) < 0) return;
    const QList<CdpCommand> commands = m_setup ? m_setup(target) : QList<CdpCommand>();
    prepareSession(*m_connection, target.sessionId, commands,
                   [self, sessionId = target.sessionId](const CdpError& error) {
                       // A closed connection detaches the target next; it never became ready.
                       if (!self || error.kind == CdpError::Closed) return;
                       // Looked up again, because the url or type may have changed, or the record
                       // gone, while the answers were on their way.
                       if (const auto current = self->target(sessionId))
                           emit self->targetReady(*current, error);
                   });
}

void CdpTargetTracker::detach(QString sessionId) {
    // sessionId is a copy: callers may pass a reference into m_targets, which changes here.
    const qsizetype index = indexOf(sessionId);
    // Also the normal case for a child whose own detach event comes after its parent's has already
    // removed it.
    if (index < 0) return;
    // Out of the list before its children go, so that even a parent loop in what the browser
    // sent ends.
    const CdpTarget gone = m_targets.takeAt(index);
    // childSessions() returns a list of its own, so the recursion may shrink m_targets while this
    // loop runs.
    for (const QString& child : childSessions(sessionId))
        detach(child);
    emit targetDetached(gone);
}
