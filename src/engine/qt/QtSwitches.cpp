// The Qt WebEngine engine's command-line flags: the proxy's and those the program relies on.
#include "engine/qt/QtSwitches.h"

#include <QtGlobal>

QStringList qtSwitches(const QString& existing, const ProxySettings& proxy) {
    // Holding back the first paint of a new page (until text or an image appears, or half a
    // second has passed) would make a capture right after a load show an empty page.
    const QString feature = QStringLiteral("PaintHolding");
    const QString disable = QStringLiteral("--disable-features=");
    QStringList flags = existing.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool merged = false;
    for (QString& flag : flags) {
        // The engine keeps only the last of a repeated switch: join the user's list to ours.
        if (flag.startsWith(disable)) {
            if (!flag.mid(disable.size()).split(QLatin1Char(',')).contains(feature))
                flag += (flag.size() > disable.size() ? QStringLiteral(",") : QString()) + feature;
            merged = true;
        }
    }
    if (!merged) flags << disable + feature;
    flags << proxySwitches(proxy);
    return flags;
}

void applyQtSwitches(const ProxySettings& proxy) {
    const QStringList flags =
        qtSwitches(QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")), proxy);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
}
