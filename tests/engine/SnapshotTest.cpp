#include "engine/Browser.h"

#include <gtest/gtest.h>

namespace {

// A 4x3 picture whose pixel (x, y) is 0xFF00XXYY, with two words of padding per row.
Snapshot numbered() {
    Snapshot shot{4, 3, 6 * 4, QByteArray(6 * 4 * 3, '\xEE'), {}};
    auto* words = reinterpret_cast<quint32*>(shot.pixels.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            words[y * 6 + x] = 0xFF000000u | quint32(x << 8) | quint32(y);
    return shot;
}

TEST(SnapshotTest, CropTakesThePartThatIsThere) {
    const struct {
        QRect rect;
        QRect kept; // empty: nothing
    } cases[] = {
        {QRect(1, 1, 2, 2), QRect(1, 1, 2, 2)},
        {QRect(0, 0, 4, 3), QRect(0, 0, 4, 3)},
        // Beyond the picture's edge only what is there is kept.
        {QRect(3, 2, 5, 5), QRect(3, 2, 1, 1)},
        {QRect(-2, -1, 3, 2), QRect(0, 0, 1, 1)},
        {QRect(4, 0, 2, 2), QRect()},
    };
    for (const auto& c : cases) {
        const Snapshot part = cropSnapshot(numbered(), c.rect);
        if (c.kept.isEmpty()) {
            EXPECT_EQ(part.width, 0);
            EXPECT_FALSE(part.failure.isEmpty());
            continue;
        }
        ASSERT_EQ(QSize(part.width, part.height), c.kept.size());
        ASSERT_EQ(part.pixels.size(), qsizetype(part.bytesPerLine) * part.height);
        const auto* words = reinterpret_cast<const quint32*>(part.pixels.constData());
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                EXPECT_EQ(words[y * part.bytesPerLine / 4 + x],
                          0xFF000000u | quint32((c.kept.x() + x) << 8) | quint32(c.kept.y() + y));
    }
}

} // namespace
