// Standard error without the engine's chatter, with the program's own messages kept.
#pragma once

#include <QByteArrayView>
#include <atomic>
#include <thread>

// Whether a line written to standard error is the engine's start-up chatter (its GL and
// sandbox notes, its parameters, its own log lines): nothing a user can act on.
bool isEngineChatter(QByteArrayView line);

// Standard error of this process and its helpers, passed on without the engine's chatter.
// Everything else, ours and the engine's real errors alike, goes through unchanged.
class StderrFilter {
public:
    // Filters file descriptor 2 from now on; leaves it alone when it cannot.
    StderrFilter();
    // Puts file descriptor 2 back and passes on what is still in the pipe.
    ~StderrFilter();
    StderrFilter(const StderrFilter&) = delete;
    StderrFilter& operator=(const StderrFilter&) = delete;

private:
    void forward();

    int m_original = -1; // the real standard error
    int m_read = -1;     // the pipe's end the filter reads
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
