// Keeps two runs off one run folder with an advisory lock on a file in it.
#pragma once

#include <QString>
#include <memory>

// Keeps two runs off one run folder: an advisory lock on the file ".tessaro.lock" in it, which
// the kernel releases when the holder ends, however it ends (a killed run blocks nobody).
class RunFolderLock {
public:
    // Takes the folder's lock. nullptr when another run holds it (error then says so, with that
    // run's process id) or when the lock file is a link or no regular file (error says why). A
    // folder where the lock file cannot be written (read-only) is run without a lock.
    static std::unique_ptr<RunFolderLock> acquire(const QString& folder, QString* error);
    ~RunFolderLock();
    RunFolderLock(const RunFolderLock&) = delete;
    RunFolderLock& operator=(const RunFolderLock&) = delete;

private:
    explicit RunFolderLock(int fd) : m_fd(fd) {}
    int m_fd;
};
