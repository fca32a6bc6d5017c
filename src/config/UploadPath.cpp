// Which files a page may hand to a file input: readable files inside the run folder only.
#include "config/UploadPath.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isInside(const QString& path, const QString& folder) {
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix) && path.size() > prefix.size();
}

UploadFile refused(const QString& why) {
    return {QString(), why};
}

} // namespace

UploadFile uploadFile(const QString& given, const QString& runFolder) {
    if (given.isEmpty()) return refused(QStringLiteral("no file named"));
    if (given.contains(QChar(0))) return refused(QStringLiteral("the path holds a NUL character"));
    const QString root = QDir::cleanPath(runFolder);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty()) return refused(QStringLiteral("the run folder is missing"));
    const QString written =
        QDir::cleanPath(QDir::isAbsolutePath(given) ? given : root + u'/' + given);
    // As written first, so that "../x" is refused as what it is even when no such file exists.
    if (!isInside(written, root) && !isInside(written, canonicalRoot))
        return refused(QStringLiteral("it is outside the run folder"));
    const QFileInfo info(written);
    if (!info.exists()) return refused(QStringLiteral("there is no such file"));
    const QString canonical = info.canonicalFilePath();
    if (!isInside(canonical, canonicalRoot))
        return refused(QStringLiteral("it leads outside the run folder"));
    const QFileInfo target(canonical);
    if (!target.isFile()) return refused(QStringLiteral("it is not a file"));
    if (!target.isReadable()) return refused(QStringLiteral("it cannot be read"));
    return {canonical, QString()};
}
