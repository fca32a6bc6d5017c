#include "engine/chromium/ChromiumProcess.h"

#include "engine/chromium/CdpConnection.h"
#include "support/CdpPeer.h"
#include "support/ProcessScan.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// These tests stand a shell in for the browser: it sees the same descriptors, gets the same
// commands and signals, and tells what it saw in a message on descriptor 4.

namespace {

const QString Shell = QStringLiteral("/bin/sh");

// Everything a ChromiumProcess reported, in order.
struct Reports {
    QStringList log;
    std::optional<ChromiumExit> exit;
    QList<QJsonObject> events;

    void listen(ChromiumProcess& process) {
        QObject::connect(&process, &ChromiumProcess::startFailed,
                         [this](const QString& message) { log << "startFailed: " + message; });
        QObject::connect(&process, &ChromiumProcess::exitedUnexpectedly,
                         [this](const ChromiumExit& e) { log << "unexpected: " + e.describe(); });
        QObject::connect(&process, &ChromiumProcess::finished, [this](const ChromiumExit& e) {
            log << "finished: " + e.describe();
            exit = e;
        });
    }
    void listenToEvents(ChromiumProcess& process) {
        QObject::connect(process.connection(), &CdpConnection::event,
                         [this](const QString& method, const QJsonObject& params) {
                             events << QJsonObject{{"method", method}, {"params", params}};
                         });
    }
};

// No child of ours is left unreaped.
bool hasZombieChild() {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false; // no children
    return info.si_pid != 0;
}

} // namespace

TEST(ChromiumProcessTest, StartFailuresNameProgramAndCause) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\n");
    plain.close();

    const struct {
        QString program;
        const char* cause;
    } cases[] = {
        {dir.filePath("missing"), "cannot be executed: No such file or directory"},
        {dir.filePath("plain"), "cannot be executed: Permission denied"},
        {dir.path(), "cannot be executed: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        ChromiumProcess process;
        Reports reports;
        reports.listen(process);
        EXPECT_FALSE(process.start(c.program, {}));
        const std::string expected = ("cannot start " + c.program + ": " + c.cause).toStdString();
        EXPECT_EQ(process.errorString().toStdString(), expected);
        EXPECT_EQ(lines(reports.log), "startFailed: " + expected);
        EXPECT_FALSE(process.isRunning());
        EXPECT_FALSE(hasZombieChild());
    }
}

// Descriptors 3 and 4 are the two pipes and nothing else of ours gets through, not even a
// descriptor opened without O_CLOEXEC; the browser leads its own process group.
TEST(ChromiumProcessTest, TheBrowserSeesOnlyItsPipesInAGroupOfItsOwn) {
    const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int leaked = fcntl(opened, F_DUPFD, 20); // without O_CLOEXEC on purpose
    ::close(opened);
    ASSERT_GE(leaked, 20);
    const QString script = QStringLiteral(R"sh(
        fds=""
        for fd in 0 1 2 3 4 %1; do [ -e /proc/$$/fd/$fd ] && fds="$fds $fd"; done
        printf '{"method":"Fake.saw","params":{"fds":"%s","group":"%s","in":"%s","3":"%s","4":"%s"}}\0' \
            "$fds" "$(cut -d' ' -f5 /proc/$$/stat)" "$(readlink /proc/$$/fd/0)" \
            "$(readlink /proc/$$/fd/3)" "$(readlink /proc/$$/fd/4)" >&4
        exec cat <&3 >&4
    )sh")
                               .arg(leaked);
    ChromiumProcess process;
    Reports reports;
    reports.listen(process);
    ASSERT_TRUE(process.start(Shell, {"-c", script}));
    ::close(leaked);
    reports.listenToEvents(process);
    ASSERT_TRUE(waitUntil([&] { return !reports.events.isEmpty(); }));
    const QJsonObject saw = reports.events[0]["params"].toObject();
    EXPECT_EQ(saw["fds"].toString().toStdString(), " 0 1 2 3 4");
    EXPECT_EQ(saw["group"].toString().toInt(), process.pid());
    EXPECT_EQ(saw["in"].toString().toStdString(), "/dev/null");
    EXPECT_TRUE(saw["3"].toString().startsWith("pipe:"));
    EXPECT_TRUE(saw["4"].toString().startsWith("pipe:"));
    EXPECT_NE(saw["3"], saw["4"]);

    // cat sends our commands back: what goes into 3 comes out of 4 and meets its callback.
    bool echoed = false;
    process.connection()->send(
        "Fake.echo", {}, {}, [&](const QJsonObject&, const CdpError& e) { echoed = !e.isError(); });
    EXPECT_TRUE(waitUntil([&] { return echoed; }));

    // At the end of its command pipe cat ends, as the browser does.
    process.connection()->close();
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(lines(reports.log),
              lines(QStringList{"unexpected: exited with code 0", "finished: exited with code 0"}));
}

