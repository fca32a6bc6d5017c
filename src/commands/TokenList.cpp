/*
 * Keeps an ordered list of text lines behind one mutex and reads them as name=value pairs. Loading
 * decodes bytes and replaces the whole list; saving writes the lines back as UTF-8, including
 * those without "=". Lookups and changes by name share one linear search that ignores case, where
 * the first match wins and the caller must already hold the mutex.
 */
#include "commands/TokenList.h"

#include "app/TextFile.h"

#include <QByteArray>
#include <QFileDevice>
#include <QMutexLocker>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kLineEnd("\r\n");

// A line without "=" has no name (and never matches a lookup).
bool SplitLine(const QString& line, QString* name, QString* value) {
    // The first "=" separates, so a value may hold more of them: "tok_a=b=c" gives "tok_a" and
    // "b=c".
    const qsizetype separator = line.indexOf(u'=');
    if (separator < 0) return false;
    if (name) *name = line.left(separator);
    if (value) *value = line.mid(separator + 1);
    return true;
}

// Empty both for a line without "=" and for one that starts with it.
QString NameOf(const QString& line) {
    QString name;
    SplitLine(line, &name, nullptr);
    return name;
}

// Text that the file format cannot hold: a line break would split the line on the next start
// (and would let a page plant lines of any name), an "=" in a name would move the separator.
bool StorableAsToken(const QString& name, const QString& value) {
    const auto hasLineBreak = [](const QString& text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    return !name.contains(u'=') && !hasLineBreak(name) && !hasLineBreak(value);
}

} // namespace

void TTokenList::Clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

void TTokenList::LoadFromBytes(const QByteArray& bytes) {
    // Decoded before the lock is taken, so other threads wait only for the swap.
    QStringList lines = SplitLines(DecodeText(bytes));
    QMutexLocker lock(&m_mutex);
    m_lines = std::move(lines);
}

void TTokenList::LoadFromFile(const QString& path) {
    LoadFromBytes(ReadFileBytes(path));
}

QByteArray TTokenList::ToFileBytes() const {
    QMutexLocker lock(&m_mutex);
    QByteArray bytes = kUtf8Bom;
    for (const QString& line : m_lines)
        bytes += line.toUtf8() + kLineEnd;
    return bytes;
}

void TTokenList::SaveToFile(const QString& path) const {
    // Tokens can be passwords or session keys: keep other users out.
    WriteFileAtomically(path, ToFileBytes(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A line "tok_a=" gives an empty string, a missing name gives nullopt.
std::optional<QString> TTokenList::Value(const QString& name) const {
    QMutexLocker lock(&m_mutex);
    const qsizetype index = IndexOfNameLocked(name);
    if (index < 0) return std::nullopt;
    QString value;
    SplitLine(m_lines.at(index), nullptr, &value);
    return value;
}

// "tok_" may stand anywhere in the name but must be lower case, while the search for an existing
// line ignores case: setting "tok_A" replaces a line "TOK_a=1" in its place, with the new
// spelling. An empty value removes the existing line.
void TTokenList::SetToken(const QString& name, const QString& value) {
    if (!name.contains(QLatin1String("tok_"), Qt::CaseSensitive)) return;
    if (!StorableAsToken(name, value)) return;
    QMutexLocker lock(&m_mutex);
    const qsizetype index = IndexOfNameLocked(name);
    if (index < 0)
        m_lines.append(name + u'=' + value);
    else if (!value.isEmpty())
        m_lines[index] = name + u'=' + value;
    else
        m_lines.removeAt(index);
}

// Returns names and values in turn. A repeated name keeps its own entry but gets the value a
// lookup would find: "tok_a=1" and "TOK_A=2" give tok_a, 1, TOK_A, 1.
QStringList TTokenList::TokInitPairs() const {
    QMutexLocker lock(&m_mutex);
    QStringList pairs;
    for (const QString& line : m_lines) {
        const QString name = NameOf(line);
        if (name.isEmpty()) continue;
        QString value;
        // The index is never -1 here, because the current line itself has this name.
        SplitLine(m_lines.at(IndexOfNameLocked(name)), nullptr, &value);
        pairs << name << value;
    }
    return pairs;
}

QStringList TTokenList::Lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

qsizetype TTokenList::IndexOfNameLocked(const QString& name) const {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        QString lineName;
        if (SplitLine(m_lines.at(i), &lineName, nullptr) &&
            lineName.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
