// Recording: recorded steps appended to cmd.txt as they are made.
#include "record/StepWriter.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "record/StepText.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <cerrno>
#include <cstring>
#include <unistd.h>

TextLayout textLayoutOf(const QByteArray& bytes) {
    TextLayout layout;
    switch (detectBom(bytes)) {
    case TextBom::Utf8:
        layout.encoding = TextLayout::Encoding::Utf8Bom;
        break;
    case TextBom::Utf16LE:
        layout.encoding = TextLayout::Encoding::Utf16LE;
        break;
    case TextBom::Utf16BE:
        layout.encoding = TextLayout::Encoding::Utf16BE;
        break;
    case TextBom::None:
        break;
    }
    // Line ends are looked for in decoded text because in UTF-16 each is two bytes wide.
    const QString text = decodeText(bytes);
    // The first line end decides for the whole file: one that starts with CRLF and later uses LF
    // gets CRLF after added steps.
    const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (at >= 0) {
        if (text[at] == u'\n')
            layout.lineEnd = QStringLiteral("\n");
        else if (at + 1 < text.size() && text[at + 1] == u'\n')
            layout.lineEnd = QStringLiteral("\r\n");
        else
            layout.lineEnd = QStringLiteral("\r");
    }
    return layout;
}

QByteArray appendedBytes(const QByteArray& existing, const QStringList& lines) {
    if (lines.isEmpty()) return {};
    const TextLayout layout = textLayoutOf(existing);
    const QString before = decodeText(existing);
    QString text;
    // Without this the first new step would join an unfinished last line: after "a", the step "b"
    // is added as line end, "b", line end.
    if (!before.isEmpty() && !before.endsWith(u'\n') && !before.endsWith(u'\r'))
        text += layout.lineEnd;
    for (const QString& line : lines)
        text += line + layout.lineEnd;
    switch (layout.encoding) {
    case TextLayout::Encoding::Utf16LE:
        // The encoder writes no byte-order mark by default, which is what text added after an
        // existing one needs.
        return QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case TextLayout::Encoding::Utf16BE:
        return QStringEncoder(QStringConverter::Utf16BE).encode(text);
    case TextLayout::Encoding::Utf8:
    case TextLayout::Encoding::Utf8Bom:
        break;
    }
    return text.toUtf8();
}

QString appendProblem(const QByteArray& existing, const QByteArray& added,
                      const QStringList& lines) {
    const TextBom bom = detectBom(existing);
    if ((bom == TextBom::Utf16LE || bom == TextBom::Utf16BE) && existing.size() % 2 != 0)
        return QStringLiteral("it is UTF-16 with an odd number of bytes, so steps added would "
                              "not read back; remove the stray byte at its end first");
    // Whatever else a file's end holds (half a character, a lone CR), the new lines must come
    // back as they are, after as many lines as it had.
    const qsizetype before = splitLines(decodeText(existing)).size();
    // Old and new bytes are decoded together, not apart, because a damaged end of the file can
    // change how the first added bytes are read.
    const QStringList after = splitLines(decodeText(existing + added));
    if (after.size() != before + lines.size() || after.mid(before) != lines)
        return QStringLiteral("steps added to it would not read back as written");
    return {};
}

// Does not return, so callers go on after it without an else.
void StepWriter::fail(const QString& reason) const {
    throw TessaroError(QStringLiteral("Cannot write %1: %2").arg(m_path, reason));
}

void StepWriter::check() const {
    // A file that does not exist yet has no content to clash with; append creates it.
    if (!QFile::exists(m_path)) return;
    const QByteArray existing = readFileBytes(m_path);
    // A header line serves as the sample, taken through the same steps as a real append but never
    // written. Whether the file can be opened for writing shows only in append.
    const QStringList probe{recordingHeader(QDateTime::currentDateTime())};
    if (const QString problem = appendProblem(existing, appendedBytes(existing, probe), probe);
        !problem.isEmpty())
        fail(problem);
}

void StepWriter::begin(const QDateTime& when) {
    append({recordingHeader(when)});
}

void StepWriter::append(const QStringList& lines) {
    if (lines.isEmpty()) return;
    QFile file(m_path);
    QByteArray existing;
    // Read anew for each batch, so an edit made to the file between two batches is taken into
    // account in the layout and the last line end.
    if (file.exists()) existing = readFileBytes(m_path);
    const QByteArray bytes = appendedBytes(existing, lines);
    // Must come before the open, which would already create a missing file; a refusal here leaves
    // the disk as it was.
    if (const QString problem = appendProblem(existing, bytes, lines); !problem.isEmpty())
        fail(problem);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) fail(file.errorString());
    // fsync covers only what the system has received, so the flush above has to come first to
    // empty QFile's own buffer.
    if (::fsync(file.handle()) != 0) fail(QString::fromLocal8Bit(strerror(errno)));
}
