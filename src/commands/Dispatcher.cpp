// The browser side's answers to page messages, and the window operations pages reach.
#include "app/Errors.h"
#include "app/RunLog.h"
#include "ui/core/TForm1.h"

#include "ui/core/WindowView.h"

void TForm1::LogRefusedOnce(const TMessageSource& source, const QString& name) {
    const QString key = source.DocumentId + QLatin1Char('\n') + name;
    if (m_refusalsLogged.contains(key)) return;
    m_refusalsLogged.insert(key);
    // Never the arguments: they may carry secrets.
    WriteLog(QStringLiteral("Bridge - refused %1 from %2").arg(name, source.Origin));
}

void TForm1::Chromium1ProcessMessageReceived(const TMessageSource& source,
                                             const TProcessMessage& message, ReplyFn done) {
    const auto arg = [&message](int i) {
        return i < message.Args.size() ? message.Args.at(i) : QString();
    };
    const QString& name = message.Name;
    try {
        if (name == QLatin1String("excmd.stepDone")) {
            FWaiting = false;
            PostMessage(WM_ADVANCE);
        } else if (name == QLatin1String("excmd.stepFail")) {
            // The wrapper's stepDone always follows and advances once; a second advance
            // here would cut the next waiting step short.
            WriteLog(QStringLiteral("excmd.stepFail ") + arg(0));
        } else if (name == QLatin1String("Ext.SetGlobalVar")) {
            if (FTrust.IsTrusted(source.Origin))
                SetToken(arg(0), arg(1));
            else
                LogRefusedOnce(source, name);
        } else if (name == QLatin1String("Tok.Dump")) {
            TProcessMessage reply{QStringLiteral("Tok.Init"), {}};
            if (FTrust.IsTrusted(source.Origin))
                reply.Args = FTokens.TokInitPairs();
            else
                LogRefusedOnce(source, name);
            done(&reply);
            return;
        } else if (name.startsWith(QLatin1String("Ext."))) {
            // The page's action functions: only for trusted pages.
            if (!FTrust.IsTrusted(source.Origin)) {
                LogRefusedOnce(source, name);
            } else if (name == QLatin1String("Ext.SaveToPNG")) {
                // Later messages of this document wait until the picture is on disk.
                SaveToPNG(arg(0), [done] { done(nullptr); });
                return;
            } else if (name == QLatin1String("Ext.SaveToPDF")) {
                SaveToPDF(arg(0));
            } else if (name == QLatin1String("Ext.RunProgram")) {
                RunProgram(arg(0), arg(1));
            } else if (name == QLatin1String("Ext.DownloadFile")) {
                DownloadFile(arg(0), arg(1));
            } else if (name == QLatin1String("Ext.Quit")) {
                Quit();
            } else if (name == QLatin1String("Ext.ShowDevTools")) {
                ShowDevTools();
            }
        } else if (!source.IsMainFrame && name == QLatin1String("Frame.LoadStart")) {
            // Subframe loads reach us only through the page script.
            Chromium1LoadStart(false);
        } else if (!source.IsMainFrame && name == QLatin1String("Frame.LoadEnd")) {
            Chromium1LoadEnd(false, 0);
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Chromium1ProcessMessageReceived - Error ") + ErrorText(e));
    }
    done(nullptr);
}

QString TForm1::SetToken(const QString& name, const QString& value) {
    try {
        FTokens.SetToken(name, value);
    } catch (...) {
    }
    return QString();
}

void TForm1::Quit() {
    WriteLog(QStringLiteral("Quit"));
    try {
        if (m_quitPosted || !m_view) return;
        m_quitPosted = true;
        m_view->PostClose();
    } catch (...) {
    }
}

void TForm1::ShowDevTools() {
    WriteLog(QStringLiteral("ShowDevTools"));
    try {
        if (m_engine && m_engine->HasBrowser()) m_engine->ShowDevTools();
    } catch (...) {
    }
}

QString TForm1::Chromium1BeforeDownload(const QString& /*suggestedName*/) {
    WriteLog(QStringLiteral("Chromium1BeforeDownload"));
    std::lock_guard lock(FDownloadPathMutex);
    return FDownloadPath;
}

void TForm1::Chromium1PdfPrintFinished(const QString& path, bool ok) {
    WriteLog((ok ? QStringLiteral("SaveToPDF - written ") : QStringLiteral("SaveToPDF - failed ")) +
             path);
}

void TForm1::Chromium1DownloadFinished(const QString& path, bool ok) {
    WriteLog((ok ? QStringLiteral("DownloadFile - written ")
                 : QStringLiteral("DownloadFile - failed ")) +
             path);
}
