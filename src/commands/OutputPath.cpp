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

// As NormalisedPagePath, for text that may hold anything (a server's suggested name).
QString NormalisedPagePathOrEmpty(const QString& path) {
    QString normalised = path;
    normalised.remove(QChar(u'\0'));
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
    const QString outFolder = parts.folder.isEmpty() ? OutputFolder(appDir) : QString();
    // A folder alone, or "." and "..", name no file the download could be stored in.
    if (parts.name.isEmpty() || parts.name == u'.' || parts.name == QLatin1String(".."))
        return std::nullopt;
    QString target;
    if (parts.folder.isEmpty())
        target = outFolder + "/" + parts.name;
    else
        target = QDir::cleanPath(Absolute(parts.folder + parts.name));
    EnsureFolder(Split(target).folder);
    return target;
}

QString CleanDownloadName(const QString& suggested) {
    QString name = NormalisedPagePathOrEmpty(suggested);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    name.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    name = name.trimmed();
    if (name.isEmpty() || name == u'.' || name == QLatin1String("..")) return "download";
    return name;
}

QString UnrequestedDownloadPath(const QString& suggestedName, const QString& appDir,
                                const std::function<bool(const QString&)>& taken) {
    const QString folder = OutputFolder(appDir);
    const QString name = CleanDownloadName(suggestedName);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString path = folder + "/" + name;
    for (int n = 2; taken(path); ++n)
        path = folder + QStringLiteral("/%1 (%2)%3").arg(stem).arg(n).arg(extension);
    // "out" itself may be a link; what counts is that the file lands in the folder it names.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty() ||
        QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() != realFolder)
        throw TessaroError("download path outside " + folder);
    return path;
}
