// Chromium's process: started with the DevTools pipe on fds 3 and 4, stopped in stages, reaped.
#include "engine/chromium/ChromiumProcess.h"

#include "common/ProcessLauncher.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/PipeTransport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Descriptors the browser expects its DevTools pipe on.
constexpr int CommandFd = 3;
// Seen from the browser: it reads commands on 3 and writes its answers on 4.
constexpr int AnswerFd = 4;
// Larger pipes take a big answer (a screenshot) in fewer reads; the kernel may refuse.
constexpr int PipeSize = 1024 * 1024;

// Words for the stages LaunchedChromium reports by name; Prepare and Fork never get here, as their
// message carries the system's error alone.
QString stageText(LaunchStage stage) {
    switch (stage) {
    case LaunchStage::Session:
        return QStringLiteral("cannot get a process group of its own");
    case LaunchStage::DeathSignal:
        return QStringLiteral("cannot ask for a signal at our death");
    case LaunchStage::ParentGone:
        return QStringLiteral("we ended while it started");
    case LaunchStage::Descriptors:
        return QStringLiteral("cannot set up its descriptors");
    default:
        return QStringLiteral("cannot be executed");
    }
}

// Skips negative values, so callers can pass descriptors that were never opened. Closing may
// change errno: read it before calling this.
void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}

} // namespace

// Written to follow "the browser ": signal 9 gives "was ended by signal 9 (Killed)", a plain end
// "exited with code 0". A signal of 0 means there was none.
QString ChromiumExit::describe() const {
    if (signal != 0)
        return QStringLiteral("was ended by signal %1 (%2)")
            .arg(signal)
            .arg(QString::fromLocal8Bit(strsignal(signal)));
    return QStringLiteral("exited with code %1").arg(exitCode);
}

ChromiumProcess::ChromiumProcess(QObject* parent) : QObject(parent), m_stopTimer(new QTimer(this)) {
    m_stopTimer->setSingleShot(true);
    // A coarse timer may fire 5% early, cutting the browser's time to close short.
    m_stopTimer->setTimerType(Qt::PreciseTimer);
    connect(m_stopTimer, &QTimer::timeout, this, &ChromiumProcess::advanceStop);
}

// No stages here: the whole process group is killed at once, then the main process is waited for
// so that it does not stay a zombie. No signal of this class is emitted.
ChromiumProcess::~ChromiumProcess() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_pidFd >= 0) ::close(m_pidFd);
}

void ChromiumProcess::setStopTimeouts(int closeMs, int terminateMs) {
    m_closeTimeoutMs = closeMs;
    m_terminateTimeoutMs = terminateMs;
}

// Returns false so that a failing start can report and leave in one statement.
bool ChromiumProcess::fail(const QString& message) {
    m_errorString = message;
    emit startFailed(message);
    return false;
}

// Ends either with m_pid and our two pipe ends set, or with m_errorString set and what was opened
// closed again. Until adopt() takes them over, the process and the pipes belong to this object.
LaunchedChromium::LaunchedChromium(const QString& program, const QStringList& arguments,
                                   const QString& outputFile) {
    int output = -1;
    if (!outputFile.isEmpty()) {
        // Appending keeps what earlier runs wrote. The descriptor closes on exec, so the browser
        // gets it only through handedFds below, as stdout and stderr.
        output = open(QFile::encodeName(outputFile).constData(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output < 0) {
            m_errorString = QStringLiteral("cannot open %1 for the browser's output: %2")
                                .arg(outputFile, QString::fromLocal8Bit(strerror(errno)));
            return;
        }
    }
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
        // Saved before closeAll, which may overwrite it. If only the second pipe failed, the first
        // is open and is closed here too.
        const int error = errno;
        closeAll({output, commands[0], commands[1], answers[0], answers[1]});
        m_errorString = QStringLiteral("cannot make the browser's pipes: %1")
                            .arg(QString::fromLocal8Bit(strerror(error)));
        return;
    }
    fcntl(commands[1], F_SETPIPE_SZ, PipeSize);
    fcntl(answers[0], F_SETPIPE_SZ, PipeSize);

    LaunchRequest request;
    request.program = QFile::encodeName(program).toStdString();
    for (const QString& argument : arguments)
        request.arguments.push_back(QFile::encodeName(argument).toStdString());
    request.handedFds = {{commands[0], CommandFd}, {answers[1], AnswerFd}};
    if (output >= 0) {
        request.handedFds.push_back({output, STDOUT_FILENO});
        request.handedFds.push_back({output, STDERR_FILENO});
    }
    request.ownProcessGroup = true;
    request.dieWithParent = true;
    const LaunchResult launched = launchProcess(request);
    // The browser has its own copies now. If we kept the write end of the answers, that pipe would
    // never report its end when the browser goes.
    closeAll({commands[0], answers[1], output});
    if (!launched.started()) {
        closeAll({commands[1], answers[0]});
        // These two give "cannot start P: reason"; the other stages add the step, as in "cannot
        // start P: cannot be executed: No such file or directory".
        if (launched.failedStage == LaunchStage::Prepare ||
            launched.failedStage == LaunchStage::Fork)
            m_errorString = QStringLiteral("cannot start %1: %2")
                                .arg(program, QString::fromLocal8Bit(strerror(launched.error)));
        else
            m_errorString = QStringLiteral("cannot start %1: %2: %3")
                                .arg(program, stageText(launched.failedStage),
                                     QString::fromLocal8Bit(strerror(launched.error)));
        return;
    }
    m_pid = launched.pid;
    m_commandFd = commands[1];
    m_answerFd = answers[0];
}

