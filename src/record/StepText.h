// Recording: the text of recorded steps (JavaScript strings, URL steps, names for files and
// tokens).
#pragma once

#include "script/Step.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// A single-quoted JavaScript string literal of text that stays one line and is read back as
// exactly that text: quotes, backslashes, line breaks, control characters and half surrogate
// pairs are escaped, and so is a '<' that a tag's '#' follows, so that the step's tag expansion
// leaves the text alone.
QString jsString(const QString& text);

// The step that opens an address: the address itself for http and https (a URL step, which
// "http:alert(1)" cannot be: see readBackProblem), a script step that sets location for any
// other address, nothing (empty text) for Tessaro's own start page or an empty page.
Step addressStep(const QString& address);

// Why line would not read back from the command file as exactly one step of this kind whose
// text is the line, with tags only of these names (a comment for kind nullopt); empty when it
// reads back so.
QString readBackProblem(const QString& line, std::optional<StepKind> kind,
                        const QStringList& tags = {});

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

// An environment variable's name for a password field's text, from the field's name or id:
// "TESSARO_" and the name in capitals, letters, digits and '_', at most 40 in all;
// "TESSARO_PASSWORD" when nothing is left. The prefix keeps it clear of the variables every
// shell has (a field "pwd" must not be typed the current folder).
QString secretVariableName(const QString& hint);

// base with the number after it, base shortened so that the whole is at most 40 (pw, 2: pw2).
QString numberedName(const QString& base, int number);
