#pragma once

#include <QSet>
#include <QString>

// Logs "Bridge - refused NAME from ORIGIN" once per origin and name. A page cannot flood the
// log: past a fixed number of distinct pairs one last line says further refusals go unlogged.
class RefusalLog {
public:
    void Refused(const QString& origin, const QString& name);

private:
    QSet<QString> m_logged;
    bool m_full = false;
};
