// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
//
// What the engine writes: pictures, PDFs and downloads.
#include "engine/chromium/CdpBrowser.h"

#include "common/TextFile.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpStreamReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace {
// A download whose server never answers is not waited for beyond this.
constexpr qint64 kResponseLimitMs = 15000;
// Chromium hands a stream over far faster in pieces of about its own buffer's size: a download
// of 2 MiB took about twice as long in pieces of 1 MiB as in pieces of 64 KiB.
constexpr int kReadChunk = 64 * 1024;
// A PDF is kept whole before it is written: large chunks only save round trips.
constexpr int kPdfChunk = 1024 * 1024;
constexpr double kMmPerInch = 25.4;
// Pictures larger than this in either direction are refused, as on the other engine.
constexpr int kMaxSide = 16384;
// Navigations and requests of the main frame are followed no further back than this.
constexpr qsizetype kMaxRemembered = 1000;
// The program's navigations that became downloads are followed up at once by the browser.
constexpr qsizetype kMaxProgramDownloads = 16;

QString stringField(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

Snapshot failure(const QString& why) {
    Snapshot none;
    none.failure = why;
    return none;
}

QString withoutFragment(const QString& url) {
    const qsizetype hash = url.indexOf(u'#');
    return hash < 0 ? url : url.left(hash);
}

// Width and height from a PNG's header; 0 when it is none.
QSize pngSize(const QByteArray& png) {
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n")) return QSize();
    const auto word = [&png](int at) {
        return (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16) |
               (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
    };
    return QSize(int(word(16)), int(word(20)));
}
} // namespace

void CdpBrowser::capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) {
    if (m_pageSession.isEmpty()) return done(failure(QStringLiteral("there is no page")));
    if (area.kind == CaptureArea::View) return screenshot(QJsonObject(), false, std::move(done));
    // The browser draws the area of the page at once, beyond the view too: no scrolling.
    QPointer<CdpBrowser> self(this);
    send(QStringLiteral("Page.getLayoutMetrics"), {}, m_pageSession,
         [self, area, done](const QJsonObject& result, const CdpError& error) {
             if (!self) return done(failure(QStringLiteral("the program is closing")));
             if (error.isError()) return done(failure(error.message));
             const QJsonObject content = result.value(QLatin1String("cssContentSize")).toObject();
             const QRectF page(0, 0, content.value(QLatin1String("width")).toDouble(),
                               content.value(QLatin1String("height")).toDouble());
             const QRectF wanted =
                 area.kind == CaptureArea::FullPage ? page : area.rect.intersected(page);
             if (wanted.isEmpty())
                 return done(failure(QStringLiteral("the area is outside the page")));
             // Whole pixels that cover the area, as the other engine takes them.
             const QRect pixels(
                 QPoint(int(std::floor(wanted.left())), int(std::floor(wanted.top()))),
                 QPoint(int(std::ceil(wanted.right())) - 1, int(std::ceil(wanted.bottom())) - 1));
             if (pixels.width() > kMaxSide || pixels.height() > kMaxSide)
                 return done(failure(QStringLiteral("the picture would be %1x%2 pixels; at most "
                                                    "%3 in either direction can be taken")
                                         .arg(pixels.width())
                                         .arg(pixels.height())
                                         .arg(kMaxSide)));
             // An area the view shows (an element scrolled into view) is taken as it is drawn;
             // drawing beyond the view resizes it first, which takes longer.
             const QJsonObject view = result.value(QLatin1String("cssVisualViewport")).toObject();
             const QRectF shown(view.value(QLatin1String("pageX")).toDouble(),
                                view.value(QLatin1String("pageY")).toDouble(),
                                view.value(QLatin1String("clientWidth")).toDouble(),
                                view.value(QLatin1String("clientHeight")).toDouble());
             self->screenshot(QJsonObject{{QStringLiteral("x"), pixels.x()},
                                          {QStringLiteral("y"), pixels.y()},
                                          {QStringLiteral("width"), pixels.width()},
                                          {QStringLiteral("height"), pixels.height()},
                                          {QStringLiteral("scale"), 1}},
                              !shown.contains(QRectF(pixels)), done);
         });
}

