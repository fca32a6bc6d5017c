// Who started a download, as both engines tell the download router.
#include "engine/DownloadAttribution.h"

QString downloadInitiator(bool programsNavigation, const QString& documentOrigin) {
    if (programsNavigation) return QString();
    return documentOrigin.isEmpty() ? QStringLiteral("null") : documentOrigin;
}
