// The record of what untrusted pages were refused, bounded so a page cannot flood it.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class Log;

// Logs "Bridge - refused NAME from ORIGIN" once per origin and name. A page cannot flood the
// log: past a fixed number of distinct pairs one last line says further refusals go unlogged.
class RefusalLog : public QObject {
    Q_OBJECT
public:
    explicit RefusalLog(Log& log, QObject* parent = nullptr) : QObject(parent), m_log(log) {}
    void refused(const QString& origin, const QString& name);

signals:
    // A refusal that was logged (the ones that were not are repeats).
    void logged(const QString& origin, const QString& name);

private:
    Log& m_log;
    QSet<QString> m_logged;
    bool m_full = false;
};
