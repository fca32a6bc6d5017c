// Recording: the text of recorded steps (JavaScript strings, URL steps, names for files and
// tokens).
#pragma once

#include <QDateTime>
#include <QString>

// A single-quoted JavaScript string literal of text that stays one line and is read back as
// exactly that text: quotes, backslashes, line breaks, control characters and half surrogate
// pairs are escaped, and so is a '<' that a tag's '#' follows, so that the step's tag expansion
// leaves the text alone.
QString jsString(const QString& text);

// The step that opens an address: the address itself for http and https (a URL step), a script
// step that sets location for any other address, nothing for Tessaro's own start page or an
// empty page.
QString addressStep(const QString& address);

// The comment line that opens a recording.
QString recordingHeader(const QDateTime& when);

// A file name for a picture or PDF of the page: the last part of the address's path without
// its extension, else the host, else "page"; only letters, digits, '-' and '_', at most 40.
QString pageFileName(const QString& address);

// The longest name secretTokenName and numberedName give.
inline constexpr qsizetype kMaxTokenName = 40;

// A token name from a field's name or id: letters, digits and '_', starting with a letter or
// '_', at most 40; "password" when nothing is left.
QString secretTokenName(const QString& hint);

// base with the number after it, base shortened so that the whole is at most 40 (pw, 2: pw2).
QString numberedName(const QString& base, int number);
