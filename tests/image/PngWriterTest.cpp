/*
 * Writes small pictures with writePng into temporary folders and reads them back in two ways: the
 * header straight from the file's bytes, the pixels through libpng. The source pixels are 32-bit
 * words, 0xAARRGGBB, in rows whose stride is passed in bytes and may exceed the width. The tests
 * also list the folder afterwards where it matters that nothing but the picture is left there.
 */
#include "image/PngWriter.h"
#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <png.h>
#include <vector>

namespace {

struct Header {
    quint32 width = 0;
    quint32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
};

// IHDR read straight from the bytes, independent of the decoder's conversions.
Header HeaderOf(const QByteArray& file) {
    const auto* b = reinterpret_cast<const uchar*>(file.constData());
    // 33 bytes are the 8 of the signature plus the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The data therefore starts at 16 with the width, and the interlace method is its
    // last byte, at 28.
    EXPECT_GE(file.size(), 33);
    EXPECT_EQ(file.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(file.mid(12, 4), QByteArray("IHDR"));
    return {qFromBigEndian<quint32>(b + 16), qFromBigEndian<quint32>(b + 20), b[24], b[25], b[28]};
}

// Pixels as RGB bytes, decoded by libpng.
std::vector<uchar> DecodeRgb(const QByteArray& file) {
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.constData(), size_t(file.size()))) {
        // ASSERT cannot be used in a function that returns a value. The empty result makes the
        // caller's comparison fail as well.
        ADD_FAILURE() << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uchar> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, so pixel n starts at byte 3 * n. This call
    // also releases what the reader holds.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    return pixels;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

} // namespace

TEST(PngWriterTest, WritesRgb8WithoutAlphaFromPaddedRows) {
    QTemporaryDir dir;
    const int width = 3, height = 2, stride = 5; // two words of row padding
    const quint32 garbage = 0xDEADBEEF;
    const std::vector<quint32> words = {
        0xFFFF0000, 0xFF00FF00, 0xFF0000FF, garbage, garbage, // red green blue
        0xFFFFFFFF, 0xFF000000, 0x80123456, garbage, garbage, // white black, alpha dropped
    };
    const QString path = dir.filePath("shot.png");
    // The stride of 5 words is 20 bytes, of which a row uses 12. Padding read as pixels would show
    // up as AD BE EF.
    writePng(path, reinterpret_cast<const uchar*>(words.data()), width, height, stride * 4);

    const QByteArray file = ReadAll(path);
    const Header header = HeaderOf(file);
    EXPECT_EQ(header.width, 3u);
    EXPECT_EQ(header.height, 2u);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(header.interlace, PNG_INTERLACE_NONE);
    // The last pixel, 0x80123456, must come out as 12 34 56: its alpha is dropped, not multiplied
    // into the colours.
    const std::vector<uchar> expected = {0xFF, 0,    0,    0, 0xFF, 0, 0,    0,    0xFF,
                                         0xFF, 0xFF, 0xFF, 0, 0,    0, 0x12, 0x34, 0x56};
    EXPECT_EQ(DecodeRgb(file), expected);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shot.png"});
}

TEST(PngWriterTest, OtherLevelsAndFiltersDecodeToTheSamePixels) {
    QTemporaryDir dir;
    // Tall enough to be compressed in several bands at once, with padded rows; half of it
    // noise, half flat, so that the bands compress differently.
    const int width = 64, height = 517, stride = width + 3;
    std::vector<quint32> words(size_t(stride) * height, 0xDEADBEEF);
    // Rows 0 to 257 are noise: the product wraps at 32 bits, and the shift by 8 leaves 24, so the
    // alpha byte stays FF. Below that, seven rows at a time share a colour: row 258 gives 36 *
    // 0x010203 = 0x24486C. The largest factor is 73, and 73 * 3 = 219 still fits a byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            words[size_t(y) * stride + x] =
                0xFF000000u | (y < height / 2 ? quint32((y * width + x) * 2654435761u >> 8)
                                              : quint32(y / 7 * 0x010203u));
    const auto* pixels = reinterpret_cast<const uchar*>(words.data());
    writePng(dir.filePath("fast.png"), pixels, width, height, stride * 4);
    writePng(dir.filePath("small.png"), pixels, width, height, stride * 4, 9, PNG_ALL_FILTERS);
    writePng(dir.filePath("raw.png"), pixels, width, height, stride * 4, 0);
    const auto reference = DecodeRgb(ReadAll(dir.filePath("fast.png")));
    ASSERT_EQ(reference.size(), size_t(width * height * 3));
    // One pixel from the noise, one from the flat half and the last one. The second is 16553: row
    // 258, column 41, word 258 * 67 + 41 in the padded source, so red 0x24 and blue 0x6C.
    for (const int pixel : {5, width * height / 2 + 9, width * height - 1}) {
        const quint32 word = words[size_t(pixel / width) * stride + pixel % width];
        EXPECT_EQ(reference[3 * pixel], uchar(word >> 16)) << pixel;
        EXPECT_EQ(reference[3 * pixel + 2], uchar(word)) << pixel;
    }
    // Compression level and filters may change the file's size but not one decoded byte.
    EXPECT_EQ(DecodeRgb(ReadAll(dir.filePath("small.png"))), reference);
    EXPECT_EQ(DecodeRgb(ReadAll(dir.filePath("raw.png"))), reference);
}

TEST(PngWriterTest, SecondWriteReplacesTheFirstPicture) {
    QTemporaryDir dir;
    const QString path = dir.filePath("same.png");
    const quint32 red = 0xFFFF0000, blue = 0xFF0000FF;
    writePng(path, reinterpret_cast<const uchar*>(&red), 1, 1, 4);
    writePng(path, reinterpret_cast<const uchar*>(&blue), 1, 1, 4);
    EXPECT_EQ(DecodeRgb(ReadAll(path)), (std::vector<uchar>{0, 0, 0xFF}));
}

TEST(PngWriterTest, FailuresThrowAndLeaveTheExistingFileAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.png");
    const quint32 pixel = 0xFF102030;
    const auto* pixels = reinterpret_cast<const uchar*>(&pixel);
    writePng(path, pixels, 1, 1, 4);
    const QByteArray before = ReadAll(path);

    // One bad argument at a time, the others as in the good call above. A width of 2 needs 8 bytes
    // a row, and 10 is past zlib's highest level, 9. In libpng, filter values 0 to 4 name a single
    // filter and the mask bits start at 0x08, so 5 is neither.
    EXPECT_THROW(writePng(path, pixels, 0, 1, 4), TessaroError);
    EXPECT_THROW(writePng(path, pixels, 1, 0, 4), TessaroError);
    EXPECT_THROW(writePng(path, nullptr, 1, 1, 4), TessaroError);
    EXPECT_THROW(writePng(path, pixels, 2, 1, 4), TessaroError); // rows shorter than the width
    EXPECT_THROW(writePng(path, pixels, 1, 1, 4, 10), TessaroError);
    EXPECT_THROW(writePng(path, pixels, 1, 1, 4, 1, 0x10000), TessaroError);
    EXPECT_THROW(writePng(path, pixels, 1, 1, 4, 1, 5), TessaroError);
    EXPECT_THROW(writePng(dir.filePath("missing/x.png"), pixels, 1, 1, 4), TessaroError);
    EXPECT_EQ(ReadAll(path), before);
    // Folders count here as well: the failed write to missing/x.png must not have created its
    // folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"keep.png"});
}
