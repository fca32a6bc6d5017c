// A RunProgram argument string split into arguments, as a shell would without expanding.
#include "actions/ArgSplit.h"

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool escapableInDoubleQuotes(QChar c) {
    return c == u'"' || c == u'\\' || c == u'$' || c == u'`' || c == u'\n';
}

enum class Quote { None, Single, Double };

} // namespace

QStringList splitArguments(const QString& arg) {
    QStringList arguments;
    QString current;
    bool inArgument = false; // true once anything, even an empty quote, has started an argument
    Quote quote = Quote::None;
    const qsizetype n = arg.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = arg[i];
        const bool hasNext = i + 1 < n;
        switch (quote) {
        case Quote::Single:
            if (c == u'\'')
                quote = Quote::None;
            else
                current += c;
            break;
        case Quote::Double:
            if (c == u'"') {
                quote = Quote::None;
            } else if (c == u'\\' && hasNext && escapableInDoubleQuotes(arg[i + 1])) {
                ++i;
                if (arg[i] != u'\n') current += arg[i]; // backslash-newline joins lines
            } else {
                current += c;
            }
            break;
        case Quote::None:
            if (c == u'\\' && hasNext && arg[i + 1] == u'\n') {
                ++i; // line continuation: neither text nor a separator
            } else if (isBlank(c)) {
                if (inArgument) arguments << current;
                current.clear();
                inArgument = false;
            } else {
                inArgument = true;
                if (c == u'\'')
                    quote = Quote::Single;
                else if (c == u'"')
                    quote = Quote::Double;
                else if (c == u'\\' && hasNext)
                    current += arg[++i];
                else
                    current += c; // includes a trailing lone backslash
            }
            break;
        }
    }
    if (inArgument) arguments << current;
    return arguments;
}
