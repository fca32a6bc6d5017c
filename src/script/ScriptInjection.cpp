// Puts script text into the page: wrapped script steps and unwrapped include files.
#include "app/RunLog.h"
#include "script/CommandFile.h"
#include "script/ScriptWrap.h"
#include "script/TemplateTags.h"
#include "ui/core/TForm1.h"

#include "app/Errors.h"
#include "app/TextFile.h"

void TForm1::LoadCmdFile(const QString& path) {
    FSteps.clear();
    try {
        FSteps = ParseCommandText(DecodeText(ReadFileBytes(path)), FDefaultSleep);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("LoadCmdFile - Error ") + ErrorText(e));
    }
    FStepIndex = -1;
}

QString TForm1::ExpandTags(const QString& text) const {
    return ::ExpandTags(text, [this](const QString& name) { return FTokens.Value(name); });
}

void TForm1::CallJS(const QString& text) {
    // The second expansion resolves tags that token values brought in.
    ExecuteInMainFrame(WrapScriptStep(ExpandTags(text)));
}

void TForm1::IncludeJS(const QString& name) {
    IncludeJSAs(name, name);
}

void TForm1::IncludeJSAs(const QString& name, const QString& shownName) {
    WriteLog(QStringLiteral("IncludeJS ") + shownName);
    if (name.isEmpty()) return;
    try {
        ExecuteInMainFrame(ExpandTags(ReadTextFile(IncludeDir + name)));
    } catch (...) {
    }
}

void TForm1::ExecuteInMainFrame(const QString& code) {
    try {
        if (!m_engine || !m_engine->HasBrowser()) return;
        m_engine->ExecuteJavaScript(code, m_engine->MainFrameUrl());
    } catch (...) {
    }
}
