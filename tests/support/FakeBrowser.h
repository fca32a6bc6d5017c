// Test doubles: a browser that behaves like a real one (answers come later, when the test says),
// a log that keeps its lines, a window that keeps what it was told.
#pragma once

#include "engine/Browser.h"
#include "log/Log.h"
#include "log/LogValue.h"
#include "session/WindowView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <deque>
#include <memory>
#include <utility>

// A log that keeps every line, in order, as a log shows it, and the values marked in them (those
// a run's secrets are masked in).
class RecordingLog : public Log {
public:
    void write(const QString& text) override {
        lines << maskLogValues(text, [this](const QString& value) {
            values << value;
            return value;
        });
    }
    // Lines of the runner only, leaving out the engine's events.
    QStringList runnerLines() const {
        QStringList out;
        for (const QString& l : lines)
            if (!l.startsWith(QLatin1String("Chromium1"))) out << l;
        return out;
    }
    QStringList lines;
    QStringList values;
};

// What a page message got back: how often it was answered, and the reply.
struct ReplyRecord {
    int answers = 0;
    bool hasReply = false;
    QStringList reply;
};

// A browser that records what it is asked to do. Like a real engine it answers later: creation
// on the next turn of the event loop, loads, captures, PDFs and downloads only when the test
// delivers them, and a stopped load's end whenever the test lets it arrive.
class FakeBrowser : public Browser {
public:
    // ---- Browser
    bool create() override {
        ++createCalls;
        if (refuseCreate > 0) {
            --refuseCreate;
            return false;
        }
        if (!m_requested) {
            m_requested = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_created = true;
                    m_committed = startPageUrl();
                    emit created();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    void skipStartPage() override { startPageSkipped = true; }
    bool isCreated() const override { return m_created; }
    void load(const QString& url) override {
        if (m_created) loaded << url;
    }
    void stop() override {
        ++stops;
        // The end of the stopped load arrives later, when the test lets it.
        if (m_loading) m_stopped = true;
    }
    QString engineName() const override { return QStringLiteral("Fake"); }
    QString engineVersion() const override { return QStringLiteral("1"); }
    // Like an engine, it answers on a later turn, judging the document it holds then: the
    // origin of its address (or documentOrigin when set), an error page when loadError is set.
    // Only code that ran is kept in scripts; a test that wants a compile error sets it first.
    void runScript(const QString& code, OriginCheck allowed = {},
                   std::function<void(const ScriptRun&)> done = {}) override {
        const auto answer = [this, code, allowed, done] {
            ScriptRun run;
            const QString origin =
                documentOrigin.isEmpty() ? originOf(m_committed) : documentOrigin;
            if (!loadError.isEmpty())
                run = {ScriptRun::NotLoaded, loadError};
            else if (allowed && !allowed(origin))
                run = {ScriptRun::Refused, origin};
            else if (!compileError.isEmpty())
                run = {ScriptRun::NotCompiled, std::exchange(compileError, QString())};
            else
                scripts << code;
            if (done) done(run);
        };
        if (holdScripts)
            m_heldScripts.push_back(answer);
        else
            QMetaObject::invokeMethod(this, answer, Qt::QueuedConnection);
    }
    QString mainFrameUrl() const override { return m_committed; }
    QString startPageUrl() const override { return QStringLiteral("tessaro://start/"); }
    void setUserAgent(const QString& ua) override { userAgent = ua; }
    EngineCapabilities capabilities() const override { return {}; }
    void showDevTools() override { ++devTools; }
    void setProxy(const ProxySettings& p) override { proxy = p; }
    void capture(const CaptureArea& area, std::function<void(const Snapshot&)> done) override {
        captureAreas << area;
        m_captures.push_back(std::move(done));
    }
    void printToPdf(const QString& path, const PdfOptions& options) override {
        pdfs << path;
        pdfOptions << options;
    }
    // Like an engine that cannot print headers.
    QString pdfOptionsUnsupported(const PdfOptions& options) const override {
        return options.headerTemplate.isEmpty() ? QString()
                                                : QStringLiteral("no headers on this engine");
    }
    void download(const QString& url, const QString& target) override {
        downloads << url;
        downloadTargets << target;
    }
    void setInputFiles(const QString& documentId, const QStringList& paths,
                       std::function<void(const QString&)> done) override {
        inputFiles << InputFiles{documentId, paths};
        QMetaObject::invokeMethod(
            this, [done, failure = inputFilesFailure] { done(failure); }, Qt::QueuedConnection);
    }
    QString mainDocumentRetryAfter() const override { return retryAfter; }
    bool canGoBack() const override { return m_canGoBack; }
    bool canGoForward() const override { return m_canGoForward; }
    void goBack() override { personNavigations << QStringLiteral("back"); }
    void goForward() override { personNavigations << QStringLiteral("forward"); }
    void reload() override { personNavigations << QStringLiteral("reload"); }
    void stopLoading() override { personNavigations << QStringLiteral("stop"); }
    QStringList pendingWrites() const override {
        QStringList pending = m_pendingPdfs;
        pending << m_pendingDownloads;
        return pending;
    }

    // ---- what the test plays as the engine
    // A main-frame navigation that commits url (the address the page then has).
    void startLoad(const QString& url) {
        emit navigationRequested(true);
        emit loadStarted(true);
        m_loading = true;
        emit loadingChanged(true, false);
        m_committed = url;
        emit addressChanged(url);
    }
    // The end of the current load; the end of one stop() cut short says so.
    void finishLoad(int httpStatus = 200, const QString& error = QString()) {
        const bool stopped = m_stopped;
        m_loading = false;
        m_stopped = false;
        emit loadFinished(true, httpStatus, error);
        emit loadingChanged(false, stopped);
    }
    void playLoad(const QString& url) {
        startLoad(url);
        finishLoad();
    }
    // A navigation within the page: the address changes, no load follows.
    void moveWithinPage(const QString& url) {
        m_committed = url;
        emit addressChanged(url);
    }
    void die(const RenderProcessEnd& end) { emit renderProcessGone(end); }
    // Where back and forward lead now.
    void setHistory(bool back, bool forward) {
        m_canGoBack = back;
        m_canGoForward = forward;
        emit historyChanged();
    }

    // A page message, answered through a reply that counts its answers.
    std::shared_ptr<ReplyRecord> send(const PageSender& sender, const QString& name,
                                      const QStringList& args = {}) {
        auto record = std::make_shared<ReplyRecord>();
        PageReply reply([record](const QStringList* r) {
            ++record->answers;
            if (r) {
                record->hasReply = true;
                record->reply = *r;
            }
        });
        if (pageHandler()) pageHandler()->handlePageMessage(sender, {name, args}, reply);
        return record;
    }

    // Answers the scripts held back (holdScripts), oldest first.
    void answerHeldScripts() {
        for (const auto& answer : std::exchange(m_heldScripts, {}))
            answer();
    }

    int pendingCaptures() const { return static_cast<int>(m_captures.size()); }
    // Delivers the oldest capture asked for.
    void deliverCapture(const Snapshot& shot) {
        auto done = std::move(m_captures.front());
        m_captures.pop_front();
        done(shot);
    }
    // The engine begins writing a PDF, then finishes it.
    void beginPdf(const QString& path) { m_pendingPdfs << path; }
    void finishPdf(const QString& path, bool ok) {
        m_pendingPdfs.removeOne(path);
        emit pdfFinished(path, ok);
    }
    // The server answers a download: the router decides where it goes; empty is cancelled.
    QString respondDownload(const DownloadInfo& info) {
        const QString target =
            downloadRouter() ? downloadRouter()->downloadTarget(info) : QString();
        if (!target.isEmpty()) m_pendingDownloads << target;
        return target;
    }
    void finishDownload(const QString& path, bool ok, const QString& reason = QString()) {
        m_pendingDownloads.removeOne(path);
        emit downloadFinished(path, ok, reason);
    }

    int refuseCreate = 0;
    int createCalls = 0;
    bool startPageSkipped = false;
    QStringList loaded;
    int stops = 0;
    QStringList personNavigations; // "back", "forward", "reload", "stop"
    QStringList scripts;
    QString userAgent;
    int devTools = 0;
    ProxySettings proxy;
    QStringList pdfs;
    QList<PdfOptions> pdfOptions;
    QList<CaptureArea> captureAreas;
    QStringList downloads;
    QStringList downloadTargets;
    struct InputFiles {
        QString documentId;
        QStringList paths;
    };
    QList<InputFiles> inputFiles;
    QString inputFilesFailure; // what setInputFiles answers; empty: the files were given
    QString compileError;
    QString retryAfter; // what the current document's response said
    QString documentOrigin;
    QString loadError;
    bool holdScripts = false; // scripts wait for answerHeldScripts()

private:
    static QString originOf(const QString& url) {
        const QUrl parsed(url);
        if (parsed.host().isEmpty()) return QStringLiteral("null");
        return parsed.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    }

    bool m_requested = false;
    bool m_created = false;
    bool m_loading = false;
    bool m_stopped = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    QString m_committed;
    std::deque<std::function<void(const Snapshot&)>> m_captures;
    std::vector<std::function<void()>> m_heldScripts;
    QStringList m_pendingPdfs;
    QStringList m_pendingDownloads;
};

// A window that keeps what it was told.
class FakeWindow : public WindowView {
public:
    void setOuterSize(int w, int h) override { geometry.setSize(QSize(w, h)); }
    void moveOuterTo(int left, int top) override {
        geometry.moveTo(left, top);
        moved = true;
    }
    void centreOnScreen() override { centred = true; }
    bool hasScreenPosition() const override { return onScreen; }
    QRect outerGeometry() const override { return geometry; }
    void postClose() override { ++closes; }
    void showStep(int number, int total) override { step = {number, total}; }
    void showRunEnded(const QString& text) override { runEnded = text; }
    void showStatus(const QString& text) override { statuses << text; }
    void showAddress(const QString& url) override { address = url; }
    void showLoading(bool on) override { loading = on; }
    void showHistory(bool back, bool forward) override { history = {back, forward}; }
    void showLink(const QString& url) override { link = url; }

    QRect geometry;
    bool moved = false;
    bool centred = false;
    bool onScreen = true;
    int closes = 0;
    QPair<int, int> step;
    QString runEnded;
    QStringList statuses;
    QString address;
    bool loading = false;
    QPair<bool, bool> history;
    QString link;
};

// The step id a wrapped script step carries (the wrapper's first argument).
inline QString stepIdIn(const QString& wrappedCode) {
    const qsizetype start = wrappedCode.lastIndexOf(QStringLiteral("})('"));
    const qsizetype end = wrappedCode.indexOf(u'\'', start + 4);
    return start < 0 || end < 0 ? QString() : wrappedCode.mid(start + 4, end - start - 4);
}

// Runs the event loop for a while, so posted calls and timers get their turn.
inline void pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

// Runs the event loop until done() holds or ms have passed; whether it holds.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// A temporary run folder to write files into.
class TempFolder {
public:
    QString path() const { return m_dir.path() + QStringLiteral("/"); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    void write(const QString& name, const QByteArray& content) const {
        QDir().mkpath(QFileInfo(file(name)).absolutePath());
        QFile f(file(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    QByteArray read(const QString& name) const {
        QFile f(file(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir m_dir;
};