void CdpBrowser::screenshot(const QJsonObject& clip, bool beyondView,
                            std::function<void(const Snapshot&)> done) {
    if (m_pageSession.isEmpty()) return done(failure(QStringLiteral("there is no page")));
    QJsonObject params{{QStringLiteral("format"), QStringLiteral("png")},
                       {QStringLiteral("optimizeForSpeed"), true}};
    if (!clip.isEmpty()) params.insert(QStringLiteral("clip"), clip);
    if (beyondView) params.insert(QStringLiteral("captureBeyondViewport"), true);
    // The browser draws a new frame for it: every change made so far is in it.
    send(QStringLiteral("Page.captureScreenshot"), params, m_pageSession,
         [done](const QJsonObject& result, const CdpError& error) {
             if (error.isError()) return done(failure(error.message));
             Snapshot shot;
             shot.png = QByteArray::fromBase64(stringField(result, "data").toLatin1());
             const QSize size = pngSize(shot.png);
             if (size.isEmpty()) return done(failure(QStringLiteral("the view is empty")));
             shot.width = size.width();
             shot.height = size.height();
             done(shot);
         });
}

QString CdpBrowser::pdfOptionsUnsupported(const PdfOptions&) const {
    // The browser prints with every option there is.
    return QString();
}

void CdpBrowser::printToPdf(const QString& path, const PdfOptions& options) {
    ++m_pendingPdf[path];
    m_pdfQueue.append({path, options});
    startNextPdf();
}