// After adopt() the fields hold 0 and -1, so nothing is closed or killed. A browser nobody adopted
// is ended here with its whole group.
LaunchedChromium::~LaunchedChromium() {
    closeAll({m_commandFd, m_answerFd});
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChromiumProcess::start(const QString& program, const QStringList& arguments) {
    if (isRunning()) return fail(QStringLiteral("the browser is already running"));
    LaunchedChromium launched(program, arguments, m_outputFile);
    return adopt(launched);
}

// Takes over a launched browser and clears what the last run left behind. If a browser is already
// running, launched is left untouched and its own destructor ends the second one.
bool ChromiumProcess::adopt(LaunchedChromium& launched) {
    if (isRunning()) return fail(QStringLiteral("the browser is already running"));
    m_errorString.clear();
    m_stopStage = StopStage::None;
    m_stopRequested = false;
    if (m_connection) {
        // The old pipe is closed; it may be in the middle of telling so.
        m_connection->deleteLater();
        m_connection = nullptr;
    }
    if (!launched.started())
        return fail(launched.m_errorString.isEmpty() ? QStringLiteral("the browser was not started")
                                                     : launched.m_errorString);
    // Emptying the fields moves ownership: from here on launched's destructor must not kill the
    // process or close the pipes.
    const pid_t pid = std::exchange(launched.m_pid, 0);
    const int commandFd = std::exchange(launched.m_commandFd, -1);
    const int answerFd = std::exchange(launched.m_answerFd, -1);

    m_pid = pid;
    // The child is ours and not reaped, so its pid cannot be reused before we wait for it.
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // A pidfd becomes readable when its process ends, so the event loop reports the end. Where the
    // kernel gives none, a timer looks every 50 ms instead.
    if (m_pidFd >= 0) {
        m_exitNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &ChromiumProcess::handleExit);
    } else {
        m_exitPoll = new QTimer(this);
        connect(m_exitPoll, &QTimer::timeout, this, [this] {
            if (hasEnded()) handleExit();
        });
        m_exitPoll->start(50);
    }
    m_connection = new CdpConnection(new PipeTransport(answerFd, commandFd), this);
    return true;
}

// Returns at once; finished tells of the end. A second call does nothing, so it cannot restart the
// time of a stage under way.
void ChromiumProcess::stop() {
    if (!isRunning() || m_stopStage != StopStage::None) return;
    beginStop();
    // beginStop may have gone straight to Terminating, so the time is chosen only after it.
    m_stopTimer->start(stageTimeout());
}

// Blocks until the browser has ended. A stop already under way goes on from its stage, with that
// stage's full time again.
void ChromiumProcess::stopAndWait() {
    if (!isRunning()) return;
    m_stopTimer->stop();
    if (m_stopStage == StopStage::None) beginStop();
    // From Closing: wait the close time, send SIGTERM, wait the terminate time, send SIGKILL, then
    // wait without limit (-1). The timer advanceStop starts on the way is stopped by handleExit.
    while (!waitForFinished(m_stopStage == StopStage::Killing ? -1 : stageTimeout()))
        advanceStop();
}

// Does not wait: the process is reaped later in handleExit, and its end counts as requested.
void ChromiumProcess::kill() {
    if (!isRunning()) return;
    m_stopRequested = true;
    m_stopStage = StopStage::Killing;
    m_stopTimer->stop();
    ::kill(-m_pid, SIGKILL);
}

