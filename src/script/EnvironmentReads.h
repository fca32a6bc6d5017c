// Which environment variables a script reads from __GV, as its own code says.
#pragma once

#include <QString>
#include <QStringList>

// The environment variables code reads as __GV['env:NAME'] (single, double or back quotes,
// blanks allowed around them), each once, in order. Only the code's own reads count: text inside
// its string literals, template literals (outside ${…}) and comments names none, so a selector
// or a typed text that came from a page cannot choose a variable the run hands to pages.
QStringList environmentReadsIn(const QString& code);
