// The browser side's answers to page messages, and the window operations pages reach.
#include "app/Errors.h"
#include "app/RunLog.h"
#include "ui/core/TForm1.h"

#include "commands/OutputPath.h"
#include "ui/core/WindowView.h"

#include <QFileInfo>

namespace {
// Page text goes into one log line; a page cannot make it long.
constexpr qsizetype kMaxPageTextInLog = 500;

QString PageText(const QString& text) {
    if (text.size() <= kMaxPageTextInLog) return text;
    return text.left(kMaxPageTextInLog) + QStringLiteral("\u2026");
}
} // namespace

void TForm1::HandleStepSignal(const TMessageSource& source, const TProcessMessage& message) {
    const bool fail = message.Name == QLatin1String("excmd.stepFail");
    const QString step = message.Args.value(fail ? 1 : 0);
    // Only the document the running script step was handed to knows its id: a signal from any
    // other frame or page, or a late one from a step that has already ended, moves nothing.
    if (m_stepId.isEmpty() || step != m_stepId) {
        if (!FTrust.IsTrusted(source.Origin)) m_refusals.Refused(source.Origin, message.Name);
        return;
    }
    if (fail) {
        WriteLog(QStringLiteral("excmd.stepFail ") + PageText(message.Args.value(0)));
        return;
    }
    // The wrapper's stepDone always follows a stepFail and ends the step once.
    m_stepId.clear();
    FWaiting = false;
    WaitTimer.stop();
    PostMessage(WM_ADVANCE);
}

void TForm1::Chromium1ProcessMessageReceived(const TMessageSource& source,
                                             const TProcessMessage& message, ReplyFn done) {
    const auto arg = [&message](int i) {
        return i < message.Args.size() ? message.Args.at(i) : QString();
    };
    const QString& name = message.Name;
    try {
        if (!source.Verified) {
            // Not the page script of a document we know: content pointed at the bridge.
            m_refusals.Refused(source.Origin, name);
        } else if (name == QLatin1String("excmd.stepDone") ||
                   name == QLatin1String("excmd.stepFail")) {
            HandleStepSignal(source, message);
        } else if (name == QLatin1String("Ext.SetGlobalVar")) {
            if (FTrust.IsTrusted(source.Origin))
                SetToken(arg(0), arg(1));
            else
                m_refusals.Refused(source.Origin, name);
        } else if (name == QLatin1String("Tok.Dump")) {
            TProcessMessage reply{QStringLiteral("Tok.Init"), {}};
            if (FTrust.IsTrusted(source.Origin))
                reply.Args = FTokens.TokInitPairs();
            else
                m_refusals.Refused(source.Origin, name);
            done(&reply);
            return;
        } else if (name.startsWith(QLatin1String("Ext."))) {
            // The page's action functions: only for trusted pages.
            if (!FTrust.IsTrusted(source.Origin)) {
                m_refusals.Refused(source.Origin, name);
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

QString TForm1::Chromium1BeforeDownload(const TDownloadInfo& download) {
    WriteLog(QStringLiteral("Chromium1BeforeDownload"));
    // A DownloadFile call of a trusted page chose this path.
    if (!download.RequestedPath.isEmpty()) return download.RequestedPath;
    // A download nobody asked for: never from an untrusted frame, never out of out/ and never
    // over an existing file, whatever name the server suggests.
    if (!download.Initiator.isEmpty() && !FTrust.IsTrusted(download.Initiator)) {
        m_refusals.Refused(download.Initiator, QStringLiteral("Download"));
        return QString();
    }
    try {
        const QString path =
            UnrequestedDownloadPath(download.SuggestedName, AppDir, [this](const QString& p) {
                const QFileInfo info(p);
                return info.exists() || info.isSymLink() || m_unrequestedTargets.contains(p);
            });
        m_unrequestedTargets.insert(path);
        return path;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("DownloadFile - failed ") + PageText(download.SuggestedName) +
                 QStringLiteral(" (") + ErrorText(e) + QStringLiteral(")"));
        return QString();
    }
}

void TForm1::Chromium1PdfPrintFinished(const QString& path, bool ok) {
    if (ok)
        WriteLog(QStringLiteral("SaveToPDF - written ") + path);
    else
        WriteLog(QStringLiteral("SaveToPDF - failed %1: the engine could not write it").arg(path));
}

void TForm1::Chromium1DownloadFinished(const QString& path, bool ok, const QString& reason) {
    m_unrequestedTargets.remove(path);
    if (ok)
        WriteLog(QStringLiteral("DownloadFile - written ") + path);
    else
        WriteLog(QStringLiteral("DownloadFile - failed %1 (%2)")
                     .arg(path, reason.isEmpty() ? QStringLiteral("unknown reason") : reason));
}
