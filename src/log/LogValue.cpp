// Values in log lines: the parts that may carry a secret, told apart from the program's words.
#include "log/LogValue.h"

namespace {
// Noncharacters: never meant for interchange, and taken out of every value before it is marked,
// so that no value can end its own mark early.
constexpr QChar kOpen(0xFDD0);
constexpr QChar kClose(0xFDD1);
} // namespace

QString logValue(const QString& value) {
    QString plain = value;
    plain.remove(kOpen).remove(kClose);
    return kOpen + plain + kClose;
}

QString maskLogValues(const QString& text, const std::function<QString(const QString&)>& mask) {
    qsizetype open = text.indexOf(kOpen);
    if (open < 0) return text;
    QString result;
    qsizetype pos = 0;
    for (; open >= 0; open = text.indexOf(kOpen, pos)) {
        result += QStringView(text).mid(pos, open - pos);
        qsizetype close = text.indexOf(kClose, open + 1);
        // A mark left open (a line cut short) holds the rest of the line.
        if (close < 0) close = text.size();
        const QString value = text.mid(open + 1, close - open - 1);
        result += mask ? mask(value) : value;
        pos = std::min(close + 1, text.size());
    }
    result += QStringView(text).mid(pos);
    return result;
}
