// Starts a program in a child process: fork/exec with a clean signal state and only the
// descriptors handed over, exec failure reported back with its errno.
#include "common/ProcessLauncher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// What the child writes into the status pipe when it cannot run the program.
struct ChildFailure {
    int stage;
    int error;
};

// Everything the child needs, made before fork(): after it, another thread of ours may have
// held the allocator's lock, so the child may only make async-signal-safe calls.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingFolder = nullptr; // null: stay where we are
    std::vector<HandedFd> fds;           // sorted by the child's number
    int parkingFloor = 3;                // above every number the child gets
    int openMax = 65536;                 // for kernels without close_range()
    pid_t parent = 0;
    int statusWrite = -1;
    bool ownProcessGroup = false;
    bool dieWithParent = false;
};

[[noreturn]] void childFail(int statusFd, LaunchStage stage) {
    const ChildFailure failure{static_cast<int>(stage), errno};
    ssize_t written;
    do {
        written = write(statusFd, &failure, sizeof failure);
    } while (written < 0 && errno == EINTR);
    _exit(127);
}

// Marks first..last (inclusive) close-on-exec.
void closeAtExec(int first, unsigned last, int openMax) {
    if (close_range(static_cast<unsigned>(first), last, CLOSE_RANGE_CLOEXEC) == 0) return;
    const int end = last >= static_cast<unsigned>(openMax) ? openMax : static_cast<int>(last) + 1;
    for (int fd = first; fd < end; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // Parked above the handed numbers, so that no dup2() below overwrites it.
    const int status = fcntl(plan.statusWrite, F_DUPFD_CLOEXEC, plan.parkingFloor);
    if (status < 0) childFail(plan.statusWrite, LaunchStage::Descriptors);
    if (plan.ownProcessGroup && setpgid(0, 0) != 0) childFail(status, LaunchStage::Session);
    if (plan.dieWithParent) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(status, LaunchStage::DeathSignal);
        // We may have died between fork() and prctl(); then no signal would ever come.
        if (getppid() != plan.parent) {
            errno = ESRCH;
            childFail(status, LaunchStage::ParentGone);
        }
    }

    // Ignored signals and the blocked mask survive exec; the program should start clean. The
    // parent blocked everything around fork(), so no handler of ours runs here; handlers go
    // back to their defaults before the mask opens.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Every source is parked first: one's number may be another's target.
    int parked[64];
    const size_t count = plan.fds.size();
    for (size_t i = 0; i < count; ++i) {
        parked[i] = fcntl(plan.fds[i].ours, F_DUPFD_CLOEXEC, plan.parkingFloor);
        if (parked[i] < 0) childFail(status, LaunchStage::Descriptors);
    }
    for (size_t i = 0; i < count; ++i)
        if (dup2(parked[i], plan.fds[i].child) < 0) childFail(status, LaunchStage::Descriptors);
    // Everything from 3 up that was not handed closes at exec, including the status pipe
    // (which tells the parent that exec worked) and whatever other threads opened without
    // O_CLOEXEC.
    int from = 3;
    for (const HandedFd& fd : plan.fds) {
        if (fd.child < from) continue;
        if (fd.child > from) closeAtExec(from, static_cast<unsigned>(fd.child - 1), plan.openMax);
        from = fd.child + 1;
    }
    closeAtExec(from, ~0U, plan.openMax);

    if (plan.workingFolder && chdir(plan.workingFolder) != 0)
        childFail(status, LaunchStage::WorkingFolder);
    execve(plan.program, plan.argv, plan.envp);
    childFail(status, LaunchStage::Exec);
}

bool hasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

LaunchResult failure(LaunchStage stage, int error) {
    LaunchResult result;
    result.failedStage = stage;
    result.error = error;
    return result;
}

void waitFor(pid_t pid, int* status = nullptr) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

