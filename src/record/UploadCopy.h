// Recording: the path an upload step names for a file a person chose.
#pragma once

#include <QString>

// What an upload step names for one chosen file.
struct RecordedFile {
    QString stepPath;   // relative to the run folder; empty when the file cannot be used
    QString copiedFrom; // the chosen file, when stepPath is a copy of it
    QString failure;    // why there is no stepPath
};

// A file inside the run folder (after resolving links) is named relative to it. Any other is
// copied into the run folder's "uploads/" and the copy is named: under its own name, or, when
// a different file holds that name already, "NAME (2).EXT", "NAME (3).EXT", …; a file there of
// the same bytes is used again. runFolder is absolute.
RecordedFile recordedUploadFile(const QString& chosen, const QString& runFolder);
