// How both engines write downloads: .part names, the rename into place, the wait for an answer.
#pragma once

#include <QString>

// A download is written next to its target under a name of its own until it is whole, so a
// reader never takes a half-done file for the result and two downloads to one path cannot mix
// their bytes: "<target>.<tag>.part", tag telling the download apart.
QString partPath(const QString& target, const QString& tag);
// rename(): replaces an existing file in one step, so readers see the old or the new one.
// False when it failed (another file system, say).
bool renameIntoPlace(const QString& from, const QString& to);
// Whether a download the program asked for, whose server has not answered yet, still counts as
// being written: one whose server never answers is not waited for beyond the limit.
bool awaitsResponse(qint64 askedAtMs, qint64 nowMs);
