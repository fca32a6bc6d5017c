// What the main window does once the browser exists, and its navigation events.
#include "app/Errors.h"
#include "app/RunLog.h"
#include "ui/core/TForm1.h"

namespace {
const QString kBrowser = QStringLiteral("Browser");

} // namespace

// Reads the proxy keys the way the browser set-up does; shared with start-up, which needs
// them before the engine exists.
ProxySettings ReadProxySettings(const TIniFile& ini) {
    // Each key that is missing from [Browser] takes the default given here: type 0, empty texts
    // and port 0.
    ProxySettings p;
    p.type = ini.ReadInteger(kBrowser, QStringLiteral("ProxyType"), 0);
    // A number outside the range from Direct to PacScript, such as -1, falls back to Direct, so
    // the engine is not handed a type that the enumeration lacks.
    if (p.type < ProxySettings::Direct || p.type > ProxySettings::PacScript)
        p.type = ProxySettings::Direct;
    const QString scheme = ini.ReadString(kBrowser, QStringLiteral("ProxyScheme"), QString());
    // The comparison is exact, capitals included: "pssocks5" or an empty text ends up as Http.
    if (scheme == QLatin1String("psSOCKS4"))
        p.scheme = ProxySettings::Socks4;
    else if (scheme == QLatin1String("psSOCKS5"))
        p.scheme = ProxySettings::Socks5;
    else
        p.scheme = ProxySettings::Http;
    p.server = ini.ReadString(kBrowser, QStringLiteral("ProxyServer"), QString());
    p.port = ini.ReadInteger(kBrowser, QStringLiteral("ProxyPort"), 0);
    p.username = ini.ReadString(kBrowser, QStringLiteral("ProxyUsername"), QString());
    p.password = ini.ReadString(kBrowser, QStringLiteral("ProxyPassword"), QString());
    return p;
}

// The flag comes first because Edit1KeyPress and RequestBrowser go by it. SetBrowser1 must run
// before the first load, or that load would go out without the configured proxy and user agent.
// With CmdMode 1 the home page is not loaded here; the posted message starts the steps from the
// event loop instead.
void TForm1::Chromium1AfterCreated() {
    FBrowserCreated = true;
    SetBrowser1();
    if (FCmdMode == 1)
        PostMessage(WM_ADVANCE);
    else if (!FHomeUrl.isEmpty() && m_engine)
        m_engine->LoadURL(FHomeUrl);
}

void TForm1::SetBrowser1() {
    try {
        if (!m_engine) return;
        if (!FUserAgent.isEmpty()) m_engine->SetUserAgentOverride(FUserAgent);
        if (FShowDevTools == 1) m_engine->ShowDevTools();
        // FIni is null once FormClose has run, so the proxy is then left as it is.
        if (FIni) m_engine->SetProxy(ReadProxySettings(*FIni));
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("SetBrowser1 - Error ") + ErrorText(e));
    }
}

void TForm1::Chromium1LoadStart(bool isMainFrame) {
    try {
        WriteLog(QStringLiteral("Chromium1LoadStart"));
        if (isMainFrame) {
            // Both marks matter to Chromium1AddressChange: a load is under way, so a new address
            // alone must not end the step.
            FWaiting = true;
            m_stepLoadStarted = true;
        }
    } catch (...) {
    }
}

void TForm1::Chromium1BeforeBrowse(bool isMainFrame) {
    try {
        WriteLog(QStringLiteral("Chromium1BeforeBrowse"));
        if (isMainFrame) {
            FWaiting = true;
            m_stepLoadStarted = true;
        }
    } catch (...) {
    }
}

void TForm1::Chromium1AddressChange(const QString& url) {
    try {
        WriteLog(QStringLiteral("Chromium1AddressChange URL=") + url);
        // A URL step that only changes the #fragment moves within the page: no load follows.
        const bool urlStep = FStepIndex >= 0 && FStepIndex < static_cast<int>(FSteps.size()) &&
                             FSteps[FStepIndex].Kind == skUrl;
        // With page.html shown, a step to page.html#b changes the address without a load, so this
        // handler has to end the wait itself. The timer is stopped so that its timeout cannot
        // arrive after the step is over.
        if (urlStep && FWaiting && !m_stepLoadStarted) {
            FWaiting = false;
            WaitTimer.stop();
            PostMessage(WM_ADVANCE);
        }
    } catch (...) {
    }
}

void TForm1::Chromium1LoadEnd(bool isMainFrame, int /*httpStatusCode*/) {
    try {
        WriteLog(QStringLiteral("Chromium1LoadEnd"));
        // Frames inside the page end their loads too; without the test the script would be asked
        // for once more for each of them.
        if (isMainFrame) IncludeJS(FLoadEndJS);
    } catch (...) {
    }
}

void TForm1::Edit1KeyPress(const QString& addressText) {
    // Before the browser exists there is nothing to load into.
    if (!FBrowserCreated || !m_engine) return;
    // Trust is recorded before the load starts, because IncludeJS refuses a page that is not
    // trusted when Chromium1LoadEnd asks for the script.
    FTrust.AddTrustedUrl(addressText, true);
    m_engine->LoadURL(addressText);
}
