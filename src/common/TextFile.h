// Text files: byte-order marks, decoding, lines, and replacing a file safely.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

// Byte-order mark at the start of a text file.
enum class TextBom { None, Utf8, Utf16LE, Utf16BE };

// The byte-order mark that bytes start with.
TextBom detectBom(const QByteArray& bytes);

// Length in bytes of a byte-order mark.
qsizetype bomLength(TextBom bom);

// Text of a file's bytes: a byte-order mark selects UTF-8 or UTF-16 LE/BE (and is left out; a
// further one is the character U+FEFF); without one the bytes are UTF-8. Invalid byte sequences
// (a last odd byte of UTF-16, half a surrogate pair) become U+FFFD, so decoding never fails.
QString decodeText(const QByteArray& bytes);

// Lines of a text, split at LF, CR or CR LF; a final terminator adds no empty line.
QStringList splitLines(const QString& text);

// Text without the control characters and spaces (code 32 or below) at both ends; unlike
// QString::trimmed(), every control character counts, and a no-break space does not.
QString trimControls(const QString& text);

// Whole contents of a file; throws TessaroError naming the file when it cannot be read.
QByteArray readFileBytes(const QString& path);

// Replaces a file through a temporary file in the same folder, checked at every step and synced
// before it takes the old one's place, so a failure (a full disk included) leaves the previous
// file whole. A link is written through. Non-empty perms are set before the new file becomes
// visible (for secrets); otherwise an existing file keeps its permissions and a new one gets the
// creation mask's. Throws TessaroError ("Cannot write PATH: REASON") when the write fails.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions perms = {});
