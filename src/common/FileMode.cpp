// The process's file creation mask, and the permissions a new file of the program gets.
#include "common/FileMode.h"

#include <QByteArray>
#include <QFile>

// The mask stays 022 when the status file cannot be opened, has no "Umask:" line or holds a value
// that is not octal.
mode_t creationMask() {
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // Skips the six characters of "Umask:" and reads in base 8: "0027" becomes 027,
                // which creationMode() turns into 0640.
                const unsigned value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) mask = static_cast<mode_t>(value);
            }
        }
    }
    return mask;
}

mode_t creationMode() {
    return 0666 & ~creationMask();
}

// A mode of 0640 gives the owner read and write and the group read. Execute bits need no case, as
// 0666 holds none.
QFileDevice::Permissions creationPermissions() {
    const mode_t mode = creationMode();
    QFileDevice::Permissions permissions;
    if (mode & 0400) permissions |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200) permissions |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0040) permissions |= QFile::ReadGroup;
    if (mode & 0020) permissions |= QFile::WriteGroup;
    if (mode & 0004) permissions |= QFile::ReadOther;
    if (mode & 0002) permissions |= QFile::WriteOther;
    return permissions;
}