void ChromiumProcess::beginStop() {
    m_stopRequested = true;
    m_stopStage = StopStage::Closing;
    if (m_connection && m_connection->isOpen()) {
        m_connection->send(QStringLiteral("Browser.close"));
    } else {
        // Without its pipe the browser cannot be asked; it is told by signal instead.
        m_stopStage = StopStage::Terminating;
        ::kill(m_pid, SIGTERM);
    }
}

void ChromiumProcess::advanceStop() {
    if (!isRunning()) return;
    if (m_stopStage == StopStage::Closing) {
        // SIGTERM goes to the main process alone, which can then end its helpers itself; only
        // SIGKILL goes to the group.
        m_stopStage = StopStage::Terminating;
        ::kill(m_pid, SIGTERM);
        m_stopTimer->start(stageTimeout());
    } else {
        // No timer follows, since SIGKILL cannot be caught or ignored and there is no further
        // stage.
        m_stopStage = StopStage::Killing;
        ::kill(-m_pid, SIGKILL);
    }
}

int ChromiumProcess::stageTimeout() const {
    return m_stopStage == StopStage::Closing ? m_closeTimeoutMs : m_terminateTimeoutMs;
}

// WNOWAIT leaves the process unreaped, so its pid stays taken and handleExit can still signal the
// group and read the status. With WNOHANG a running process also gives 0, but si_pid stays 0,
// hence the comparison.
bool ChromiumProcess::hasEnded() const {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD; // reaped by someone else: ended all the same
    return info.si_pid == m_pid;
}

// True once the browser has ended and been handled, or if none was running; false when time ran
// out. A negative msecs waits without limit, as the deadline then has a remaining time of -1,
// which poll takes as forever.
bool ChromiumProcess::waitForFinished(int msecs) {
    if (!isRunning()) return true;
    const QDeadlineTimer deadline(msecs);
    // Browser.close may still sit in the write queue when nobody returns to the event loop.
    if (m_connection && m_stopStage == StopStage::Closing)
        m_connection->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    for (;;) {
        if (m_pidFd >= 0) {
            pollfd exitFd{m_pidFd, POLLIN, 0};
            const int ready = poll(&exitFd, 1, static_cast<int>(deadline.remainingTime()));
            if (ready > 0) break;
            // The next round asks the deadline again, so interruptions do not lengthen the wait.
            if (ready < 0 && errno == EINTR) continue;
            return false;
        }
        if (hasEnded()) break;
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    handleExit();
    return true;
}

// Reached from the notifier, the poll timer and waitForFinished. The check lets a late second
// call, or one before the real end, do nothing.
void ChromiumProcess::handleExit() {
    if (!isRunning() || !hasEnded()) return;
    // Helpers that have not noticed yet go now, while the main process is a zombie and its
    // pid, which names the group, cannot have been reused.
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);

    ChromiumExit exit;
    exit.requested = m_stopRequested;
    if (reaped == m_pid && WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    else if (reaped == m_pid)
        exit.exitCode = WEXITSTATUS(status);
    else
        exit.exitCode = -1; // someone else reaped it; its status is lost

    // The fields are cleared before any signal goes out, so a receiver finds nothing left of the
    // ended process.
    m_pid = 0;
    m_stopTimer->stop();
    m_stopStage = StopStage::None;
    if (m_exitNotifier) {
        // Disabled before its descriptor is closed below, as the number may soon name another
        // file. Deleted later, because this may be running inside the notifier's own signal.
        m_exitNotifier->setEnabled(false);
        m_exitNotifier->deleteLater();
        m_exitNotifier = nullptr;
    }
    if (m_exitPoll) {
        m_exitPoll->deleteLater();
        m_exitPoll = nullptr;
    }
    if (m_pidFd >= 0) {
        ::close(m_pidFd);
        m_pidFd = -1;
    }

    // Closing the connection and each signal can run code that deletes this object, so it is
    // checked again after each before a member is used.
    const QPointer<ChromiumProcess> self(this);
    // The connection is drained before the end is reported, so what the browser still wrote comes
    // ahead of finished.
    if (m_connection) m_connection->drainAndClose(QStringLiteral("the browser ") + exit.describe());
    if (!self) return;
    // An end nobody asked for gives exitedUnexpectedly first and then finished; a requested one
    // gives finished alone.
    if (!exit.requested) {
        emit exitedUnexpectedly(exit);
        if (!self) return;
    }
    emit finished(exit);
}
