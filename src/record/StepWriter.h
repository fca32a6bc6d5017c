// Recording: recorded steps appended to cmd.txt as they are made.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// How a text file is written: the encoding its byte-order mark names (UTF-8 without one) and
// the line end its first line uses (LF when it has none).
struct TextLayout {
    enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };
    Encoding encoding = Encoding::Utf8;
    QString lineEnd = QStringLiteral("\n");
};

// The layout of a file's bytes (empty bytes: UTF-8, LF).
TextLayout textLayoutOf(const QByteArray& bytes);

// The bytes that append these lines to a file that holds `existing`: each line followed by the
// file's line end, in its encoding, after a line end of its own when its last line has none;
// a new file (empty bytes) starts with the byte-order mark nothing else asks for: none.
QByteArray appendedBytes(const QByteArray& existing, const QStringList& lines);

// Why lines appended to `existing` as `added` would not read back as those lines, after the
// file's own (a UTF-16 file with an odd number of bytes puts them a byte off); empty when they
// would.
QString appendProblem(const QByteArray& existing, const QByteArray& added,
                      const QStringList& lines);

// Appends steps to a command file, each batch synced to disk before the call returns, so that
// a crash loses nothing already recorded. The file is created when it does not exist.
class StepWriter {
public:
    explicit StepWriter(QString path) : m_path(std::move(path)) {}

    // Throws TessaroError ("Cannot write PATH: REASON") when steps appended now would not read
    // back (see appendProblem); writes nothing.
    void check() const;
    // Writes the dated comment line that opens a recording. Throws TessaroError.
    void begin(const QDateTime& when);
    // Appends the lines; nothing for none, and nothing when they would not read back. Throws
    // TessaroError ("Cannot write PATH: REASON").
    void append(const QStringList& lines);

private:
    [[noreturn]] void fail(const QString& reason) const;

    QString m_path;
};
