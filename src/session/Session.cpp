// The session: one run, from reading its folder to saving on close.
#include "session/Session.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "engine/Browser.h"
#include "log/RunLog.h"
#include "script/CommandFile.h"
#include "session/WindowView.h"

#include <QDir>
#include <QFile>

namespace {
constexpr int kPendingWriteCheckMs = 50;
const QString kPosition = QStringLiteral("Position");
} // namespace

Session::Session(const RunFolder& folder, const Settings& settings, Browser& browser,
                 WindowView* view, RunLog& log, QObject* parent)
    : QObject(parent), m_folder(folder), m_settings(settings), m_ini(folder.configFile()),
      m_browser(browser), m_view(view), m_log(log), m_refusals(log),
      m_scripts(browser, m_tokens, m_trust, folder.includeDir(), log),
      m_actions(folder, browser, m_trust, m_refusals, log) {
    // A folder that cannot be created shows up when the log file is opened below.
    QDir().mkpath(m_folder.logDir());
    m_log.setSaveLog(m_settings.saveLog != 0);
    if (!m_settings.userAgentPresent) {
        // A read-only installation must still run: report the refused write and go on.
        try {
            m_ini.writeString(QStringLiteral("Browser"), QStringLiteral("UserAgent"),
                              m_settings.userAgent);
        } catch (const std::exception& e) {
            m_log.write(QStringLiteral("TForm1 - Error ") + errorText(e));
        }
    }
    for (const QString& entry : m_trust.setTrustedOrigins(m_settings.trustedOrigins))
        m_log.write(QStringLiteral("TForm1 - TrustedOrigins entry ignored: ") + entry);
    if (!m_settings.home.isEmpty()) m_trust.addTrustedUrl(m_settings.home, false);
    m_trust.addProgramPage(m_browser.startPageUrl());

    if (m_view) {
        m_view->setOuterSize(m_settings.width, m_settings.height);
        if (m_settings.positionPresent)
            m_view->moveOuterTo(m_settings.left, m_settings.top);
        else
            m_view->centreOnScreen();
    }
    loadTokens();
    std::vector<Step> steps = loadCommandFile();

    int logFile = -1;
    try {
        logFile = openLogFile(m_folder.logDir(), QDate::currentDate());
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("TForm1 - Error ") + errorText(e));
    }
    // What went wrong so far reaches the file too, in order and with its own time.
    m_log.startFile(logFile);

    // The engine's events are logged before the runner acts on them.
    logBrowserEvents();
    m_runner = std::make_unique<StepRunner>(std::move(steps),
                                            RunnerOptions{m_settings.cmdMode, m_settings.timeout},
                                            m_browser, m_trust, m_scripts, m_log);
    m_bridge =
        std::make_unique<PageBridge>(m_tokens, m_trust, *m_runner, m_actions, m_refusals, m_log);
    m_browser.setPageMessageHandler(m_bridge.get());
    m_browser.setDownloadRouter(&m_actions);
    connect(&m_browser, &Browser::created, this, &Session::onBrowserCreated);
    connect(m_bridge.get(), &PageBridge::quitRequested, this, &Session::quit);
    connect(m_runner.get(), &StepRunner::listExhausted, this, [this] {
        if (m_settings.quit == 1) quit();
    });

    m_pendingWritesTimer.setInterval(kPendingWriteCheckMs);
    connect(&m_pendingWritesTimer, &QTimer::timeout, this, &Session::checkPendingWrites);
}

Session::~Session() {
    m_browser.setPageMessageHandler(nullptr);
    m_browser.setDownloadRouter(nullptr);
}

void Session::loadTokens() {
    if (!QFile::exists(m_folder.tokenFile())) return;
    try {
        m_tokens.loadFromFile(m_folder.tokenFile());
    } catch (const std::exception& e) {
        // Writing the empty list back on close would destroy the user's tokens.
        m_tokenFileUnreadable = true;
        m_log.write(QStringLiteral("TForm1 - Error ") + errorText(e));
    }
}

std::vector<Step> Session::loadCommandFile() {
    try {
        return parseCommandText(decodeText(readFileBytes(m_folder.commandFile())),
                                m_settings.defaultSleep);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("LoadCmdFile - Error ") + errorText(e));
        return {};
    }
}

