/*
 * Sets up and tears down the state of a run and carries its posted messages. The constructor wires
 * timers, status sink and engine, then Construct fills configuration, tokens and command list from
 * the program's folder and starts the log. FormShow asks the engine for a browser and posts a
 * retry when that is refused. PostMessage queues such a message, and event passes it through
 * Dispatch to its handler on a later turn of the event loop. FormClose writes tokens and position
 * back and then drops FIni, so anything that needs the configuration has to run before it.
 */
#include "ui/core/TForm1.h"

#include "app/Errors.h"
#include "app/RunLog.h"
#include "ui/core/WindowView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

QString AppDir;
QString LogDir;
QString IncludeDir;
TForm1* Form1 = nullptr;

namespace {
const QString kBrowser = QStringLiteral("Browser");
const QString kPosition = QStringLiteral("Position");

class PostedMessage : public QEvent {
public:
    explicit PostedMessage(QEvent::Type type) : QEvent(type) {}
};
} // namespace

TForm1::TForm1(const QString& appDir, IWindowView* view, IBrowserEngine* engine, QObject* parent)
    : QObject(parent), m_view(view), m_engine(engine) {
    Form1 = this;
    // One start gives one timeout. A repeating timer would call its handler again and again until
    // somebody stopped it.
    RunnerTimer.setSingleShot(true);
    WaitTimer.setSingleShot(true);
    // Coarse timers may fire a few per cent early; a pause must last as long as asked.
    RunnerTimer.setTimerType(Qt::PreciseTimer);
    WaitTimer.setTimerType(Qt::PreciseTimer);
    connect(&RunnerTimer, &QTimer::timeout, this, &TForm1::RunnerTimerTimer);
    connect(&WaitTimer, &QTimer::timeout, this, &TForm1::WaitTimerTimer);
    // Set before Construct, so a status text sent while the configuration is read already reaches
    // the window. The lambda holds the bare view pointer, which is why the destructor has to take
    // the sink out again.
    if (m_view) SetStatusSink([view](const QString& text) { view->SetStatusText(text); });
    if (m_engine) {
        m_engine->SetEvents(this);
        FTrust.AddProgramPage(m_engine->StartPageUrl());
    }
    // Last, because Construct already uses the view and may log.
    Construct(appDir);
}

TForm1::~TForm1() {
    // The engine holds a bare pointer to this object as its event receiver; clearing it first
    // means no event can arrive at a half-destroyed form.
    if (m_engine) m_engine->SetEvents(nullptr);
    SetStatusSink({});
    // Another TForm1 may have taken over the pointer since; that one must stay reachable.
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::Construct(const QString& appDir) {
    // Stays -1 when something throws before the log is opened; StartLogFile is called with it all
    // the same, so the messages gathered so far are still handed over.
    int logFile = -1;
    try {
        RunnerTimer.stop();
        FCmdMode = 0;
        FStepIndex = -1;
        FWaiting = false;

        // The folder names are simply joined on, so appDir has to end with "/": "run/" gives
        // "run/log/", while "run" would give "runlog/".
        AppDir = appDir;
        LogDir = AppDir + QStringLiteral("log/");
        IncludeDir = AppDir + QStringLiteral("include/");
        // A folder that cannot be created shows up when the log file is opened below.
        QDir().mkpath(LogDir);

        FIni = std::make_unique<TIniFile>(AppDir + QStringLiteral("config.ini"));
        FCmdMode = FIni->ReadInteger(kBrowser, QStringLiteral("CmdMode"), 0);
        FTimeout = FIni->ReadInteger(kBrowser, QStringLiteral("Timeout"), 0);
        FShowDevTools = FIni->ReadInteger(kBrowser, QStringLiteral("ShowDevTools"), 0);
        FDefaultSleep = FIni->ReadInteger(kBrowser, QStringLiteral("DefaultSleep"), 0);
        SaveLogFlag = FIni->ReadInteger(kBrowser, QStringLiteral("SaveLog"), 0);
        FQuitAtEnd = FIni->ReadInteger(kBrowser, QStringLiteral("Quit"), 0);
        FHomeUrl = FIni->ReadString(kBrowser, QStringLiteral("Home"), QString());
        FUserAgent = FIni->ReadString(kBrowser, QStringLiteral("UserAgent"), QString());
        // An absent key is added with the empty text just read, so that config.ini shows it to
        // whoever edits the file. A key that exists is left alone.
        if (!FIni->ValueExists(kBrowser, QStringLiteral("UserAgent"))) {
            // A read-only installation must still run: report the refused write and go on.
            try {
                FIni->WriteString(kBrowser, QStringLiteral("UserAgent"), FUserAgent);
            } catch (const std::exception& e) {
                WriteLog(QStringLiteral("TForm1 - Error ") + ErrorText(e));
            }
        }
        FLoadEndJS = FIni->ReadString(kBrowser, QStringLiteral("LoadEndJS"), QString());
        // SetTrustedOrigins hands back the entries it did not accept; each is logged and start-up
        // goes on with the rest.
        for (const QString& entry : FTrust.SetTrustedOrigins(
                 FIni->ReadString(kBrowser, QStringLiteral("TrustedOrigins"), QString())))
            WriteLog(QStringLiteral("TForm1 - TrustedOrigins entry ignored: ") + entry);
        if (!FHomeUrl.isEmpty()) FTrust.AddTrustedUrl(FHomeUrl, false);

        if (m_view) {
            m_view->SetOuterSize(FIni->ReadInteger(kPosition, QStringLiteral("Width"), 800),
                                 FIni->ReadInteger(kPosition, QStringLiteral("Height"), 600));
            // Both coordinates are needed. With Top alone, for instance, the window is centred
            // rather than placed with a made-up Left.
            if (FIni->ValueExists(kPosition, QStringLiteral("Top")) &&
                FIni->ValueExists(kPosition, QStringLiteral("Left"))) {
                const int top = FIni->ReadInteger(kPosition, QStringLiteral("Top"), 0);
                const int left = FIni->ReadInteger(kPosition, QStringLiteral("Left"), 0);
                m_view->MoveOuterTo(left, top);
            } else {
                m_view->CentreOnScreen();
            }
        }

        FTokens.Clear();
        const QString tokenPath = AppDir + QStringLiteral("token.txt");
        // A missing token.txt is no error: the run starts with an empty list, and FormClose writes
        // the file.
        if (QFile::exists(tokenPath)) {
            try {
                FTokens.LoadFromFile(tokenPath);
            } catch (const std::exception& e) {
                // Writing the empty list back on close would destroy the user's tokens.
                m_tokenFileUnreadable = true;
                WriteLog(QStringLiteral("TForm1 - Error ") + ErrorText(e));
            }
        }

        LoadCmdFile(AppDir + QStringLiteral("cmd.txt"));

        logFile = OpenLogFile(LogDir, QDate::currentDate());
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("TForm1 - Error ") + ErrorText(e));
    }
    // What went wrong so far reaches the file too, in order and with its own time.
    StartLogFile(logFile);
}

