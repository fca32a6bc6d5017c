// config.ini as single keys: read, written back in place, comments and order kept.
#include "config/IniFile.h"

#include "common/Errors.h"
#include "common/TextFile.h"

#include <QFileInfo>
#include <QList>
#include <limits>
#include <optional>

namespace {

constexpr qsizetype MaxValueLength = 2047;

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

QString unquote(const QString& value) {
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

QString cutToMaxLength(QString value) {
    if (value.size() <= MaxValueLength) return value;
    value.truncate(MaxValueLength);
    // Never leave half of a surrogate pair behind.
    if (value.back().isHighSurrogate()) value.chop(1);
    return value;
}

} // namespace

std::optional<int> parseIniInteger(const QString& text) {
    qsizetype pos = 0;
    int base = 10;
    bool negative = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        pos = 2;
    } else if (text.startsWith(u'$')) {
        base = 16;
        pos = 1;
    } else if (text.startsWith(u'-')) {
        negative = true;
        pos = 1;
    }
    if (pos >= text.size()) return std::nullopt;
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min())
                                  : qint64(std::numeric_limits<int>::max());
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text.at(pos).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
        if (value > limit) return std::nullopt;
    }
    return int(negative ? -value : value);
}

namespace {

// One line of the file as it is on disk; unchanged lines are written back byte for byte, so
// even bytes that are not valid UTF-8 survive a write.
struct RawLine {
    QByteArray bytes; // without terminator
    QByteArray eol;   // "\r\n", "\n", "\r" or empty for a last line without terminator
};

struct IniDocument {
    QByteArray bom; // kept when the file had a UTF-8 byte-order mark
    QList<RawLine> lines;
    QByteArray newline = "\r\n"; // style of the file's first terminator, CR LF for a new file
};

IniDocument splitDocument(const QByteArray& fileBytes) {
    IniDocument doc;
    const TextBom bom = detectBom(fileBytes);
    QByteArray utf8;
    if (bom == TextBom::Utf16LE || bom == TextBom::Utf16BE) {
        // A UTF-16 file is written back as UTF-8: only UTF-8 lines can be kept byte for byte.
        utf8 = decodeText(fileBytes).toUtf8();
    } else {
        doc.bom = fileBytes.left(bomLength(bom));
        utf8 = fileBytes.sliced(bomLength(bom));
    }
    // CR and LF never occur inside a UTF-8 multi-byte sequence, so splitting bytes is exact.
    qsizetype start = 0;
    const qsizetype size = utf8.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = utf8.at(i);
        if (c != '\n' && c != '\r') continue;
        const qsizetype eolLength = (c == '\r' && i + 1 < size && utf8.at(i + 1) == '\n') ? 2 : 1;
        doc.lines.append({utf8.mid(start, i - start), utf8.mid(i, eolLength)});
        i += eolLength - 1;
        start = i + 1;
    }
    if (start < size) doc.lines.append({utf8.mid(start), QByteArray()});
    for (const RawLine& line : doc.lines) {
        if (!line.eol.isEmpty()) {
            doc.newline = line.eol;
            break;
        }
    }
    return doc;
}

QByteArray joinDocument(const IniDocument& doc) {
    QByteArray bytes = doc.bom;
    for (const RawLine& line : doc.lines)
        bytes += line.bytes + line.eol;
    return bytes;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;  // section or key name, trimmed
    QString value; // entry value, trimmed, quotes still on
};

ParsedLine parseLine(const QByteArray& bytes) {
    const QString text = trimBlanks(QString::fromUtf8(bytes));
    ParsedLine parsed;
    if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#')) return parsed;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        parsed.kind = LineKind::Section;
        parsed.name =
            trimBlanks(QStringView(text).sliced(1, (close < 0 ? text.size() : close) - 1));
        return parsed;
    }
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0) return parsed;
    parsed.name = trimBlanks(QStringView(text).first(equals));
    if (parsed.name.isEmpty()) return parsed;
    parsed.kind = LineKind::Entry;
    parsed.value = trimBlanks(QStringView(text).sliced(equals + 1));
    return parsed;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct KeyLocation {
    qsizetype entry = -1;         // line of the key's first occurrence
    QString value;                // its trimmed value, quotes still on
    qsizetype lastInSection = -1; // last header or entry line of the section's first block
};