void Session::logBrowserEvents() {
    connect(&m_browser, &Browser::navigationRequested, this,
            [this] { m_log.write(QStringLiteral("Chromium1BeforeBrowse")); });
    connect(&m_browser, &Browser::loadStarted, this,
            [this] { m_log.write(QStringLiteral("Chromium1LoadStart")); });
    connect(&m_browser, &Browser::addressChanged, this, [this](const QString& url) {
        m_log.write(QStringLiteral("Chromium1AddressChange URL=") + url);
    });
    connect(&m_browser, &Browser::loadFinished, this, [this](bool mainFrame, int, const QString&) {
        m_log.write(QStringLiteral("Chromium1LoadEnd"));
        // After every load of the main frame, whatever started it.
        if (mainFrame) m_scripts.include(m_settings.loadEndJs, m_settings.loadEndJs);
    });
}

void Session::show() {
    if (m_browserRequested || m_browser.isCreated()) return;
    m_browserRequested = true;
    try {
        // The engine may not be ready the moment the window shows: one more try later.
        if (!m_browser.create())
            QMetaObject::invokeMethod(
                this, [this] { m_browser.create(); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("FormShow - Error ") + errorText(e));
    }
}

void Session::onBrowserCreated() {
    setUpBrowser();
    m_runner->browserCreated();
    if (m_settings.cmdMode != 1 && !m_settings.home.isEmpty()) m_browser.load(m_settings.home);
}

void Session::setUpBrowser() {
    try {
        if (!m_settings.userAgent.isEmpty()) m_browser.setUserAgent(m_settings.userAgent);
        if (m_settings.showDevTools == 1) m_browser.showDevTools();
        m_browser.setProxy(m_settings.proxy());
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("SetBrowser1 - Error ") + errorText(e));
    }
}

void Session::openTypedAddress(const QString& text) {
    // Before the browser exists there is nothing to load into.
    if (!m_browser.isCreated()) return;
    m_trust.addTrustedUrl(text, true);
    m_browser.load(text);
}

void Session::quit() {
    m_log.write(QStringLiteral("Quit"));
    if (m_quitPosted || !m_view) return;
    m_quitPosted = true;
    m_view->postClose();
}

bool Session::requestClose() {
    // Once closing has begun no further step starts.
    m_runner->beginClose();
    if (m_closed) return true;
    if (!m_writesSettled) {
        const QStringList pending = m_browser.pendingWrites();
        if (!pending.isEmpty()) {
            // Not a nested loop: the engine finishes its writes in the normal event loop, and
            // the window is closed again once they are done.
            if (!m_pendingWritesTimer.isActive()) {
                m_log.write(QStringLiteral("FormClose - waiting for ") +
                            pending.join(QStringLiteral(", ")));
                m_pendingWritesClock.start();
                m_pendingWritesTimer.start();
            }
            return false;
        }
        m_writesSettled = true;
    }
    m_closed = true;
    saveOnClose();
    return true;
}

void Session::checkPendingWrites() {
    const QStringList pending = m_browser.pendingWrites();
    if (!pending.isEmpty() && m_pendingWritesClock.elapsed() < m_closeWaitLimitMs) return;
    m_pendingWritesTimer.stop();
    if (!pending.isEmpty())
        m_log.write(QStringLiteral("FormClose - still pending ") +
                    pending.join(QStringLiteral(", ")));
    m_writesSettled = true;
    if (m_view) m_view->postClose();
}

void Session::saveOnClose() {
    try {
        if (m_tokenFileUnreadable)
            m_log.write(
                QStringLiteral("FormClose - token.txt was not readable at start; left as it is"));
        else
            m_tokens.saveToFile(m_folder.tokenFile());
        savePosition();
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("FormClose - Error ") + errorText(e));
    }
}

void Session::savePosition() {
    // Without a real window (offscreen) the position means nothing and would move the next
    // windowed start off screen.
    if (!m_view || !m_view->hasScreenPosition()) return;
    const QRect g = m_view->outerGeometry();
    m_ini.writeInteger(kPosition, QStringLiteral("Top"), g.top());
    m_ini.writeInteger(kPosition, QStringLiteral("Left"), g.left());
    m_ini.writeInteger(kPosition, QStringLiteral("Width"), g.width());
    m_ini.writeInteger(kPosition, QStringLiteral("Height"), g.height());
}
