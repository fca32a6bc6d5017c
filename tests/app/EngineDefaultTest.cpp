// Which engine a run uses, and the line that says why.
#include "app/EngineDefault.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineDefaultTest, ChromiumByDefaultUnlessMissingOrTheProfileIsTheQtEngines) {
    const QString ours = QStringLiteral("cef/User Data");
    const struct {
        const char* what;
        EngineFacts facts;
        const char* engine;
        const char* line; // what follows "Engine: ENGINE, "
        bool note;
    } cases[] = {
        {"fresh folder",
         {{}, false, {}, false, true, {}, false},
         "chromium",
         "the default where /usr/bin/chromium is installed",
         false},
        {"Qt-only profile",
         {{}, false, {}, false, true, ours, false},
         "qt",
         "because this folder's browser profile (cef/User Data) belongs to it; set "
         "Engine=chromium in config.ini to move (logins do not move along)",
         true},
        {"only the Qt cache",
         {{}, false, {}, false, true, "cef/cache", false},
         "qt",
         "because this folder's browser profile (cef/cache) belongs to it; set Engine=chromium "
         "in config.ini to move (logins do not move along)",
         true},
        {"both profiles: moved already",
         {{}, false, {}, false, true, ours, true},
         "chromium",
         "the default where /usr/bin/chromium is installed",
         false},
        {"no /usr/bin/chromium",
         {{}, false, {}, false, false, {}, false},
         "qt",
         "because /usr/bin/chromium is missing (install Debian's chromium package to use the "
         "current Chromium)",
         true},
        {"explicit key",
         {{}, false, " Chromium ", false, false, ours, false},
         "chromium",
         "because config.ini sets Engine=Chromium",
         false},
        {"explicit qt key",
         {{}, false, "qt", false, true, {}, true},
         "qt",
         "because config.ini sets Engine=qt",
         false},
        {"--engine over the key",
         {"qt", false, "chromium", false, true, {}, false},
         "qt",
         "because --engine qt was given",
         false},
        {"--endpoint",
         {{}, true, "qt", false, false, ours, false},
         "chromium",
         "because --endpoint names a browser elsewhere",
         false},
        {"config.ini's Endpoint",
         {{}, false, {}, true, false, ours, false},
         "chromium",
         "because config.ini names an Endpoint, a browser elsewhere",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EngineReason r = explainEngine(c.facts);
        EXPECT_EQ(r.engine.toStdString(), c.engine);
        EXPECT_EQ(r.line.toStdString(), std::string("Engine: ") + c.engine + ", " + c.line);
        EXPECT_EQ(r.note, c.note);
    }
}

} // namespace
