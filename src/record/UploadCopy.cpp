// Recording: the path an upload step names for a file a person chose.
#include "record/UploadCopy.h"

#include "config/UploadPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kUploadFolder = QStringLiteral("uploads");

// Sizes are compared first, so files of different length are never read; equal ones are read in 64
// KiB pieces. A file that cannot be opened counts as different, which sends the caller on to the
// next name.
bool sameBytes(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) ||
        !second.open(QIODevice::ReadOnly))
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 16) != second.read(1 << 16)) return false;
    }
    return true;
}

} // namespace

RecordedFile recordedUploadFile(const QString& chosen, const QString& runFolder) {
    const QString root = QFileInfo(runFolder).canonicalFilePath();
    const UploadFile inside = uploadFile(chosen, runFolder);
    // A refusal is not passed on: it only means that a copy is needed.
    if (inside.refusal.isEmpty()) return {QDir(root).relativeFilePath(inside.path), {}, {}};
    // Empty for a missing file or a broken link, which then fails isFile(). For a link, the copy
    // takes the name of the file it leads to.
    const QFileInfo source(QFileInfo(chosen).canonicalFilePath());
    if (!source.isFile() || !source.isReadable())
        return {{}, {}, QStringLiteral("%1 cannot be read").arg(chosen)};
    if (!QDir(root).mkpath(kUploadFolder))
        return {{}, {}, QStringLiteral("cannot create folder %1/%2").arg(root, kUploadFolder)};
    const QString folder = root + u'/' + kUploadFolder;
    // The copy must land in the run folder, also when "uploads" is a link.
    if (!QFileInfo(folder).canonicalFilePath().startsWith(root + u'/'))
        return {{}, {}, QStringLiteral("%1 leads outside the run folder").arg(folder)};
    const QString name = source.fileName();
    // A leading dot starts no extension: ".profile" becomes ".profile (2)", and "a.tar.gz" becomes
    // "a.tar (2).gz".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int n = 2;; ++n) {
        const QString target = folder + u'/' + candidate;
        const QFileInfo existing(target);
        // exists() follows links and is false for a broken one, so isSymLink() is asked too. A
        // link holds its name but is never reused.
        if (existing.exists() || existing.isSymLink()) {
            if (!existing.isSymLink() && existing.isFile() && sameBytes(target, source.filePath()))
                return {kUploadFolder + u'/' + candidate, source.filePath(), {}};
        } else if (QFile::copy(source.filePath(), target)) {
            return {kUploadFolder + u'/' + candidate, source.filePath(), {}};
        } else {
            return {{}, {}, QStringLiteral("cannot copy %1 to %2").arg(chosen, target)};
        }
        candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
    }
}
