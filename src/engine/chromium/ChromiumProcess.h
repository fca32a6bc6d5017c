// Starts Chromium with its DevTools pipe on descriptors 3 and 4, stops it and reports its end.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <sys/types.h>

class CdpConnection;
class QSocketNotifier;
class QTimer;

// A browser launched before the program's event loop exists (the browser's start then overlaps
// the program's own): its process and its ends of the pipe, until a ChromiumProcess adopts them.
// Never adopted, it is killed and reaped when it goes.
class LaunchedChromium {
public:
    // Starts program with arguments as ChromiumProcess::start() does; see started().
    LaunchedChromium(const QString& program, const QStringList& arguments,
                     const QString& outputFile);
    ~LaunchedChromium();
    LaunchedChromium(const LaunchedChromium&) = delete;
    LaunchedChromium& operator=(const LaunchedChromium&) = delete;

    bool started() const { return m_pid > 0; }
    QString errorString() const { return m_errorString; }

private:
    friend class ChromiumProcess;
    pid_t m_pid = 0;
    int m_commandFd = -1; // we write commands here
    int m_answerFd = -1;  // and read answers and events here
    QString m_errorString;
};

// How the browser's main process ended.
struct ChromiumExit {
    int exitCode = 0;       // when it exited by itself
    int signal = 0;         // the signal that ended it; 0 when it exited by itself
    bool requested = false; // stop(), stopAndWait() or kill() had been called

    QString describe() const; // "exited with code 3", "was ended by signal 11 (Segmentation …)"
};

// The browser process and its DevTools pipe. The browser's main process leads a process group
// of its own, which its helpers (zygotes, renderers, GPU and utility processes) share.
//
// None of them outlives us, however we end:
// - we exit or are killed: the browser gets SIGKILL from the kernel (PR_SET_PDEATHSIG), and it
//   also quits by itself at the end of its command pipe, which the kernel closes with us;
// - the browser's main process ends: its helpers notice their broken channel and exit at once
//   (measured with Chromium 156: within 0.1 s after a SIGKILL of the main process, also with a
//   renderer stuck in an endless script); left-overs in the group get SIGKILL when we see the
//   main process end. Chromium's crash handler is the one helper outside the group: it starts
//   a session of its own and ends with the browser.
// No subreaper is used: it would also make us adopt the programs that pages start detached,
// which then stay as our zombies.
//
// PR_SET_PDEATHSIG fires when the thread that started the browser ends, not the process:
// start() belongs on a thread that lives as long as the browser, such as the main thread.
class ChromiumProcess : public QObject {
    Q_OBJECT
public:
    explicit ChromiumProcess(QObject* parent = nullptr);
    // Still running: kills the process group and reaps the browser, without emitting signals.
    // A browser that should keep its profile's latest changes needs stop() first.
    ~ChromiumProcess() override;

    // Where the browser's standard output and error go; empty (the default) keeps ours.
    void setOutputFile(const QString& path) { m_outputFile = path; }
    // How long stop() waits for the browser to close after Browser.close, and after SIGTERM,
    // before it goes on to SIGTERM and SIGKILL.
    void setStopTimeouts(int closeMs, int terminateMs);

    // Starts program with arguments (see chromiumSwitches()); its standard input is /dev/null
    // and it inherits no descriptor of ours but 3 (commands) and 4 (answers and events).
    // False when the program cannot be executed: errorString() says why and startFailed() has
    // been emitted. A program that starts and then fails is reported by exitedUnexpectedly().
    bool start(const QString& program, const QStringList& arguments);
    // Takes over a browser launched earlier, as if start() had started it; launched is left
    // empty. False, as for start(), when it did not start.
    bool adopt(LaunchedChromium& launched);

    bool isRunning() const { return m_pid > 0; }
    // The browser's main process, which is also its process group; 0 when not running.
    pid_t pid() const { return m_pid; }
    // The pipe to the browser: from start() until the next start() or our destruction. It is
    // closed once the browser has ended, after its last messages have been delivered.
    CdpConnection* connection() const { return m_connection; }
    QString errorString() const { return m_errorString; }

    // Ends the browser in order, without blocking: Browser.close, after the close timeout
    // SIGTERM, after the terminate timeout SIGKILL to the whole group. finished() follows.
    void stop();
    // The same, blocking until the browser is reaped; finished() is emitted before it returns.
    void stopAndWait();
    // SIGKILL to the whole group now; finished() follows.
    void kill();
    // Blocks until the browser has ended (then finished() has been emitted) or msecs passed;
    // -1 waits without limit. True when it has ended.
    bool waitForFinished(int msecs);

signals:
    void startFailed(const QString& message);
    // The browser ended although nobody asked: it crashed, was killed or closed by itself.
    void exitedUnexpectedly(const ChromiumExit& exit);
    // The browser has ended and is reaped; emitted once per successful start, last.
    void finished(const ChromiumExit& exit);

private:
    enum class StopStage { None, Closing, Terminating, Killing };

    bool fail(const QString& message);
    void beginStop();
    void advanceStop();
    int stageTimeout() const;
    // True once the main process has ended; it stays unreaped until handleExit().
    bool hasEnded() const;
    void handleExit();

    QString m_outputFile;
    int m_closeTimeoutMs = 3000;
    int m_terminateTimeoutMs = 2000;

    pid_t m_pid = 0;
    int m_pidFd = -1;
    QSocketNotifier* m_exitNotifier = nullptr;
    QTimer* m_exitPoll = nullptr; // where the kernel offers no pidfd
    QTimer* m_stopTimer = nullptr;
    StopStage m_stopStage = StopStage::None;
    bool m_stopRequested = false;
    CdpConnection* m_connection = nullptr;
    QString m_errorString;
};
