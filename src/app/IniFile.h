#pragma once

#include <QString>

// The configuration file: reads and writes single keys of an INI file that the user edits by hand.
// Holds no copy: every read looks at the file on disk, every write replaces it atomically and
// keeps all other lines as they were.
class TIniFile {
public:
    explicit TIniFile(const QString& path) : m_path(path) {}

    // Path of the file.
    const QString& FileName() const { return m_path; }

    // Trimmed, unquoted value cut to 2047 characters; def when the key is missing or empty.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, "0x…" or "$…" hexadecimal value; def when missing or not a number that fits.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Whether the section holds the key (even with an empty value).
    bool ValueExists(const QString& section, const QString& key) const;

    // Sets the key, creating the file and section when needed; throws TessaroError when refused.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Writes the number as decimal text.
    void WriteInteger(const QString& section, const QString& key, int value);

private:
    QString m_path;
};
