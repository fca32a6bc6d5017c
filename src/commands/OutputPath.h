#pragma once

#include <QString>
#include <optional>

// Completes a capture path from a page script: a bare name (or nothing) goes to "out/" below
// appDir (default name when empty), the extension becomes forcedExt unless it already matches
// without regard to case, a path with a folder part keeps it (relative ones are taken from the
// current directory), and missing folders are created. "\" counts as a folder separator.
// appDir ends with "/". Returns the absolute path; throws TessaroError when the path holds a NUL
// character or a folder cannot be created.
QString CompleteOutputPath(const QString& path, const QString& appDir, const QString& defaultName,
                           const QString& forcedExt);

// Target of a download: a bare name goes to "out/" below appDir, a path with a folder part is
// used as given (relative to the current directory); no extension is forced and missing folders
// are created. nullopt when the path names no file, so nothing is to be downloaded. Throws
// TessaroError like CompleteOutputPath.
std::optional<QString> CompleteDownloadPath(const QString& path, const QString& appDir);
