// Programs a trusted page starts: found on the PATH, started detached, never waited for.
#include "actions/ProgramLauncher.h"

#include "actions/ArgSplit.h"
#include "common/Errors.h"
#include "common/ProcessLauncher.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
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

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Runs program with its arguments detached, in a session of its own, so that it is never our
// zombie and outlives us. Returns the reason of a failure, empty on success.
QString spawnDetached(const QByteArray& program, const std::vector<QByteArray>& arguments,
                      const QByteArray& workDir) {
    LaunchRequest request;
    request.program = program.toStdString();
    for (const QByteArray& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    request.workingFolder = workDir.toStdString();
    request.detached = true;
    const LaunchResult result = launchProcess(request);
    if (result.started()) return QString();
    if (result.failedStage == LaunchStage::WorkingFolder)
        return QStringLiteral("cannot enter %1: %2")
            .arg(QFile::decodeName(workDir), systemError(result.error));
    return systemError(result.error);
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
