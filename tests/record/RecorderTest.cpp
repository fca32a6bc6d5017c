/*
 * Takes reports from a page and actions from the bar through the Recorder and reads the command
 * file they leave. actionFromReport turns a report's JSON into an action or drops it; the recorder
 * writes a step when its action ends, with typed text waiting until the field is left, another
 * action comes or the recording finishes. Secrets go to the token store, or become environment
 * variable names, before their step is written. Mode changes and write problems come out as
 * signals, and steps that cannot be written go to the log.
 */
#include "record/Recorder.h"
#include "common/TextFile.h"
#include "log/RunLog.h"
#include "tokens/TokenStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Text that is not a JSON object gives an empty object, the same as the "{}" case below, which is
// no action.
QJsonObject report(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

QStringList fileLines(const QString& path) {
    return splitLines(decodeText(readFileBytes(path)));
}

} // namespace

TEST(RecorderTest, ReportsThatAreNoActionAreDropped) {
    using Kind = RecordedAction::Kind;
    // What a report needs depends on its kind: a click needs a selector, a blur only its field, a
    // select or upload at least one value. An input whose value is empty is kept, since emptying a
    // field is an action too.
    const struct {
        const char* json;
        std::optional<Kind> kind;
    } cases[] = {
        {R"({"kind":"click","selector":"#go"})", Kind::Click},
        {R"({"kind":"click"})", std::nullopt},
        {R"({"kind":"select","selector":"#s","values":[]})", std::nullopt},
        {R"({"kind":"select","selector":"#s","values":["a"]})", Kind::Select},
        {R"({"kind":"upload","selector":"#f","values":[]})", std::nullopt},
        {R"({"kind":"upload","selector":"#f","values":["a.txt"]})", Kind::Upload},
        {R"({"kind":"key","selector":"#q"})", std::nullopt},
        {R"({"kind":"input","field":"f1"})", std::nullopt},
        {R"({"kind":"input","field":"f1","selector":"#q","value":""})", Kind::Input},
        {R"({"kind":"blur","field":"f1"})", Kind::Blur},
        {R"({"kind":"blur"})", std::nullopt},
        // Only the bar adds pictures, PDFs and addresses.
        {R"({"kind":"picture","value":"x"})", std::nullopt},
        {R"({"kind":"address","value":"http://x/"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto action = actionFromReport(report(c.json));
        // Stops the test on a mismatch, so the expected kind is read only if there is one.
        ASSERT_EQ(action.has_value(), c.kind.has_value());
        if (action) EXPECT_EQ(action->kind, *c.kind);
    }
    // The second argument is optional and receives the reason, put together from the report's
    // "what" and "element".
    QString why;
    EXPECT_FALSE(
        actionFromReport(report(R"({"kind":"unrecorded","what":"click","element":"div"})"), &why));
    EXPECT_EQ(why, "a click on div: no selector finds it alone from the top page");
}

TEST(RecorderTest, StepsAreOnDiskAsEachActionEndsAndNothingWhilePaused) {
    QTemporaryDir dir;
    const QString cmd = dir.filePath("cmd.txt");
    TokenStore tokens;
    RunLog log;
    // Shows the order of the two writes: the callback copies the command file at the moment the
    // tokens are saved, so a step already written would be in the copy.
    QStringList saved; // the file as it was each time the tokens were saved
    Recorder recorder(
        cmd, tokens, [&] { saved << (QFile::exists(cmd) ? fileLines(cmd).join('|') : QString()); },
        log);
    QSignalSpy modes(&recorder, &Recorder::modeChanged);

    recorder.start("tessaro://start/");
    EXPECT_FALSE(QFile::exists(cmd)); // nothing to replay yet
    recorder.addressTyped("http://127.0.0.1:8080/login");
    recorder.pageReported(report(
        R"({"kind":"input","field":"f","selector":"#pw","value":"x'y","secret":true,"hint":"pw"})"));
    // The typed text alone saves nothing; leaving the field ends the action, which stores the
    // secret and then writes the step.
    recorder.pageReported(report(R"({"kind":"blur","field":"f"})"));
    // The secret was kept before the step that names it was written.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved[0].contains("pw"));
    EXPECT_EQ(tokens.value("pw"), "x'y");

    // The mode goes to "waitFor" here and back to "record" by itself with the report that follows.
    // Together with the pause and its end, that makes the four changes checked at the end; start
    // and finish add none.
    recorder.waitForNextClick();
    recorder.pageReported(report(R"({"kind":"waitFor","selector":"#done"})"));
    // Both a page's report and a typed address are dropped while paused, not held for later.
    recorder.setPaused(true);
    recorder.pageReported(report(R"({"kind":"click","selector":"#ignored"})"));
    recorder.addressTyped("http://127.0.0.1/ignored");
    recorder.setPaused(false);
    // The field is never left, so its text is still pending when the picture is asked for. The
    // picture must write it first, or the replay would take the picture before the typing.
    recorder.pageReported(
        report(R"({"kind":"input","field":"g","selector":"#q","value":"left in the field"})"));
    // The picture's name comes from the last part of this address's path, without the query:
    // "login".
    recorder.setPageAddress("http://127.0.0.1:8080/login?x=1");
    recorder.addPicture();
    // Typing in the same field after the picture is a new step. Only finish writes this one, as no
    // blur follows.
    recorder.pageReported(report(R"({"kind":"input","field":"g","selector":"#q","value":"z"})"));
    recorder.finish();
    recorder.pageReported(report(R"({"kind":"click","selector":"#after"})"));

    const QStringList lines = fileLines(cmd);
    // One heading and six steps; the click after finish adds nothing.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[0].startsWith("# Recorded on "));
    EXPECT_EQ(lines.mid(1),
              (QStringList{"http://127.0.0.1:8080/login", "await tessaro.type('#pw', __GV['pw'])",
                           "await tessaro.waitFor('#done', {visible: true})",
                           "await tessaro.type('#q', 'left in the field')",
                           "await tessaro.saveToPNG('login')", "await tessaro.type('#q', 'z')"}));
    QStringList seen;
    for (const QList<QVariant>& args : modes)
        seen << args[0].toString();
    EXPECT_EQ(seen, (QStringList{"waitFor", "record", "paused", "record"}));
}

TEST(RecorderTest, AnAddressThatWouldNotReplayAsItselfIsLoggedAndNotWritten) {
    QTemporaryDir dir;
    const QString cmd = dir.filePath("cmd.txt");
    TokenStore tokens;
    RunLog log;
    QStringList lines;
    log.setLineSink([&lines](const QString& line) { lines << line; });
    Recorder recorder(cmd, tokens, {}, log);
    // Home, and an address typed: either would be a script step ("http:" a label).
    recorder.start("http:alert(1)");
    // The scheme is logged in lower case, "http:alert(2)", so the upper-case spelling does not get
    // the address past the check.
    recorder.addressTyped("HTTP:alert(2)");
    EXPECT_FALSE(QFile::exists(cmd));
    EXPECT_EQ(lines, (QStringList{"Record - not recorded: http:alert(1) would read back as a "
                                  "script step",
                                  "Record - not recorded: http:alert(2) would read back as a "
                                  "script step"}));
}

TEST(RecorderTest, AFileStepsCannotBeAddedToIsSaidOnceAndItsStepsGoToTheLog) {
    QTemporaryDir dir;
    const QString cmd = dir.filePath("cmd.txt");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // FF FE marks UTF-16, "#" and the zero make one character, and "x" is half of another.
    const QByteArray odd("\xFF\xFE#\0x", 5); // UTF-16 "#" and a stray byte
    {
        QFile file(cmd);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(odd);
    }
    TokenStore tokens;
    RunLog log;
    QStringList lines;
    log.setLineSink([&lines](const QString& line) { lines << line; });
    Recorder recorder(cmd, tokens, {}, log);
    QSignalSpy problems(&recorder, &Recorder::writeProblemChanged);
    // The file is checked at the start already, so the user hears of the problem before doing work
    // that would not be kept.
    recorder.start({});
    ASSERT_EQ(problems.size(), 1); // before anything was done
    recorder.pageReported(report(R"({"kind":"click","selector":"#a"})"));
    recorder.pageReported(report(R"({"kind":"click","selector":"#b"})"));

    EXPECT_EQ(readFileBytes(cmd), odd);
    const QString why = "Cannot write " + cmd +
                        ": it is UTF-16 with an odd number of bytes, so steps added would not "
                        "read back; remove the stray byte at its end first";
    // Still one signal after two clicks: the problem is told when it changes, while each lost step
    // gets its own line in the log.
    EXPECT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0][0].toString(), why);
    EXPECT_EQ(lines, (QStringList{"Record - Error " + why,
                                  "Record - not recorded: await tessaro.click('#a')",
                                  "Record - not recorded: await tessaro.click('#b')"}));

    // Put right meanwhile: the steps go on, and the bar hears that they do.
    {
        QFile file(cmd);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Four bytes are the mark and one whole character, so the file can be added to again.
        file.write(odd.left(4));
    }
    recorder.pageReported(report(R"({"kind":"click","selector":"#c"})"));
    EXPECT_EQ(problems.size(), 2);
    // An empty text is the signal that the problem is over.
    EXPECT_EQ(problems[1][0].toString(), QString());
    const QStringList written = fileLines(cmd);
    // The old "#" had no line end, yet the heading starts a line of its own. The steps for #a and
    // #b are not written afterwards; they are in the log only.
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0], "#");
    EXPECT_TRUE(written[1].startsWith("# Recorded on "));
    EXPECT_EQ(written[2], "await tessaro.click('#c')");
}

// With SecretStore::Environment the step names a variable, and the typed text must show up neither
// in the command file, the token store nor the log.
TEST(RecorderTest, PasswordsFromTheEnvironmentAreKeptNowhereAndTheirVariablesLoggedAtTheEnd) {
    QTemporaryDir dir;
    const QString cmd = dir.filePath("cmd.txt");
    TokenStore tokens;
    RunLog log;
    QStringList lines;
    log.setLineSink([&lines](const QString& line) { lines << line; });
    int saves = 0;
    Recorder recorder(
        cmd, tokens, [&saves] { ++saves; }, log, SecretStore::Environment);
    recorder.start({});
    recorder.pageReported(report(
        R"({"kind":"input","field":"f","selector":"#pw","value":"s3cret","secret":true,"hint":"pw"})"));
    recorder.pageReported(report(R"({"kind":"blur","field":"f"})"));
    // This field is not left, so finish has to write its step and only then can log the full list
    // of variables.
    recorder.pageReported(report(
        R"({"kind":"input","field":"g","selector":"#pin","value":"1234","secret":true,"hint":"pin"})"));
    EXPECT_FALSE(lines.join('\n').contains("Record - passwords"));
    recorder.finish();
    // A second finish must not log the list again: the filter below finds it once.
    recorder.finish();

    EXPECT_EQ(fileLines(cmd).mid(1),
              (QStringList{"await tessaro.type('#pw', __GV['env:TESSARO_PW'])",
                           "await tessaro.type('#pin', __GV['env:TESSARO_PIN'])"}));
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(tokens.lines().isEmpty());
    EXPECT_EQ(recorder.environmentNames(), (QStringList{"TESSARO_PW", "TESSARO_PIN"}));
    EXPECT_EQ(lines.filter("Record - passwords"),
              QStringList{"Record - passwords to set in the environment for the replay: "
                          "TESSARO_PW, TESSARO_PIN"});
    // Looks at the whole log, not just the list of variables, since a value could slip into any
    // line.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("s3cret") || line.contains("1234")) << line.toStdString();
}
