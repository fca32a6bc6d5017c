// config.ini as single keys: read, written back in place, comments and order kept.
#pragma once

#include <QList>
#include <QString>
#include <optional>

// A section header or a key=value line of the file, as a check reports it.
struct IniLine {
    int line = 0;    // from 1
    QString section; // the section the line is in (a header: its own name)
    QString key;     // empty for a section header
    QString value;   // trimmed, unquoted, as a read gives it
};

// The configuration file: reads and writes single keys of an INI file that the user edits by hand.
// Holds no copy: every read looks at the file on disk, every write replaces it atomically and
// keeps all other lines as they were.
class IniFile {
public:
    explicit IniFile(const QString& path) : m_path(path) {}

    // Path of the file.
    const QString& fileName() const { return m_path; }

    // Trimmed, unquoted value cut to 2047 characters; def when the key is missing or empty.
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, "0x…" or "$…" hexadecimal value; def when missing or not a number that fits.
    int readInteger(const QString& section, const QString& key, int def) const;
    // Whether the section holds the key (even with an empty value).
    bool valueExists(const QString& section, const QString& key) const;
    // Every section header and entry, in file order; empty when the file cannot be read.
    QList<IniLine> lines() const;

    // Sets the key, creating the file and section when needed; throws TessaroError when refused.
    void writeString(const QString& section, const QString& key, const QString& value);
    // Writes the number as decimal text.
    void writeInteger(const QString& section, const QString& key, int value);

private:
    QString m_path;
};

// A value as readInteger reads it: decimal, "0x…" or "$…"; nullopt when it is no such number.
std::optional<int> parseIniInteger(const QString& text);
