// Downloads on the Chromium engine: the program's own fetches and the browser's, and whose each is.
#include "engine/chromium/ChromiumDownloads.h"

#include "engine/DownloadAttribution.h"
#include "engine/EngineRules.h"
#include "engine/WriteRules.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/CdpStreamReader.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumFrames.h"
#include "engine/chromium/ChromiumPage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace {
// Chromium hands a stream over far faster in pieces of about its own buffer's size: a download
// of 2 MiB took about twice as long in pieces of 1 MiB as in pieces of 64 KiB.
constexpr int kReadChunk = 64 * 1024;
// Navigations and requests of the main frame are followed no further back than this.
constexpr qsizetype kMaxRemembered = 1000;
// The program's navigations that became downloads are followed up at once by the browser.
constexpr qsizetype kMaxProgramDownloads = 16;

// A data: address's bytes (RFC 2397), or nothing when it is not one.
std::optional<QByteArray> dataUrlBytes(const QString& url) {
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return std::nullopt;
    const qsizetype comma = url.indexOf(u',');
    if (comma < 0) return std::nullopt;
    const QString head = url.mid(5, comma - 5);
    const QByteArray data = QByteArray::fromPercentEncoding(url.mid(comma + 1).toLatin1());
    if (!head.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return data;
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Why a resource the browser loaded for us is no download; empty when it is one. A status the
// server gave says more than the network error the browser makes of it.
QString resourceFailure(const QJsonObject& resource) {
    const int status = resource.value(QLatin1String("httpStatusCode")).toInt();
    if (status >= 400) return QStringLiteral("HTTP %1").arg(status);
    if (!resource.value(QLatin1String("success")).toBool())
        return stringField(resource, "netErrorName");
    if (stringField(resource, "stream").isEmpty()) return QStringLiteral("no data");
    return {};
}

// The form of the browser's download ids: a UUID, and nothing that could step out of a folder.
bool isBrowserDownloadId(const QString& guid) {
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(guid).hasMatch();
}

QString withoutFragment(const QString& url) {
    const qsizetype hash = url.indexOf(u'#');
    return hash < 0 ? url : url.left(hash);
}
} // namespace

ChromiumDownloads::ChromiumDownloads(ChromiumPage& page, ChromiumFrames& frames,
                                     std::function<int()> programNavigations,
                                     CdpEventRouter& events)
    : m_page(page), m_frames(frames), m_programNavigations(std::move(programNavigations)) {
    events.on(QStringLiteral("Page.frameStartedNavigating"),
              [this](const QJsonObject& p, const QString&) { noteNavigationStart(p); });
    events.on(QStringLiteral("Fetch.requestPaused"), [this](const QJsonObject& p, const QString&) {
        if (p.contains(QLatin1String("responseStatusCode"))) noteResponse(p);
    });
    events.on(QStringLiteral("Browser.downloadWillBegin"),
              [this](const QJsonObject& p, const QString&) { onDownloadWillBegin(p); });
    events.on(QStringLiteral("Browser.downloadProgress"),
              [this](const QJsonObject& p, const QString&) { onDownloadProgress(p); });
}

void ChromiumDownloads::download(const QString& url, const QString& targetPath) {
    FetchedDownload download;
    download.serial = ++m_downloadSerial;
    download.url = url;
    download.target = QFileInfo(targetPath).absoluteFilePath();
    download.askedAtMs = QDateTime::currentMSecsSinceEpoch();
    download.session = m_page.session();
    m_fetchedDownloads.append(download);
    const quint64 serial = download.serial;
    if (m_page.session().isEmpty()) {
        finishDownload(serial, false, QStringLiteral("there is no page"));
        return;
    }
    // Fetched by the browser for the main frame, with its cookies, through its proxy; the
    // bytes come over the pipe and are written here, so the path is the caller's alone.
    QPointer<ChromiumDownloads> self(this);
    m_page.send(
        QStringLiteral("Network.loadNetworkResource"),
        {{QStringLiteral("frameId"), m_page.target()},
         {QStringLiteral("url"), url},
         {QStringLiteral("options"), QJsonObject{{QStringLiteral("disableCache"), false},
                                                 {QStringLiteral("includeCredentials"), true}}}},
        m_page.session(), [self, serial](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            auto it =
                std::find_if(self->m_fetchedDownloads.begin(), self->m_fetchedDownloads.end(),
                             [serial](const FetchedDownload& d) { return d.serial == serial; });
            if (it == self->m_fetchedDownloads.end()) return;
            it->answered = true;
            const QJsonObject resource = result.value(QLatin1String("resource")).toObject();
            it->stream = stringField(resource, "stream");
            const QString reason = error.isError() ? error.message : resourceFailure(resource);
            if (!reason.isEmpty()) {
                self->finishDownload(serial, false, reason);
                return;
            }
            // The router hears of it as of every download, once the response is there.
            DownloadInfo asked;
            asked.url = it->url;
            asked.requestedPath = it->target;
            const QString routed = self->m_page.downloadRouter()
                                       ? self->m_page.downloadRouter()->downloadTarget(asked)
                                       : it->target;
            if (routed.isEmpty()) {
                // Cancelled: nothing was written, so nothing is reported.
                self->m_page.send(QStringLiteral("IO.close"),
                                  {{QStringLiteral("handle"), it->stream}}, it->session);
                self->m_fetchedDownloads.erase(it);
                return;
            }
            it->target = QFileInfo(routed).absoluteFilePath();
            const QFileInfo info(it->target);
            QDir().mkpath(info.absolutePath());
            // Under a name of its own until it is whole, as on the other engine.
            it->partPath = partPath(it->target, QString::number(serial));
            it->file = std::make_shared<QFile>(it->partPath);
            if (!it->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                self->finishDownload(serial, false, it->file->errorString());
                return;
            }
            self->readDownload(serial);
        });
}

void ChromiumDownloads::readDownload(quint64 serial) {
    auto it = std::find_if(m_fetchedDownloads.begin(), m_fetchedDownloads.end(),
                           [serial](const FetchedDownload& d) { return d.serial == serial; });
    if (it == m_fetchedDownloads.end()) return;
    QPointer<ChromiumDownloads> self(this);
    m_page.send(QStringLiteral("IO.read"),
                {{QStringLiteral("handle"), it->stream}, {QStringLiteral("size"), kReadChunk}},
                it->session, [self, serial](const QJsonObject& result, const CdpError& error) {
                    if (!self) return;
                    auto it = std::find_if(
                        self->m_fetchedDownloads.begin(), self->m_fetchedDownloads.end(),
                        [serial](const FetchedDownload& d) { return d.serial == serial; });
                    if (it == self->m_fetchedDownloads.end()) return;
                    if (error.isError()) {
                        self->finishDownload(serial, false, error.message);
                        return;
                    }
                    const QString data = stringField(result, "data");
                    const QByteArray bytes = result.value(QLatin1String("base64Encoded")).toBool()
                                                 ? QByteArray::fromBase64(data.toLatin1())
                                                 : data.toUtf8();
                    if (it->file->write(bytes) != bytes.size()) {
                        self->finishDownload(serial, false, it->file->errorString());
                        return;
                    }
                    if (result.value(QLatin1String("eof")).toBool())
                        self->finishDownload(serial, true, QString());
                    else
                        self->readDownload(serial);
                });
}

void ChromiumDownloads::finishDownload(quint64 serial, bool ok, const QString& reason) {
    auto it = std::find_if(m_fetchedDownloads.begin(), m_fetchedDownloads.end(),
                           [serial](const FetchedDownload& d) { return d.serial == serial; });
    if (it == m_fetchedDownloads.end()) return;
    const FetchedDownload download = *it;
    m_fetchedDownloads.erase(it);
    if (!download.stream.isEmpty())
        m_page.send(QStringLiteral("IO.close"), {{QStringLiteral("handle"), download.stream}},
                    download.session);
    QString why = reason;
    if (download.file) {
        if (ok && !download.file->flush()) {
            ok = false;
            why = download.file->errorString();
        }
        download.file->close();
        if (ok && !renameIntoPlace(download.partPath, download.target)) {
            ok = false;
            why = QStringLiteral("cannot be renamed into place");
        }
        if (!ok) QFile::remove(download.partPath);
    }
    emit m_page.browser().downloadFinished(download.target, ok, why);
}

void ChromiumDownloads::noteNavigationStart(const QJsonObject& params) {
    if (!m_page.isMainFrame(stringField(params, "frameId"))) return;
    if (m_loaderStarts.size() >= kMaxRemembered) m_loaderStarts.clear();
    // As its request has it: without a fragment.
    m_loaderStarts.insert(stringField(params, "loaderId"),
                          withoutFragment(stringField(params, "url")));
}

void ChromiumDownloads::noteResponse(const QJsonObject& params) {
    // The browser hands downloads a name it has cleaned its own way; the program cleans the
    // server's name itself, as on the other engine.
    QString disposition;
    for (const QJsonValue& header : params.value(QLatin1String("responseHeaders")).toArray())
        if (stringField(header.toObject(), "name")
                .compare(QLatin1String("Content-Disposition"), Qt::CaseInsensitive) == 0)
            disposition = stringField(header.toObject(), "value");
    const QString suggested = dispositionFileName(disposition);
    if (!suggested.isEmpty()) {
        if (m_suggestedNames.size() >= EngineRules::kMaxDocuments) m_suggestedNames.clear();
        m_suggestedNames.insert(
            stringField(params.value(QLatin1String("request")).toObject(), "url"), suggested);
    }
    noteDocumentResponse(params);
}

void ChromiumDownloads::noteDocumentResponse(const QJsonObject& params) {
    if (!m_page.isMainFrame(stringField(params, "frameId")) ||
        stringField(params, "resourceType") != QLatin1String("Document"))
        return;
    const QString url = stringField(params.value(QLatin1String("request")).toObject(), "url");
    const QString redirectedFrom = stringField(params, "redirectedRequestId");
    const QString start = redirectedFrom.isEmpty() ? url : m_requestStarts.value(redirectedFrom);
    if (start.isEmpty()) return;
    if (m_requestStarts.size() >= kMaxRemembered) {
        m_requestStarts.clear();
        m_chainEnds.clear();
    }
    m_requestStarts.insert(stringField(params, "requestId"), start);
    m_chainEnds.insert(start, url);
}

void ChromiumDownloads::noteNavigationAnswer(const QJsonObject& result) {
    // The browser names the program's navigation that became a download: its download is the
    // program's, whatever page the frame still shows.
    const QString start = m_loaderStarts.take(stringField(result, "loaderId"));
    // An attachment taken over the connection ends its navigation without a download.
    const bool streamed = !start.isEmpty() && m_streamedStarts.remove(start);
    if ((result.value(QLatin1String("isDownload")).toBool() || streamed) && !start.isEmpty()) {
        if (m_programDownloadStarts.size() >= kMaxProgramDownloads)
            m_programDownloadStarts.removeFirst();
        m_programDownloadStarts.append({start, QDateTime::currentMSecsSinceEpoch()});
    }
    if (m_programNavigations() > 0) return;
    const QStringList undecided = std::exchange(m_undecidedDownloads, {});
    for (const QString& guid : undecided)
        routeBrowserDownload(guid);
}

bool ChromiumDownloads::claimProgramDownload(const QString& downloadUrl) {
    const QString url = withoutFragment(downloadUrl);
    for (qsizetype i = 0; i < m_programDownloadStarts.size(); ++i) {
        const QString& start = m_programDownloadStarts[i].url;
        if (start == url || m_chainEnds.value(start) == url) {
            m_programDownloadStarts.removeAt(i);
            return true;
        }
    }
    return false;
}

void ChromiumDownloads::onDownloadWillBegin(const QJsonObject& params) {
    const QString guid = stringField(params, "guid");
    // The browser's copy of an attachment whose bytes come over the connection: one download.
    if (m_page.config().streamAttachments && m_streamedUrls.removeOne(stringField(params, "url")))
        return;
    // One download per id: a second with the same id would take the first one's file.
    if (m_browserDownloads.contains(guid)) return;
    BrowserDownload download;
    download.fetchedHere = m_page.config().streamAttachments;
    if (download.fetchedHere) {
        download.tempPath = ownTempPath();
    } else if (isBrowserDownloadId(guid)) {
        // Where the browser writes it: its id is the file's name in the download folder.
        download.tempPath = QDir(m_page.config().downloadDir).absoluteFilePath(guid);
    } else {
        // No file can be known for it, and the browser's word is no path of ours.
        m_page.send(QStringLiteral("Browser.cancelDownload"), {{QStringLiteral("guid"), guid}}, {});
        return;
    }
    download.info.url = stringField(params, "url");
    download.info.suggestedName = m_suggestedNames.take(download.info.url);
    if (download.info.suggestedName.isEmpty())
        download.info.suggestedName = stringField(params, "suggestedFilename");
    // The document the frame holds as the download begins started it, unless the browser names
    // a navigation of the program's as its start.
    const QString frameId = stringField(params, "frameId");
    download.info.initiator = m_frames.frameOrigin(frameId);
    download.mainFrame = m_page.isMainFrame(frameId);
    download.decided = false;
    m_browserDownloads.insert(guid, download);
    // A navigation of the program's that has not been answered yet may be this download's.
    if (download.mainFrame && m_programNavigations() > 0)
        m_undecidedDownloads.append(guid);
    else
        routeBrowserDownload(guid);
}

void ChromiumDownloads::streamAttachment(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    const QString url = stringField(params.value(QLatin1String("request")).toObject(), "url");
    const QString frameId = stringField(params, "frameId");
    // A download of the browser's own, but its bytes come here as they arrive.
    const QString guid = QStringLiteral("stream-") + requestId;
    if (requestId.isEmpty() || m_browserDownloads.contains(guid)) return;
    BrowserDownload download;
    download.tempPath = ownTempPath();
    download.info.url = url;
    download.info.suggestedName = m_suggestedNames.take(url);
    const QString origin = m_frames.frameOrigin(frameId);
    download.info.initiator = origin.isEmpty() ? QStringLiteral("null") : origin;
    download.mainFrame = m_page.isMainFrame(frameId);
    download.decided = false;
    QDir().mkpath(m_page.config().downloadDir);
    auto file = std::make_shared<QFile>(download.tempPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_page.send(QStringLiteral("Fetch.failRequest"),
                    {{QStringLiteral("requestId"), requestId},
                     {QStringLiteral("errorReason"), QStringLiteral("Aborted")}},
                    sessionId);
        return;
    }
    m_browserDownloads.insert(guid, download);
    if (m_streamedUrls.size() >= kMaxRemembered) m_streamedUrls.removeFirst();
    m_streamedUrls.append(url);
    // The answer to the program's navigation says nothing of an attachment that ends it here;
    // the address the navigation started with tells the program's from a page's.
    if (download.mainFrame) {
        if (m_streamedStarts.size() >= kMaxRemembered) m_streamedStarts.clear();
        m_streamedStarts.insert(m_requestStarts.value(requestId, url));
    }
    if (download.mainFrame && m_programNavigations() > 0)
        m_undecidedDownloads.append(guid);
    else
        routeBrowserDownload(guid);
    QPointer<ChromiumDownloads> self(this);
    m_page.send(
        QStringLiteral("Fetch.takeResponseBodyAsStream"),
        {{QStringLiteral("requestId"), requestId}}, sessionId,
        [self, guid, sessionId, requestId, file](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            const QString stream = stringField(result, "stream");
            if (error.isError() || stream.isEmpty()) {
                self->m_page.send(QStringLiteral("Fetch.failRequest"),
                                  {{QStringLiteral("requestId"), requestId},
                                   {QStringLiteral("errorReason"), QStringLiteral("Aborted")}},
                                  sessionId);
                file->close();
                self->onDownloadProgress({{QStringLiteral("guid"), guid},
                                          {QStringLiteral("state"), QStringLiteral("canceled")}});
                return;
            }
            self->readAttachment(guid, stream, sessionId, requestId, file);
        });
}

void ChromiumDownloads::readAttachment(const QString& guid, const QString& stream,
                                       const QString& sessionId, const QString& requestId,
                                       std::shared_ptr<QFile> file) {
    const auto download = m_browserDownloads.constFind(guid);
    const bool refused =
        download == m_browserDownloads.cend() || (download->decided && download->target.isEmpty());
    const auto end = [this, stream, sessionId, requestId, file, guid](const char* state) {
        file->close();
        m_page.send(QStringLiteral("IO.close"), {{QStringLiteral("handle"), stream}}, sessionId);
        // Whole or not, the request ends here: the browser keeps nothing of it.
        m_page.send(QStringLiteral("Fetch.failRequest"),
                    {{QStringLiteral("requestId"), requestId},
                     {QStringLiteral("errorReason"), QStringLiteral("Aborted")}},
                    sessionId);
        onDownloadProgress({{QStringLiteral("guid"), guid},
                            {QStringLiteral("state"), QString::fromLatin1(state)}});
    };
    if (refused) return end("canceled");
    QPointer<ChromiumDownloads> self(this);
    m_page.send(QStringLiteral("IO.read"),
                {{QStringLiteral("handle"), stream}, {QStringLiteral("size"), kReadChunk}},
                sessionId,
                [self, guid, stream, sessionId, requestId, file, end](const QJsonObject& result,
                                                                      const CdpError& error) {
                    if (!self) return;
                    if (error.isError()) return end("canceled");
                    const QString data = stringField(result, "data");
                    const QByteArray bytes = result.value(QLatin1String("base64Encoded")).toBool()
                                                 ? QByteArray::fromBase64(data.toLatin1())
                                                 : data.toUtf8();
                    if (file->write(bytes) != bytes.size()) return end("canceled");
                    if (result.value(QLatin1String("eof")).toBool())
                        return end(file->flush() ? "completed" : "canceled");
                    self->readAttachment(guid, stream, sessionId, requestId, file);
                });
}

void ChromiumDownloads::routeBrowserDownload(const QString& guid) {
    const auto it = m_browserDownloads.find(guid);
    if (it == m_browserDownloads.end() || it->decided) return;
    DownloadInfo info = it->info;
    info.initiator =
        downloadInitiator(it->mainFrame && claimProgramDownload(info.url), info.initiator);
    const QString target =
        m_page.downloadRouter() ? m_page.downloadRouter()->downloadTarget(info) : QString();
    // The router may have done anything meanwhile; the download is looked up again.
    const auto download = m_browserDownloads.find(guid);
    if (download == m_browserDownloads.end()) return;
    download->decided = true;
    download->target = target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath();
    if (download->fetchedHere) {
        if (target.isEmpty())
            finishBrowserDownload(guid, false);
        else
            fetchHere(guid);
        return;
    }
    if (target.isEmpty() && download->ended == 0)
        m_page.send(QStringLiteral("Browser.cancelDownload"), {{QStringLiteral("guid"), guid}}, {});
    if (download->ended != 0) finishBrowserDownload(guid, download->ended > 0);
}

void ChromiumDownloads::fetchHere(const QString& guid) {
    const auto download = m_browserDownloads.constFind(guid);
    if (download == m_browserDownloads.cend()) return;
    const QString url = download->info.url;
    QDir().mkpath(m_page.config().downloadDir);
    auto file = std::make_shared<QFile>(download->tempPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return finishBrowserDownload(guid, false, file->errorString());
    if (const auto bytes = dataUrlBytes(url)) {
        const bool written = file->write(*bytes) == bytes->size() && file->flush();
        file->close();
        return finishBrowserDownload(guid, written, written ? QString() : file->errorString());
    }
    const QString scheme = QUrl(url).scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        file->close();
        return finishBrowserDownload(
            guid, false,
            QStringLiteral("a %1: download cannot come here from a browser elsewhere").arg(scheme));
    }
    // The browser wrote nothing (it may not write to its disk): the page asks for it once more,
    // with its cookies, and the bytes come over the connection.
    const QString session = m_page.session();
    QPointer<ChromiumDownloads> self(this);
    m_page.send(
        QStringLiteral("Network.loadNetworkResource"),
        {{QStringLiteral("frameId"), m_page.target()},
         {QStringLiteral("url"), url},
         {QStringLiteral("options"), QJsonObject{{QStringLiteral("disableCache"), false},
                                                 {QStringLiteral("includeCredentials"), true}}}},
        session, [self, guid, session, file](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            const QJsonObject resource = result.value(QLatin1String("resource")).toObject();
            const QString stream = stringField(resource, "stream");
            const QString reason = error.isError() ? error.message : resourceFailure(resource);
            if (!reason.isEmpty()) {
                if (!stream.isEmpty())
                    self->m_page.send(QStringLiteral("IO.close"),
                                      {{QStringLiteral("handle"), stream}}, session);
                file->close();
                return self->finishBrowserDownload(guid, false, reason);
            }
            readCdpStream(
                self->m_page.connection(), session, stream, kReadChunk,
                [file](const QByteArray& chunk) {
                    return file->write(chunk) == chunk.size() ? QString() : file->errorString();
                },
                [self, guid, file](bool ok, const QString& why) {
                    const bool flushed = ok && file->flush();
                    file->close();
                    if (self)
                        self->finishBrowserDownload(guid, flushed,
                                                    ok && !flushed ? file->errorString() : why);
                });
        });
}

void ChromiumDownloads::onDownloadProgress(const QJsonObject& params) {
    const QString state = stringField(params, "state");
    const int ended = state == QLatin1String("completed")  ? 1
                      : state == QLatin1String("canceled") ? -1
                                                           : 0;
    if (ended == 0) return;
    const QString guid = stringField(params, "guid");
    const auto it = m_browserDownloads.find(guid);
    // The browser's own copy of one asked for again here was refused: it ends with ours.
    if (it != m_browserDownloads.end() && it->fetchedHere) return;
    if (it != m_browserDownloads.end() && !it->decided) {
        // Finished before it was known whose it is: moved once that is known.
        it->ended = ended;
        return;
    }
    finishBrowserDownload(guid, ended > 0);
}

void ChromiumDownloads::finishBrowserDownload(const QString& guid, bool completed,
                                              const QString& failure) {
    const auto it = m_browserDownloads.constFind(guid);
    if (it == m_browserDownloads.cend()) return;
    const BrowserDownload download = *it;
    m_browserDownloads.erase(it);
    if (download.target.isEmpty()) {
        // Refused: whatever arrived before the cancel never leaves the browser's folder.
        QFile::remove(download.tempPath);
        return;
    }
    bool ok = completed;
    QString reason =
        completed ? QString() : (failure.isEmpty() ? QStringLiteral("canceled") : failure);
    if (ok) {
        QDir().mkpath(QFileInfo(download.target).absolutePath());
        if (!renameIntoPlace(download.tempPath, download.target)) {
            // Another file system: copied next to the target first, then renamed.
            const QString part = partPath(download.target, QFileInfo(download.tempPath).fileName());
            ok = QFile::copy(download.tempPath, part) && renameIntoPlace(part, download.target);
            if (!ok) {
                QFile::remove(part);
                reason = QStringLiteral("cannot be moved into place");
            }
        }
    }
    QFile::remove(download.tempPath);
    emit m_page.browser().downloadFinished(download.target, ok, reason);
}

QString ChromiumDownloads::ownTempPath() {
    return QDir(m_page.config().downloadDir)
        .absoluteFilePath(QStringLiteral("tessaro-%1.download").arg(++m_downloadSerial));
}

QStringList ChromiumDownloads::pendingPaths() const {
    QStringList pending;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const FetchedDownload& download : m_fetchedDownloads)
        if (download.answered || awaitsResponse(download.askedAtMs, now))
            pending << download.target;
    for (const BrowserDownload& download : m_browserDownloads)
        if (!download.target.isEmpty()) pending << download.target;
    // The program's navigation became a download that has not begun yet: the load may already
    // have ended, and a run closing now would lose the file. Its address may hold a token.
    for (const ProgramDownloadStart& start : m_programDownloadStarts)
        if (awaitsResponse(start.answeredAtMs, now)) pending << Browser::kDownloadNotBegun;
    return pending;
}

void ChromiumDownloads::browserGone(const QString& reason) {
    const QList<FetchedDownload> fetched = m_fetchedDownloads;
    for (const FetchedDownload& download : fetched)
        finishDownload(download.serial, false, reason);
    const QStringList guids = m_browserDownloads.keys();
    for (const QString& guid : guids)
        finishBrowserDownload(guid, false);
}
