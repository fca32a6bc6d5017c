// Tokens: the name=value list of token.txt, for template tags and pages.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QByteArray;

// The token list: ordered name=value lines kept across runs in token.txt, handed to every page
// and used for template tags. Safe to use from several threads.
class TokenStore {
public:
    // Removes every line.
    void clear();
    // Replaces the list by the lines of a token file's content (BOM-aware decoding).
    void loadFromBytes(const QByteArray& bytes);
    // Replaces the list by the lines of a token file; throws TessaroError when it cannot be read,
    // leaving the list as it was.
    void loadFromFile(const QString& path);
    // Whether a value must not reach the file (it holds a secret of the run).
    using Withheld = std::function<bool(const QString& value)>;
    // The token file's content: UTF-8 BOM, then every line followed by CR LF. A line whose value
    // is withheld is written as the file had it when loaded, or not at all; its name goes to
    // *withheldNames.
    QByteArray toFileBytes(const Withheld& withheld = {},
                           QStringList* withheldNames = nullptr) const;
    // Writes the token file atomically, readable by its owner only; throws TessaroError on
    // failure. The names whose values were withheld, in order.
    QStringList saveToFile(const QString& path, const Withheld& withheld = {}) const;
    // The value of this run's own token of that name, else of the first line whose name
    // matches; names match without regard to case.
    std::optional<QString> value(const QString& name) const;
    // Keeps a page-set variable when its name contains "tok_"; an empty value deletes the token.
    // A token of this run's own keeps its value.
    void setToken(const QString& name, const QString& value);
    // Keeps a value under that name whatever the name holds (a secret a recording typed); false
    // when it cannot be kept (a name with '=' or a line break, a value with a line break, a
    // token of this run's own, or an empty value).
    bool keep(const QString& name, const QString& value);
    // A token for this run only (--set, the environment): its value wins over the file's, pages
    // cannot change it, and the file never gets it.
    void setRunValue(const QString& name, const QString& value);
    // Name, value, name, value… for every named line in order, each value the first match's (or
    // this run's own), then this run's own tokens that no line names.
    QStringList pagePairs() const;
    // A copy of all lines.
    QStringList lines() const;

private:
    qsizetype indexOfNameLocked(const QString& name) const;
    qsizetype indexOfRunValueLocked(const QString& name) const;

    mutable QMutex m_mutex;
    QStringList m_lines;
    QStringList m_fileLines;                    // as loaded
    QList<QPair<QString, QString>> m_runValues; // name, value
};
