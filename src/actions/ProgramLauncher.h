// Programs a trusted page starts: found on the PATH, started detached, never waited for.
#pragma once

#include <QString>
#include <QStringList>

// Finds the program a page names: a name without folder is looked for in appDir (which ends
// with "/"), a name with a folder part as given ("\" counts as a separator, relative paths are
// taken from the current directory); when no such file exists, the bare file name is searched
// in pathEnv (colon-separated, like PATH) for an executable file. Returns the absolute path of
// the file found, or the appDir- or folder-based path as it then stands when nothing is found.
// Throws TessaroError when exename holds a NUL character.
QString resolveProgram(const QString& exename, const QString& appDir, const QString& pathEnv);

// Starts a file without waiting for it: an executable file is run directly with args (never
// through a shell) in workDir, any other existing file is handed to "xdg-open" from PATH. The
// started process is detached into its own session and is not our child, so it leaves no zombie
// and outlives us. Returns why it could not be started (the file is missing, cannot be
// executed, xdg-open is not installed, workDir cannot be entered), or an empty text when the
// program was executed.
QString startProgram(const QString& resolvedPath, const QStringList& args, const QString& workDir);

// What a page's RunProgram(exename, arg) did.
struct ProgramLaunch {
    QString program; // the resolved path (empty when exename was unusable)
    QString error;   // why it did not start; empty when it started
};

// What a page's RunProgram(exename, arg) does: resolves exename against appDir and pathEnv,
// splits arg into arguments by shell-like quoting and starts the file in its own folder (appDir
// when that folder does not exist). Never throws.
ProgramLaunch launchProgram(const QString& exename, const QString& arg, const QString& appDir,
                            const QString& pathEnv);
