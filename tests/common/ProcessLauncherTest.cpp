// The process launcher: exec failures with their errno, descriptors, signals, detaching, the
// child's folder and environment.
#include "common/ProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True while we have any child, running or a zombie.
bool hasChild() {
    siginfo_t info{};
    // WNOWAIT leaves a zombie in place, so asking does not reap it. With WNOHANG the call also
    // returns 0 while children are still running; it fails only when there is no child at all.
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Runs request with its standard output into a pipe; returns what it wrote, once it has ended.
std::string runAndRead(LaunchRequest request, int* status = nullptr) {
    int out[2];
    // Both ends are close-on-exec, so the child holds the pipe only as its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    request.handedFds.push_back({out[1], STDOUT_FILENO});
    const LaunchResult result = launchProcess(request);
    // Our copy of the write end must go before reading starts, or the loop below would never see
    // the end of the file.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    // Reads to the end before waiting for the child: a child that fills the pipe would block
    // forever if we waited first. An interrupted read is tried again.
    while ((got = read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    if (!result.started()) return "not started";
    // A detached launch reports pid 0, and waitpid with 0 would wait for any child in our process
    // group, so it is skipped.
    if (result.pid > 0) waitpid(result.pid, status, 0);
    return text;
}

} // namespace

TEST(ProcessLauncherTest, FailuresReportTheirStageAndErrnoAndLeaveNoChild) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is created without execute permission, so starting it fails with EACCES despite its
    // "#!" line.
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\n");
    plain.close();
    const std::string folder = dir.path().toStdString();

    // Each row breaks one thing only. The missing folder, for example, comes with a program that
    // exists, so the failure can only come from the folder. The argument with a NUL is built with
    // an explicit length of 3; passed on as a C string it would silently become "a", so it has to
    // be rejected before anything starts.
    const struct {
        const char* what;
        std::string program;
        std::string workingFolder;
        std::string argument;
        LaunchStage stage;
        int error;
    } cases[] = {
        {"missing program", folder + "/missing", "", "", LaunchStage::Exec, ENOENT},
        {"not executable", folder + "/plain", "", "", LaunchStage::Exec, EACCES},
        {"a folder", folder, "", "", LaunchStage::Exec, EACCES},
        {"missing folder", "/bin/true", folder + "/none", "", LaunchStage::WorkingFolder, ENOENT},
        {"NUL in an argument", "/bin/true", "", std::string("a\0b", 3), LaunchStage::Prepare,
         EINVAL},
    };
    // A detached launch has to report the same stage and errno as a plain one, although another
    // process stands between us and the program.
    for (const bool detached : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (detached ? ", detached" : ""));
            LaunchRequest request;
            request.program = c.program;
            request.workingFolder = c.workingFolder;
            if (!c.argument.empty()) request.arguments = {c.argument};
            request.detached = detached;
            const LaunchResult result = launchProcess(request);
            EXPECT_FALSE(result.started());
            EXPECT_EQ(result.failedStage, c.stage);
            EXPECT_EQ(result.error, c.error) << strerror(result.error);
            EXPECT_EQ(result.pid, 0);
            // Zombies count here too, so this also catches a failed child that was never reaped.
            EXPECT_FALSE(hasChild());
        }
    }
}

