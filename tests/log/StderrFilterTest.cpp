/*
 * Checks which lines of standard error are dropped as the engine's noise, first line by line with
 * isEngineChatter and then through a live StderrFilter. The filter works on descriptor 2 from its
 * construction to its destruction, so the second test points 2 at a file before and restores it
 * after.
 */
#include "log/StderrFilter.h"

#include "support/FakeBrowser.h"

#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(StderrFilterTest, DropsOnlyTheEnginesChatter) {
    for (const char* line : {
             "",
             "  \r",
             "qt.webenginecontext: ",
             "GL Type: disabled",
             "  *  no-sandbox  ",
             "Sandboxing disabled by user.",
             "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'",
             "This plugin does not support propagateSizeHints()",
             "[1234:1234:1215/090635.816:ERROR:gpu_init.cc(523)] Passthrough is not supported",
             "[77:88:0101/000000.000001:WARNING:x.cc(1)] y",
         })
        EXPECT_TRUE(isEngineChatter(line)) << line;
    // These come close to the dropped lines: the FATAL line has the same prefix as the ERROR line
    // above, and "GL Type" lacks its colon. A rule that matches more loosely would hide real
    // failures.
    for (const char* line : {
             "tessaro: step 3: console error: ReferenceError: x is not defined (a.html:1)",
             "tessaro: the run folder /x is in use by another run",
             "[1234:1234:1215/090635.816:FATAL:zygote.cc(12)] Check failed",
             "qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\"",
             "GL Type is what this program prints itself",
         })
        EXPECT_FALSE(isEngineChatter(line)) << line;
}

// Standard error through the filter ends up in a file the test reads afterwards.
TEST(StderrFilterTest, PassesEverythingElseOnInOrderUpToTheLastByte) {
    TempFolder folder;
    const QString path = folder.path() + "stderr.txt";
    const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Keeps the real standard error, so that it can be put back once the filter is gone.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    ::close(file);
    {
        // The scope ends before descriptor 2 is restored and the file is read, and by then the
        // unfinished last line must have come through. The first piece written is "first\nG", so
        // "GL Type: disabled" can be judged only after later pieces arrive.
        const StderrFilter filter;
        const char text[] =
            "first\nGL Type: disabled\n\nsecond\n[1:2:1215/090635.816:ERROR:a.cc(1)] x\n"
            "no newline at the end";
        // Written in pieces that split lines, as a busy process does.
        for (size_t i = 0; i < sizeof text - 1; i += 7)
            ASSERT_GT(::write(2, text + i, std::min<size_t>(7, sizeof text - 1 - i)), 0);
    }
    ::dup2(saved, 2);
    ::close(saved);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The empty line is dropped as well, and the last line gets no newline it did not have.
    EXPECT_EQ(out.readAll().toStdString(), "first\nsecond\nno newline at the end");
}

} // namespace
