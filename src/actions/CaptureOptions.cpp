// The options of SaveToPNG and SaveToPDF read from a page's JSON: area, paper, margins.
#include "actions/CaptureOptions.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace {

// Turns the JSON options of a capture or a print into a CaptureArea or PdfOptions, checking each
// value on the way. Both entry points walk the keys of the object and stop at the first one they
// reject, with the reason in error and nullopt as the result, so a caller gets either fully
// checked options or an explanation. error is written without a null test and must point to a
// string. Options that are absent keep the defaults of the result type. Paper sizes and margins
// are brought to millimetres, which lets the print options be checked against each other once all
// keys are read.
struct Paper {
    const char* name;
    double widthMm;
    double heightMm;
};
// Width comes before height, upright for all but Ledger, which is Tabloid lying on its side.
// landscape swaps the two numbers whatever they are, so A4 becomes 297 x 210 and Ledger becomes
// 279.4 x 431.8.
constexpr Paper kPapers[] = {
    {"A0", 841, 1189},         {"A1", 594, 841},         {"A2", 420, 594},
    {"A3", 297, 420},          {"A4", 210, 297},         {"A5", 148, 210},
    {"A6", 105, 148},          {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6},
    {"Tabloid", 279.4, 431.8}, {"Ledger", 431.8, 279.4},
};

constexpr double kMmPerInch = 25.4;
constexpr double kCssPixelsPerInch = 96;

// The results are worded to end a sentence such as "must be true or false, not a number". Null and
// undefined values both take the default branch.
QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("nothing");
    }
}

// A length as CSS pixels (a number) or a text with its unit, in millimetres.
std::optional<double> lengthMm(const QJsonValue& value) {
    // 96 pixels make an inch, so the number 96 gives 25.4 mm. Zero is a valid length, a negative
    // one is not.
    if (value.isDouble()) {
        const double px = value.toDouble();
        if (px >= 0 && std::isfinite(px)) return px / kCssPixelsPerInch * kMmPerInch;
        return std::nullopt;
    }
    // The number has no sign, so "-1cm" does not match, while "0.5in", ".5 IN" and a plain "10"
    // do. The pattern is static so that it is built only once.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?|\\.\\d+)\\s*(px|in|cm|mm)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(value.toString());
    if (!value.isString() || !match.hasMatch()) return std::nullopt;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2).toLower();
    if (unit == QLatin1String("in")) return number * kMmPerInch;
    if (unit == QLatin1String("cm")) return number * 10;
    if (unit == QLatin1String("mm")) return number;
    // Reached for "px" and for a text without a unit, which counts as pixels like a JSON number:
    // "48" gives 48 / 96 * 25.4 = 12.7 mm.
    return number / kCssPixelsPerInch * kMmPerInch;
}

// Checks the form only, not the order or size of the numbers. Every number in the pattern is
// optional, which lets open ranges such as "11-" through but would also accept "-" or ","; the
// separate search for a digit rules those out.
bool isPageRanges(const QString& text) {
    static const QRegularExpression ranges(
        QStringLiteral("^\\s*\\d*\\s*(-\\s*\\d*)?\\s*(,\\s*\\d*\\s*(-\\s*\\d*)?\\s*)*$"));
    static const QRegularExpression digit(QStringLiteral("\\d"));
    return ranges.match(text).hasMatch() && text.contains(digit);
}

} // namespace

std::optional<CaptureArea> captureAreaFrom(const QJsonObject& options, QString* error) {
    CaptureArea area;
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("fullPage")) {
            if (!it->isBool()) {
                *error =
                    QStringLiteral("fullPage must be true or false, not %1").arg(typeName(*it));
                return std::nullopt;
            }
            // Only the plain view is replaced, while a clip below sets its kind unconditionally. A
            // clip therefore wins over fullPage: true whichever key comes first, and fullPage:
            // false changes nothing.
            if (it->toBool() && area.kind == CaptureArea::View) area.kind = CaptureArea::FullPage;
        } else if (key == QLatin1String("clip")) {
            // A clip that is not an object becomes an empty one here, so its first missing number
            // reports the error and no separate type test is needed.
            const QJsonObject clip = it->toObject();
            QList<double> values;
            for (const char* name : {"x", "y", "width", "height"}) {
                const QJsonValue v = clip.value(QLatin1String(name));
                if (!v.isDouble() || !std::isfinite(v.toDouble())) {
                    *error = QStringLiteral("clip needs numbers x, y, width and height");
                    return std::nullopt;
                }
                values << v.toDouble();
            }
            // Only the size must be positive; x and y may be negative. The values stand in the
            // order of the names above, so 2 and 3 are width and height.
            if (values[2] <= 0 || values[3] <= 0) {
                *error = QStringLiteral("clip has no area (%1x%2)").arg(values[2]).arg(values[3]);
                return std::nullopt;
            }
            area.kind = CaptureArea::Rect;
            area.rect = QRectF(values[0], values[1], values[2], values[3]);
        } else {
            *error = QStringLiteral("unknown option %1").arg(key);
            return std::nullopt;
        }
    }
    return area;
}

