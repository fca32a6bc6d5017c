#pragma once

#include "engine/BrowserEngine.h"
#include "ui/core/TForm1.h"
#include "ui/core/WindowView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

// A browser that records what it is asked to do; tests play the engine's events by hand.
class FakeEngine : public IBrowserEngine {
public:
    void SetEvents(IBrowserEvents* e) override { events = e; }
    bool CreateBrowser() override {
        ++createCalls;
        if (refuseCreate > 0) {
            --refuseCreate;
            return false;
        }
        created = true;
        return true;
    }
    bool HasBrowser() const override { return created; }
    void LoadURL(const QString& url) override {
        if (created) loaded << url;
    }
    void StopLoad() override { ++stops; }
    void ExecuteJavaScript(const QString& code, const QString&) override { scripts << code; }
    // The committed address: what a test set (a redirect, say), else the last one loaded.
    QString StartPageUrl() const override { return QStringLiteral("tessaro://start/"); }
    QString MainFrameUrl() const override {
        if (!committedUrl.isEmpty()) return committedUrl;
        return loaded.isEmpty() ? QString() : loaded.last();
    }
    void SetUserAgentOverride(const QString& ua) override { userAgent = ua; }
    void ShowDevTools() override { ++devTools; }
    void SetProxy(const ProxySettings& p) override { proxy = p; }
    void TakeSnapshot(std::function<void(const TSnapshot&)> done) override { done(snapshot); }
    void PrintToPDF(const QString& path) override { pdfs << path; }
    void StartDownload(const QString& url, const QString& target) override {
        downloads << url;
        downloadTargets << target;
    }
    QStringList PendingWrites() const override { return {}; }

    IBrowserEvents* events = nullptr;
    int refuseCreate = 0;
    int createCalls = 0;
    bool created = false;
    QStringList loaded;
    int stops = 0;
    QStringList scripts;
    QString userAgent;
    int devTools = 0;
    ProxySettings proxy;
    TSnapshot snapshot;
    QStringList pdfs;
    QStringList downloads;
    QStringList downloadTargets;
    QString committedUrl;
};

// The step id a wrapped script step carries (the wrapper's last argument).
inline QString StepIdIn(const QString& wrappedCode) {
    const qsizetype end = wrappedCode.lastIndexOf(QStringLiteral("');"));
    const qsizetype start = wrappedCode.lastIndexOf(u'\'', end - 1);
    return start < 0 || end < 0 ? QString() : wrappedCode.mid(start + 1, end - start - 1);
}

// A window that keeps every status text, which is the run's log in order.
class FakeView : public IWindowView {
public:
    void SetStatusText(const QString& text) override { log << text; }
    void SetOuterSize(int w, int h) override { geometry.setSize(QSize(w, h)); }
    void MoveOuterTo(int left, int top) override {
        geometry.moveTo(left, top);
        moved = true;
    }
    void CentreOnScreen() override { centred = true; }
    QRect OuterGeometry() const override { return geometry; }
    bool HasScreenPosition() const override { return onScreen; }
    void PostClose() override { ++closes; }

    QStringList log;
    QRect geometry;
    bool moved = false;
    bool centred = false;
    bool onScreen = true;
    int closes = 0;
};

// Runs the event loop for a while, so posted messages and timers get their turn.
inline void Pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

// Runs the event loop until done() holds or ms have passed; whether it holds.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// A run folder with the given files, a fake engine and view, and the window on top.
struct RunFixture {
    QTemporaryDir dir;
    FakeEngine engine;
    FakeView view;
    std::unique_ptr<TForm1> form;

    void Write(const QString& name, const QByteArray& content) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    QString AppDir() const { return dir.path() + QStringLiteral("/"); }
    TForm1& Start() {
        form = std::make_unique<TForm1>(AppDir(), &view, &engine);
        return *form;
    }
    // Shows the window and lets the engine report the browser.
    void CreateBrowser() {
        form->FormShow();
        Pump();
        if (engine.created) form->Chromium1AfterCreated();
    }
    // The events of one main-frame page load, in the engine's order.
    void PlayLoad(const QString& url) {
        form->Chromium1BeforeBrowse(true);
        form->Chromium1LoadStart(true);
        form->Chromium1LoadingStateChange(true);
        form->Chromium1AddressChange(url);
        form->Chromium1LoadEnd(true, 200);
        form->Chromium1LoadingStateChange(false);
    }
    void ClearLog() { view.log.clear(); }
    // The running script step's document reports it done, as its wrapper does.
    void StepDone(const QString& origin = QStringLiteral("http://127.0.0.1:8080")) {
        form->Chromium1ProcessMessageReceived({origin, QStringLiteral("doc"), true},
                                              {QStringLiteral("excmd.stepDone"), {form->StepId()}},
                                              [](const TProcessMessage*) {});
    }
    // Log lines of the runner only, leaving out the engine events.
    QStringList RunnerLog() const {
        QStringList out;
        for (const QString& l : view.log)
            if (!l.startsWith(QLatin1String("Chromium1"))) out << l;
        return out;
    }
};
