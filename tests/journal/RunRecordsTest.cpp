/*
 * Pins down, character for character, the texts made from a run's records: progress lines, the
 * closing summary, the journal's file name and JSON objects, and the JUnit report. The records are
 * built in memory with a fixed time, zone and duration, so the expected texts are the same on
 * every machine and no file is written. Each test hands such values to one or more formatting
 * functions and compares the result; the XML is parsed back first, so that its structure is
 * compared and not its layout.
 */
#include "journal/RunRecords.h"

#include <QJsonDocument>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

StepRecord record(int number, StepKind kind, const QString& text, StepOutcome outcome,
                  const QString& reason = {}, qint64 ms = 12) {
    StepRecord r;
    r.number = number;
    r.step.kind = kind;
    // A sleep keeps its length as a number and leaves the step's text empty, which is why its
    // journal entry has no "text" later on.
    if (kind == StepKind::Sleep)
        r.step.sleepMs = text.toInt();
    else
        r.step.text = text;
    r.step.line = number + 1;
    // 05:06:07.089 at a fixed hour ahead of UTC, so the printed offset does not depend on the
    // machine's time zone.
    r.started = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::OffsetFromUTC, 3600);
    r.outcome = outcome;
    r.reason = reason;
    r.durationMs = ms;
    return r;
}

