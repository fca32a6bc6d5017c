// The user's cache of installed browser versions: one line per program, "identity<TAB>version".
#include "engine/chromium/ChromiumVersionCache.h"

#include "common/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <sys/stat.h>

namespace {
// Machines seldom have more than one or two browsers; a few more cost nothing.
constexpr int kProgramsKept = 8;
constexpr qint64 kLargestCache = 64 * 1024;
} // namespace

// The path is resolved through symbolic links first, so a link and its target share one identity.
// A missing program, a dangling link or a failed stat gives an empty identity, which the lookup
// and the store below both refuse.
QString programIdentity(const QString& program) {
    const QString path = QFileInfo(program).canonicalFilePath();
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    // No tab or line end may reach the file's own separators.
    if (path.contains(u'\t') || path.contains(u'\n')) return {};
    return QStringLiteral("%1|%2|%3|%4|%5.%6")
        .arg(path)
        .arg(qulonglong(info.st_dev))
        .arg(qulonglong(info.st_ino))
        .arg(qlonglong(info.st_size))
        .arg(qlonglong(info.st_mtim.tv_sec))
        .arg(qlonglong(info.st_mtim.tv_nsec));
}

QString chromiumVersionCacheFile() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/tessaro/chromium-versions");
}

namespace {
// An oversized file counts as empty, so the next store replaces it with a single line. A line
// without exactly two non-empty fields is dropped, which also removes the empty piece after the
// final line end.
QStringList cacheLines(const QString& cacheFile) {
    QFile file(cacheFile);
    if (cacheFile.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kLargestCache)
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QStringList parts = line.split(u'\t');
        if (parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()) lines << line;
    }
    return lines;
}
} // namespace

std::optional<QString> cachedChromiumVersion(const QString& cacheFile, const QString& identity) {
    if (identity.isEmpty()) return std::nullopt;
    for (const QString& line : cacheLines(cacheFile)) {
        // cacheLines lets through only lines with two non-empty fields, so both indexes exist.
        const QStringList parts = line.split(u'\t');
        if (parts[0] == identity) return parts[1];
    }
    return std::nullopt;
}

bool rememberChromiumVersion(const QString& cacheFile, const QString& identity,
                             const QString& version) {
    const auto breaksALine = [](const QString& text) {
        return text.isEmpty() || text.contains(u'\t') || text.contains(u'\n');
    };
    // Checked before anything is read or written: a tab or line end inside a value would give a
    // line that cacheLines drops or splits.
    if (cacheFile.isEmpty() || breaksALine(identity) || breaksALine(version)) return false;
    QStringList lines;
    for (const QString& line : cacheLines(cacheFile))
        if (line.section(u'\t', 0, 0) != identity) lines << line;
    // The old line of this identity was left out above and the new one goes last, so the front
    // holds the oldest. With eight other programs stored, this makes nine and the first is
    // removed.
    lines << identity + u'\t' + version;
    while (lines.size() > kProgramsKept)
        lines.removeFirst();
    if (!QDir().mkpath(QFileInfo(cacheFile).absolutePath())) return false;
    try {
        writeFileAtomically(cacheFile, (lines.join(u'\n') + u'\n').toUtf8());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
