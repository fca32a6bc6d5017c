// Chromium's process: fork/exec with the DevTools pipe on fds 3 and 4, stop in stages, reaping.
#include "engine/chromium/ChromiumProcess.h"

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
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Descriptors the browser expects its DevTools pipe on.
constexpr int CommandFd = 3;
constexpr int AnswerFd = 4;
// Where the child parks descriptors before it puts them in place, clear of 0–4.
constexpr int ParkingFd = 10;
// Larger pipes take a big answer (a screenshot) in fewer reads; the kernel may refuse.
constexpr int PipeSize = 1024 * 1024;

// What the child reports through the status pipe when it cannot execute the browser.
struct ChildFailure {
    int stage;
    int error;
};
enum ChildStage { StageGroup, StageDeathSignal, StageParentGone, StageDescriptors, StageExec };

QString stageText(int stage) {
    switch (stage) {
    case StageGroup:
        return QStringLiteral("cannot get a process group of its own");
    case StageDeathSignal:
        return QStringLiteral("cannot ask for a signal at our death");
    case StageParentGone:
        return QStringLiteral("we ended while it started");
    case StageDescriptors:
        return QStringLiteral("cannot set up its descriptors");
    default:
        return QStringLiteral("cannot be executed");
    }
}

[[noreturn]] void childFail(int statusFd, int stage) {
    const ChildFailure failure{stage, errno};
    [[maybe_unused]] const ssize_t written = write(statusFd, &failure, sizeof failure);
    _exit(127);
}

// Runs in the forked child, where only async-signal-safe calls are allowed: another thread of
// ours may have held a lock at the fork.
[[noreturn]] void runChild(const char* program, char* const* argv, pid_t parent, int commandRead,
                           int answerWrite, int statusWrite, int input, int output, int openMax) {
    // Parked above the target numbers first, so that no dup2() below overwrites a source.
    const int status = fcntl(statusWrite, F_DUPFD_CLOEXEC, ParkingFd);
    if (status < 0) _exit(127);
    if (setpgid(0, 0) != 0) childFail(status, StageGroup);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(status, StageDeathSignal);
    // We may have died between fork() and prctl(); then no signal would ever come.
    if (getppid() != parent) childFail(status, StageParentGone);

    // Ignored signals and the blocked mask survive exec; the browser should start clean.
    // Handlers go first so that no pending signal reaches one of ours once unblocked.
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int command = fcntl(commandRead, F_DUPFD_CLOEXEC, ParkingFd);
    const int answer = fcntl(answerWrite, F_DUPFD_CLOEXEC, ParkingFd);
    const int in = fcntl(input, F_DUPFD_CLOEXEC, ParkingFd);
    const int out = output < 0 ? -1 : fcntl(output, F_DUPFD_CLOEXEC, ParkingFd);
    if (command < 0 || answer < 0 || in < 0 || (output >= 0 && out < 0))
        childFail(status, StageDescriptors);
    if (dup2(in, STDIN_FILENO) < 0 || dup2(command, CommandFd) < 0 || dup2(answer, AnswerFd) < 0)
        childFail(status, StageDescriptors);
    if (out >= 0 && (dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0))
        childFail(status, StageDescriptors);
    // Everything above 4 closes at exec, including the status pipe (which tells the parent
    // that exec worked) and whatever other threads opened without O_CLOEXEC.
    if (close_range(AnswerFd + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = AnswerFd + 1; fd < openMax; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execve(program, argv, environ);
    childFail(status, StageExec);
}

void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}

} // namespace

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

bool ChromiumProcess::fail(const QString& message) {
    m_errorString = message;
    emit startFailed(message);
    return false;
}