// Handed descriptors arrive at their numbers, also when one's number is another's source; the
// child gets nothing else of ours, not even a descriptor opened without O_CLOEXEC.
TEST(ProcessLauncherTest, OnlyHandedDescriptorsReachTheChild) {
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    ASSERT_GE(full, 0);
    // Puts the two files at fixed numbers. dup3 is used because dup2 would leave the copies
    // without close-on-exec.
    ASSERT_EQ(dup3(zero, 30, O_CLOEXEC), 30);
    ASSERT_EQ(dup3(full, 31, O_CLOEXEC), 31);
    close(zero);
    close(full);
    // F_DUPFD takes the lowest free number from 20 up and leaves close-on-exec off, so a plain
    // exec would pass this descriptor on.
    const int leaked = fcntl(30, F_DUPFD, 20); // without O_CLOEXEC on purpose
    ASSERT_GE(leaked, 20);

    LaunchRequest request;
    request.program = "/bin/ls";
    request.arguments = {"-l", "/proc/self/fd"};
    // The two swap places. Copying them one after the other would fail: 30 onto 31 overwrites
    // /dev/full, and copying 31 back onto 30 then yields /dev/zero twice.
    request.handedFds = {{30, 31}, {31, 30}};
    const std::string listing = runAndRead(request);
    close(30);
    close(31);
    close(leaked);

    // "lr-x------ 1 user group 64 … 31 -> /dev/zero"; ls's own look at the folder is left out.
    std::map<int, std::string> seen;
    size_t from = 0;
    for (size_t end; (end = listing.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = listing.substr(from, end - from);
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::string target = line.substr(arrow + 4);
        // ls opens the listed folder itself, which shows up as a link to /proc/<pid>/fd.
        if (target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
            target.compare(target.size() - 3, 3, "/fd") == 0)
            continue;
        // The number stands between the last space before the arrow and the arrow itself: "… 31 ->
        // /dev/zero" gives 31.
        const size_t number = line.rfind(' ', arrow - 1) + 1;
        seen[std::stoi(line.substr(number, arrow - number))] = target;
    }
    // Must come before seen[0], because operator[] inserts a missing key and the count would then
    // be 1 in any case.
    EXPECT_EQ(seen.count(0), 1u);
    EXPECT_EQ(seen[0], "/dev/null");
    EXPECT_EQ(seen[1].rfind("pipe:", 0), 0u) << seen[1];
    EXPECT_EQ(seen[30], "/dev/full");
    EXPECT_EQ(seen[31], "/dev/zero");
    std::string numbers;
    for (const auto& [fd, target] : seen)
        numbers += std::to_string(fd) + " ";
    // Finds descriptors that should not be there, such as the leaked one from 20 up. The map is
    // sorted, so the order is fixed. Of descriptor 2 only the presence is checked.
    EXPECT_EQ(numbers, "0 1 2 30 31 ");
}

// A signal we block or ignore is the program's own business again: it still ends it.
TEST(ProcessLauncherTest, TheChildStartsWithDefaultSignalsAndAnEmptyMask) {
    const struct {
        const char* what;
        bool block;
    } cases[] = {{"blocked", true}, {"ignored", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigset_t previousMask;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousAction = {};
        // Blocked signals and ignored signals both survive exec, so the launcher has to reset them
        // in the child. Our own state is changed only around the launch and restored before the
        // first assertion, which could leave the test early.
        if (c.block)
            pthread_sigmask(SIG_BLOCK, &term, &previousMask);
        else
            sigaction(SIGTERM, &ignore, &previousAction);

        LaunchRequest request;
        request.program = "/bin/sleep";
        request.arguments = {"30"};
        const LaunchResult result = launchProcess(request);

        if (c.block)
            pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        else
            sigaction(SIGTERM, &previousAction, nullptr);
        ASSERT_TRUE(result.started());
        ASSERT_GT(result.pid, 0);

        kill(result.pid, SIGTERM);
        int status = 0;
        pid_t reaped = 0;
        // Waits up to about 5 seconds, well short of the 30 the program would sleep, so a child
        // that ends here was ended by the signal.
        for (int tries = 0; tries < 500 && reaped == 0; ++tries) {
            reaped = waitpid(result.pid, &status, WNOHANG);
            if (reaped == 0) QThread::msleep(10);
        }
        // Ends and reaps the survivor, so that it does not disturb later hasChild checks.
        if (reaped == 0) {
            kill(result.pid, SIGKILL);
            waitpid(result.pid, &status, 0);
            ADD_FAILURE() << "SIGTERM did not end the child";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
}

// A detached program is not our child, lives in a session of its own and, once it ends,
// leaves no zombie of ours behind (nor does the process in the middle).
TEST(ProcessLauncherTest, ADetachedProgramIsNeverOurZombie) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("marker");
    LaunchRequest request;
    request.program = "/bin/sh";
    // Writes the shell's pid, its parent's pid and its session id, which is field 6 of
    // /proc/<pid>/stat. The rename makes the marker appear only when complete, so the polling
    // below cannot read half a line. The relative names also need the working folder to apply.
    request.arguments = {"-c", "echo $$ $PPID $(cut -d' ' -f6 /proc/$$/stat) > marker.tmp && "
                               "mv marker.tmp marker"};
    request.workingFolder = dir.path().toStdString();
    request.detached = true;
    const LaunchResult result = launchProcess(request);
    ASSERT_TRUE(result.started());
    EXPECT_EQ(result.pid, 0);
    for (int tries = 0; tries < 500 && !QFile::exists(marker); ++tries)
        QThread::msleep(10);
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    ASSERT_EQ(fields.size(), 3);
    // The second field is the parent's pid and the third the session id; both must differ from
    // ours.
    EXPECT_NE(fields[1].toInt(), getpid());
    EXPECT_NE(fields[2].toInt(), getsid(0));
    // The shell has written the marker and ends now; give it that moment.
    QThread::msleep(100);
    EXPECT_FALSE(hasChild());
}

TEST(ProcessLauncherTest, WorkingFolderAndEnvironmentApply) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // "pwd -P" prints the path with symbolic links resolved, so the expected folder must be
    // resolved too.
    const std::string folder = QDir(dir.path()).canonicalPath().toStdString();
    const std::string ours = QDir::current().canonicalPath().toStdString();
    ASSERT_EQ(setenv("LAUNCHER_PROBE", "inherited", 1), 0);
    ASSERT_EQ(setenv("LAUNCHER_OTHER", "x", 1), 0);

    // No environment means ours is inherited, while an empty list means none at all. In the second
    // row LAUNCHER_OTHER is not listed, so the shell prints "unset" for it; in the last,
    // LAUNCHER_PROBE gives an empty line. The script uses shell builtins only and so needs no
    // PATH.
    const struct {
        const char* what;
        std::string workingFolder;
        std::optional<std::vector<std::string>> environment;
        std::string expected;
    } cases[] = {
        {"ours", "", std::nullopt, ours + "\ninherited\nx\n"},
        {"given", folder, std::vector<std::string>{"LAUNCHER_PROBE=given", "ONLY=1"},
         folder + "\ngiven\nunset\n"},
        {"empty environment", folder, std::vector<std::string>{}, folder + "\n\nunset\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchRequest request;
        request.program = "/bin/sh";
        request.arguments = {"-c",
                             "pwd -P; echo \"$LAUNCHER_PROBE\"; echo \"${LAUNCHER_OTHER-unset}\""};
        request.workingFolder = c.workingFolder;
        request.environment = c.environment;
        // Starts at -1 because runAndRead leaves it untouched when the program does not start.
        int status = -1;
        EXPECT_EQ(runAndRead(request, &status), c.expected);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The variables belong to the whole test process and would otherwise reach later tests.
    unsetenv("LAUNCHER_PROBE");
    unsetenv("LAUNCHER_OTHER");
}
