// Downloads on the Chromium engine: the program's own fetches and the browser's, and whose each is.
#pragma once

#include "engine/Browser.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>

class CdpEventRouter;
class ChromiumFrames;
class ChromiumPage;
class QFile;

// Two paths: a download the program asks for (DownloadFile) is fetched by the browser for the
// main frame and written here under a .part name until whole; one the browser starts (a link,
// a navigation that became one) lands in the download folder under the browser's name and is
// moved where the router says once complete. A browser download is the program's own only when
// the browser names a navigation of the program's as its start. On a browser elsewhere nothing
// lands on its disk: an attachment's body comes over the connection as it arrives, and another
// download the browser begins is asked for again by the page, its bytes read over the connection.
class ChromiumDownloads : public QObject {
    Q_OBJECT
public:
    ChromiumDownloads(ChromiumPage& page, ChromiumFrames& frames,
                      std::function<int()> programNavigations, CdpEventRouter& events);

    void download(const QString& url, const QString& targetPath);
    // The browser answered a Page.navigate of ours.
    void noteNavigationAnswer(const QJsonObject& result);
    // Takes an attachment's response (Fetch.requestPaused at the response stage) over the
    // connection into the download folder; its request ends in the browser. A download of the
    // browser's own otherwise, routed and attributed as one.
    void streamAttachment(const QJsonObject& params, const QString& sessionId);
    // Downloads still being written (a fetch whose server has not answered only for a while),
    // and for a while the program's navigations that became downloads not begun yet.
    QStringList pendingPaths() const;
    // Nothing will finish now: every download fails.
    void browserGone(const QString& reason);

private:
    struct BrowserDownload {
        QString target;   // empty: refused
        QString tempPath; // where the browser writes it, or we write what comes over the link
        DownloadInfo info;
        bool mainFrame = false;
        bool decided = true; // false: waits for the answers to the program's navigations
        int ended = 0;       // while undecided: 1 completed, -1 cancelled by the browser
        // On a browser elsewhere, which writes nothing to its disk: asked for again here.
        bool fetchedHere = false;
    };
    struct FetchedDownload {
        quint64 serial = 0;
        QString url;
        QString target;
        QString partPath;
        QString session; // the stream belongs to it
        QString stream;
        std::shared_ptr<QFile> file;
        qint64 askedAtMs = 0;
        bool answered = false;
    };

    void readDownload(quint64 serial);
    void finishDownload(quint64 serial, bool ok, const QString& reason);
    // What tells the program's navigations that became downloads from the pages' downloads.
    void noteNavigationStart(const QJsonObject& params);
    void noteResponse(const QJsonObject& params);
    void noteDocumentResponse(const QJsonObject& params);
    bool claimProgramDownload(const QString& downloadUrl);
    void onDownloadWillBegin(const QJsonObject& params);
    void onDownloadProgress(const QJsonObject& params);
    void routeBrowserDownload(const QString& guid);
    void finishBrowserDownload(const QString& guid, bool completed, const QString& reason = {});
    void fetchHere(const QString& guid);
    // A file of our own naming in the download folder: nothing the browser says names one.
    QString ownTempPath();
    void readAttachment(const QString& guid, const QString& stream, const QString& sessionId,
                        const QString& requestId, std::shared_ptr<QFile> file);

    ChromiumPage& m_page;
    ChromiumFrames& m_frames;
    // Page.navigate calls of the program not answered yet.
    std::function<int()> m_programNavigations;

    QHash<QString, BrowserDownload> m_browserDownloads; // by guid
    QStringList m_undecidedDownloads;                   // guids, oldest first
    // The main frame's navigations: the address each loader started with, the address each
    // document request's chain started with, and where each chain ended up (redirects
    // followed), by the address it started with.
    QHash<QString, QString> m_loaderStarts;
    QHash<QString, QString> m_requestStarts;
    QHash<QString, QString> m_chainEnds;
    // Where the program's navigations that became downloads started, and when the browser said
    // so; each accounts for one download.
    struct ProgramDownloadStart {
        QString url;
        qint64 answeredAtMs = 0;
    };
    QList<ProgramDownloadStart> m_programDownloadStarts;
    QHash<QString, QString> m_suggestedNames; // by address, from the response
    QSet<QString> m_streamedStarts; // where main-frame attachments that came over here started
    // Attachments taken over the connection whose browser download (the browser still begins
    // one, after their response) is the same download and not asked for again.
    QStringList m_streamedUrls;
    QList<FetchedDownload> m_fetchedDownloads;
    quint64 m_downloadSerial = 0;
};
