// The window operations behind external.SaveToPNG/SaveToPDF/RunProgram/DownloadFile.
#include "app/RunLog.h"
#include "commands/ArgSplit.h"
#include "commands/OutputPath.h"
#include "commands/PngWriter.h"
#include "commands/ProgramLauncher.h"
#include "ui/core/TForm1.h"

#include <QFileInfo>

void TForm1::SaveToPNG(const QString& path, std::function<void()> finished) {
    QString target;
    try {
        target =
            CompleteOutputPath(path, AppDir, QStringLiteral("output.png"), QStringLiteral(".png"));
    } catch (...) {
        finished();
        return;
    }
    if (!m_engine || !m_engine->HasBrowser()) {
        finished();
        return;
    }
    m_engine->TakeSnapshot([target, finished](const TSnapshot& shot) {
        try {
            if (shot.width > 0 && shot.height > 0)
                WritePng(target, reinterpret_cast<const uchar*>(shot.pixels.constData()),
                         shot.width, shot.height, shot.bytesPerLine);
        } catch (...) {
        }
        finished();
    });
}

void TForm1::SaveToPDF(const QString& path) {
    try {
        const QString target =
            CompleteOutputPath(path, AppDir, QStringLiteral("output.pdf"), QStringLiteral(".pdf"));
        if (m_engine && m_engine->HasBrowser()) m_engine->PrintToPDF(target);
    } catch (...) {
    }
}

bool TForm1::RunProgram(const QString& exename, const QString& arg) {
    try {
        const QString program =
            ResolveProgram(exename, AppDir, QString::fromLocal8Bit(qgetenv("PATH")));
        // The arguments stay out of the log: they may carry token values.
        WriteLog(QStringLiteral("RunProgram ") + program);
        const QString folder = QFileInfo(program).absolutePath();
        return StartProgram(program, SplitArguments(arg),
                            QFileInfo(folder).isDir() ? folder : AppDir);
    } catch (...) {
        return false;
    }
}

void TForm1::DownloadFile(const QString& url, const QString& path) {
    try {
        const std::optional<QString> target = CompleteDownloadPath(path, AppDir);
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
