// Where the page actions write: capture paths, download targets and cleaned file names.
#pragma once

#include <QString>
#include <functional>
#include <optional>

// Completes a capture path from a page script: a bare name (or nothing) goes to "out/" below
// appDir (default name when empty), the extension becomes forcedExt unless it already matches
// without regard to case, a path with a folder part keeps it (relative ones are taken from the
// current directory), and missing folders are created. "\" counts as a folder separator.
// appDir ends with "/". Returns the absolute path; throws TessaroError when the path holds a NUL
// character or a folder cannot be created.
QString completeOutputPath(const QString& path, const QString& appDir, const QString& defaultName,
                           const QString& forcedExt);

// Where the picture of a failed step goes, relative to the run folder:
// "out/failures/step-NNN.png", NNN the step's number in at least three digits.
QString failurePicturePath(int step);

// Target of a download: a bare name goes to "out/" below appDir, a path with a folder part is
// used as given (relative to the current directory, ".." resolved); no extension is forced and
// missing folders are created. nullopt when the path names no file ("", a folder, "." or ".."),
// so nothing is to be downloaded. Throws TessaroError like completeOutputPath.
std::optional<QString> completeDownloadPath(const QString& path, const QString& appDir);

// A file name made of a server's suggested name: its last path component (after "/" or "\"),
// without the characters a file manager would not show as such (controls, C1 controls, format
// and bidirectional characters, line separators) and surrounding blanks, a leading "-" made
// "_"; "download" when nothing usable is left or it is "." or "..". Never holds a separator,
// never empty. Its length is left to unrequestedDownloadPath.
QString cleanDownloadName(const QString& suggested);

// stem + suffix + extension cut to at most maxBytes of UTF-8, whole characters only: the stem is
// shortened, the suffix (" (2)") always kept, the extension kept unless it leaves no room.
QString fittedFileName(const QString& stem, const QString& suffix, const QString& extension,
                       int maxBytes);

// Where a download nobody asked for is stored: "out/" below appDir under the cleaned name,
// made unique with " (2)", " (3)", … before the extension while exists(path) says it is taken,
// and short enough for the folder's file system together with the temporary name an engine
// writes it under first. Creates "out/" and checks, after resolving symbolic links, that the
// result lies in it; throws TessaroError when it does not or the folder cannot be created.
QString unrequestedDownloadPath(const QString& suggestedName, const QString& appDir,
                                const std::function<bool(const QString&)>& taken);
