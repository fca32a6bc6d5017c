// Opening a file the program writes under a name anyone can guess: never through a link.
#include "common/OwnFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString unusableOwnFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    if (info.st_nlink != 1) return QStringLiteral("it has other names (a hard link)");
    return QString();
}

QString ownFileOpenError(int code) {
    if (code == ELOOP) return QStringLiteral("it is a symbolic link");
    return QString::fromLocal8Bit(std::strerror(code));
}

int openOwnFile(const QString& path, int flags, mode_t mode, QString* why) {
    // Not blocking: a named pipe in the file's place must not hold the run until it is refused.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        const int code = errno;
        // A named pipe without a reader refuses a writer with ENXIO: say what is there instead.
        struct stat info {};
        const bool special = ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
                             !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode);
        if (why)
            *why = special ? QStringLiteral("it is not a regular file") : ownFileOpenError(code);
        return -1;
    }
    if (const QString unusable = unusableOwnFile(fd); !unusable.isEmpty()) {
        ::close(fd);
        if (why) *why = unusable;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
