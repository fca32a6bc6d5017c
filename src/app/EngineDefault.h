// Which engine a run uses when neither the command line nor config.ini names one, and why.
#pragma once

#include <QString>

// What the choice of the engine rests on.
struct EngineFacts {
    QString option;                 // --engine; empty: not given
    bool endpointOption = false;    // --endpoint given
    QString configured;             // config.ini's Engine as written; empty: not given
    bool configEndpoint = false;    // config.ini names an Endpoint
    bool chromiumInstalled = false; // /usr/bin/chromium exists
    // The part of the run folder's profile that holds the Qt engine's data ("cef/User Data",
    // "cef/cache"); empty when it holds none.
    QString qtProfile;
    bool chromiumProfile = false; // cef/chromium/ exists
};

// The engine these facts give and why, as "Engine: qt, because …". note: the reason is one a
// person should hear of in the log (the folder stays on qt although chromium is the default).
struct EngineReason {
    QString engine;
    QString line;
    bool note = false;
};

// The engine a run gets when nothing names one and its folder has no profile yet: chromium
// where /usr/bin/chromium is installed, else qt.
QString defaultEngine(bool chromiumInstalled);

// Chromium is the default where it is installed, unless the folder's profile holds only the Qt
// engine's data: its logins are there. A name that is not an engine is left to chooseEngine,
// which refuses it; the line then names it as given.
EngineReason explainEngine(const EngineFacts& facts);
