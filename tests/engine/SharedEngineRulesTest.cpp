// The rules both engines share: prints in order with the load that waits for them, .part names,
// the wait for a download's answer, and who started a download.
#include "engine/DownloadAttribution.h"
#include "engine/EngineRules.h"
#include "engine/PdfQueue.h"
#include "engine/WriteRules.h"

#include <gtest/gtest.h>

TEST(SharedEngineRulesTest, PrintsRunOneAtATimeInOrderAndALoadWaitsForTheLast) {
    PdfQueue queue;
    EXPECT_FALSE(queue.holdLoad("http://idle/")) << "nothing prints: the load goes at once";
    queue.add("a.pdf", {});
    queue.add("b.pdf", {});
    queue.add("a.pdf", {});
    const auto first = queue.takeNext();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "a.pdf");
    EXPECT_FALSE(queue.takeNext()) << "one at a time";
    EXPECT_TRUE(queue.holdLoad("http://first/"));
    EXPECT_TRUE(queue.holdLoad("http://second/")) << "the latest load asked for wins";
    EXPECT_TRUE(queue.finish("a.pdf"));
    QStringList pending = queue.pendingPaths();
    pending.sort();
    EXPECT_EQ(pending, QStringList({"a.pdf", "b.pdf"})) << "a.pdf is asked for twice";
    EXPECT_EQ(queue.takeNext()->path, "b.pdf");
    EXPECT_EQ(queue.takeReleasedLoad(), "") << "held while a print runs";
    EXPECT_TRUE(queue.finish("b.pdf"));
    EXPECT_EQ(queue.takeNext()->path, "a.pdf");
    EXPECT_TRUE(queue.finish("a.pdf"));
    EXPECT_TRUE(queue.pendingPaths().isEmpty());
    EXPECT_EQ(queue.takeReleasedLoad(), "http://second/");
    EXPECT_EQ(queue.takeReleasedLoad(), "") << "released once";
}

TEST(SharedEngineRulesTest, APrintEndingAfterTheEngineWentIsNobodysAndAStopDropsTheLoad) {
    PdfQueue queue;
    queue.add("a.pdf", {});
    queue.add("b.pdf", {});
    ASSERT_TRUE(queue.takeNext());
    EXPECT_TRUE(queue.holdLoad("http://next/"));
    queue.dropHeldLoad();
    queue.abandon();
    EXPECT_TRUE(queue.pendingPaths().isEmpty());
    EXPECT_FALSE(queue.finish("a.pdf"));
    EXPECT_FALSE(queue.takeNext()) << "the waiting print went with the engine";
    EXPECT_EQ(queue.takeReleasedLoad(), "");
}

TEST(SharedEngineRulesTest, DownloadsAreWrittenBesideTheirTargetAndWaitedForALimitedTime) {
    EXPECT_EQ(partPath("/out/dir/report.pdf", "7"), "/out/dir/report.pdf.7.part");
    EXPECT_TRUE(awaitsResponse(1000, 1000 + EngineRules::kDownloadResponseLimitMs - 1));
    EXPECT_FALSE(awaitsResponse(1000, 1000 + EngineRules::kDownloadResponseLimitMs));
}

TEST(SharedEngineRulesTest, ADownloadIsTheProgramsOnlyWhenItsNavigationWasTheProgramsOwn) {
    struct Case {
        bool programs;
        QString origin;
        QString initiator;
    };
    const Case cases[] = {
        {true, "", ""},
        {true, "https://page.example", ""},
        {false, "https://page.example", "https://page.example"},
        {false, "", "null"},
        {false, "null", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(downloadInitiator(c.programs, c.origin), c.initiator)
            << c.programs << " " << c.origin.toStdString();
}