// An end nobody asked for is reported with its code or signal; helpers the browser left in its
// group are killed, and the connection is closed only after the last messages were delivered.
TEST(ChromiumProcessTest, UnexpectedEndsAreReportedAndHelpersSwept) {
    const struct {
        const char* name;
        const char* script;
        const char* description;
    } cases[] = {
        {"exit code", "exit 3", "exited with code 3"},
        // A signal without a core dump stands in for a crash.
        {"signal", "kill -USR1 $$", "was ended by signal 10 (User defined signal 1)"},
        {"helper left behind", "exit 0", "exited with code 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper keeps descriptor 4 open, so the pipe ends only when it is killed.
        const QString script = QStringLiteral(R"sh(
            sleep 60 &
            printf '{"method":"Fake.helper","params":{"pid":%d}}\0' $! >&4
            %1)sh")
                                   .arg(c.script);
        ChromiumProcess process;
        Reports reports;
        reports.listen(process);
        ASSERT_TRUE(process.start(Shell, {"-c", script}));
        reports.listenToEvents(process);
        QString closedReason;
        QObject::connect(process.connection(), &CdpConnection::closed, [&](const QString& reason) {
            closedReason = reason;
            reports.log << "connection closed";
        });
        ASSERT_TRUE(waitUntil([&] { return reports.exit.has_value(); }));
        const QString description = c.description;
        EXPECT_EQ(lines(reports.log),
                  lines(QStringList{"connection closed", "unexpected: " + description,
                                    "finished: " + description}));
        EXPECT_EQ(closedReason.toStdString(), ("the browser " + description).toStdString());
        EXPECT_FALSE(reports.exit->requested);
        ASSERT_EQ(reports.events.size(), 1) << "the helper's message came before the close";
        const pid_t helper = reports.events[0]["params"].toObject()["pid"].toInt();
        EXPECT_TRUE(waitUntil([&] { return !isLive(helper); }, 2000));
        EXPECT_FALSE(hasZombieChild());
    }
}

// stop() asks over the pipe first, then by SIGTERM, then by SIGKILL, each after its timeout;
// both the event-loop and the blocking form go as far as needed and no further.
TEST(ChromiumProcessTest, StopEscalatesOnlyAsFarAsNeeded) {
    const struct {
        const char* name;
        const char* script;
        const char* description;
        int minMs; // the timeouts it must have waited for
        int maxMs; // generous: the signal it ended by shows how far the stop went
    } cases[] = {
        // Ends at its first command, which is Browser.close.
        {"closes when asked", "head -c 1 <&3 >/dev/null; exit 0", "exited with code 0", 0, 1000},
        {"needs SIGTERM", "exec sleep 60", "was ended by signal 15 (Terminated)", 400, 1400},
        {"needs SIGKILL", "trap '' TERM; exec sleep 60", "was ended by signal 9 (Killed)", 800,
         1800},
    };
    for (const bool blocking : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (blocking ? ", blocking" : ", event loop"));
            ChromiumProcess process;
            process.setStopTimeouts(400, 400);
            Reports reports;
            reports.listen(process);
            ASSERT_TRUE(process.start(Shell, {"-c", c.script}));
            QElapsedTimer elapsed;
            elapsed.start();
            if (blocking) {
                process.stopAndWait();
                EXPECT_TRUE(reports.exit.has_value()) << "finished() before stopAndWait() returns";
            } else {
                process.stop();
                process.stop(); // a second request changes nothing
                EXPECT_TRUE(waitUntil([&] { return reports.exit.has_value(); }));
            }
            EXPECT_GE(elapsed.elapsed(), c.minMs);
            EXPECT_LE(elapsed.elapsed(), c.maxMs);
            EXPECT_EQ(lines(reports.log), "finished: " + std::string(c.description));
            EXPECT_TRUE(reports.exit && reports.exit->requested);
            EXPECT_FALSE(process.isRunning());
            EXPECT_FALSE(hasZombieChild());
        }
    }
}

