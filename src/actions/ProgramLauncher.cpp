// Programs a trusted page starts: found on the PATH, started detached, never waited for.
#include "actions/ProgramLauncher.h"

#include "actions/ArgSplit.h"
#include "common/Errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// First executable file of that name in a colon-separated search list; an empty entry means the
// current directory, as for execvp.
std::optional<QString> findOnPath(const QString& name, const QString& pathEnv) {
    if (name.isEmpty()) return std::nullopt;
    for (const QString& entry : pathEnv.split(u':')) {
        const QString candidate = QDir(entry.isEmpty() ? "." : entry).absoluteFilePath(name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

// Text handed to exec as a C string; a NUL inside would silently cut it short.
bool hasNul(const QString& text) {
    return text.contains(QChar(u'\0'));
}

// What the child was doing when it failed, sent back with errno.
enum SpawnStage : int { kPrepare = 1, kEnterFolder = 2, kExecute = 3 };

void reportErrnoAndExit(int fd, SpawnStage stage) {
    const int report[2] = {stage, errno};
    [[maybe_unused]] ssize_t written = write(fd, report, sizeof report);
    _exit(127);
}

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Runs program with argv in its own session via a double fork, so the process is adopted by
// init and never becomes our zombie. A close-on-exec pipe tells whether exec succeeded: it
// closes without data on success and carries the failing stage and errno on failure. Only
// async-signal-safe calls happen after fork, since other threads may hold locks. Returns the
// reason of a failure, empty on success.
QString spawnDetached(const QByteArray& program, const std::vector<QByteArray>& arguments,
                      const QByteArray& workDir) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);

    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) return systemError(errno);
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        const int code = errno;
        close(devNull);
        return systemError(code);
    }

    const pid_t middle = fork();
    if (middle == 0) {
        close(status[0]);
        if (setsid() < 0) reportErrnoAndExit(status[1], kPrepare);
        const pid_t child = fork();
        if (child < 0) reportErrnoAndExit(status[1], kPrepare);
        if (child > 0) _exit(0);
        // Ignored signals and the blocked mask survive exec; the program should start clean.
        // Handlers go first so no pending signal reaches one of ours once unblocked.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Our own descriptors are no business of the program's.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (dup2(devNull, STDIN_FILENO) < 0) reportErrnoAndExit(status[1], kPrepare);
        if (chdir(workDir.constData()) != 0) reportErrnoAndExit(status[1], kEnterFolder);
        execv(program.constData(), argv.data());
        reportErrnoAndExit(status[1], kExecute);
    }
    const int forkError = errno;
    close(status[1]);
    close(devNull);
    if (middle < 0) {
        close(status[0]);
        return systemError(forkError);
    }
    int report[2] = {0, 0};
    ssize_t got;
    do {
        got = read(status[0], report, sizeof report);
    } while (got < 0 && errno == EINTR);
    close(status[0]);
    int middleStatus = 0;
    while (waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
    }
    if (got == 0) return QString();
    if (got != sizeof report) return QStringLiteral("the program could not be started");
    if (report[0] == kEnterFolder)
        return QStringLiteral("cannot enter %1: %2")
            .arg(QFile::decodeName(workDir), systemError(report[1]));
    return systemError(report[1]);
}

} // namespace

QString resolveProgram(const QString& exename, const QString& appDir, const QString& pathEnv) {
    if (hasNul(exename)) throw TessaroError("program name contains a NUL character");
    QString name = exename;
    name.replace(u'\\', u'/');
    const QString fileName = name.mid(name.lastIndexOf(u'/') + 1);
    const QString candidate = folderOf(name).isEmpty() ? appDir + name : name;
    if (QFileInfo(candidate).isFile()) return QDir::current().absoluteFilePath(candidate);
    if (const auto found = findOnPath(fileName, pathEnv)) return *found;
    return candidate;
}

QString startProgram(const QString& resolvedPath, const QStringList& args, const QString& workDir) {
    const QString program = QDir::current().absoluteFilePath(resolvedPath);
    const QFileInfo info(program);
    if (info.isDir()) return QStringLiteral("a folder is not a program");
    if (!info.isFile()) return QStringLiteral("no such file");
    QString executable = program;
    QStringList arguments = args;
    if (!info.isExecutable()) {
        // A document: its registered program opens it, and parameters have no meaning for it.
        const auto opener = findOnPath("xdg-open", QString::fromLocal8Bit(qgetenv("PATH")));
        if (!opener) return QStringLiteral("not executable, and xdg-open is not installed");
        executable = *opener;
        arguments = {program};
    }
    if (hasNul(executable) || hasNul(workDir) ||
        std::any_of(arguments.begin(), arguments.end(), hasNul))
        return QStringLiteral("an argument contains a NUL character");
    std::vector<QByteArray> encodedArguments;
    for (const QString& a : arguments)
        encodedArguments.push_back(QFile::encodeName(a));
    return spawnDetached(QFile::encodeName(executable), encodedArguments,
                         QFile::encodeName(workDir));
}

ProgramLaunch launchProgram(const QString& exename, const QString& arg, const QString& appDir,
                            const QString& pathEnv) {
    ProgramLaunch launch;
    try {
        launch.program = resolveProgram(exename, appDir, pathEnv);
    } catch (const std::exception& e) {
        launch.error = errorText(e);
        return launch;
    }
    const QString folder = QFileInfo(launch.program).absolutePath();
    launch.error = startProgram(launch.program, splitArguments(arg),
                                QFileInfo(folder).isDir() ? folder : appDir);
    return launch;
}
