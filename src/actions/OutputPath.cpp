// Where the page actions write: capture paths, download targets and cleaned file names.
#include "actions/OutputPath.h"

#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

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

// The longest file name most Linux file systems take, in bytes, when the folder's own limit
// cannot be learnt.
constexpr long kDefaultNameMax = 255;
// An engine writes a download as "NAME.ID.part" until it is whole (ID up to a 36-character
// GUID): that name must fit as well.
constexpr int kTemporaryNameRoom = 48;

long nameLimit(const QString& folder) {
    const long max = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return max > 0 ? max : kDefaultNameMax;
}

// Characters a file manager does not show as such: controls (C0, DEL, C1), format characters
// (the bidirectional controls among them, which turn "\u202efdp.exe" into what looks like
// "exe.pdf"), line and paragraph separators.
bool isHiddenCharacter(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The longest start of text whose UTF-8 form takes at most maxBytes, whole characters only.
QString utf8Prefix(const QString& text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const char16_t u = text[end].unicode();
        const qsizetype size = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (bytes + size > maxBytes) break;
        bytes += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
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

QString failurePicturePath(int step) {
    return QStringLiteral("out/failures/step-%1.png").arg(step, 3, 10, QLatin1Char('0'));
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
    QString kept;
    kept.reserve(name.size());
    for (const char32_t c : QStringView(name).toUcs4())
        if (!isHiddenCharacter(c)) kept += QStringView(QChar::fromUcs4(c));
    name = kept.trimmed();
    if (name.isEmpty() || name == u'.' || name == QLatin1String("..")) return "download";
    // A name that a program's command line would take for an option.
    if (name.startsWith(u'-')) name[0] = u'_';
    return name;
}

QString fittedFileName(const QString& stem, const QString& suffix, const QString& extension,
                       int maxBytes) {
    const qsizetype fixed = suffix.toUtf8().size();
    const qsizetype extensionBytes = extension.toUtf8().size();
    if (stem.toUtf8().size() + fixed + extensionBytes <= maxBytes) return stem + suffix + extension;
    // The extension says what the file is: it stays when there is room for it and a character
    // of the stem; otherwise the name is cut as a whole.
    if (fixed + extensionBytes + 4 <= maxBytes)
        return utf8Prefix(stem, maxBytes - fixed - extensionBytes) + suffix + extension;
    return utf8Prefix(stem + extension, maxBytes - fixed) + suffix;
}

QString unrequestedDownloadPath(const QString& suggestedName, const QString& appDir,
                                const std::function<bool(const QString&)>& taken) {
    const QString folder = outputFolder(appDir);
    const QString name = cleanDownloadName(suggestedName);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const int maxBytes = nameLimit(folder) - kTemporaryNameRoom;
    QString path = folder + "/" + fittedFileName(stem, QString(), extension, maxBytes);
    for (int n = 2; taken(path); ++n)
        path = folder + "/" +
               fittedFileName(stem, QStringLiteral(" (%1)").arg(n), extension, maxBytes);
    // "out" itself may be a link; what counts is that the file lands in the folder it names.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty() ||
        QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() != realFolder)
        throw TessaroError("download path outside " + folder);
    return path;
}