LaunchResult launchProcess(const LaunchRequest& request) {
    // A text with a NUL would silently be cut short at exec.
    const auto anyNul = [](const std::vector<std::string>& texts) {
        return std::any_of(texts.begin(), texts.end(), hasNul);
    };
    if (request.program.empty() || hasNul(request.program) || hasNul(request.workingFolder) ||
        anyNul(request.arguments) || (request.environment && anyNul(*request.environment)))
        return failure(LaunchStage::Prepare, EINVAL);
    // A detached child's parent is gone at once, and it has a session of its own anyway.
    if (request.detached && request.dieWithParent) return failure(LaunchStage::Prepare, EINVAL);

    std::vector<char*> argv{const_cast<char*>(request.program.c_str())};
    for (const std::string& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (request.environment) {
        for (const std::string& entry : *request.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    ChildPlan plan;
    plan.fds = request.handedFds;
    std::sort(plan.fds.begin(), plan.fds.end(),
              [](const HandedFd& a, const HandedFd& b) { return a.child < b.child; });
    for (size_t i = 0; i < plan.fds.size(); ++i)
        if (plan.fds[i].ours < 0 || plan.fds[i].child < 0 ||
            (i > 0 && plan.fds[i].child == plan.fds[i - 1].child))
            return failure(LaunchStage::Prepare, EBADF);

    int devNull = -1;
    const bool inputHanded = !plan.fds.empty() && plan.fds.front().child == STDIN_FILENO;
    if (request.inputFromNull && !inputHanded) {
        devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0) return failure(LaunchStage::Prepare, errno);
        plan.fds.insert(plan.fds.begin(), HandedFd{devNull, STDIN_FILENO});
    }
    // The child parks its sources in a fixed array.
    if (plan.fds.size() > 64) {
        if (devNull >= 0) close(devNull);
        return failure(LaunchStage::Prepare, EMFILE);
    }
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        const int error = errno;
        if (devNull >= 0) close(devNull);
        return failure(LaunchStage::Prepare, error);
    }

    plan.program = request.program.c_str();
    plan.argv = argv.data();
    plan.envp = request.environment ? envp.data() : environ;
    plan.workingFolder = request.workingFolder.empty() ? nullptr : request.workingFolder.c_str();
    plan.parkingFloor = std::max(3, plan.fds.empty() ? 0 : plan.fds.back().child + 1);
    // sysconf() is not safe after fork().
    const long openMax = sysconf(_SC_OPEN_MAX);
    plan.openMax = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
    plan.parent = getpid();
    plan.statusWrite = status[1];
    plan.ownProcessGroup = request.ownProcessGroup && !request.detached;
    plan.dieWithParent = request.dieWithParent;

    // Blocked around fork() so that no handler of ours runs in the child before it resets them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        close(status[0]);
        if (request.detached) {
            if (setsid() < 0) childFail(status[1], LaunchStage::Session);
            const pid_t grandchild = fork();
            if (grandchild < 0) childFail(status[1], LaunchStage::Fork);
            // The grandchild is adopted by init once we end here.
            if (grandchild > 0) _exit(0);
        }
        runChild(plan);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(status[1]);
    if (devNull >= 0) close(devNull);
    if (pid < 0) {
        close(status[0]);
        return failure(LaunchStage::Fork, forkError);
    }
    // Also here, so that the group exists whichever of parent and child runs first.
    if (plan.ownProcessGroup) setpgid(pid, pid);

    // The status pipe closes without data once exec has worked.
    ChildFailure report{};
    ssize_t got;
    do {
        got = read(status[0], &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    const int readError = got < 0 ? errno : EIO;
    close(status[0]);
    // The middle process of a detached start has ended by now or is about to.
    if (request.detached) waitFor(pid);
    if (got == 0) {
        LaunchResult result;
        result.pid = request.detached ? 0 : pid;
        return result;
    }
    if (!request.detached) waitFor(pid);
    if (got != sizeof report) return failure(LaunchStage::Exec, readError);
    return failure(static_cast<LaunchStage>(report.stage), report.error);
}
