// The page actions: pictures, PDFs, programs, downloads and uploads that trusted pages ask for.
#pragma once

#include "config/RunFolder.h"
#include "engine/Browser.h"

#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

class Log;
class RefusalLog;
class TrustPolicy;

// What external.SaveToPNG, SaveToPDF, RunProgram, DownloadFile and ShowDevTools do, and where
// every download goes. Each failure is logged as "NAME - failed PATH: REASON" (downloads:
// "DownloadFile - failed PATH (REASON)").
class PageActions : public QObject, public DownloadRouter {
    Q_OBJECT
public:
    PageActions(const RunFolder& folder, Browser& browser, const TrustPolicy& trust,
                RefusalLog& refusals, Log& log, QObject* parent = nullptr);

    // What the page that asked learns: whether the file is written, and its path or why not.
    using ActionDone = std::function<void(bool ok, const QString& pathOrReason)>;

    // Captures the area to a PNG; done runs once the file is written, or has failed.
    void savePng(const QString& path, const CaptureArea& area, ActionDone done = {});
    // The picture of a step that failed: the view, as savePng takes it, in
    // out/failures/step-NNN.png. done gets that path relative to the run folder, or why there is
    // none ("CaptureOnFailure - failed PATH: REASON" is logged). It is no action of the run's:
    // whatever happens to it fails nothing. A view that has not drawn within a few seconds gives
    // no picture.
    using FailurePictureDone =
        std::function<void(const QString& relativePath, const QString& missing)>;
    void saveFailurePicture(int step, FailurePictureDone done);
    // Prints the page to a PDF; done runs once the engine has written it, or has failed.
    void savePdf(const QString& path, const PdfOptions& options = {}, ActionDone done = {});
    // Hands files of the run folder (see uploadFile) to the file input the document has just
    // handed over. A path that is refused is logged as "Upload - refused PATH: REASON", and
    // nothing is handed over; done gets the paths as the engine got them, or why not.
    void upload(const QString& documentId, const QStringList& paths, ActionDone done);
    // True when the program started.
    bool runProgram(const QString& exename, const QString& arg);
    // Not empty: no program is started, and RunProgram fails with this reason.
    void setProgramsRefused(const QString& reason) { m_programsRefused = reason; }
    void downloadFile(const QString& url, const QString& path);
    void showDevTools();

    // A DownloadFile call's own download goes to its path. One nobody asked for goes into out/
    // under a cleaned, fresh name, unless an untrusted frame started it: then it is refused.
    QString downloadTarget(const DownloadInfo& download) override;

    // Tells which step (its number, 0 for none) runs when an action is asked for, so that its
    // result names the step, also when it comes later (a PDF, a download).
    void setStepSource(std::function<int()> runningStep) { m_runningStep = std::move(runningStep); }

signals:
    // The result of one action: name is "SaveToPNG", "SaveToPDF", "RunProgram" or
    // "DownloadFile"; reason says why it failed.
    void actionFinished(int step, const QString& name, const QString& path, bool ok,
                        const QString& reason);

private:
    int runningStep() const { return m_runningStep ? m_runningStep() : 0; }
    // Captures the area into the file target; done gets why not, or an empty text. Nothing is
    // written once *cancelled (when given) is true.
    void capturePng(const QString& target, const CaptureArea& area,
                    std::function<void(const QString& failure)> done,
                    std::shared_ptr<bool> cancelled = {});
    void fail(int step, const QString& name, const QString& path, const QString& reason);
    void onPdfFinished(const QString& path, bool ok);
    void onDownloadFinished(const QString& path, bool ok, const QString& reason);

    RunFolder m_folder;
    Browser& m_browser;
    const TrustPolicy& m_trust;
    RefusalLog& m_refusals;
    Log& m_log;
    // Paths handed to downloads nobody asked for and not finished yet.
    QSet<QString> m_unrequestedTargets;
    std::function<int()> m_runningStep;
    QString m_programsRefused;
    // A PDF still being written: the step that asked, and who waits for it.
    struct PendingWrite {
        int step = 0;
        ActionDone done;
    };
    // By path, oldest first when a path is asked for twice.
    QHash<QString, QList<PendingWrite>> m_pendingPdfs;
    // The step each download still being written was asked for by, by path.
    QMultiHash<QString, int> m_downloadSteps;
};
