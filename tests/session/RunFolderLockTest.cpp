/*
 * Checks that a run folder has one holder at a time through the file .tessaro.lock, and that
 * acquire refuses when something other than a plain file of its own has that name.
 * RunFolderLock::acquire returns an owning handle, or an empty one with the reason in the error
 * text. The lock lasts as long as the handle does.
 */
#include "session/RunFolderLock.h"

#include "support/FakeBrowser.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(RunFolderLockTest, OneHolderAtATimeNamedByItsProcess) {
    TempFolder folder;
    QString error;
    auto first = RunFolderLock::acquire(folder.path(), &error);
    ASSERT_TRUE(first);
    // The file holds the holder's process id and a newline, and the refusal further down names the
    // same process.
    EXPECT_EQ(folder.read(".tessaro.lock"), QByteArray::number(qint64(::getpid())) + '\n');

    // flock belongs to the open file, so a second taker in this process is refused too.
    EXPECT_FALSE(RunFolderLock::acquire(folder.path(), &error));
    EXPECT_EQ(error, QStringLiteral("%1 is in use by another run (process %2)")
                         .arg(QDir::cleanPath(folder.path()))
                         .arg(::getpid()));

    // Dropping the handle is the whole release: the same process can take the folder again at
    // once.
    first.reset();
    EXPECT_TRUE(RunFolderLock::acquire(folder.path(), &error));
}

TEST(RunFolderLockTest, ALockFileThatIsNoPlainFileOfItsOwnIsRefusedAndLeftAlone) {
    // Each plant puts something under the lock's name before acquire looks at it. The links lead
    // to victim, so a process id written through one of them would end up in a file that is not
    // the lock's.
    const struct {
        const char* name;
        std::function<void(const TempFolder&)> plant;
        const char* reason;
    } cases[] = {
        {"symbolic link",
         [](const TempFolder& f) { QFile::link(f.file("victim"), f.file(".tessaro.lock")); },
         "it is a symbolic link"},
        {"dangling symbolic link",
         [](const TempFolder& f) {
             // With victim gone the link leads nowhere. Opening it with leave to create would make
             // a new file at its target, which the last check looks for.
             QFile::remove(f.file("victim"));
             QFile::link(f.file("victim"), f.file(".tessaro.lock"));
         },
         "it is a symbolic link"},
        {"hard link",
         [](const TempFolder& f) {
             ::link(QFile::encodeName(f.file("victim")).constData(),
                    QFile::encodeName(f.file(".tessaro.lock")).constData());
         },
         "it has other names (a hard link)"},
        {"folder", [](const TempFolder& f) { QDir().mkdir(f.file(".tessaro.lock")); },
         "it is not a regular file"},
        {"named pipe",
         [](const TempFolder& f) {
             ::mkfifo(QFile::encodeName(f.file(".tessaro.lock")).constData(), 0644);
         },
         "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("victim", "precious\n");
        c.plant(folder);
        QString error;
        EXPECT_FALSE(RunFolderLock::acquire(folder.path(), &error));
        // The message gives the path in its cleaned form, so the expected path goes through
        // cleanPath as well.
        EXPECT_EQ(error, QStringLiteral("cannot lock %1: %2")
                             .arg(QDir::cleanPath(folder.file(".tessaro.lock")),
                                  QString::fromLatin1(c.reason)));
        // What the link names is neither written nor, for a dangling link, created.
        if (QString::fromLatin1(c.name).startsWith(QLatin1String("dangling")))
            EXPECT_FALSE(QFile::exists(folder.file("victim")));
        else
            EXPECT_EQ(folder.read("victim"), QByteArray("precious\n"));
    }
}
