// Who started a download and what its server calls it, as both engines tell the download router.
#pragma once

#include <QString>

// Nobody (empty) when the program's own navigation became the download; otherwise the origin
// of the document that started it, "null" when the engine cannot name one (an opaque origin,
// a frame it never reported).
QString downloadInitiator(bool programsNavigation, const QString& documentOrigin);

// The file name a Content-Disposition header suggests, as the server wrote it (filename*= in
// UTF-8 or ISO-8859-1 before filename=); empty when none. Not yet fit to be a file name: see
// cleanDownloadName (actions/OutputPath.h).
QString dispositionFileName(const QString& header);
