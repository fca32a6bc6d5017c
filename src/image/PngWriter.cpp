// Pictures written as PNG files, fast enough for a step, never half-written.
#include "image/PngWriter.h"

#include "common/Errors.h"
#include "common/TextFile.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <png.h>
#include <thread>
#include <vector>
#include <zlib.h>

// Turns 32-bit pixel rows into a complete PNG in memory and hands it to the atomic file writer
// only once encoding has succeeded. writePng checks its arguments, then picks one of two encoders.
// With no filtering, the rows are split into bands, deflated on several threads and joined into
// one IDAT chunk by hand. With other filters, libpng does the work row by row and delivers its
// output through callbacks into a growing buffer. Both encoders report failure by returning false,
// which writePng turns into an exception.
static_assert(kPngFilterNone == PNG_FILTER_NONE);

namespace {

// The encoded file, grown with realloc so the libpng callbacks never meet a C++ exception.
struct EncodedBytes {
    // Allocated by realloc in appendEncoded and released with free by writePng; it may hold a
    // partial file after a failed encode.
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
        // Keeps size + length within half of SIZE_MAX, so the doubling below cannot wrap around.
        if (length > SIZE_MAX / 2 - out->size) png_error(png, "image too large");
        size_t capacity = out->capacity < 65536 ? 65536 : out->capacity;
        // With 65000 of 65536 bytes used and 10000 more arriving, one doubling to 131072 leaves
        // 66072 free, which is enough.
        while (capacity - out->size < length)
            capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(out->data, capacity));
        // A failed realloc leaves the old block valid and still in out->data, so the caller can
        // free it; store the new pointer only after this check.
        if (!grown) png_error(png, "out of memory");
        out->data = grown;
        out->capacity = capacity;
    }
    std::memcpy(out->data + out->size, bytes, length);
    out->size += length;
}

void flushNothing(png_structp) {}

// libpng does not allow its error handler to return, so this jumps back to the setjmp in
// encodeRgb. The message is copied first, cut to 255 characters, because destroying the png struct
// follows.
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
    // Errors raised by the libpng calls below land here. png and info are assigned before this
    // point and not changed until they are destroyed, so their values are still defined after the
    // jump.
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
        // Set after png_write_info: the header already describes three channels, while the rows
        // passed in have four bytes per pixel.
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

