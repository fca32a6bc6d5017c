// The page actions: pictures, PDFs, programs and downloads that trusted pages ask for, and the
// answers to pages' dialogs.
#include "actions/PngWriter.h"

#include "common/Errors.h"
#include "common/TextFile.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <png.h>

static_assert(kPngFilterNone == PNG_FILTER_NONE);

namespace {

// The encoded file, grown with realloc so the libpng callbacks never meet a C++ exception.
struct EncodedBytes {
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

struct EncoderError {
    char message[256] = {};
};

void appendEncoded(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<EncodedBytes*>(png_get_io_ptr(png));
    if (length > out->capacity - out->size) {
        if (length > SIZE_MAX / 2 - out->size) png_error(png, "image too large");
        size_t capacity = out->capacity < 65536 ? 65536 : out->capacity;
        while (capacity - out->size < length)
            capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(out->data, capacity));
        if (!grown) png_error(png, "out of memory");
        out->data = grown;
        out->capacity = capacity;
    }
    std::memcpy(out->data + out->size, bytes, length);
    out->size += length;
}

void flushNothing(png_structp) {}

[[noreturn]] void RaiseEncoderError(png_structp png, png_const_charp message) {
    auto* error = static_cast<EncoderError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreEncoderWarning(png_structp, png_const_charp) {}

// Encodes into out. libpng reports errors by longjmp into this function, so nothing with a
// destructor may live here; the caller owns out->data either way.
bool encodeRgb(EncodedBytes* out, EncoderError* error, const uchar* pixels, int width, int height,
               int bytesPerLine, int zlibLevel, int filters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, RaiseEncoderError,
                                              ignoreEncoderWarning);
    if (!png) {
        std::snprintf(error->message, sizeof error->message, "cannot create PNG encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(error->message, sizeof error->message, "cannot create PNG encoder");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendEncoded, flushNothing);
    png_set_compression_level(png, zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Let libpng drop the alpha byte and reorder the channels of each 32-bit word itself.
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(png); // bytes in memory: B G R A
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE); // bytes in memory: A R G B
    }
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + size_t(y) * size_t(bytesPerLine)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void writePng(const QString& path, const uchar* pixels, int width, int height, int bytesPerLine,
              int zlibLevel, int filters) {
    if (!pixels || width <= 0 || height <= 0)
        throw TessaroError(QString("no picture to write (%1x%2)").arg(width).arg(height));
    if (qint64(bytesPerLine) < qint64(width) * 4)
        throw TessaroError(
            QString("row length %1 too short for width %2").arg(bytesPerLine).arg(width));
    if (zlibLevel < 0 || zlibLevel > 9)
        throw TessaroError(QString("invalid compression level %1").arg(zlibLevel));
    // libpng would quietly treat unknown bits as "no filter".
    const int filterValue = filters & ~PNG_ALL_FILTERS;
    if (filterValue < 0 || filterValue > PNG_FILTER_VALUE_PAETH)
        throw TessaroError(QString("invalid PNG filter selection 0x%1").arg(filters, 0, 16));
    if (path.isEmpty() || path.contains(QChar(u'\0'))) throw TessaroError("invalid PNG path");

    EncodedBytes encoded;
    EncoderError error;
    const bool ok =
        encodeRgb(&encoded, &error, pixels, width, height, bytesPerLine, zlibLevel, filters);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owner(encoded.data, &std::free);
    if (!ok) throw TessaroError(QString("cannot encode PNG: ") + QString::fromUtf8(error.message));

    writeFileAtomically(path, QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data),
                                                      qsizetype(encoded.size)));
}
