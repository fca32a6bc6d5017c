// The page actions: pictures, PDFs, programs and downloads that trusted pages ask for.
#pragma once

#include "config/RunFolder.h"
#include "engine/Browser.h"

#include <QObject>
#include <QSet>
#include <functional>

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

    // Captures the view to a PNG; done runs once the file is written, or has failed.
    void savePng(const QString& path, std::function<void()> done);
    void savePdf(const QString& path);
    // True when the program started.
    bool runProgram(const QString& exename, const QString& arg);
    void downloadFile(const QString& url, const QString& path);
    void showDevTools();

    // A DownloadFile call's own download goes to its path. One nobody asked for goes into out/
    // under a cleaned, fresh name, unless an untrusted frame started it: then it is refused.
    QString downloadTarget(const DownloadInfo& download) override;

private:
    void onPdfFinished(const QString& path, bool ok);
    void onDownloadFinished(const QString& path, bool ok, const QString& reason);

    RunFolder m_folder;
    Browser& m_browser;
    const TrustPolicy& m_trust;
    RefusalLog& m_refusals;
    Log& m_log;
    // Paths handed to downloads nobody asked for and not finished yet.
    QSet<QString> m_unrequestedTargets;
};
