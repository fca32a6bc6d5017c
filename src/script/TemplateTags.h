// Template tags in step text: tokens, dates and the like filled in before a step runs.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A tag's name with this prefix names an environment variable: <#env:NAME>.
inline constexpr char kEnvironmentTagPrefix[] = "env:";

// Supplies the value for a tag name, or nullopt when there is none.
using TagLookup = std::function<std::optional<QString>(const QString& name)>;

// Replaces every <#name ...> template tag in text with lookup(name) (<#env:NAME ...> looks up
// "env:NAME"), or with nothing when the
// lookup has no value. Values are inserted verbatim: one call never expands a tag that a value
// brought in (the runner expands script steps twice on purpose, see ScriptInjector). Keeps no
// state, so it may run on several threads at once.
QString expandTags(const QString& text, const TagLookup& lookup);

// Whether text holds at least one template tag (whether or not a token gives it a value).
bool hasTags(const QString& text);

// text with the value of every tag that written uses put back as the tag, wherever the value
// occurs as written or, once percent escapes (and a form's "+" for a space) are decoded, as
// written or decoded itself, also lower-cased (as a host name comes): an engine reports an
// address partly encoded in ways of its own, and what the run records of a page reached through
// tags keeps no token values. Values that overlap are masked together.
QString maskTagValues(const QString& text, const QString& written, const TagLookup& lookup);

// The environment variable an "env:NAME" tag name names; empty for a token's name.
QString environmentVariableOf(const QString& tagName);

// text with every value of valuesAndTags (value, the text to show instead) put back as its tag,
// in every form maskTagValues finds it in. Empty values are nothing to hide.
QString maskValues(const QString& text, std::vector<std::pair<QString, QString>> valuesAndTags);
