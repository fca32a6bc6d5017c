/*
 * Reads whole files, turns their bytes into lines of text, and replaces files in one step. Bytes
 * from ReadFileBytes can go through DecodeText, which uses the byte order mark to pick the
 * encoding, and then through SplitLines. The functions share no state, and the two that touch the
 * disk report failure by throwing TessaroError.
 */
#include "app/TextFile.h"

#include "app/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

TextBom DetectBom(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return TextBom::Utf8;
    if (bytes.startsWith("\xFF\xFE")) return TextBom::Utf16LE;
    if (bytes.startsWith("\xFE\xFF")) return TextBom::Utf16BE;
    return TextBom::None;
}

qsizetype BomLength(TextBom bom) {
    switch (bom) {
    case TextBom::Utf8:
        return 3;
    case TextBom::Utf16LE:
    case TextBom::Utf16BE:
        return 2;
    case TextBom::None:
        break;
    }
    return 0;
}

QString DecodeText(const QByteArray& bytes) {
    const TextBom bom = DetectBom(bytes);
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    if (bom == TextBom::Utf16LE) encoding = QStringDecoder::Utf16LE;
    if (bom == TextBom::Utf16BE) encoding = QStringDecoder::Utf16BE;
    // Stateless: a sequence cut off at the end of the file becomes U+FFFD instead of vanishing.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    // The mark is cut off so that it does not become part of the text. The cut stays in range,
    // since a mark is reported only when the bytes begin with it.
    return decoder.decode(QByteArrayView(bytes).sliced(BomLength(bom)));
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') continue;
        lines << text.mid(start, i - start);
        // Skips the second half of a CR LF pair, which would otherwise add an empty line: "a\r\nb"
        // gives "a" and "b".
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    // A line break at the very end starts no further line: "a\n" gives one line, "a\n\n" gives "a"
    // and "", and empty text gives none.
    if (start < size) lines << text.mid(start);
    return lines;
}

QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TessaroError(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll returns what it got even when reading fails, so without this check a partial file
    // would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw TessaroError(QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString()));
    return bytes;
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions perms) {
    QSaveFile file(path);
    // Throws each time, so the code after a failed step is not reached. The target keeps its old
    // contents, as QSaveFile replaces it only on commit.
    const auto fail = [&](const QString& reason) {
        file.cancelWriting();
        throw TessaroError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    };
    if (!file.open(QIODevice::WriteOnly)) {
        // QSaveFile words a read-only target as "Existing file … is not writable".
        const QFileInfo info(path);
        fail(info.exists() && !info.isWritable() ? QStringLiteral("Permission denied")
                                                 : file.errorString());
    }
    // Set before any byte is written, so the contents do not sit on disk under wider permissions
    // first. Empty perms leave the choice to QSaveFile.
    if (perms != QFileDevice::Permissions() && !file.setPermissions(perms))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size()) fail(file.errorString());
    // commit() flushes and syncs, so the new contents are on disk when this returns.
    if (!file.commit()) fail(file.errorString());
}
