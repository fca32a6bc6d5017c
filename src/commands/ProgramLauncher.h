#pragma once

#include <QString>
#include <QStringList>

// Finds the program a page names: a name without folder is looked for in appDir (which ends
// with "/"), a name with a folder part as given ("\" counts as a separator, relative paths are
// taken from the current directory); when no such file exists, the bare file name is searched
// in pathEnv (colon-separated, like PATH) for an executable file. Returns the absolute path of
// the file found, or the appDir- or folder-based path as it then stands when nothing is found.
// Throws TessaroError when exename holds a NUL character.
QString ResolveProgram(const QString& exename, const QString& appDir, const QString& pathEnv);

// Starts a file without waiting for it: an executable file is run directly with args (never
// through a shell) in workDir, any other existing file is handed to "xdg-open" from PATH. The
// started process is detached into its own session and is not our child, so it leaves no zombie
// and outlives us. True when the program was executed; false when the file is missing, cannot
// be executed, xdg-open is not installed, or workDir cannot be entered.
bool StartProgram(const QString& resolvedPath, const QStringList& args, const QString& workDir);

// What a page's RunProgram(exename, arg) does: resolves exename against appDir and PATH, splits
// arg into arguments by shell-like quoting and starts the file in its own folder. True when it
// started; never throws.
bool RunProgramDetached(const QString& exename, const QString& arg, const QString& appDir);