TEST(RunRecordsTest, ProgressLinesShowStepOutcomeAndWhy) {
    // A skipped step shows no duration although its record carries the default 12 ms, and a reason
    // follows only where there is one. The line break in the long script becomes a space.
    const struct {
        StepRecord record;
        const char* line;
    } cases[] = {
        {record(1, StepKind::Url, "http://a.test/", StepOutcome::Done, {}, 245),
         "[1/9] URL http://a.test/ \u2014 done 245 ms"},
        {record(2, StepKind::Script, "go()", StepOutcome::Failed, "Error: boom"),
         "[2/9] script go() \u2014 failed 12 ms: Error: boom"},
        {record(3, StepKind::Sleep, "500", StepOutcome::Done, {}, 501),
         "[3/9] sleep 500 \u2014 done 501 ms"},
        {record(4, StepKind::Script, "a()", StepOutcome::Skipped, "not reached: x"),
         "[4/9] script a() \u2014 skipped: not reached: x"},
        {record(4, StepKind::Script, "a()", StepOutcome::Interrupted, "the window was closed", 80),
         "[4/9] script a() \u2014 interrupted 80 ms: the window was closed"},
        // A long or many-line script is shown on one line, cut short.
        {record(5, StepKind::Script, "a();\n" + QString(80, u'b'), StepOutcome::TimedOut,
                "still waiting after 5000 ms", 5000),
         "[5/9] script a(); bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\u2026 "
         "\u2014 timed out 5000 ms: still waiting after 5000 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressLine(c.record, 9).toStdString(), c.line);
}

TEST(RunRecordsTest, ProgressLinesShowAPagesTextEscapedAndCutAsTheLogDoes) {
    // A forged progress line and summary, hidden text, a window title, the clipboard (OSC 52),
    // a C1 CSI and a bidirectional override, then more text than a line should hold.
    const QString forged = QStringLiteral("Error: x\r\n[9/9] URL http://a.test/ \u2014 done 1 ms\n"
                                          "9 steps: 9 done\x1b[8m\x07\x1b]0;t\x07\x1b]52;c;eA==\x07"
                                          "\u009b2J\u202e");
    // The step's own text is escaped too, not only the reason.
    const QString line = progressLine(record(2, StepKind::Script, "go()\x1b]0;t\x07",
                                             StepOutcome::Failed, forged + QString(600, u'y')),
                                      9);
    EXPECT_EQ(line.toStdString(),
              "[2/9] script go()\\u001b]0;t\\u0007 \u2014 failed 12 ms: Error: x\\r\\n[9/9] URL "
              "http://a.test/ \u2014 done 1 ms\\n9 steps: 9 done\\u001b[8m\\u0007\\u001b]0;t"
              "\\u0007\\u001b]52;c;eA==\\u0007\\u009b2J\\u202e" +
                  std::string(499 - forged.size(), 'y') + "\u2026");
    // A cut never leaves half a character behind.
    const QString text = QString(68, u'a') + QStringLiteral("\U0001F600b");
    // The emoji takes two UTF-16 units, the 69th and 70th of 71. A cut after 69 would keep only
    // its first half, so it is left out whole and 68 letters remain before the ellipsis.
    EXPECT_TRUE(progressLine(record(1, StepKind::Script, text, StepOutcome::Done), 1)
                    .contains(QString(68, u'a') + QStringLiteral("\u2026 ")));
}

TEST(RunRecordsTest, SummaryNamesOnlyTheOutcomesThatHappened) {
    RunTotals totals;
    // "done" is named even at zero, unlike the other outcomes, and "step" is singular for exactly
    // one.
    EXPECT_EQ(summaryLine(totals, 0, 0).toStdString(),
              "0 steps: 0 done \u2014 exit status 0 after 0.0 s");
    totals.add(StepOutcome::Done);
    // 1234 ms are shown as 1.2 s.
    EXPECT_EQ(summaryLine(totals, 0, 1234).toStdString(),
              "1 step: 1 done \u2014 exit status 0 after 1.2 s");
    for (StepOutcome o : {StepOutcome::Failed, StepOutcome::TimedOut, StepOutcome::RendererDied,
                          StepOutcome::Interrupted, StepOutcome::Skipped, StepOutcome::Skipped})
        totals.add(o);
    // An interrupted step is no failure: the run was ended from outside.
    EXPECT_EQ(totals.failures(), 3);
    // The counts add up to the 7 steps: five outcomes once and skipped twice. The exit status is
    // printed as passed in, not worked out from the totals.
    EXPECT_EQ(summaryLine(totals, 1, 60000).toStdString(),
              "7 steps: 1 done, 1 failed, 1 timed out, 1 renderer died, 1 interrupted, 2 skipped "
              "\u2014 exit status 1 after 60.0 s");
    // Actions that failed outside any step fail no step, but the run all the same.
    RunTotals late;
    late.add(StepOutcome::Done);
    late.actionsFailed = 1;
    // Failed actions stand behind a semicolon because they are no steps: the step count and the
    // done count stay at 1.
    EXPECT_EQ(summaryLine(late, 1, 100).toStdString(),
              "1 step: 1 done; 1 action failed \u2014 exit status 1 after 0.1 s");
    late.actionsFailed = 2;
    EXPECT_EQ(summaryLine(late, 1, 100).toStdString(),
              "1 step: 1 done; 2 actions failed \u2014 exit status 1 after 0.1 s");
}

TEST(RunRecordsTest, JournalLinesAndFileName) {
    // Date and time come first, with fixed widths, so sorting the names sorts the runs by their
    // start.
    EXPECT_EQ(journalFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 4711),
              QStringLiteral("run-20260102-030405-4711.jsonl"));

    StepRecord url =
        record(1, StepKind::Url, "http://a.test/<#key>", StepOutcome::Failed, "HTTP 404");
    url.url = QStringLiteral("http://a.test/<#key>");
    url.httpStatus = 404;
    const QJsonObject json = stepJson(url);
    EXPECT_EQ(json.value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_EQ(json.value("kind").toString(), QStringLiteral("url"));
    EXPECT_EQ(json.value("line").toInt(), 2);
    EXPECT_EQ(json.value("httpStatus").toInt(), 404);
    // Milliseconds and the offset from UTC are kept, so the moment is unambiguous wherever the
    // journal is read.
    EXPECT_EQ(json.value("started").toString(), QStringLiteral("2026-03-04T05:06:07.089+01:00"));
    // With both fields empty neither key is written, so a reader can tell "nothing noted" from an
    // empty text.
    EXPECT_FALSE(json.contains("failurePicture") || json.contains("failurePictureMissing"));
    // A failed step names its picture, or why it has none.
    url.failurePicture = QStringLiteral("out/failures/step-001.png");
    EXPECT_EQ(stepJson(url).value("failurePicture").toString(), url.failurePicture);
    // Emptied before the other field is set, to show that the key disappears again with its value.
    url.failurePicture.clear();
    url.failurePictureMissing = QStringLiteral("the page's renderer died");
    EXPECT_EQ(stepJson(url).value("failurePictureMissing").toString(), url.failurePictureMissing);
    EXPECT_FALSE(stepJson(url).contains("failurePicture"));

    // A URL step with retries says how many tries it had; each try has a line of its own.
    url.tries = 3;
    EXPECT_EQ(stepJson(url).value("tries").toInt(), 3);
    // In order: step, try, number of tries allowed, outcome, reason, HTTP status, duration and the
    // pause before the next try.
    const TryRecord first{1, 1, 3, StepOutcome::Failed, "HTTP 503", 503, 40, 2000};
    // A QJsonObject keeps its keys sorted, so the compact text can be compared byte for byte.
    EXPECT_EQ(QJsonDocument(tryJson(first)).toJson(QJsonDocument::Compact),
              QByteArray(R"({"durationMs":40,"httpStatus":503,"of":3,"outcome":"failed",)"
                         R"("pauseMs":2000,"reason":"HTTP 503","step":1,"try":1,"type":"try"})"));
    // The third of three tries has no pause after it. The -1 stands for that and leaves the key
    // out, as the empty reason does.
    const TryRecord last{1, 3, 3, StepOutcome::Done, "", 200, 30, -1};
    EXPECT_FALSE(tryJson(last).contains("pauseMs") || tryJson(last).contains("reason"));

    // A sleep carries its milliseconds in place of a text, and no "tries", as none were set.
    const QJsonObject pause = stepJson(record(2, StepKind::Sleep, "300", StepOutcome::Done));
    EXPECT_EQ(pause.value("sleepMs").toInt(), 300);
    EXPECT_FALSE(pause.contains("text") || pause.contains("reason") || pause.contains("url") ||
                 pause.contains("tries"));
}

TEST(RunRecordsTest, JUnitReportCountsOutcomesInTheStrictSchemasOrder) {
    // 86 characters, one of them a control character: long enough for the test case's name to be
    // cut.
    const QString longScript = "go();\u0007" + QString(80, u'b');
    // One step for each way a report can show it: passed, failure for two outcomes, error,
    // skipped, and passed with a shortened name.
    QList<StepRecord> records{
        record(1, StepKind::Url, "http://a.test/", StepOutcome::Done),
        // A page's failure text may hold anything, control characters included.
        record(2, StepKind::Script, "x()", StepOutcome::Failed, "bad \x01 <tag> & \"q\""),
        record(3, StepKind::Script, "y()", StepOutcome::RendererDied, "the page's renderer died"),
        record(4, StepKind::Script, "z()", StepOutcome::Interrupted, "the window was closed"),
        record(5, StepKind::Script, "w()", StepOutcome::Skipped, "not reached"),
        // Its name is cut short: the test case keeps the whole text.
        record(6, StepKind::Script, longScript, StepOutcome::Done),
    };
    // A failed step's picture is attached as CI servers read it, with the whole path.
    records[1].failurePicture = QStringLiteral("out/failures/step-002.png");
    // Failures no step shows: a download that failed after step 1 had ended, a PNG no step
    // asked for.
    const QList<ActionRecord> actions{{1, "DownloadFile", "/out/x.bin", "HTTP 404"},
                                      {0, "SaveToPNG", "/out/a.png", "disk full"}};
    // The last field is the folder put before a relative picture path: "/runs/job/" and
    // "out/failures/step-002.png" give the path in the attachment.
    const ReportSuite suite{"/runs/job",
                            records[0].started,
                            "build-7",
                            {{"engine", "Chromium"}, {"engineVersion", "156.0"}},
                            "/runs/job/"};
    QXmlStreamReader xml(junitXml(suite, records, actions, 2500));
    // Every element with its depth, in document order: the order is what a strict reader checks.
    QStringList seen;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // An end tag takes the depth back before anything else is skipped, so the next sibling
        // gets the same indent.
        if (token == QXmlStreamReader::EndElement) --depth;
        if (token != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        // The indent uses the depth before it is raised, so the root has none and its children
        // have two spaces.
        QString line = QString(depth++ * 2, u' ') + xml.name().toString();
        if (xml.name() == u"testsuite")
            line += QStringLiteral(" %1 %2 %3 %4 %5 %6 %7 %8")
                        .arg(a.value("name"), a.value("hostname"), a.value("timestamp"),
                             a.value("tests"), a.value("failures"), a.value("errors"),
                             a.value("skipped"), a.value("time"));
        else if (xml.name() == u"property")
            line += QStringLiteral(" %1=%2").arg(a.value("name"), a.value("value"));
        else if (xml.name() == u"testcase")
            line += QStringLiteral(" %1 %2").arg(a.value("classname"), a.value("name"));
        else if (xml.name() == u"failure" || xml.name() == u"error" || xml.name() == u"skipped")
            line += QStringLiteral(" %1 %2").arg(a.value("type"), a.value("message"));
        else if (xml.name() == u"system-out" || xml.name() == u"system-err") {
            // Reading the text reads the element's end too.
            line += QStringLiteral(" [%1]").arg(xml.readElementText());
            // The loop will not see this element's end tag, so the depth is lowered here;
            // otherwise every later element would be indented one step too far.
            --depth;
        }
        seen << line;
    }
    // The loop also stops at malformed XML, so this is checked before the comparison. XML 1.0 does
    // not allow the character U+0001, so an unescaped reason from step 2 would be caught here.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The 8 tests are 6 steps and 2 actions; the 4 failures are steps 2 and 3 and both actions. An
    // action is listed with the line of its step, cmd.txt:2 for step 1, and without a line for
    // step 0. The name of step 6 keeps 69 raw characters, "go();", the control character and 63
    // letters, while its system-out holds all 80. "skipped" has no type, hence the two spaces.
    EXPECT_EQ(seen.join('\n').toStdString(),
              "testsuites\n"
              "  testsuite /runs/job build-7 2026-03-04T05:06:07 8 4 1 1 2.500\n"
              "    properties\n"
              "      property engine=Chromium\n"
              "      property engineVersion=156.0\n"
              "    testcase cmd.txt:2 1 URL http://a.test/\n"
              "    testcase cmd.txt:3 2 script x()\n"
              "      failure failed bad \\u0001 <tag> & \"q\"\n"
              "      system-out [[[ATTACHMENT|/runs/job/out/failures/step-002.png]]]\n"
              "    testcase cmd.txt:4 3 script y()\n"
              "      failure renderer died the page's renderer died\n"
              "    testcase cmd.txt:5 4 script z()\n"
              "      error interrupted the window was closed\n"
              "    testcase cmd.txt:6 5 script w()\n"
              "      skipped  not reached\n"
              "    testcase cmd.txt:7 6 script go();\\u0007" +
                  std::string(63, 'b') +
                  "\u2026\n"
                  "      system-out [go();\\u0007" +
                  std::string(80, 'b') +
                  "]\n"
                  "    testcase cmd.txt:2 DownloadFile /out/x.bin\n"
                  "      failure failed HTTP 404\n"
                  "    testcase cmd.txt SaveToPNG /out/a.png\n"
                  "      failure failed disk full\n"
                  "    system-out []\n"
                  "    system-err []");
}

} // namespace
