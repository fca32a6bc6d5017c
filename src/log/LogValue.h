// Values in log lines: the parts that may carry a secret, told apart from the program's words.
#pragma once

#include <QString>
#include <functional>

// value marked as a value in a log line: an address, what a page wrote. A log masks a line's
// values (RunLog::setFilter) and nothing else, so that the program's own words, its paths and
// the steps as written stay true whatever the secrets are.
QString logValue(const QString& value);

// text with every marked value passed through mask and the marks gone; text without marks is
// returned as it is.
QString maskLogValues(const QString& text, const std::function<QString(const QString&)>& mask);
