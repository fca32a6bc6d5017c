// Who started a download, as both engines tell the download router.
#pragma once

#include <QString>

// Nobody (empty) when the program's own navigation became the download; otherwise the origin
// of the document that started it, "null" when the engine cannot name one (an opaque origin,
// a frame it never reported).
QString downloadInitiator(bool programsNavigation, const QString& documentOrigin);
