// Tokens: the name=value list of token.txt, for template tags and pages.
#include "tokens/TokenStore.h"

#include "common/TextFile.h"

#include <QByteArray>
#include <QFileDevice>
#include <QMutexLocker>
#include <algorithm>

namespace {

// Keeps tokens as whole text lines and splits them at lookup, so their order, repeated names and
// lines without "=" survive a load and a save. Loading fills two lists: the working one that the
// setters change, and a snapshot that saving falls back on for withheld values. Run values sit in
// a third list, which lookups consult first and toFileBytes never reads. One mutex guards all
// three, and the Locked helpers rely on the caller holding it.
const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kLineEnd("\r\n");

// A line without "=" has no name (and never matches a lookup).
bool splitLine(const QString& line, QString* name, QString* value) {
    // The first "=" separates, so "a=b=c" gives name "a" and value "b=c"; a value may therefore
    // hold "=". "=x" still counts as split, with an empty name.
    const qsizetype separator = line.indexOf(u'=');
    if (separator < 0) return false;
    if (name) *name = line.left(separator);
    if (value) *value = line.mid(separator + 1);
    return true;
}

QString nameOf(const QString& line) {
    QString name;
    splitLine(line, &name, nullptr);
    return name;
}

// Text that the file format cannot hold: a line break would split the line on the next start
// (and would let a page plant lines of any name), an "=" in a name would move the separator.
bool storableAsToken(const QString& name, const QString& value) {
    const auto hasLineBreak = [](const QString& text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    return !name.contains(u'=') && !hasLineBreak(name) && !hasLineBreak(value);
}

} // namespace

void TokenStore::clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
    m_fileLines.clear();
}

void TokenStore::loadFromBytes(const QByteArray& bytes) {
    // Decoded before locking, so other threads wait only while the lists are replaced.
    QStringList lines = splitLines(decodeText(bytes));
    QMutexLocker lock(&m_mutex);
    m_lines = lines;
    m_fileLines = std::move(lines);
}

void TokenStore::loadFromFile(const QString& path) {
    loadFromBytes(readFileBytes(path));
}

QByteArray TokenStore::toFileBytes(const Withheld& withheld, QStringList* withheldNames) const {
    // Held through the whole loop, withheld() calls included: QMutex is not recursive, so a
    // callback that used this store would deadlock.
    QMutexLocker lock(&m_mutex);
    QByteArray bytes = kUtf8Bom;
    for (const QString& line : m_lines) {
        QString name, value;
        // With no callback every line is written as it stands. A line without "=" is never
        // withheld.
        if (withheld && splitLine(line, &name, &value) && withheld(value)) {
            if (withheldNames) *withheldNames << name;
            // The file keeps what it had under that name.
            const auto loaded =
                std::find_if(m_fileLines.cbegin(), m_fileLines.cend(), [&name](const QString& l) {
                    return nameOf(l).compare(name, Qt::CaseInsensitive) == 0;
                });
            // If the file had "tok_a=1" and the list now has a withheld "tok_a=2", "tok_a=1" is
            // written. A loaded line still in the list gets its own turn in the loop, so adding it
            // here could write it twice.
            if (loaded != m_fileLines.cend() && !m_lines.contains(*loaded))
                bytes += loaded->toUtf8() + kLineEnd;
            continue;
        }
        bytes += line.toUtf8() + kLineEnd;
    }
    return bytes;
}

QStringList TokenStore::saveToFile(const QString& path, const Withheld& withheld) const {
    QStringList withheldNames;
    // Tokens can be passwords or session keys: keep other users out.
    writeFileAtomically(path, toFileBytes(withheld, &withheldNames),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return withheldNames;
}

std::optional<QString> TokenStore::value(const QString& name) const {
    QMutexLocker lock(&m_mutex);
    if (const qsizetype own = indexOfRunValueLocked(name); own >= 0)
        return m_runValues.at(own).second;
    const qsizetype index = indexOfNameLocked(name);
    // No value means no such name; a line "a=" gives an empty string instead.
    if (index < 0) return std::nullopt;
    QString value;
    splitLine(m_lines.at(index), nullptr, &value);
    return value;
}

void TokenStore::setToken(const QString& name, const QString& value) {
    // The case counts here, unlike in lookups: "my_tok_x" passes, "TOK_x" is ignored.
    if (!name.contains(QLatin1String("tok_"), Qt::CaseSensitive)) return;
    if (!storableAsToken(name, value)) return;
    QMutexLocker lock(&m_mutex);
    // Given for the run from outside: no page may replace it, nor put it into the file.
    if (indexOfRunValueLocked(name) >= 0) return;
    // Search and change share one lock, so the index cannot go stale. Only the first match
    // changes, the one value() reads.
    const qsizetype index = indexOfNameLocked(name);
    if (index < 0)
        m_lines.append(name + u'=' + value);
    else if (!value.isEmpty())
        m_lines[index] = name + u'=' + value;
    else
        m_lines.removeAt(index);
}

bool TokenStore::keep(const QString& name, const QString& value) {
    if (name.isEmpty() || value.isEmpty() || !storableAsToken(name, value)) return false;
    QMutexLocker lock(&m_mutex);
    if (indexOfRunValueLocked(name) >= 0) return false;
    const qsizetype index = indexOfNameLocked(name);
    if (index < 0)
        m_lines.append(name + u'=' + value);
    else
        m_lines[index] = name + u'=' + value;
    return true;
}

void TokenStore::setRunValue(const QString& name, const QString& value) {
    QMutexLocker lock(&m_mutex);
    // One entry per name: a second call replaces the value but keeps the first spelling.
    if (const qsizetype own = indexOfRunValueLocked(name); own >= 0)
        m_runValues[own].second = value;
    else
        m_runValues.append({name, value});
}

QStringList TokenStore::pagePairs() const {
    QMutexLocker lock(&m_mutex);
    QStringList pairs;
    for (const QString& line : m_lines) {
        const QString name = nameOf(line);
        if (name.isEmpty()) continue;
        QString value;
        // Looked up by name, not taken from this line, so pages agree with value(): "a=1" then
        // "A=2" gives a, 1, A, 1.
        if (const qsizetype own = indexOfRunValueLocked(name); own >= 0)
            value = m_runValues.at(own).second;
        else
            splitLine(m_lines.at(indexOfNameLocked(name)), nullptr, &value);
        pairs << name << value;
    }
    for (const auto& [name, value] : m_runValues)
        if (indexOfNameLocked(name) < 0) pairs << name << value;
    return pairs;
}

QStringList TokenStore::lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

qsizetype TokenStore::indexOfRunValueLocked(const QString& name) const {
    for (qsizetype i = 0; i < m_runValues.size(); ++i)
        if (m_runValues.at(i).first.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

qsizetype TokenStore::indexOfNameLocked(const QString& name) const {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        // Tests the result of splitLine rather than using nameOf, whose empty name for a line
        // without "=" would match an empty lookup.
        QString lineName;
        if (splitLine(m_lines.at(i), &lineName, nullptr) &&
            lineName.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
