// The page actions: pictures, PDFs, programs and downloads that trusted pages ask for.
#include "actions/PageActions.h"

#include "actions/OutputPath.h"
#include "actions/PngWriter.h"
#include "actions/ProgramLauncher.h"
#include "common/Errors.h"
#include "common/TextFile.h"
#include "log/Log.h"
#include "trust/RefusalLog.h"
#include "trust/TrustPolicy.h"

#include <QFileInfo>

namespace {
// A server's suggested name goes into one log line; it cannot make it long.
constexpr qsizetype kMaxNameInLog = 500;
} // namespace

PageActions::PageActions(const RunFolder& folder, Browser& browser, const TrustPolicy& trust,
                         RefusalLog& refusals, Log& log, QObject* parent)
    : QObject(parent), m_folder(folder), m_browser(browser), m_trust(trust), m_refusals(refusals),
      m_log(log) {
    connect(&browser, &Browser::pdfFinished, this, &PageActions::onPdfFinished);
    connect(&browser, &Browser::downloadFinished, this, &PageActions::onDownloadFinished);
}

void PageActions::savePng(const QString& path, std::function<void()> done) {
    const auto fail = [this](const QString& target, const QString& reason) {
        m_log.write(QStringLiteral("SaveToPNG - failed %1: %2").arg(target, reason));
    };
    QString target;
    try {
        target = completeOutputPath(path, m_folder.root(), QStringLiteral("output.png"),
                                    QStringLiteral(".png"));
    } catch (const std::exception& e) {
        fail(path, errorText(e));
        done();
        return;
    }
    if (!m_browser.isCreated()) {
        fail(target, QStringLiteral("there is no browser"));
        done();
        return;
    }
    m_browser.capture([fail, target, done](const Snapshot& shot) {
        try {
            if (shot.width <= 0 || shot.height <= 0)
                fail(target, QStringLiteral("the view is empty"));
            else if (!shot.png.isEmpty())
                writeFileAtomically(target, shot.png);
            else
                writePng(target, reinterpret_cast<const uchar*>(shot.pixels.constData()),
                         shot.width, shot.height, shot.bytesPerLine);
        } catch (const std::exception& e) {
            fail(target, errorText(e));
        }
        done();
    });
}

void PageActions::savePdf(const QString& path) {
    const auto fail = [this](const QString& target, const QString& reason) {
        m_log.write(QStringLiteral("SaveToPDF - failed %1: %2").arg(target, reason));
    };
    try {
        const QString target = completeOutputPath(
            path, m_folder.root(), QStringLiteral("output.pdf"), QStringLiteral(".pdf"));
        if (m_browser.isCreated())
            m_browser.printToPdf(target);
        else
            fail(target, QStringLiteral("there is no browser"));
    } catch (const std::exception& e) {
        fail(path, errorText(e));
    }
}

void PageActions::onPdfFinished(const QString& path, bool ok) {
    if (ok)
        m_log.write(QStringLiteral("SaveToPDF - written ") + path);
    else
        m_log.write(
            QStringLiteral("SaveToPDF - failed %1: the engine could not write it").arg(path));
}

bool PageActions::runProgram(const QString& exename, const QString& arg) {
    const ProgramLaunch launch =
        launchProgram(exename, arg, m_folder.root(), QString::fromLocal8Bit(qgetenv("PATH")));
    // The arguments stay out of the log: they may carry token values.
    if (launch.error.isEmpty())
        m_log.write(QStringLiteral("RunProgram ") + launch.program);
    else
        m_log.write(QStringLiteral("RunProgram - failed %1: %2")
                        .arg(launch.program.isEmpty() ? exename : launch.program, launch.error));
    return launch.error.isEmpty();
}

void PageActions::downloadFile(const QString& url, const QString& path) {
    try {
        const std::optional<QString> target = completeDownloadPath(path, m_folder.root());
        if (!target) {
            // "." and ".." would make the download's own name the target's folder.
            if (!path.isEmpty() && !path.endsWith(u'/') && !path.endsWith(u'\\'))
                m_log.write(QStringLiteral("DownloadFile - failed %1 (not a file name)").arg(path));
            return;
        }
        if (m_browser.isCreated()) m_browser.download(url, *target);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("DownloadFile - failed %1 (%2)").arg(path, errorText(e)));
    }
}

void PageActions::showDevTools() {
    m_log.write(QStringLiteral("ShowDevTools"));
    if (m_browser.isCreated()) m_browser.showDevTools();
}

QString PageActions::downloadTarget(const DownloadInfo& download) {
    m_log.write(QStringLiteral("Chromium1BeforeDownload"));
    // A DownloadFile call of a trusted page chose this path.
    if (!download.requestedPath.isEmpty()) return download.requestedPath;
    // A download nobody asked for: never from an untrusted frame, never out of out/ and never
    // over an existing file, whatever name the server suggests.
    if (!download.initiator.isEmpty() && !m_trust.isTrusted(download.initiator)) {
        m_refusals.refused(download.initiator, QStringLiteral("Download"));
        return QString();
    }
    try {
        const QString path = unrequestedDownloadPath(
            download.suggestedName, m_folder.root(), [this](const QString& p) {
                const QFileInfo info(p);
                return info.exists() || info.isSymLink() || m_unrequestedTargets.contains(p);
            });
        m_unrequestedTargets.insert(path);
        return path;
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("DownloadFile - failed %1 (%2)")
                        .arg(download.suggestedName.left(kMaxNameInLog), errorText(e)));
        return QString();
    }
}

void PageActions::onDownloadFinished(const QString& path, bool ok, const QString& reason) {
    m_unrequestedTargets.remove(path);
    if (ok)
        m_log.write(QStringLiteral("DownloadFile - written ") + path);
    else
        m_log.write(QStringLiteral("DownloadFile - failed %1 (%2)")
                        .arg(path, reason.isEmpty() ? QStringLiteral("unknown reason") : reason));
}