TEST(ChromiumProcessTest, KillAndDestructionLeaveNothingBehind) {
    {
        SCOPED_TRACE("kill");
        ChromiumProcess process;
        Reports reports;
        reports.listen(process);
        ASSERT_TRUE(process.start(Shell, {"-c", "exec sleep 60"}));
        process.kill();
        EXPECT_TRUE(waitUntil([&] { return reports.exit.has_value(); }));
        EXPECT_EQ(lines(reports.log), "finished: was ended by signal 9 (Killed)");
    }
    {
        SCOPED_TRACE("destruction");
        pid_t pid = 0;
        pid_t helper = 0;
        {
            ChromiumProcess process;
            Reports reports;
            reports.listen(process);
            ASSERT_TRUE(process.start(Shell, {"-c", R"(sleep 60 &
                printf '{"method":"Fake.helper","params":{"pid":%d}}\0' $! >&4
                wait)"}));
            reports.listenToEvents(process);
            ASSERT_TRUE(waitUntil([&] { return !reports.events.isEmpty(); }));
            pid = process.pid();
            helper = reports.events[0]["params"].toObject()["pid"].toInt();
            EXPECT_FALSE(process.start(Shell, {"-c", "exit 0"}));
            EXPECT_EQ(process.errorString().toStdString(), "the browser is already running");
            reports.log.clear();
        }
        EXPECT_EQ(kill(pid, 0), -1) << "reaped, not left as a zombie";
        EXPECT_TRUE(waitUntil([&] { return !isLive(helper); }, 2000));
        EXPECT_FALSE(hasZombieChild());
    }
}

TEST(ChromiumProcessTest, OutputGoesWhereAsked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("browser.log");
    ChromiumProcess process;
    process.setOutputFile(log);
    ASSERT_TRUE(process.start(Shell, {"-c", "echo out; echo err >&2"}));
    EXPECT_TRUE(process.waitForFinished(5000));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "out\nerr\n");
}

// Started before the event loop exists, the browser loses nothing it said before it was adopted;
// never adopted, it is killed with its helpers and reaped.
TEST(ChromiumProcessTest, ABrowserLaunchedEarlyIsAdoptedWholeOrKilled) {
    {
        SCOPED_TRACE("adopted");
        LaunchedChromium launched(
            Shell,
            {"-c", R"(printf '{"method":"Fake.early","params":{}}\0' >&4; exec cat <&3 >&4)"},
            QString());
        ASSERT_TRUE(launched.started());
        const pid_t pid = [&] {
            // The message is written before anyone listens.
            QThread::msleep(200);
            ChromiumProcess process;
            Reports reports;
            reports.listen(process);
            EXPECT_TRUE(process.adopt(launched));
            EXPECT_FALSE(launched.started());
            reports.listenToEvents(process);
            EXPECT_TRUE(waitUntil([&] { return !reports.events.isEmpty(); }));
            EXPECT_EQ(reports.events.value(0)["method"].toString().toStdString(), "Fake.early");
            bool echoed = false;
            process.connection()->send(
                "Fake.echo", {}, {},
                [&](const QJsonObject&, const CdpError& e) { echoed = !e.isError(); });
            EXPECT_TRUE(waitUntil([&] { return echoed; }));
            return process.pid();
        }();
        EXPECT_EQ(kill(pid, 0), -1) << "the adopting process reaped it";
        // What was adopted is not adopted twice.
        ChromiumProcess again;
        EXPECT_FALSE(again.adopt(launched));
        EXPECT_EQ(again.errorString().toStdString(), "the browser was not started");
    }
    {
        SCOPED_TRACE("never adopted");
        pid_t pid = 0;
        pid_t helper = 0;
        {
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString pidFile = dir.filePath("helper");
            LaunchedChromium launched(
                Shell, {"-c", QStringLiteral("sleep 60 & echo $! > %1; wait").arg(pidFile)},
                QString());
            ASSERT_TRUE(launched.started());
            ASSERT_TRUE(waitUntil([&] { return QFile(pidFile).size() > 0; }));
            QFile file(pidFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            helper = file.readAll().trimmed().toInt();
            pid = helper > 0 ? getpgid(helper) : 0;
            ASSERT_GT(pid, 0);
        }
        EXPECT_EQ(kill(pid, 0), -1) << "reaped, not left as a zombie";
        EXPECT_TRUE(waitUntil([&] { return !isLive(helper); }, 2000));
        EXPECT_FALSE(hasZombieChild());
    }
    {
        SCOPED_TRACE("not started");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        LaunchedChromium launched(dir.filePath("missing"), {}, QString());
        EXPECT_FALSE(launched.started());
        ChromiumProcess process;
        Reports reports;
        reports.listen(process);
        EXPECT_FALSE(process.adopt(launched));
        const std::string expected = ("cannot start " + dir.filePath("missing") +
                                      ": cannot be executed: No such file or "
                                      "directory")
                                         .toStdString();
        EXPECT_EQ(process.errorString().toStdString(), expected);
        EXPECT_EQ(lines(reports.log), "startFailed: " + expected);
    }
}