bool ChromiumProcess::start(const QString& program, const QStringList& arguments) {
    if (isRunning()) return fail(QStringLiteral("the browser is already running"));
    m_errorString.clear();
    m_stopStage = StopStage::None;
    m_stopRequested = false;
    if (m_connection) {
        // The old pipe is closed; it may be in the middle of telling so.
        m_connection->deleteLater();
        m_connection = nullptr;
    }

    // Everything the child needs is made before fork(): it may not allocate.
    const QByteArray programPath = QFile::encodeName(program);
    std::vector<QByteArray> encoded{programPath};
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output = -1;
    if (!m_outputFile.isEmpty()) {
        output = open(QFile::encodeName(m_outputFile).constData(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output < 0)
            return fail(QStringLiteral("cannot open %1 for the browser's output: %2")
                            .arg(m_outputFile, QString::fromLocal8Bit(strerror(errno))));
    }
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    int status[2] = {-1, -1};
    if (input < 0 || pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0 ||
        pipe2(status, O_CLOEXEC) != 0) {
        const int error = errno;
        closeAll({output, input, commands[0], commands[1], answers[0], answers[1], status[0],
                  status[1]});
        return fail(QStringLiteral("cannot make the browser's pipes: %1")
                        .arg(QString::fromLocal8Bit(strerror(error))));
    }
    fcntl(commands[1], F_SETPIPE_SZ, PipeSize);
    fcntl(answers[0], F_SETPIPE_SZ, PipeSize);

    // For kernels without close_range(); sysconf() is not safe after fork().
    const long openMax = sysconf(_SC_OPEN_MAX);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        runChild(programPath.constData(), argv.data(), parent, commands[0], answers[1], status[1],
                 input, output, openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536);
    const int forkError = errno;
    closeAll({commands[0], answers[1], status[1], input, output});
    if (pid < 0) {
        closeAll({commands[1], answers[0], status[0]});
        return fail(QStringLiteral("cannot start %1: %2")
                        .arg(program, QString::fromLocal8Bit(strerror(forkError))));
    }
    // Also here, so that the group exists whichever of parent and child runs first.
    setpgid(pid, pid);

    // The status pipe closes without data once exec has worked.
    ChildFailure failure{};
    ssize_t got;
    do {
        got = read(status[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeAll({commands[1], answers[0]});
        return fail(QStringLiteral("cannot start %1: %2: %3")
                        .arg(program, stageText(failure.stage),
                             QString::fromLocal8Bit(strerror(failure.error))));
    }

    m_pid = pid;
    // The child is ours and not reaped, so its pid cannot be reused before we wait for it.
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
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
    m_connection = new CdpConnection(new PipeTransport(answers[0], commands[1]), this);
    return true;
}

void ChromiumProcess::stop() {
    if (!isRunning() || m_stopStage != StopStage::None) return;
    beginStop();
    m_stopTimer->start(stageTimeout());
}

void ChromiumProcess::stopAndWait() {
    if (!isRunning()) return;
    m_stopTimer->stop();
    if (m_stopStage == StopStage::None) beginStop();
    while (!waitForFinished(m_stopStage == StopStage::Killing ? -1 : stageTimeout()))
        advanceStop();
}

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
        m_stopStage = StopStage::Terminating;
        ::kill(m_pid, SIGTERM);
        m_stopTimer->start(stageTimeout());
    } else {
        m_stopStage = StopStage::Killing;
        ::kill(-m_pid, SIGKILL);
    }
}

int ChromiumProcess::stageTimeout() const {
    return m_stopStage == StopStage::Closing ? m_closeTimeoutMs : m_terminateTimeoutMs;
}

bool ChromiumProcess::hasEnded() const {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD; // reaped by someone else: ended all the same
    return info.si_pid == m_pid;
}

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

    m_pid = 0;
    m_stopTimer->stop();
    m_stopStage = StopStage::None;
    if (m_exitNotifier) {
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

    const QPointer<ChromiumProcess> self(this);
    if (m_connection) m_connection->drainAndClose(QStringLiteral("the browser ") + exit.describe());
    if (!self) return;
    if (!exit.requested) {
        emit exitedUnexpectedly(exit);
        if (!self) return;
    }
    emit finished(exit);
}
