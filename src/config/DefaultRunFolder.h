// The run folder a run gets without --dir, and what a new one starts with.
#pragma once

#include <QByteArray>
#include <QString>

// Whether exeDir, the program's own folder (canonical), is one of the system's program folders
// (/usr/bin, /bin, /usr/local/bin): an installed program, whose folder is no place for a run.
bool isSystemProgramFolder(const QString& exeDir);

// The run folder of an installed program: $XDG_DATA_HOME/tessaro, else
// $HOME/.local/share/tessaro. A relative XDG_DATA_HOME counts as unset, as the XDG base
// directory rules say; empty when HOME is not an absolute path either.
QString userRunFolder(const QString& xdgDataHome, const QString& home);

// The config.ini a new run folder gets: every key at its default, each one explained, and
// CmdMode 0, so that the window opens for browsing by hand. defaultEngine: the engine an empty
// Engine gives on this machine (see defaultEngine()).
QByteArray newConfigText(const QString& defaultEngine);

// The cmd.txt a new run folder gets: comments on the steps, and none.
QByteArray newCommandText();

// Makes folder when it is missing (and the missing folders above it), readable by the user
// alone, with newConfigText() as its config.ini and newCommandText() as its cmd.txt. A folder
// that exists is left as it is. Empty on success, else what went wrong.
QString prepareRunFolder(const QString& folder, const QString& defaultEngine);
