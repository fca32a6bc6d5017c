// Test helper: starts Chromium, evaluates 1+1 in a page, prints "ready PID HOLDER", waits.
//
// Usage: tessaro_chromium_kill_helper close-pipe|keep-pipe PROFILE_DIR
// The test then kills it with SIGKILL. With keep-pipe a forked child keeps our descriptors, the
// pipe's ends among them, open after we are killed, so that only the death signal can end the
// browser. That child is HOLDER (0 otherwise); it exits by itself after 60 s should nobody kill
// it.
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpTargetTracker.h"
#include "engine/chromium/ChromiumProcess.h"
#include "engine/chromium/ChromiumSwitches.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 || (arguments[1] != "close-pipe" && arguments[1] != "keep-pipe")) {
        std::fprintf(stderr, "usage: %s close-pipe|keep-pipe PROFILE_DIR\n", argv[0]);
        return 2;
    }
    const bool keepPipe = arguments[1] == "keep-pipe";

    ChromiumProcess browser;
    browser.setOutputFile(arguments[2] + "/browser.log");
    if (!browser.start(DefaultChromiumProgram, chromiumSwitches(arguments[2], QSize(800, 600)))) {
        std::fprintf(stderr, "%s\n", qPrintable(browser.errorString()));
        return 1;
    }
    QObject::connect(&browser, &ChromiumProcess::finished, [&](const ChromiumExit& exit) {
        std::fprintf(stderr, "the browser %s\n", qPrintable(exit.describe()));
        app.exit(1);
    });
    CdpConnection& cdp = *browser.connection();
    CdpTargetTracker tracker(&cdp);
    bool evaluating = false;
    QObject::connect(&tracker, &CdpTargetTracker::targetReady, [&](const CdpTarget& target) {
        if (target.type != "page" || evaluating) return;
        evaluating = true;
        cdp.send("Runtime.evaluate", {{"expression", "1+1"}}, target.sessionId,
                 [&](const QJsonObject& result, const CdpError& error) {
                     if (error.isError() || result["result"].toObject()["value"].toInt() != 2) {
                         std::fprintf(stderr, "evaluating failed: %s\n", qPrintable(error.message));
                         app.exit(1);
                         return;
                     }
                     pid_t holder = 0;
                     if (keepPipe) {
                         holder = fork();
                         if (holder == 0) {
                             sleep(60);
                             _exit(0);
                         }
                     }
                     std::printf("ready %d %d\n", browser.pid(), holder);
                     std::fflush(stdout);
                 });
    });
    const CdpCommand attach = autoAttachCommand({"page"});
    cdp.send(attach.method, attach.params);
    return app.exec();
}