void TForm1::PostMessage(QEvent::Type type) {
    // The event must come from new, since postEvent takes ownership and the event loop deletes it.
    // Posting may happen on any thread; the handler runs in the thread this object lives in.
    QCoreApplication::postEvent(this, new PostedMessage(type));
}

bool TForm1::event(QEvent* e) {
    if (Dispatch(e->type())) return true;
    // Everything else has to go on to QObject, which handles queued calls and deferred deletion
    // there.
    return QObject::event(e);
}

bool TForm1::Dispatch(QEvent::Type type) {
    if (type == WM_ADVANCE) {
        Advance();
        return true;
    }
    if (type == WM_CREATE_BROWSER) {
        RetryCreateBrowser();
        return true;
    }
    return false;
}

bool TForm1::RequestBrowser() {
    // True means that no retry is needed, not that a browser exists: a form without an engine also
    // answers true, and FormShow then posts nothing.
    if (FBrowserCreated || !m_engine) return true;
    return m_engine->CreateBrowser();
}

void TForm1::FormShow() {
    try {
        // The window calls this at every show, so a second browser must be ruled out. HasBrowser
        // covers the time before Chromium1AfterCreated has set the flag.
        if (FBrowserCreated || (m_engine && m_engine->HasBrowser())) return;
        if (!RequestBrowser()) PostMessage(WM_CREATE_BROWSER);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("FormShow - Error ") + ErrorText(e));
    }
}

void TForm1::RetryCreateBrowser() {
    // Asked again because the browser may have come into being between the posting of the message
    // and its handling.
    if (FBrowserCreated || (m_engine && m_engine->HasBrowser())) return;
    RequestBrowser();
}

bool TForm1::FormClose() {
    if (m_closed) return true;
    // Marked before the writing, so a repeated call neither saves twice nor touches FIni, which is
    // gone by then. Such a call returns true even if the first one failed.
    m_closed = true;
    try {
        const QString tokenPath = AppDir + QStringLiteral("token.txt");
        if (m_tokenFileUnreadable)
            WriteLog(
                QStringLiteral("FormClose - token.txt was not readable at start; left as it is"));
        else
            FTokens.SaveToFile(tokenPath);
        SavePosition();
        FIni.reset();
        return true;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("FormClose - Error ") + ErrorText(e));
        // Dropped on failure too, so the form is in the same state after either result and a later
        // SavePosition returns at once.
        FIni.reset();
        return false;
    }
}

void TForm1::SavePosition() {
    // Without a real window (offscreen) the position means nothing and would move the next
    // windowed start off screen.
    if (!FIni || !m_view || !m_view->HasScreenPosition()) return;
    // Top and left are those of the frame, while width and height are what SetOuterSize takes at
    // the next start.
    const QRect g = m_view->OuterGeometry();
    FIni->WriteInteger(kPosition, QStringLiteral("Top"), g.top());
    FIni->WriteInteger(kPosition, QStringLiteral("Left"), g.left());
    FIni->WriteInteger(kPosition, QStringLiteral("Width"), g.width());
    FIni->WriteInteger(kPosition, QStringLiteral("Height"), g.height());
}
