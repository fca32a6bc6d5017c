// The session: one run, from reading its folder to saving on close.
#include "session/RunFolderLock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<RunFolderLock> RunFolderLock::acquire(const QString& folder, QString* error) {
    const QByteArray path =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".tessaro.lock")));
    // Close-on-exec: a program the run starts, which may outlive it, must not keep the lock.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unique_ptr<RunFolderLock>(new RunFolderLock(-1));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        char pid[32] = {};
        [[maybe_unused]] ssize_t got = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        if (code != EWOULDBLOCK) return std::unique_ptr<RunFolderLock>(new RunFolderLock(-1));
        if (error)
            *error = QStringLiteral("%1 is in use by another run (process %2)")
                         .arg(QDir::cleanPath(folder), QString::fromLatin1(pid).trimmed());
        return nullptr;
    }
    // Who holds it, for the message the next run gives.
    const QByteArray self = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t written = ::pwrite(fd, self.constData(), self.size(), 0);
    }
    return std::unique_ptr<RunFolderLock>(new RunFolderLock(fd));
}

RunFolderLock::~RunFolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}