std::optional<PdfOptions> pdfOptionsFrom(const QJsonObject& options, QString* error) {
    PdfOptions pdf;
    // Stores the reason and returns std::nullopt, which converts to the function's result, so that
    // each rejection is a single return statement.
    const auto fail = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = *it;
        if (key == QLatin1String("format")) {
            const auto paper =
                std::find_if(std::begin(kPapers), std::end(kPapers), [&](const Paper& p) {
                    // A value that is not a string reads as an empty text here and matches no
                    // paper name; the message then names its type instead.
                    return value.toString().compare(QLatin1String(p.name), Qt::CaseInsensitive) ==
                           0;
                });
            if (paper == std::end(kPapers))
                return fail(QStringLiteral("format %1 is not one of A0 to A6, Letter, Legal, "
                                           "Tabloid, Ledger")
                                .arg(value.isString() ? value.toString() : typeName(value)));
            pdf.paperMm = QSizeF(paper->widthMm, paper->heightMm);
        } else if (key == QLatin1String("landscape") || key == QLatin1String("printBackground")) {
            if (!value.isBool())
                return fail(
                    QStringLiteral("%1 must be true or false, not %2").arg(key, typeName(value)));
            (key == QLatin1String("landscape") ? pdf.landscape : pdf.printBackground) =
                value.toBool();
        } else if (key == QLatin1String("margins")) {
            if (!value.isObject()) return fail(QStringLiteral("margins must be an object"));
            const QJsonObject margins = value.toObject();
            // mm follows the order of sides, and the index of the name found is the index written.
            // Sides the page leaves out stay 0, so an empty margins object means no margins at
            // all.
            double mm[4] = {};
            const char* sides[] = {"top", "right", "bottom", "left"};
            for (auto side = margins.begin(); side != margins.end(); ++side) {
                const auto found =
                    std::find_if(std::begin(sides), std::end(sides),
                                 [&](const char* s) { return side.key() == QLatin1String(s); });
                if (found == std::end(sides))
                    return fail(QStringLiteral("unknown margin %1").arg(side.key()));
                const std::optional<double> length = lengthMm(*side);
                if (!length)
                    return fail(QStringLiteral("margin %1 is not a length such as 10, \"10px\", "
                                               "\"1cm\" or \"0.5in\"")
                                    .arg(side.key()));
                mm[found - std::begin(sides)] = *length;
            }
            // QMarginsF takes left, top, right, bottom, while mm holds top, right, bottom, left;
            // hence the indexes 3, 0, 1, 2.
            pdf.marginsMm = QMarginsF(mm[3], mm[0], mm[1], mm[2]);
        } else if (key == QLatin1String("scale")) {
            const double scale = value.toDouble(-1);
            if (!value.isDouble() || scale < 0.1 || scale > 2)
                return fail(QStringLiteral("scale must be a number from 0.1 to 2"));
            pdf.scale = scale;
        } else if (key == QLatin1String("pageRanges")) {
            // A blank text is accepted and stored as an empty one, the same as giving no ranges in
            // the text; any other text must have the form of a range list.
            if (!value.isString() ||
                (!value.toString().trimmed().isEmpty() && !isPageRanges(value.toString())))
                return fail(QStringLiteral("pageRanges must be a text such as \"1-5, 8, 11-\""));
            pdf.pageRanges = value.toString().trimmed();
        } else if (key == QLatin1String("headerTemplate") ||
                   key == QLatin1String("footerTemplate")) {
            if (!value.isString())
                return fail(QStringLiteral("%1 must be a text, not %2").arg(key, typeName(value)));
            (key == QLatin1String("headerTemplate") ? pdf.headerTemplate : pdf.footerTemplate) =
                value.toString();
        } else {
            return fail(QStringLiteral("unknown option %1").arg(key));
        }
    }
    // This waits until the loop is done because format, landscape and margins may come in any
    // order. Margins that exactly use up the paper are refused too: on landscape A4, 210 mm high,
    // a top of 110 and a bottom of 100 leave nothing.
    const QSizeF paper = pdf.landscape ? pdf.paperMm.transposed() : pdf.paperMm;
    if (pdf.marginsMm.left() + pdf.marginsMm.right() >= paper.width() ||
        pdf.marginsMm.top() + pdf.marginsMm.bottom() >= paper.height())
        return fail(QStringLiteral("the margins leave no room on the page"));
    return pdf;
}
