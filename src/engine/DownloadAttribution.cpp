// Who started a download and what its server calls it, as both engines tell the download router.
#include "engine/DownloadAttribution.h"

#include <QByteArray>

namespace {

// The text of an extended parameter value, charset'language'percent-encoded: UTF-8 or
// ISO-8859-1, the two a server may use; empty for any other charset.
QString extendedValue(const QString& value) {
    const qsizetype first = value.indexOf(u'\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf(u'\'', first + 1);
    if (second < 0) return QString();
    const QString charset = value.left(first).trimmed();
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.mid(second + 1).toLatin1());
    if (charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(bytes);
    if (charset.compare(QLatin1String("ISO-8859-1"), Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(bytes);
    return QString();
}

} // namespace

QString downloadInitiator(bool programsNavigation, const QString& documentOrigin) {
    if (programsNavigation) return QString();
    return documentOrigin.isEmpty() ? QStringLiteral("null") : documentOrigin;
}

QString dispositionFileName(const QString& header) {
    // filename*=charset'language'percent-encoded wins over filename=…; either may be quoted.
    QString plain;
    QString extended;
    qsizetype at = header.indexOf(u';');
    while (at >= 0 && at < header.size()) {
        qsizetype pos = at + 1;
        while (pos < header.size() && header[pos].isSpace())
            ++pos;
        const qsizetype equals = header.indexOf(u'=', pos);
        if (equals < 0) break;
        const QString name = header.mid(pos, equals - pos).trimmed().toLower();
        QString value;
        qsizetype end = equals + 1;
        while (end < header.size() && header[end].isSpace())
            ++end;
        if (end < header.size() && header[end] == u'"') {
            for (++end; end < header.size() && header[end] != u'"'; ++end) {
                if (header[end] == u'\\' && end + 1 < header.size()) ++end;
                value += header[end];
            }
            end = header.indexOf(u';', end);
        } else {
            const qsizetype semicolon = header.indexOf(u';', end);
            value = header.mid(end, semicolon < 0 ? -1 : semicolon - end).trimmed();
            end = semicolon;
        }
        if (name == QLatin1String("filename")) plain = value;
        if (name == QLatin1String("filename*")) extended = extendedValue(value);
        at = end;
    }
    return extended.isEmpty() ? plain : extended;
}