// PNG's big-endian 32-bit numbers.
void putU32(std::vector<unsigned char>& out, uLong value) {
    // Highest byte first: 640 becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The length field counts the data alone, while the CRC covers the type and the data. An empty
// chunk such as IEND may pass a null data pointer with size 0.
void putChunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data,
              size_t size) {
    putU32(out, uLong(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    putU32(out, crc32(0, out.data() + start, uInt(out.size() - start)));
}

// One band of rows, as PNG scanlines without filtering, compressed as raw deflate data. Every
// band but the last ends on a byte boundary without closing the stream, so the bands can be
// joined into one zlib stream.
struct Band {
    std::vector<unsigned char> deflated;
    // 1 is the Adler-32 of no bytes at all, the value every such sum starts from.
    uLong adler = 1;
    size_t rawSize = 0;
    bool ok = false;
};

void encodeBand(Band* band, const uchar* pixels, int width, int firstRow, int endRow,
                int bytesPerLine, int zlibLevel, bool last) {
    // A filter byte and three bytes per pixel: 301 bytes for a width of 100.
    const size_t rowSize = 1 + size_t(width) * 3;
    std::vector<unsigned char> raw(rowSize * size_t(endRow - firstRow));
    unsigned char* out = raw.data();
    for (int y = firstRow; y < endRow; ++y) {
        *out++ = 0; // filter type None
        const auto* row =
            reinterpret_cast<const quint32*>(pixels + size_t(y) * size_t(bytesPerLine));
        for (int x = 0; x < width; ++x) {
            // The shifts work on the word's value, so the byte order of the machine does not
            // matter here.
            const quint32 v = row[x];
            *out++ = static_cast<unsigned char>(v >> 16);
            *out++ = static_cast<unsigned char>(v >> 8);
            *out++ = static_cast<unsigned char>(v);
        }
    }
    band->rawSize = raw.size();
    band->adler = adler32(1, raw.data(), uInt(raw.size()));
    z_stream z{};
    // Negative window bits ask for raw deflate, without the zlib header and checksum that
    // encodeRgbInBands adds once for the whole stream. Returning early leaves ok false.
    if (deflateInit2(&z, zlibLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    band->deflated.resize(deflateBound(&z, uLong(raw.size())) + 16);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = band->deflated.data();
    z.avail_out = uInt(band->deflated.size());
    // Each band starts with a fresh compressor, so its data never refers back into the band before
    // it.
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band->ok = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
    band->deflated.resize(band->deflated.size() - z.avail_out);
    deflateEnd(&z);
}

// Without filtering, the picture is compressed in bands on several threads at once: the encode
// is most of a capture's time.
bool encodeRgbInBands(std::vector<unsigned char>* out, const uchar* pixels, int width, int height,
                      int bytesPerLine, int zlibLevel) {
    constexpr int kMinRowsPerBand = 64;
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
    const int threads = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
    // A height of 100 gives one band, 300 gives four if there are four threads.
    const int bands = std::clamp(height / kMinRowsPerBand, 1, threads);
    std::vector<Band> encoded(static_cast<size_t>(bands));
    std::vector<std::thread> workers;
    // Neighbouring bands share the same boundary formula, so no row is lost or repeated: 301 rows
    // in four bands end at 75, 150, 225 and 301. encoded must not be resized while the workers
    // hold pointers into it.
    for (int i = 1; i < bands; ++i)
        workers.emplace_back(encodeBand, &encoded[size_t(i)], pixels, width, height * i / bands,
                             height * (i + 1) / bands, bytesPerLine, zlibLevel, i == bands - 1);
    // The calling thread encodes the first band itself, which is also the last when there is only
    // one.
    encodeBand(&encoded[0], pixels, width, 0, height / bands, bytesPerLine, zlibLevel, bands == 1);
    for (std::thread& worker : workers)
        worker.join();

    std::vector<unsigned char> idat{0x78, 0x01}; // deflate, 32 KiB window, fastest
    uLong adler = 1;
    for (const Band& band : encoded) {
        if (!band.ok) return false;
        idat.insert(idat.end(), band.deflated.begin(), band.deflated.end());
        // The combination depends on order and on the uncompressed length of the band being
        // appended, not its deflated size.
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawSize));
    }
    putU32(idat, adler);

    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out->assign(std::begin(signature), std::end(signature));
    std::vector<unsigned char> header;
    putU32(header, uLong(width));
    putU32(header, uLong(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive, no interlace
    putChunk(*out, "IHDR", header.data(), header.size());
    putChunk(*out, "IDAT", idat.data(), idat.size());
    putChunk(*out, "IEND", nullptr, 0);
    return true;
}

} // namespace

void writePng(const QString& path, const uchar* pixels, int width, int height, int bytesPerLine,
              int zlibLevel, int filters) {
    if (!pixels || width <= 0 || height <= 0)
        throw TessaroError(QString("no picture to write (%1x%2)").arg(width).arg(height));
    // Compared in 64 bits so that width * 4 cannot overflow; a width of 1000 needs at least 4000
    // bytes per row.
    if (qint64(bytesPerLine) < qint64(width) * 4)
        throw TessaroError(
            QString("row length %1 too short for width %2").arg(bytesPerLine).arg(width));
    if (zlibLevel < 0 || zlibLevel > 9)
        throw TessaroError(QString("invalid compression level %1").arg(zlibLevel));
    // libpng would quietly treat unknown bits as "no filter".
    const int filterValue = filters & ~PNG_ALL_FILTERS;
    // Besides the mask bits, a plain filter number from 0 to 4 is accepted: 0x03 passes, 0x05 and
    // 0x108 do not.
    if (filterValue < 0 || filterValue > PNG_FILTER_VALUE_PAETH)
        throw TessaroError(QString("invalid PNG filter selection 0x%1").arg(filters, 0, 16));
    if (path.isEmpty() || path.contains(QChar(u'\0'))) throw TessaroError("invalid PNG path");

    // Only the exact value takes the threaded path; None combined with other filters goes to
    // libpng.
    if (filters == kPngFilterNone) {
        std::vector<unsigned char> bytes;
        if (!encodeRgbInBands(&bytes, pixels, width, height, bytesPerLine, zlibLevel))
            throw TessaroError("cannot encode PNG: the compressor failed");
        // fromRawData does not copy, so bytes must stay alive and unchanged until the write
        // returns.
        writeFileAtomically(path,
                            QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    qsizetype(bytes.size())));
        return;
    }
    EncodedBytes encoded;
    EncoderError error;
    const bool ok =
        encodeRgb(&encoded, &error, pixels, width, height, bytesPerLine, zlibLevel, filters);
    // Takes ownership after encoding, since realloc may have moved the block, and before the check
    // below, so that the throw frees it too.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owner(encoded.data, &std::free);
    if (!ok) throw TessaroError(QString("cannot encode PNG: ") + QString::fromUtf8(error.message));

    writeFileAtomically(path, QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data),
                                                      qsizetype(encoded.size)));
}
