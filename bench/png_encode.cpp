// Times the PNG writer on one picture at several zlib levels and filter choices, to pick the
// one SaveToPNG uses. Usage: tessaro_png_bench PICTURE.png [REPEATS]
#include "image/PngWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// libpng's filter masks (png.h), named here so the table reads well.
constexpr int kNone = 0x08, kSub = 0x10, kUp = 0x20, kAvg = 0x40, kPaeth = 0x80;
// With several bits set, libpng may choose among these filters row by row; with a single bit, one
// filter serves the whole picture.
constexpr int kAll = kNone | kSub | kUp | kAvg | kPaeth;

struct Choice {
    const char* filters;
    int mask;
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PICTURE.png [REPEATS]\n", argv[0]);
        return 2;
    }
    // A picture that cannot be loaded is a null QImage and stays null through the conversion, so
    // the one check below covers it. The conversion also gives each run the same 32-bit pixels,
    // whatever the source file held.
    const QImage picture =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // atoi gives 0 for text that is no number, and the max turns that into 1, so times is never
    // empty when the median is taken.
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("out.png"));
    std::printf("%dx%d picture, median of %d writes (encode and write to a file)\n",
                picture.width(), picture.height(), repeats);
    std::printf("%-6s %-14s %10s %10s\n", "level", "filters", "ms", "KB");
    const Choice choices[] = {
        {"none", kNone}, {"sub", kSub}, {"up", kUp}, {"paeth", kPaeth}, {"all (adaptive)", kAll}};
    for (int level : {1, 3, 6, 9}) {
        for (const Choice& choice : choices) {
            std::vector<double> times;
            for (int i = 0; i < repeats; ++i) {
                QElapsedTimer timer;
                timer.start();
                writePng(target, picture.constBits(), picture.width(), picture.height(),
                         static_cast<int>(picture.bytesPerLine()), level, choice.mask);
                times.push_back(timer.nsecsElapsed() / 1e6);
            }
            // The median is the element at size / 2 after sorting: of 9 times it is index 4, the
            // fifth; of an even count such as 4 it is index 2, the higher of the middle two. One
            // slow write therefore hardly moves the result.
            std::sort(times.begin(), times.end());
            std::printf("%-6d %-14s %10.1f %10.0f\n", level, choice.filters,
                        times[times.size() / 2], QFileInfo(target).size() / 1024.0);
        }
    }
    return 0;
}
