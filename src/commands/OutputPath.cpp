#include "commands/OutputPath.h"

#include "app/Errors.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct SplitPath {
    QString folder; // up to and including the last "/"; empty for a bare name
    QString name;
};

// Pages may write Windows-style paths; "\" is never part of a file name we create.
QString NormalisedPagePath(const QString& path) {
    if (path.contains(QChar(u'\0'))) throw TessaroError("path contains a NUL character");
    QString normalised = path;
    normalised.replace(u'\\', u'/');
    return normalised;
}

SplitPath Split(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return {path.left(slash + 1), path.mid(slash + 1)};
}

void EnsureFolder(const QString& folder) {
    if (folder.isEmpty() || QFileInfo(folder).isDir()) return;
    if (!QDir().mkpath(folder)) throw TessaroError("cannot create folder " + folder);
}

QString OutputFolder(const QString& appDir) {
    const QString folder = appDir + "out";
    EnsureFolder(folder);
    return folder;
}

QString WithExtension(const QString& path, const QString& forcedExt) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash) return path + forcedExt;
    if (path.mid(dot).compare(forcedExt, Qt::CaseInsensitive) == 0) return path;
    return path.left(dot) + forcedExt;
}

QString Absolute(const QString& path) {
    return QDir::current().absoluteFilePath(path);
}

} // namespace

QString CompleteOutputPath(const QString& path, const QString& appDir, const QString& defaultName,
                           const QString& forcedExt) {
    const SplitPath parts = Split(NormalisedPagePath(path));
    // A path ending in a folder separator names the folder; "folder/.png" would be a hidden
    // file nobody asked for, so the default name is used there as well.
    const QString name = parts.name.isEmpty() ? defaultName : parts.name;
    const QString folder = parts.folder.isEmpty() ? OutputFolder(appDir) + "/" : parts.folder;
    const QString completed = Absolute(WithExtension(folder + name, forcedExt));
    EnsureFolder(Split(completed).folder);
    return completed;
}

std::optional<QString> CompleteDownloadPath(const QString& path, const QString& appDir) {
    const SplitPath parts = Split(NormalisedPagePath(path));
    QString target;
    if (parts.folder.isEmpty()) {
        const QString folder = OutputFolder(appDir);
        if (parts.name.isEmpty()) return std::nullopt;
        target = folder + "/" + parts.name;
    } else {
        // A folder alone names no file the download could be stored in.
        if (parts.name.isEmpty()) return std::nullopt;
        target = Absolute(parts.folder + parts.name);
    }
    EnsureFolder(Split(target).folder);
    return target;
}
