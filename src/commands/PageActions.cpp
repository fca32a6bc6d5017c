// The window operations behind external.SaveToPNG/SaveToPDF/RunProgram/DownloadFile.
#include "app/Errors.h"
#include "app/RunLog.h"
#include "commands/ArgSplit.h"
#include "commands/OutputPath.h"
#include "commands/PngWriter.h"
#include "commands/ProgramLauncher.h"
#include "ui/core/TForm1.h"

#include <QFileInfo>

namespace {
// All three texts go into one arg() call, which fills the places in a single pass, so a "%3"
// inside a page's path is logged as it stands.
void LogFailure(const QString& action, const QString& path, const QString& reason) {
    WriteLog(QStringLiteral("%1 - failed %2: %3").arg(action, path, reason));
}
} // namespace

// Each way out calls finished: at once when the path cannot be completed or there is no browser,
// otherwise at the end of the snapshot callback. It must hold a callable, since it is called
// without a check. The path is completed first, so missing folders are created even when there is
// no browser.
void TForm1::SaveToPNG(const QString& path, std::function<void()> finished) {
    const QString action = QStringLiteral("SaveToPNG");
    QString target;
    try {
        target =
            CompleteOutputPath(path, AppDir, QStringLiteral("output.png"), QStringLiteral(".png"));
    } catch (const std::exception& e) {
        // There is no target yet, so the log gets the path as the page gave it.
        LogFailure(action, path, ErrorText(e));
        finished();
        return;
    }
    if (!m_engine || !m_engine->HasBrowser()) {
        LogFailure(action, target, QStringLiteral("there is no browser"));
        finished();
        return;
    }
    // The callback holds copies and not this, so it does not depend on this call's locals when it
    // runs.
    m_engine->TakeSnapshot([action, target, finished](const TSnapshot& shot) {
        // The handler above cannot catch what a later callback throws; catching here also makes
        // sure that finished() is still reached.
        try {
            if (shot.width <= 0 || shot.height <= 0)
                LogFailure(action, target, QStringLiteral("the view is empty"));
            else
                WritePng(target, reinterpret_cast<const uchar*>(shot.pixels.constData()),
                         shot.width, shot.height, shot.bytesPerLine);
        } catch (const std::exception& e) {
            LogFailure(action, target, ErrorText(e));
        }
        finished();
    });
}

void TForm1::SaveToPDF(const QString& path) {
    try {
        const QString target =
            CompleteOutputPath(path, AppDir, QStringLiteral("output.pdf"), QStringLiteral(".pdf"));
        if (m_engine && m_engine->HasBrowser())
            m_engine->PrintToPDF(target);
        else
            LogFailure(QStringLiteral("SaveToPDF"), target, QStringLiteral("there is no browser"));
    } catch (const std::exception& e) {
        // target is out of scope here, so this line names the page's own path even when
        // PrintToPDF() is what threw.
        LogFailure(QStringLiteral("SaveToPDF"), path, ErrorText(e));
    }
}

bool TForm1::RunProgram(const QString& exename, const QString& arg) {
    const ProgramLaunch launch =
        LaunchProgram(exename, arg, AppDir, QString::fromLocal8Bit(qgetenv("PATH")));
    // The arguments stay out of the log: they may carry token values.
    if (launch.error.isEmpty())
        WriteLog(QStringLiteral("RunProgram ") + launch.program);
    else
        WriteLog(QStringLiteral("RunProgram - failed %1: %2")
                     .arg(launch.program.isEmpty() ? exename : launch.program, launch.error));
    // An empty error text is the sign of success, for the log line above as for the result.
    return launch.error.isEmpty();
}

void TForm1::DownloadFile(const QString& url, const QString& path) {
    try {
        const std::optional<QString> target = CompleteDownloadPath(path, AppDir);
        // An empty path or "pics/" ends here without a log line, "pics/.." with one; in neither
        // case is the engine asked.
        if (!target) {
            // "." and ".." would make the download's own name the target's folder.
            if (!path.isEmpty() && !path.endsWith(u'/') && !path.endsWith(u'\\'))
                WriteLog(QStringLiteral("DownloadFile - failed %1 (not a file name)").arg(path));
            return;
        }
        if (m_engine && m_engine->HasBrowser()) m_engine->StartDownload(url, *target);
    } catch (...) {
    }
}
