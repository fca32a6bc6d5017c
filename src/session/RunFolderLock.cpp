// Keeps two runs off one run folder with an advisory lock on a file in it.
#include "session/RunFolderLock.h"

#include "common/OwnFile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QString kLockName = QStringLiteral(".tessaro.lock");
} // namespace

std::unique_ptr<RunFolderLock> RunFolderLock::acquire(const QString& folder, QString* error) {
    const QString path = QDir(folder).filePath(kLockName);
    const QByteArray encoded = QFile::encodeName(path);
    const auto refuse = [&](const QString& why) -> std::unique_ptr<RunFolderLock> {
        if (error) *error = QStringLiteral("cannot lock %1: %2").arg(QDir::cleanPath(path), why);
        return nullptr;
    };
    // Close-on-exec: a program the run starts, which may outlive it, must not keep the lock.
    // Never through a link, never truncated on opening.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | kFlags, 0644);
    if (fd < 0 && errno == ELOOP) return refuse(ownFileOpenError(ELOOP));
    if (fd < 0) fd = ::open(encoded.constData(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ELOOP) return refuse(ownFileOpenError(ELOOP));
    // A folder where the lock file cannot be made (read-only) is run without a lock.
    if (fd < 0) return std::unique_ptr<RunFolderLock>(new RunFolderLock(-1));
    // Ours to write only when it is a plain file of its own: a link planted in the folder
    // (symbolic or hard) would have the run overwrite whatever it points at.
    if (const QString why = unusableOwnFile(fd); !why.isEmpty()) {
        ::close(fd);
        return refuse(why);
    }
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
    // Who holds it, for the message the next run gives. The file is known to be our own
    // plain file by now, so the previous holder's number may go.
    const QByteArray self = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t written = ::pwrite(fd, self.constData(), self.size(), 0);
    }
    return std::unique_ptr<RunFolderLock>(new RunFolderLock(fd));
}

RunFolderLock::~RunFolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}
