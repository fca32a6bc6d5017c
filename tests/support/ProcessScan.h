// Finds processes in /proc for tests that check what a browser left behind.
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>

// State letter and process group of a process, from /proc/PID/stat.
struct ProcessStat {
    char state = 0; // 'R', 'S', 'Z', …; 0 when there is no such process
    pid_t group = 0;
};

inline ProcessStat readProcessStat(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = file.readAll();
    // The command name in parentheses may hold spaces; the fields after it do not.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 3 || fields[0].isEmpty()) return {};
    return {fields[0][0], static_cast<pid_t>(fields[2].toInt())};
}

// Running, sleeping or stopped: anything but gone or a zombie waiting to be reaped.
inline bool isLive(pid_t pid) {
    const char state = readProcessStat(pid).state;
    return state != 0 && state != 'Z' && state != 'X';
}

inline QList<pid_t> allProcesses() {
    QList<pid_t> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(name.toInt(&number));
        if (number) pids << pid;
    }
    return pids;
}

inline QList<pid_t> liveProcessesInGroup(pid_t group) {
    QList<pid_t> found;
    for (const pid_t pid : allProcesses())
        if (readProcessStat(pid).group == group && isLive(pid)) found << pid;
    return found;
}

// Live processes whose environment holds this exact NAME=value entry.
inline QList<pid_t> liveProcessesWithEnvironment(const QByteArray& entry) {
    QList<pid_t> found;
    for (const pid_t pid : allProcesses()) {
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly)) continue;
        if (file.readAll().split('\0').contains(entry) && isLive(pid)) found << pid;
    }
    return found;
}
