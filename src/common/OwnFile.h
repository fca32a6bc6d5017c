// Opening a file the program writes under a name anyone can guess: never through a link.
#pragma once

#include <QString>
#include <sys/types.h>

// Why the open file fd is no file of the program's own to write: not a regular file (a named
// pipe, a folder), or one with other names (a hard link to a file elsewhere); empty when it is.
QString unusableOwnFile(int fd);

// Why open() failed with code: a symbolic link in the file's place (O_NOFOLLOW), or the
// system's reason.
QString ownFileOpenError(int code);

// Opens path with flags (O_WRONLY | O_APPEND, say; O_CREAT makes it with mode), close-on-exec:
// never through a symbolic link, and only a regular file without other names, so that a link
// planted under the name cannot have the run write what it points at, nor a named pipe hold the
// run. Returns the descriptor, or -1 with why.
int openOwnFile(const QString& path, int flags, mode_t mode, QString* why);
