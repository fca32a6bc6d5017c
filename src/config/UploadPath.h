// Which files a page may hand to a file input: readable files inside the run folder only.
#pragma once

#include <QString>

// A file for an upload: its canonical path, or why it is refused.
struct UploadFile {
    QString path;    // absolute, symbolic links resolved; empty when refused
    QString refusal; // why not, for the log and the page; empty when usable
};

// The file a page names for an upload. A relative path is taken from the run folder; an
// absolute one must lie in it. After resolving "." , ".." and symbolic links the file must
// still lie inside the run folder, and be a regular file that can be read: the page decides the
// path, so nothing outside the folder is ever handed over. runFolder is absolute.
UploadFile uploadFile(const QString& given, const QString& runFolder);
