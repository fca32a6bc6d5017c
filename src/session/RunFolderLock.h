// The session: one run, from reading its folder to saving on close.
#pragma once

#include <QString>
#include <memory>

// Keeps two runs off one run folder: an advisory lock on the file ".tessaro.lock" in it, which
// the kernel releases when the holder ends, however it ends (a killed run blocks nobody).
class RunFolderLock {
public:
    // Takes the folder's lock. nullptr when another run holds it; error then says so, with that
    // run's process id. A folder where the lock file cannot be written (read-only) is run
    // without a lock, as before.
    static std::unique_ptr<RunFolderLock> acquire(const QString& folder, QString* error);
    ~RunFolderLock();
    RunFolderLock(const RunFolderLock&) = delete;
    RunFolderLock& operator=(const RunFolderLock&) = delete;

private:
    explicit RunFolderLock(int fd) : m_fd(fd) {}
    int m_fd;
};
