// The folders of src/ in layers: a file includes only its own folder's headers and lower layers'.
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Lowest first; folders of one layer do not include each other. A new folder gets a place here.
const QList<QStringList> kLayers = {
    {"common"},
    {"page"},
    {"engine"},
    {"engine/qt", "engine/chromium"},
    {"script"},
    {"config", "log", "tokens", "image"},
    {"trust", "dialogs", "record"},
    {"actions", "runner", "journal", "check"},
    {"bridge"},
    {"session"},
    {"ui"},
    {"app"},
};

// Gives the index in kLayers, so a smaller number is a lower layer: "common" is 0, and "engine/qt"
// and "engine/chromium" are both 3. The whole folder path has to match, so a subfolder is not
// covered by its parent's entry. A folder that is not listed gives -1.
int layerOf(const QString& folder) {
    for (int i = 0; i < kLayers.size(); ++i)
        if (kLayers[i].contains(folder)) return i;
    return -1;
}

} // namespace

TEST(IncludeLayersTest, NoIncludeRunsUpTheLayersOrAcrossOne) {
    const QString src = QStringLiteral(TESSARO_SOURCE_DIR "/src/");
    const QRegularExpression include(QStringLiteral("^#include \"([^\"]+)\""),
                                     QRegularExpression::MultilineOption);
    QStringList wrong;
    int files = 0;
    QDirIterator it(src, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(src.size());
        // Keeps what stands before the last slash: "engine/qt/X.h" gives "engine/qt". A file
        // directly in src/ gives an empty folder, which has no layer.
        const QString folder = relative.section(u'/', 0, -2);
        const int own = layerOf(folder);
        if (own < 0) {
            wrong << relative + ": its folder has no layer";
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString header = matches.next().captured(1);
            const QString target = header.section(u'/', 0, -2);
            // Has to come before the comparison, which would reject a folder's own headers for
            // being in an equal layer.
            if (target == folder) continue;
            const int layer = layerOf(target);
            // Equality catches siblings, as 3 >= 3 for engine/qt including engine/chromium.
            if (layer < 0 || layer >= own) wrong << relative + " includes " + header;
        }
    }
    // With a wrong source path the loop would find nothing wrong, so the count keeps an empty
    // search from passing.
    EXPECT_GT(files, 100) << "the sources were not found under " << src.toStdString();
    EXPECT_EQ(wrong.join(u'\n').toStdString(), "");
}
