// The page actions: pictures, PDFs, programs and downloads that trusted pages ask for, and the
// answers to pages' dialogs.
#include "actions/OutputPath.h"

#include "common/Errors.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct SplitPath {
    QString folder; // up to and including the last "/"; empty for a bare name
    QString name;
};

// Pages may write Windows-style paths; "\" is never part of a file name we create.
QString normalisedPagePath(const QString& path) {
    if (path.contains(QChar(u'\0'))) throw TessaroError("path contains a NUL character");
    QString normalised = path;
    normalised.replace(u'\\', u'/');
    return normalised;
}

// As normalisedPagePath, for text that may hold anything (a server's suggested name).
QString normalisedPagePathOrEmpty(const QString& path) {
    QString normalised = path;
    normalised.remove(QChar(u'\0'));
    normalised.replace(u'\\', u'/');
    return normalised;
}

SplitPath splitPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return {path.left(slash + 1), path.mid(slash + 1)};
}

void ensureFolder(const QString& folder) {
    if (folder.isEmpty() || QFileInfo(folder).isDir()) return;
    if (!QDir().mkpath(folder)) throw TessaroError("cannot create folder " + folder);
}

QString outputFolder(const QString& appDir) {
    const QString folder = appDir + "out";
    ensureFolder(folder);
    return folder;
}

QString withExtension(const QString& path, const QString& forcedExt) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash) return path + forcedExt;
    if (path.mid(dot).compare(forcedExt, Qt::CaseInsensitive) == 0) return path;
    return path.left(dot) + forcedExt;
}

QString absolute(const QString& path) {
    return QDir::current().absoluteFilePath(path);
}

} // namespace

QString completeOutputPath(const QString& path, const QString& appDir, const QString& defaultName,
                           const QString& forcedExt) {
    const SplitPath parts = splitPath(normalisedPagePath(path));
    // A path ending in a folder separator names the folder; "folder/.png" would be a hidden
    // file nobody asked for, so the default name is used there as well.
    const QString name = parts.name.isEmpty() ? defaultName : parts.name;
    const QString folder = parts.folder.isEmpty() ? outputFolder(appDir) + "/" : parts.folder;
    const QString completed = absolute(withExtension(folder + name, forcedExt));
    ensureFolder(splitPath(completed).folder);
    return completed;
}

std::optional<QString> completeDownloadPath(const QString& path, const QString& appDir) {
    const SplitPath parts = splitPath(normalisedPagePath(path));
    const QString outFolder = parts.folder.isEmpty() ? outputFolder(appDir) : QString();
    // A folder alone, or "." and "..", name no file the download could be stored in.
    if (parts.name.isEmpty() || parts.name == u'.' || parts.name == QLatin1String(".."))
        return std::nullopt;
    QString target;
    if (parts.folder.isEmpty())
        target = outFolder + "/" + parts.name;
    else
        target = QDir::cleanPath(absolute(parts.folder + parts.name));
    ensureFolder(splitPath(target).folder);
    return target;
}

QString cleanDownloadName(const QString& suggested) {
    QString name = normalisedPagePathOrEmpty(suggested);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    name.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    name = name.trimmed();
    if (name.isEmpty() || name == u'.' || name == QLatin1String("..")) return "download";
    return name;
}

QString unrequestedDownloadPath(const QString& suggestedName, const QString& appDir,
                                const std::function<bool(const QString&)>& taken) {
    const QString folder = outputFolder(appDir);
    const QString name = cleanDownloadName(suggestedName);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString path = folder + "/" + name;
    for (int n = 2; taken(path); ++n)
        path = folder + QStringLiteral("/%1 (%2)%3").arg(stem, QString::number(n), extension);
    // "out" itself may be a link; what counts is that the file lands in the folder it names.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty() ||
        QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() != realFolder)
        throw TessaroError("download path outside " + folder);
    return path;
}