KeyLocation locate(const IniDocument& doc, const QString& section, const QString& key) {
    KeyLocation location;
    bool inSection = false;
    bool firstBlock = false;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine line = parseLine(doc.lines[i].bytes);
        if (line.kind == LineKind::Section) {
            inSection = sameName(line.name, section);
            firstBlock = inSection && location.lastInSection < 0;
            if (firstBlock) location.lastInSection = i;
        } else if (line.kind == LineKind::Entry && inSection) {
            if (firstBlock) location.lastInSection = i;
            if (location.entry < 0 && sameName(line.name, key)) {
                location.entry = i;
                location.value = line.value;
            }
        }
    }
    return location;
}

// Reading never fails: a file that is missing or unreadable reads as empty.
IniDocument loadForReading(const QString& path) {
    try {
        if (QFileInfo::exists(path)) return splitDocument(readFileBytes(path));
    } catch (const TessaroError&) {
    }
    return {};
}

// A file that exists but cannot be read is not overwritten: its contents would be lost.
IniDocument loadForWriting(const QString& path) {
    if (!QFileInfo::exists(path)) return {};
    return splitDocument(readFileBytes(path));
}

bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

// Quotes a value that would otherwise read back differently (outer blanks or quotes).
QString quoteIfNeeded(const QString& value) {
    if (value.isEmpty()) return value;
    const bool outerBlank = isBlank(value.front()) || isBlank(value.back());
    if (outerBlank || unquote(value) != value) return u'"' + value + u'"';
    return value;
}

} // namespace

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const KeyLocation location =
        locate(loadForReading(m_path), trimBlanks(section), trimBlanks(key));
    if (location.entry < 0) return def;
    const QString value = cutToMaxLength(unquote(location.value));
    return value.isEmpty() ? def : value;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    return parseIniInteger(readString(section, key, QString())).value_or(def);
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    return locate(loadForReading(m_path), trimBlanks(section), trimBlanks(key)).entry >= 0;
}

QList<IniLine> IniFile::lines() const {
    QList<IniLine> out;
    QString section;
    const IniDocument doc = loadForReading(m_path);
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine line = parseLine(doc.lines[i].bytes);
        if (line.kind == LineKind::Section) section = line.name;
        if (line.kind == LineKind::Other) continue;
        out.append({int(i + 1), section, line.kind == LineKind::Entry ? line.name : QString(),
                    cutToMaxLength(unquote(line.value))});
    }
    return out;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QString sectionName = trimBlanks(section);
    const QString keyName = trimBlanks(key);
    // Names and values that would change the file's structure are refused, not written.
    const auto refuse = [&](const QString& why) {
        throw TessaroError(QStringLiteral("Cannot write %1: %2").arg(m_path, why));
    };
    if (sectionName.isEmpty() || hasLineBreak(sectionName) || sectionName.contains(u']'))
        refuse(QStringLiteral("invalid section name \"%1\"").arg(section));
    if (keyName.isEmpty() || hasLineBreak(keyName) || keyName.contains(u'=') ||
        keyName.startsWith(u'[') || keyName.startsWith(u';') || keyName.startsWith(u'#'))
        refuse(QStringLiteral("invalid key name \"%1\"").arg(key));
    if (hasLineBreak(value))
        refuse(QStringLiteral("line break in the value of [%1] %2").arg(sectionName, keyName));

    IniDocument doc = loadForWriting(m_path);
    const KeyLocation location = locate(doc, sectionName, keyName);
    const QByteArray written = quoteIfNeeded(value).toUtf8();

    if (location.entry >= 0) {
        // Keep the user's spelling of the key and the blanks around "=".
        QByteArray& bytes = doc.lines[location.entry].bytes;
        qsizetype valueStart = bytes.indexOf('=') + 1;
        while (valueStart < bytes.size() && (bytes[valueStart] == ' ' || bytes[valueStart] == '\t'))
            ++valueStart;
        bytes = bytes.first(valueStart) + written;
    } else if (location.lastInSection >= 0) {
        RawLine& previous = doc.lines[location.lastInSection];
        RawLine entry{keyName.toUtf8() + '=' + written, previous.eol};
        // A last line without terminator stays without one: the new entry takes its place.
        if (previous.eol.isEmpty()) previous.eol = doc.newline;
        doc.lines.insert(location.lastInSection + 1, entry);
    } else {
        if (!doc.lines.isEmpty()) {
            RawLine& last = doc.lines.back();
            if (last.eol.isEmpty()) last.eol = doc.newline;
            if (!trimBlanks(QString::fromUtf8(last.bytes)).isEmpty())
                doc.lines.append({QByteArray(), doc.newline});
        }
        doc.lines.append({'[' + sectionName.toUtf8() + ']', doc.newline});
        doc.lines.append({keyName.toUtf8() + '=' + written, doc.newline});
    }
    writeFileAtomically(m_path, joinDocument(doc));
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}
