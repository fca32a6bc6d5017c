// A RunProgram argument string split into arguments, as a shell would without expanding.
#pragma once

#include <QString>
#include <QStringList>

// Splits a parameter text into program arguments by shell-like quoting: '...' is literal,
// "..." allows the escapes \" \\ \$ \` and backslash-newline, a backslash outside quotes escapes
// the next character, and unquoted blanks separate arguments. Nothing is expanded (no variables,
// globs, command substitution or operators), so the text can never run a second command. An
// unterminated quote runs to the end of the text. Never throws.
QStringList splitArguments(const QString& arg);
