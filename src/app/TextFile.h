#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

// Byte-order mark at the start of a text file.
enum class TextBom { None, Utf8, Utf16LE, Utf16BE };

// The byte-order mark that bytes start with.
TextBom DetectBom(const QByteArray& bytes);

// Length in bytes of a byte-order mark.
qsizetype BomLength(TextBom bom);

// Text of a file's bytes: a byte-order mark selects UTF-8 or UTF-16 LE/BE; without one the bytes
// are UTF-8. Invalid byte sequences become U+FFFD, so decoding never fails.
QString DecodeText(const QByteArray& bytes);

// Lines of a text, split at LF, CR or CR LF; a final terminator adds no empty line.
QStringList SplitLines(const QString& text);

// Whole contents of a file; throws TessaroError naming the file when it cannot be read.
QByteArray ReadFileBytes(const QString& path);

// Replaces a file through a temporary file in the same folder, so a failure leaves the previous
// file whole. Non-empty perms are set before the new file becomes visible (for secrets); otherwise
// an existing file keeps its permissions. Throws TessaroError when the write is refused.
void WriteFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions perms = {});