void CdpBrowser::startNextPdf() {
    // One at a time, in the order asked for, as on the other engine.
    if (m_printingPdf || m_pdfQueue.isEmpty()) return;
    const PdfJob job = m_pdfQueue.takeFirst();
    const QString path = job.path;
    const PdfOptions& o = job.options;
    const auto finished = [this, path](bool ok) {
        if (--m_pendingPdf[path] <= 0) m_pendingPdf.remove(path);
        emit pdfFinished(path, ok);
    };
    if (m_pageSession.isEmpty()) {
        finished(false);
        startNextPdf();
        return;
    }
    m_printingPdf = true;
    QPointer<CdpBrowser> self(this);
    const auto inches = [](double mm) { return mm / kMmPerInch; };
    QJsonObject params{
        // The paper upright; the browser turns it for landscape.
        {QStringLiteral("paperWidth"), inches(o.paperMm.width())},
        {QStringLiteral("paperHeight"), inches(o.paperMm.height())},
        {QStringLiteral("landscape"), o.landscape},
        {QStringLiteral("marginTop"), inches(o.marginsMm.top())},
        {QStringLiteral("marginBottom"), inches(o.marginsMm.bottom())},
        {QStringLiteral("marginLeft"), inches(o.marginsMm.left())},
        {QStringLiteral("marginRight"), inches(o.marginsMm.right())},
        {QStringLiteral("printBackground"), o.printBackground},
        {QStringLiteral("scale"), o.scale},
        {QStringLiteral("pageRanges"), o.pageRanges},
        // Untagged, as the other engine prints: the structure tree costs time and size.
        {QStringLiteral("generateTaggedPDF"), false},
    };
    if (!o.headerTemplate.isEmpty() || !o.footerTemplate.isEmpty()) {
        params.insert(QStringLiteral("displayHeaderFooter"), true);
        // The browser's own header or footer where only the other is given would surprise:
        // an empty one stands for it.
        params.insert(QStringLiteral("headerTemplate"), o.headerTemplate.isEmpty()
                                                            ? QStringLiteral("<span></span>")
                                                            : o.headerTemplate);
        params.insert(QStringLiteral("footerTemplate"), o.footerTemplate.isEmpty()
                                                            ? QStringLiteral("<span></span>")
                                                            : o.footerTemplate);
    }
    // As a stream read in chunks: a large PDF never becomes one message, which a browser
    // elsewhere might refuse to send.
    params.insert(QStringLiteral("transferMode"), QStringLiteral("ReturnAsStream"));
    const auto written = [self, path](bool ok) {
        if (!self) return;
        self->m_printingPdf = false;
        if (!self->m_pendingPdf.contains(path)) return; // the browser went meanwhile
        if (--self->m_pendingPdf[path] <= 0) self->m_pendingPdf.remove(path);
        emit self->pdfFinished(path, ok);
        self->startNextPdf();
        if (!self->m_printingPdf && !self->m_loadAfterPrints.isEmpty())
            self->load(std::exchange(self->m_loadAfterPrints, QString()));
    };
    const auto save = [path](const QByteArray& pdf) {
        try {
            // Under a temporary name and renamed: a reader never sees half a file.
            writeFileAtomically(path, pdf);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    const QString session = m_pageSession;
    send(QStringLiteral("Page.printToPDF"), params, session,
         [self, session, written, save](const QJsonObject& result, const CdpError& error) {
             if (!self) return;
             const QString stream = stringField(result, "stream");
             if (error.isError() || stream.isEmpty()) {
                 // A browser that ignores the transfer mode answers with the data itself.
                 const QString data = stringField(result, "data");
                 written(!error.isError() && !data.isEmpty() &&
                         save(QByteArray::fromBase64(data.toLatin1())));
                 return;
             }
             auto pdf = std::make_shared<QByteArray>();
             readCdpStream(
                 self->m_connection, session, stream, kPdfChunk,
                 [pdf](const QByteArray& chunk) {
                     pdf->append(chunk);
                     return QString();
                 },
                 [written, save, pdf](bool ok, const QString&) { written(ok && save(*pdf)); });
         });
}

void CdpBrowser::download(const QString& url, const QString& targetPath) {
    FetchedDownload download;
    download.serial = ++m_downloadSerial;
    download.url = url;
    download.target = QFileInfo(targetPath).absoluteFilePath();
    download.askedAtMs = QDateTime::currentMSecsSinceEpoch();
    download.session = m_pageSession;
    m_fetchedDownloads.append(download);
    const quint64 serial = download.serial;
    if (m_pageSession.isEmpty()) {
        finishDownload(serial, false, QStringLiteral("there is no page"));
        return;
    }
    // Fetched by the browser for the main frame, with its cookies, through its proxy; the
    // bytes come over the pipe and are written here, so the path is the caller's alone.
    QPointer<CdpBrowser> self(this);
    send(QStringLiteral("Network.loadNetworkResource"),
         {{QStringLiteral("frameId"), m_pageTarget},
          {QStringLiteral("url"), url},
          {QStringLiteral("options"), QJsonObject{{QStringLiteral("disableCache"), false},
                                                  {QStringLiteral("includeCredentials"), true}}}},
         m_pageSession, [self, serial](const QJsonObject& result, const CdpError& error) {
             if (!self) return;
             auto it =
                 std::find_if(self->m_fetchedDownloads.begin(), self->m_fetchedDownloads.end(),
                              [serial](const FetchedDownload& d) { return d.serial == serial; });
             if (it == self->m_fetchedDownloads.end()) return;
             it->answered = true;
             const QJsonObject resource = result.value(QLatin1String("resource")).toObject();
             it->stream = stringField(resource, "stream");
             const int status = resource.value(QLatin1String("httpStatusCode")).toInt();
             QString reason;
             if (error.isError())
                 reason = error.message;
             else if (!resource.value(QLatin1String("success")).toBool())
                 reason = stringField(resource, "netErrorName");
             else if (status >= 400)
                 reason = QStringLiteral("HTTP status %1").arg(status);
             else if (it->stream.isEmpty())
                 reason = QStringLiteral("no data");
             if (!reason.isEmpty()) {
                 self->finishDownload(serial, false, reason);
                 return;
             }
             // The router hears of it as of every download, once the response is there.
             DownloadInfo asked;
             asked.url = it->url;
             asked.requestedPath = it->target;
             const QString routed = self->downloadRouter()
                                        ? self->downloadRouter()->downloadTarget(asked)
                                        : it->target;
             if (routed.isEmpty()) {
                 // Cancelled: nothing was written, so nothing is reported.
                 self->send(QStringLiteral("IO.close"), {{QStringLiteral("handle"), it->stream}},
                            it->session);
                 self->m_fetchedDownloads.erase(it);
                 return;
             }
             it->target = QFileInfo(routed).absoluteFilePath();
             const QFileInfo info(it->target);
             QDir().mkpath(info.absolutePath());
             // Under a name of its own until it is whole, as on the other engine.
             it->partPath = QStringLiteral("%1/%2.%3.part")
                                .arg(info.absolutePath(), info.fileName(), QString::number(serial));
             it->file = std::make_shared<QFile>(it->partPath);
             if (!it->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                 self->finishDownload(serial, false, it->file->errorString());
                 return;
             }
             self->readDownload(serial);
         });
}

void CdpBrowser::readDownload(quint64 serial) {
    auto it = std::find_if(m_fetchedDownloads.begin(), m_fetchedDownloads.end(),
                           [serial](const FetchedDownload& d) { return d.serial == serial; });
    if (it == m_fetchedDownloads.end()) return;
    QPointer<CdpBrowser> self(this);
    send(QStringLiteral("IO.read"),
         {{QStringLiteral("handle"), it->stream}, {QStringLiteral("size"), kReadChunk}},
         it->session, [self, serial](const QJsonObject& result, const CdpError& error) {
             if (!self) return;
             auto it =
                 std::find_if(self->m_fetchedDownloads.begin(), self->m_fetchedDownloads.end(),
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

void CdpBrowser::finishDownload(quint64 serial, bool ok, const QString& reason) {
    auto it = std::find_if(m_fetchedDownloads.begin(), m_fetchedDownloads.end(),
                           [serial](const FetchedDownload& d) { return d.serial == serial; });
    if (it == m_fetchedDownloads.end()) return;
    const FetchedDownload download = *it;
    m_fetchedDownloads.erase(it);
    if (!download.stream.isEmpty())
        send(QStringLiteral("IO.close"), {{QStringLiteral("handle"), download.stream}},
             download.session);
    QString why = reason;
    if (download.file) {
        if (ok && !download.file->flush()) {
            ok = false;
            why = download.file->errorString();
        }
        download.file->close();
        // rename() replaces an existing file in one step: readers see the old or the new one.
        if (ok && ::rename(QFile::encodeName(download.partPath).constData(),
                           QFile::encodeName(download.target).constData()) != 0) {
            ok = false;
            why = QStringLiteral("cannot be renamed into place");
        }
        if (!ok) QFile::remove(download.partPath);
    }
    emit downloadFinished(download.target, ok, why);
}

void CdpBrowser::noteNavigationStart(const QJsonObject& params) {
    if (stringField(params, "frameId") != m_pageTarget) return;
    if (m_loaderStarts.size() >= kMaxRemembered) m_loaderStarts.clear();
    // As its request has it: without a fragment.
    m_loaderStarts.insert(stringField(params, "loaderId"),
                          withoutFragment(stringField(params, "url")));
}

void CdpBrowser::noteDocumentResponse(const QJsonObject& params) {
    if (stringField(params, "frameId") != m_pageTarget ||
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

void CdpBrowser::noteNavigationAnswer(const QJsonObject& result) {
    // The browser names the program's navigation that became a download: its download is the
    // program's, whatever page the frame still shows.
    const QString loader = stringField(result, "loaderId");
    const QString start = m_loaderStarts.take(loader);
    // An attachment taken over the connection ends its navigation without a download.
    const bool streamed = !start.isEmpty() && m_streamedStarts.remove(start);
    if ((result.value(QLatin1String("isDownload")).toBool() || streamed) && !start.isEmpty()) {
        if (m_programDownloadStarts.size() >= kMaxProgramDownloads)
            m_programDownloadStarts.removeFirst();
        m_programDownloadStarts.append({start, QDateTime::currentMSecsSinceEpoch()});
    }
    if (m_programNavigations > 0) return;
    const QStringList undecided = std::exchange(m_undecidedDownloads, {});
    for (const QString& guid : undecided)
        routeBrowserDownload(guid);
}

bool CdpBrowser::claimProgramDownload(const QString& downloadUrl) {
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

void CdpBrowser::onDownloadWillBegin(const QJsonObject& params) {
    const QString guid = stringField(params, "guid");
    BrowserDownload download;
    download.tempPath = QDir(m_config.downloadDir).absoluteFilePath(guid);
    download.info.url = stringField(params, "url");
    download.info.suggestedName = m_suggestedNames.take(download.info.url);
    if (download.info.suggestedName.isEmpty())
        download.info.suggestedName = stringField(params, "suggestedFilename");
    // The document the frame holds as the download begins started it, unless the browser names
    // a navigation of the program's as its start.
    const QString frameId = stringField(params, "frameId");
    const QString origin = frameOrigin(frameId);
    download.info.initiator = origin.isEmpty() ? QStringLiteral("null") : origin;
    download.mainFrame = frameId == m_pageTarget;
    download.decided = false;
    m_browserDownloads.insert(guid, download);
    // A navigation of the program's that has not been answered yet may be this download's.
    if (download.mainFrame && m_programNavigations > 0)
        m_undecidedDownloads.append(guid);
    else
        routeBrowserDownload(guid);
}

void CdpBrowser::streamAttachment(const QJsonObject& params, const QString& sessionId) {
    const QString requestId = stringField(params, "requestId");
    const QString url = stringField(params.value(QLatin1String("request")).toObject(), "url");
    const QString frameId = stringField(params, "frameId");
    // A download of the browser's own, but its bytes come here as they arrive.
    const QString guid = QStringLiteral("stream-") + requestId;
    BrowserDownload download;
    download.tempPath = QDir(m_config.downloadDir).absoluteFilePath(guid);
    download.info.url = url;
    download.info.suggestedName = m_suggestedNames.take(url);
    const QString origin = frameOrigin(frameId);
    download.info.initiator = origin.isEmpty() ? QStringLiteral("null") : origin;
    download.mainFrame = frameId == m_pageTarget;
    download.decided = false;
    const auto endRequest = [this, requestId, sessionId] {
        send(QStringLiteral("Fetch.failRequest"),
             {{QStringLiteral("requestId"), requestId},
              {QStringLiteral("errorReason"), QStringLiteral("Aborted")}},
             sessionId);
    };
    QDir().mkpath(m_config.downloadDir);
    auto file = std::make_shared<QFile>(download.tempPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        endRequest();
        return;
    }
    m_browserDownloads.insert(guid, download);
    // The answer to the program's navigation says nothing of an attachment that ends it here;
    // the address the navigation started with tells the program's from a page's.
    if (download.mainFrame) {
        if (m_streamedStarts.size() >= kMaxRemembered) m_streamedStarts.clear();
        m_streamedStarts.insert(m_requestStarts.value(requestId, url));
    }
    if (download.mainFrame && m_programNavigations > 0) {
        m_undecidedDownloads.append(guid);
    } else {
        routeBrowserDownload(guid);
    }
    QPointer<CdpBrowser> self(this);
    send(
        QStringLiteral("Fetch.takeResponseBodyAsStream"),
        {{QStringLiteral("requestId"), requestId}}, sessionId,
        [self, guid, sessionId, requestId, file](const QJsonObject& result, const CdpError& error) {
            if (!self) return;
            const QString stream = stringField(result, "stream");
            if (error.isError() || stream.isEmpty()) {
                self->send(QStringLiteral("Fetch.failRequest"),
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

void CdpBrowser::readAttachment(const QString& guid, const QString& stream,
                                const QString& sessionId, const QString& requestId,
                                std::shared_ptr<QFile> file) {
    const auto download = m_browserDownloads.constFind(guid);
    const bool refused =
        download == m_browserDownloads.cend() || (download->decided && download->target.isEmpty());
    const auto end = [this, stream, sessionId, requestId, file, guid](const char* state) {
        file->close();
        send(QStringLiteral("IO.close"), {{QStringLiteral("handle"), stream}}, sessionId);
        // Whole or not, the request ends here: the browser keeps nothing of it.
        send(QStringLiteral("Fetch.failRequest"),
             {{QStringLiteral("requestId"), requestId},
              {QStringLiteral("errorReason"), QStringLiteral("Aborted")}},
             sessionId);
        onDownloadProgress({{QStringLiteral("guid"), guid},
                            {QStringLiteral("state"), QString::fromLatin1(state)}});
    };
    if (refused) return end("canceled");
    QPointer<CdpBrowser> self(this);
    send(QStringLiteral("IO.read"),
         {{QStringLiteral("handle"), stream}, {QStringLiteral("size"), kReadChunk}}, sessionId,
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

void CdpBrowser::routeBrowserDownload(const QString& guid) {
    const auto it = m_browserDownloads.find(guid);
    if (it == m_browserDownloads.end() || it->decided) return;
    DownloadInfo info = it->info;
    if (it->mainFrame && claimProgramDownload(info.url)) info.initiator.clear();
    const QString target = downloadRouter() ? downloadRouter()->downloadTarget(info) : QString();
    // The router may have done anything meanwhile; the download is looked up again.
    const auto download = m_browserDownloads.find(guid);
    if (download == m_browserDownloads.end()) return;
    download->decided = true;
    download->target = target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath();
    if (target.isEmpty() && download->ended == 0)
        send(QStringLiteral("Browser.cancelDownload"), {{QStringLiteral("guid"), guid}}, {});
    if (download->ended != 0) finishBrowserDownload(guid, download->ended > 0);
}

void CdpBrowser::onDownloadProgress(const QJsonObject& params) {
    const QString state = stringField(params, "state");
    const int ended = state == QLatin1String("completed")  ? 1
                      : state == QLatin1String("canceled") ? -1
                                                           : 0;
    if (ended == 0) return;
    const QString guid = stringField(params, "guid");
    const auto it = m_browserDownloads.find(guid);
    if (it != m_browserDownloads.end() && !it->decided) {
        // Finished before it was known whose it is: moved once that is known.
        it->ended = ended;
        return;
    }
    finishBrowserDownload(guid, ended > 0);
}

void CdpBrowser::finishBrowserDownload(const QString& guid, bool completed) {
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
    QString reason = completed ? QString() : QStringLiteral("canceled");
    if (ok) {
        QDir().mkpath(QFileInfo(download.target).absolutePath());
        const QByteArray from = QFile::encodeName(download.tempPath);
        const QByteArray to = QFile::encodeName(download.target);
        if (::rename(from.constData(), to.constData()) != 0) {
            // Another file system: copied next to the target first, then renamed.
            const QString part = download.target + QStringLiteral(".%1.part").arg(guid);
            ok = QFile::copy(download.tempPath, part) &&
                 ::rename(QFile::encodeName(part).constData(), to.constData()) == 0;
            if (!ok) {
                QFile::remove(part);
                reason = QStringLiteral("cannot be moved into place");
            }
        }
    }
    QFile::remove(download.tempPath);
    emit downloadFinished(download.target, ok, reason);
}

QStringList CdpBrowser::pendingWrites() const {
    QStringList pending = m_pendingPdf.keys();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const FetchedDownload& download : m_fetchedDownloads)
        if (download.answered || now - download.askedAtMs < kResponseLimitMs)
            pending << download.target;
    for (const BrowserDownload& download : m_browserDownloads)
        if (!download.target.isEmpty()) pending << download.target;
    // The program's navigation became a download that has not begun yet: the load may already
    // have ended, and a run closing now would lose the file. Its address may hold a token.
    for (const ProgramDownloadStart& start : m_programDownloadStarts)
        if (now - start.answeredAtMs < kResponseLimitMs) pending << kDownloadNotBegun;
    return pending;
}
