// The typed values of config.ini, read once at start: every key's name, type and default.
#pragma once

#include "engine/Browser.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

class IniFile;

// The most tries of a URL step after its first ([Browser] Retries): with pauses of up to 60 s
// that is well over an hour for one step.
inline constexpr int kMaxRetries = 100;

// What config.ini says, each key read as its type with its default.
struct Settings {
    // [Browser]
    int disableImageLoading = 0;
    int cmdMode = 0;
    int timeout = 0;
    int showDevTools = 0;
    int defaultSleep = 0;
    int saveLog = 0;
    int quit = 0;
    QString home;
    QString userAgent;
    QString loadEndJs;
    int proxyType = 0;
    QString proxyScheme;
    QString proxyServer;
    int proxyPort = 0;
    QString proxyUsername;
    QString proxyPassword;
    QString trustedOrigins;
    int stopOnError = 0;
    int captureOnFailure = 0; // see capturesFailures()
    int retries = 0;          // at most kMaxRetries
    QString dialogs;
    QString engine;           // "qt" or "chromium"; empty: the default
    QString endpoint;         // a browser elsewhere (see RemoteEndpoint); empty: a local one
    QString endpointHeaders;  // "Name: value" entries separated by "|", sent to the endpoint
    QString gridCapabilities; // a JSON object added to what a Grid is asked for
    // Exactly 1: pages of a browser elsewhere may start programs here (RunProgram).
    int remoteRunProgram = 0;
    // [Position]
    int width = 800;
    int height = 600;
    int top = 0;
    int left = 0;

    // Whether [Browser] UserAgent is in the file at all (it is written back when missing).
    bool userAgentPresent = false;
    // Whether both [Position] Top and Left are in the file (else the window is centred).
    bool positionPresent = false;
    // Whether [Browser] CaptureOnFailure is given (not empty); else the run decides.
    bool captureOnFailurePresent = false;
    // Values that were out of their range and what is used instead ("Retries=500 is more than
    // 100: 100 is used"), for the log.
    QStringList outOfRange;

    // The proxy the keys describe.
    ProxySettings proxy() const;
};

// One key of config.ini: its section, name, the field it fills and that field's default.
struct SettingKey {
    const char* section;
    const char* name;
    std::variant<int Settings::*, QString Settings::*> field;
};

// Every key Tessaro reads, in the order it reads them.
const std::vector<SettingKey>& settingKeys();

// Reads every key of ini; a missing key or an unusable value gives the default, a value above
// its bound the bound (said in outOfRange).
Settings readSettings(const IniFile& ini);

// Why a run of these settings whose cmd.txt has steps (that many) cannot be left to itself
// offscreen, where nobody opens a page or closes the window: its steps would never start (CmdMode
// 0, or another CmdMode than 1 without a Home to load first) and it would never end. Empty when
// they start.
QString offscreenRefusal(const Settings& settings, qsizetype steps);

// Whether a step that fails or times out has its picture taken: CaptureOnFailure exactly 1 on,
// any other value off; when it is not given, on for a run nobody watches (CmdMode not 0, and
// offscreen or Quit=1).
bool capturesFailures(const Settings& settings, bool offscreen);
