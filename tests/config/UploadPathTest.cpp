/*
 * Checks which files uploadFile accepts for a given run folder, and the reason it gives for the
 * others. The fixture builds a real tree with links, because the answer depends on where a path
 * ends up on disk and not just on its text. An accepted file comes back as its resolved path with
 * an empty refusal, a refused one as an empty path with a reason.
 */
#include "config/UploadPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// A run folder beside an outside folder, each with a file, and links that stay in or lead out.
class UploadPathTest : public ::testing::Test {
protected:
    // Runs before each test, so every test gets a fresh tree. The links have absolute targets, and
    // locked.txt ends up with no permission bits at all, not even for its owner.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        QDir base(m_root.path());
        ASSERT_TRUE(base.mkpath("run/docs/sub"));
        ASSERT_TRUE(base.mkpath("outside"));
        m_run = m_root.filePath("run");
        write("run/a.txt");
        write("run/docs/b.pdf");
        write("outside/secret.txt");
        write("run/locked.txt");
        QFile::setPermissions(m_root.filePath("run/locked.txt"), QFileDevice::Permissions());
        ASSERT_TRUE(QFile::link(m_root.filePath("outside/secret.txt"), m_run + "/out-link.txt"));
        ASSERT_TRUE(QFile::link(m_root.filePath("outside"), m_run + "/out-dir"));
        ASSERT_TRUE(QFile::link(m_run + "/docs/b.pdf", m_run + "/in-link.pdf"));
    }
    void write(const QString& relative) {
        QFile file(m_root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QTemporaryDir m_root;
    QString m_run;
};

// Paths are judged in steps. "../run-not/x" does not exist, yet it is refused as outside, not as
// missing; it also shows that comparing the text with ".../run" is not enough. "Leads outside" is
// the answer for paths that look inside until their links are followed. The run folder itself does
// not count as inside.
TEST_F(UploadPathTest, TakesFilesInsideTheRunFolderOnly) {
    struct Case {
        QString given;
        QString expected; // below the run folder; empty: refused
        QString refusal;
    };
    const QString outside = m_root.filePath("outside/secret.txt");
    const Case cases[] = {
        {"a.txt", "a.txt", ""},
        {"docs/b.pdf", "docs/b.pdf", ""},
        {"docs/sub/../b.pdf", "docs/b.pdf", ""},
        {"./a.txt", "a.txt", ""},
        {m_run + "/a.txt", "a.txt", ""},
        {"in-link.pdf", "docs/b.pdf", ""},
        {"", "", "no file named"},
        {"../outside/secret.txt", "", "it is outside the run folder"},
        {"docs/../../outside/secret.txt", "", "it is outside the run folder"},
        {"../run-not/x", "", "it is outside the run folder"},
        {outside, "", "it is outside the run folder"},
        {"/etc/passwd", "", "it is outside the run folder"},
        {"out-link.txt", "", "it leads outside the run folder"},
        {"out-dir/secret.txt", "", "it leads outside the run folder"},
        {"missing.txt", "", "there is no such file"},
        {"docs", "", "it is not a file"},
        {".", "", "it is outside the run folder"},
        {QString("a.txt") + QChar(0), "", "the path holds a NUL character"},
    };
    for (const Case& c : cases) {
        const UploadFile file = uploadFile(c.given, m_run);
        EXPECT_EQ(file.refusal, c.refusal) << c.given.toStdString();
        // Expected paths start from canonicalPath because the temporary folder may itself be
        // reached through a link, while uploadFile returns the resolved path.
        EXPECT_EQ(file.path,
                  c.expected.isEmpty() ? QString() : QDir(m_run).canonicalPath() + "/" + c.expected)
            << c.given.toStdString();
    }
}

TEST_F(UploadPathTest, RefusesAFileThatCannotBeRead) {
    // Root reads any file through two capabilities; a thread of its own without them (Linux
    // keeps capabilities per thread) meets the file's mode as every other user does.
    QString refusal;
    QString dropped;
    // Failures in the thread are noted in dropped, since an ASSERT there would only leave the
    // lambda. The join comes before both strings are read, so the threads do not touch them at the
    // same time.
    std::thread([&] {
        // Version 3 of this interface spreads the capabilities over two 32-bit words, hence the
        // array. The 0 stands for the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) {
            dropped = QStringLiteral("capget failed");
            return;
        }
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            // The division picks the word and the remainder the bit: CAP_DAC_READ_SEARCH is 2, so
            // it is bit 2 of word 0, mask 4.
            const __u32 bit = 1u << (cap % 32);
            data[cap / 32].effective &= ~bit;
            data[cap / 32].permitted &= ~bit;
            data[cap / 32].inheritable &= ~bit;
        }
        if (::syscall(SYS_capset, &header, data) != 0) {
            dropped = QStringLiteral("capset failed");
            return;
        }
        refusal = uploadFile("locked.txt", m_run).refusal;
    }).join();
    // Checked first, because with the capabilities still in place the refusal would say nothing
    // about the file's mode.
    ASSERT_EQ(dropped.toStdString(), "");
    EXPECT_EQ(refusal.toStdString(), "it cannot be read");
}

// Both sides have to be resolved before they are compared. Otherwise the absolute path below m_run
// would not seem to lie in run-link.
TEST_F(UploadPathTest, RunFolderGivenThroughALink) {
    // The run folder named by a link (as /tmp may be): files inside it are still inside.
    const QString linked = m_root.filePath("run-link");
    ASSERT_TRUE(QFile::link(m_run, linked));
    EXPECT_EQ(uploadFile("a.txt", linked).path, QDir(m_run).canonicalPath() + "/a.txt");
    EXPECT_EQ(uploadFile(m_run + "/a.txt", linked).path, QDir(m_run).canonicalPath() + "/a.txt");
    EXPECT_EQ(uploadFile("../outside/secret.txt", linked).refusal, "it is outside the run folder");
}
