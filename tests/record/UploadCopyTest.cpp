/*
 * Checks how a file chosen for an upload becomes a path, relative to the run folder, that a step
 * can name. recordedUploadFile names a file inside the folder as it is and copies one from outside
 * into uploads; stepPath, copiedFrom and failure tell what happened. The cases of the first test
 * share one folder on disk, and their order matters: a copy made by one case decides whether a
 * later one reuses it or gets a number.
 */
#include "record/UploadCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A failed ASSERT leaves only this helper; the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// "<missing>" tells a file that cannot be opened from an empty one.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(UploadCopyTest, InsideIsNamedRelativeOutsideIsCopiedWithoutOverwriting) {
    // run and home lie side by side under one temporary root, so files in home are outside the run
    // folder.
    QTemporaryDir root;
    QDir base(root.path());
    ASSERT_TRUE(base.mkpath("run/docs"));
    ASSERT_TRUE(base.mkpath("home/other"));
    const QString run = root.filePath("run");
    write(run + "/docs/a.txt", "inside");
    write(root.filePath("home/cv.pdf"), "cv one");
    write(root.filePath("home/other/cv.pdf"), "cv two");
    write(root.filePath("home/noext"), "plain");
    ASSERT_TRUE(QFile::link(root.filePath("home/cv.pdf"), run + "/link.pdf"));

    struct Case {
        QString chosen;
        QString stepPath;
        bool copied;
    };
    // copied says that the step names a copy, not that bytes were written just now: the second
    // case finds uploads/cv.pdf already there and still expects true.
    const Case cases[] = {
        {run + "/docs/a.txt", "docs/a.txt", false},
        {root.filePath("home/cv.pdf"), "uploads/cv.pdf", true},
        // The same bytes again: the copy there is used.
        {root.filePath("home/cv.pdf"), "uploads/cv.pdf", true},
        // Another file of that name: a name of its own, the first copy untouched.
        {root.filePath("home/other/cv.pdf"), "uploads/cv (2).pdf", true},
        {root.filePath("home/noext"), "uploads/noext", true},
        // A link in the run folder to a file outside: the file is copied in.
        {run + "/link.pdf", "uploads/cv.pdf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        const RecordedFile file = recordedUploadFile(c.chosen, run);
        EXPECT_EQ(file.failure, QString());
        EXPECT_EQ(file.stepPath, c.stepPath);
        EXPECT_EQ(!file.copiedFrom.isEmpty(), c.copied);
    }
    EXPECT_EQ(read(run + "/uploads/cv.pdf"), "cv one");
    EXPECT_EQ(read(run + "/uploads/cv (2).pdf"), "cv two");
    // Five of the cases name a copy but only three files exist: cv.pdf, cv (2).pdf and noext. The
    // repeated file and the link added none.
    EXPECT_EQ(QDir(run + "/uploads").entryList(QDir::Files).size(), 3);

    EXPECT_EQ(recordedUploadFile(root.filePath("home/gone.txt"), run).failure,
              root.filePath("home/gone.txt") + " cannot be read");
}

TEST(UploadCopyTest, ACopyNeverLeavesTheRunFolderThroughALinkedFolder) {
    QTemporaryDir root;
    QDir base(root.path());
    ASSERT_TRUE(base.mkpath("run"));
    ASSERT_TRUE(base.mkpath("elsewhere"));
    write(root.filePath("cv.pdf"), "cv");
    const QString run = root.filePath("run");
    // uploads is a link to a folder outside before the call, so a copy by plain path would land in
    // elsewhere. The result has to be a failure without a step path, and elsewhere has to stay
    // empty.
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), run + "/uploads"));
    const RecordedFile file = recordedUploadFile(root.filePath("cv.pdf"), run);
    EXPECT_TRUE(file.stepPath.isEmpty());
    EXPECT_FALSE(file.failure.isEmpty());
    EXPECT_TRUE(QDir(root.filePath("elsewhere")).isEmpty());
}
