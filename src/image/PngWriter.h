// Pictures written as PNG files, fast enough for a step, never half-written.
#pragma once

#include <QString>
#include <QtGlobal>

// libpng's PNG_FILTER_NONE, so callers need not include png.h.
inline constexpr int kPngFilterNone = 0x08;

// Writes pixels (32-bit 0xAARRGGBB words in native byte order, Qt's RGB32/ARGB32 layout) as a
// truecolour RGB PNG, 8 bits per channel, no alpha, not interlaced. The file is written under a
// temporary name in the target folder and renamed, so a reader never sees half a picture and an
// existing file is replaced only by a complete one. filters is a libpng PNG_FILTER_* mask.
// Throws TessaroError on any failure, an empty image included.
void writePng(const QString& path, const uchar* pixels, int width, int height, int bytesPerLine,
              int zlibLevel = 1, int filters = kPngFilterNone);
