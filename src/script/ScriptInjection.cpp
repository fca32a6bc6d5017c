// Puts script text into the page: wrapped script steps and unwrapped include files.
#include "app/RunLog.h"
#include "script/CommandFile.h"
#include "script/ScriptWrap.h"
#include "script/TemplateTags.h"
#include "ui/core/TForm1.h"

#include "app/Errors.h"
#include "app/TextFile.h"

#include <QUrl>

// The old list is cleared before the read, so a file that cannot be read leaves no steps and a log
// entry, not the previous run's steps.
void TForm1::LoadCmdFile(const QString& path) {
    FSteps.clear();
    try {
        FSteps = ParseCommandText(DecodeText(ReadFileBytes(path)), FDefaultSleep);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("LoadCmdFile - Error ") + ErrorText(e));
    }
    // Advance() increments the index before using it, so -1 makes step 0 the first to run.
    FStepIndex = -1;
}

QString TForm1::ExpandTags(const QString& text) const {
    // The leading :: selects the free function; without it the name would find this member.
    return ::ExpandTags(text, [this](const QString& name) { return FTokens.Value(name); });
}

void TForm1::CallJS(const QString& text, const QString& stepId) {
    // The second expansion resolves tags that token values brought in.
    ExecuteInMainFrame(WrapScriptStep(ExpandTags(text), stepId));
}

// Fills origin, which may be null, only when the answer is false.
bool TForm1::MainFrameTrusted(QString* origin) const {
    const QString url = m_engine ? m_engine->MainFrameUrl() : QString();
    if (FTrust.IsTrusted(url)) return true;
    if (origin) {
        const QUrl parsed(url);
        const QString shown = parsed
                                  .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                            QUrl::RemoveQuery | QUrl::RemoveFragment)
                                  .toString();
        *origin = shown.isEmpty() || parsed.host().isEmpty() ? url : shown;
        if (origin->isEmpty()) *origin = QStringLiteral("about:blank");
    }
    return false;
}

bool TForm1::IncludeJS(const QString& name) {
    return IncludeJSAs(name, name);
}

// Advance() passes the expanded name to open and the written one to log, which keeps token values
// out of the log. False means refused; an empty name or a failed read still gives true.
bool TForm1::IncludeJSAs(const QString& name, const QString& shownName) {
    if (name.isEmpty()) {
        WriteLog(QStringLiteral("IncludeJS ") + shownName);
        return true;
    }
    // An include file may carry token values; the page must be one we trust at this moment.
    QString origin;
    if (!MainFrameTrusted(&origin)) {
        WriteLog(QStringLiteral("IncludeJS %1 refused: the page at %2 is not trusted")
                     .arg(shownName, origin));
        return false;
    }
    WriteLog(QStringLiteral("IncludeJS ") + shownName);
    try {
        ExecuteInMainFrame(ExpandTags(ReadTextFile(IncludeDir + name)));
    } catch (...) {
    }
    return true;
}

// Without a browser the code is dropped silently, and callers get no sign of it.
void TForm1::ExecuteInMainFrame(const QString& code) {
    try {
        if (!m_engine || !m_engine->HasBrowser()) return;
        m_engine->ExecuteJavaScript(code, m_engine->MainFrameUrl());
    } catch (...) {
    }
}
