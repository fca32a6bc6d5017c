// Test support: what the tests need of the system beyond the program's own pieces.
#pragma once

#include <csignal>
#include <sys/resource.h>

// While it lives, no file of this process can grow: every write to a regular file fails (with
// EFBIG), whoever runs the test, root included, where permission bits stop nobody.
class NoFileWrites {
public:
    NoFileWrites() {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The kernel would kill the process with SIGXFSZ; the failed write is what we want.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileWrites() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    NoFileWrites(const NoFileWrites&) = delete;
    NoFileWrites& operator=(const NoFileWrites&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};
