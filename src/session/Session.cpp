// The session: one run, from reading its folder to saving on close.
#include "session/Session.h"

#include "common/Errors.h"
#include "common/TextFile.h"
#include "engine/Browser.h"
#include "engine/RemoteEndpoint.h"
#include "log/LogValue.h"
#include "log/RunLog.h"
#include "script/CommandFile.h"
#include "script/ScriptWrap.h"
#include "session/WindowTexts.h"
#include "session/WindowView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr int kPendingWriteCheckMs = 50;
const QString kPosition = QStringLiteral("Position");
} // namespace

namespace {
// Settings as the journal records them: passwords never, and keys that were not given and mean
// nothing by default not at all (rather than as a 0 or an empty text that nothing used).
QJsonObject settingsJson(const Settings& settings) {
    QJsonObject json;
    for (const SettingKey& key : settingKeys()) {
        const QString name = QString::fromLatin1(key.name);
        if (name.contains(QLatin1String("Password"))) continue;
        // The window is placed only when both are given.
        if ((name == QLatin1String("Top") || name == QLatin1String("Left")) &&
            !settings.positionPresent)
            continue;
        // Empty, these are decided at run time: by the display, by the engine option.
        if ((name == QLatin1String("Dialogs") && settings.dialogs.isEmpty()) ||
            (name == QLatin1String("Engine") && settings.engine.isEmpty()))
            continue;
        // Unused unless given; the endpoint's user info, path and query, and its headers, may
        // be secrets.
        if (name == QLatin1String("EndpointHeaders") ||
            (name == QLatin1String("GridCapabilities") && settings.gridCapabilities.isEmpty()))
            continue;
        if (name == QLatin1String("Endpoint")) {
            if (!settings.endpoint.trimmed().isEmpty())
                json.insert(name, redactedEndpoint(settings.endpoint));
            continue;
        }
        if (const auto* number = std::get_if<int Settings::*>(&key.field))
            json.insert(name, settings.*(*number));
        else if (const auto* text = std::get_if<QString Settings::*>(&key.field))
            json.insert(name, settings.*(*text));
    }
    return json;
}

// The journal's path; the log folder is made first (a folder that cannot be made shows up
// when the log file is opened).
QString journalPath(const RunFolder& folder, const SessionOptions& options) {
    QDir().mkpath(folder.logDir());
    if (!options.journal) return QString();
    return folder.logDir() + journalFileName(QDateTime::currentDateTime(), qint64(::getpid()));
}
} // namespace

Session::Session(const RunFolder& folder, const Settings& settings, Browser& browser,
                 WindowView* view, RunLog& log, const SessionOptions& options, QObject* parent)
    : QObject(parent), m_folder(folder), m_settings(settings), m_options(options),
      m_ini(folder.configFile()), m_browser(browser), m_view(view), m_log(log), m_secrets(m_tokens),
      m_refusals(log), m_scripts(browser, m_tokens, m_trust, folder.includeDir(), log),
      m_actions(folder, browser, m_trust, m_refusals, log),
      m_dialogs(PageDialogs::modeFor(settings.dialogs, options.display, settings.cmdMode), log),
      m_report(journalPath(folder, options), options.junitPath, options.quiet) {
    for (const auto& [name, value] : options.plainTokens)
        m_tokens.setRunValue(name, value);
    for (const auto& [name, value] : options.tokens)
        m_secrets.setToken(name, value);
    // Nothing the run writes or shows holds a secret value: it is masked on its way.
    const auto mask = [this](const QString& text) { return m_secrets.mask(text); };
    m_log.setFilter(mask);
    m_report.setMask(mask);
    m_scripts.setSecrets(&m_secrets);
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
    for (const QString& note : m_settings.outOfRange)
        m_log.write(QStringLiteral("TForm1 - ") + note);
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
    readEnvironmentTags(steps);
    if (const QStringList tooShort = m_secrets.tooShort(); !tooShort.isEmpty()) {
        m_startupError = tooShortSecretReason(QStringLiteral("the value of ") +
                                              tooShort.join(QStringLiteral(", ")));
        m_log.write(QStringLiteral("TForm1 - Error ") + m_startupError);
    }
    if (!m_report.journalError().isEmpty())
        m_log.write(QStringLiteral("TForm1 - Error ") + m_report.journalError());

    int logFile = -1;
    try {
        logFile = openLogFile(m_folder.logDir(), QDate::currentDate());
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("TForm1 - Error ") + errorText(e));
    }
    // What went wrong so far reaches the file too, in order and with its own time.
    m_log.startFile(logFile);
    m_log.write(
        QStringLiteral("Engine: %1 %2").arg(m_browser.engineName(), m_browser.engineVersion()));
    m_log.write(QStringLiteral("Run folder: ") + QDir::cleanPath(m_folder.root()));
    const bool pictures = capturesFailures(m_settings, m_options.offscreen);
    QJsonObject settingsInForce = settingsJson(m_settings);
    // As it applies: not given, the run decides it.
    settingsInForce.insert(QStringLiteral("CaptureOnFailure"), pictures ? 1 : 0);
    m_report.runStarted({QStringLiteral(TESSARO_VERSION), m_browser.engineName(),
                         m_browser.engineVersion(), m_folder.root(), QDateTime::currentDateTime(),
                         settingsInForce});

    // The engine's events are logged before the runner acts on them.
    logBrowserEvents();
    const int total = static_cast<int>(steps.size());
    m_runner = std::make_unique<StepRunner>(std::move(steps),
                                            RunnerOptions{m_settings.cmdMode, m_settings.timeout,
                                                          m_settings.stopOnError == 1,
                                                          m_settings.loadEndJs},
                                            m_browser, m_trust, m_scripts, m_log);
    if (pictures)
        m_runner->setFailureCapture([this](int step, PageActions::FailurePictureDone done) {
            m_actions.saveFailurePicture(step, std::move(done));
        });
    // Closing waited for a failed step's picture.
    connect(m_runner.get(), &StepRunner::recordReleased, this, [this] {
        if (m_closing && !m_closed && m_view) m_view->postClose();
    });
    m_bridge =
        std::make_unique<PageBridge>(m_tokens, m_trust, *m_runner, m_actions, m_refusals, m_log);
    m_browser.setPageMessageHandler(m_bridge.get());
    m_browser.setDownloadRouter(&m_actions);
    m_browser.setDialogHandler(&m_dialogs);
    connect(&m_browser, &Browser::created, this, &Session::onBrowserCreated);
    connect(&m_browser, &Browser::consoleMessage, this, &Session::onConsoleMessage);
    connect(m_bridge.get(), &PageBridge::quitRequested, this, [this] {
        m_pageQuit = true;
        quit();
    });
    connect(m_runner.get(), &StepRunner::listExhausted, this, [this] {
        if (m_settings.quit == 1)
            quit();
        else
            noteIdleOffscreen(QStringLiteral("the last step has ended"));
    });
    // The first failure ends the run as Quit=1 does.
    connect(m_runner.get(), &StepRunner::stoppedOnError, this, &Session::quit);
    connect(m_runner.get(), &StepRunner::stepStarted, this, [this](int number, int all) {
        if (m_view) m_view->showStep(number, all);
    });
    connect(m_runner.get(), &StepRunner::stepEnded, this,
            [this, total](const StepRecord& record) { m_report.stepEnded(record, total); });
    m_runner->setRetries(m_settings.retries);
    connect(m_runner.get(), &StepRunner::tryEnded, this,
            [this](const TryRecord& record) { m_report.tryEnded(record); });
    m_actions.setStepSource([this] { return m_runner->runningStep(); });
    if (m_options.browserElsewhere && m_settings.remoteRunProgram != 1)
        m_actions.setProgramsRefused(
            QStringLiteral("not started for a browser elsewhere "
                           "(RemoteRunProgram=1 in config.ini allows it)"));
    connect(
        &m_actions, &PageActions::actionFinished, this,
        [this](int step, const QString& name, const QString& path, bool ok, const QString& reason) {
            // The step's reason names the action: a step may ask for several.
            const bool stepFails =
                !ok &&
                m_runner->actionFailed(step, QStringLiteral("%1 %2: %3").arg(name, path, reason));
            m_report.action(step, name, path, ok, reason, stepFails);
        });
    connect(&m_dialogs, &PageDialogs::dialogAnswered, this,
            [this](const PageDialog& dialog, const QString& answer) {
                m_report.dialog(m_runner->runningStep(), dialogKindName(dialog.kind),
                                dialog.message, answer);
            });
    connect(&m_refusals, &RefusalLog::logged, this,
            [this](const QString& origin, const QString& name) {
                m_report.refusal(m_runner->runningStep(), name, origin);
            });

    m_pendingWritesTimer.setInterval(kPendingWriteCheckMs);
    connect(&m_pendingWritesTimer, &QTimer::timeout, this, &Session::checkPendingWrites);
    // Closing goes on as soon as the last write has ended, not at the next look; queued, so
    // that the write's own log line comes first.
    const auto writeEnded = [this] {
        if (m_pendingWritesTimer.isActive())
            QMetaObject::invokeMethod(this, &Session::checkPendingWrites, Qt::QueuedConnection);
    };
    connect(&m_browser, &Browser::pdfFinished, this, writeEnded);
    connect(&m_browser, &Browser::downloadFinished, this, writeEnded);
    connectView();
}

void Session::connectView() {
    if (!m_view) return;
    connect(&m_browser, &Browser::addressChanged, this, &Session::showAddress);
    // A load's end settles the address (a redirect, an error page).
    connect(&m_browser, &Browser::loadFinished, this, &Session::showAddress);
    connect(&m_browser, &Browser::created, this, &Session::showAddress);
    connect(&m_browser, &Browser::loadingChanged, this,
            [this](bool loading) { m_view->showLoading(loading); });
    connect(&m_browser, &Browser::linkHovered, this, &Session::showLink);
    connect(&m_browser, &Browser::historyChanged, this,
            [this] { m_view->showHistory(m_browser.canGoBack(), m_browser.canGoForward()); });
    connect(m_runner.get(), &StepRunner::stepStarted, this,
            [this](int number, int total, const Step& step) {
                m_view->showStatus(stepStartedText(number, total, step));
            });
    const int total = static_cast<int>(m_runner->steps().size());
    // As the journal: the steps as written, the secrets masked where a page or an address put
    // them.
    connect(m_runner.get(), &StepRunner::stepEnded, this, [this, total](const StepRecord& record) {
        StepRecord shown = record;
        shown.reason = m_secrets.mask(shown.reason);
        if (const QString text = stepEndedText(shown, total); !text.isEmpty())
            m_view->showStatus(text);
    });
    connect(m_runner.get(), &StepRunner::listExhausted, this, &Session::showRunEnded);
    connect(m_runner.get(), &StepRunner::stoppedOnError, this, &Session::showRunEnded);
    connect(&m_refusals, &RefusalLog::logged, this,
            [this](const QString& origin, const QString& name) {
                m_view->showStatus(refusalText(m_secrets.mask(origin), m_secrets.mask(name)));
            });
    connect(&m_actions, &PageActions::actionFinished, this,
            [this](int, const QString& name, const QString& path, bool ok, const QString& reason) {
                if (!ok) m_view->showStatus(actionFailedText(name, path, m_secrets.mask(reason)));
            });
}

QString Session::shownAddress() const {
    const QString url = m_browser.mainFrameUrl();
    // What the window shows holds no secret value, as the log does not.
    return url == m_browser.startPageUrl() ? QString() : m_secrets.mask(url);
}

void Session::showAddress() {
    m_view->showAddress(shownAddress());
}

void Session::showLink(const QString& url) {
    if (m_view) m_view->showLink(m_secrets.mask(url));
}

void Session::showRunEnded() {
    // A run without steps, or one that never runs them (CmdMode=0), has nothing to tell.
    if (m_view && m_settings.cmdMode != 0 && !m_runner->steps().empty())
        m_view->showRunEnded(runEndedText(m_report.totals()));
}

Session::~Session() {
    m_log.setFilter({});
    m_browser.setPageMessageHandler(nullptr);
    m_browser.setDownloadRouter(nullptr);
    m_browser.setDialogHandler(nullptr);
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
    // A recording makes the file it is missing: nothing to report.
    if (m_options.recording && !QFileInfo::exists(m_folder.commandFile())) return {};
    try {
        return parseCommandText(decodeText(readFileBytes(m_folder.commandFile())),
                                m_settings.defaultSleep);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("LoadCmdFile - Error ") + errorText(e));
        // Without its command file a run that asks for one cannot start.
        if (m_settings.cmdMode != 0) m_startupError = errorText(e);
        return {};
    }
}

void Session::readEnvironmentTags(const std::vector<Step>& steps) {
    QStringList files;
    if (!m_settings.loadEndJs.isEmpty()) files << m_settings.loadEndJs;
    for (const Step& step : steps) {
        m_secrets.readNamedVariables(step.text);
        if (step.kind == StepKind::Include) files << trimControls(m_scripts.expandTags(step.text));
    }
    for (const QString& name : std::as_const(files)) {
        // A file that cannot be read now fails its step when it runs.
        try {
            m_secrets.readNamedVariables(readTextFile(m_folder.includeDir() + name));
        } catch (const std::exception&) {
        }
    }
}

void Session::onConsoleMessage(int level, const QString& message, const QString& source, int line) {
    // A page's errors are what a user can act on; its other chatter is not.
    if (level < 2) return;
    const int step = m_runner->runningStep();
    const QString where = step ? QStringLiteral("step %1: ").arg(step) : QString();
    // The source is the page's to name too (a script's sourceURL comment).
    std::fprintf(stderr, "tessaro: %sconsole error: %s (%s:%d)\n", where.toLocal8Bit().constData(),
                 escapeControls(m_secrets.mask(message.left(1000))).toLocal8Bit().constData(),
                 escapeControls(m_secrets.mask(source.left(1000))).toLocal8Bit().constData(), line);
}

void Session::logBrowserEvents() {
    connect(&m_browser, &Browser::navigationRequested, this,
            [this] { m_log.write(QStringLiteral("Chromium1BeforeBrowse")); });
    connect(&m_browser, &Browser::loadStarted, this,
            [this] { m_log.write(QStringLiteral("Chromium1LoadStart")); });
    connect(&m_browser, &Browser::addressChanged, this, [this](const QString& url) {
        m_log.write(QStringLiteral("Chromium1AddressChange URL=") + logValue(url));
    });
    // The load-end script follows, from the runner.
    connect(&m_browser, &Browser::loadFinished, this,
            [this] { m_log.write(QStringLiteral("Chromium1LoadEnd")); });
}

void Session::show() {
    if (m_browserRequested || m_browser.isCreated()) return;
    m_browserRequested = true;
    if (firstAskIsALoad()) m_browser.skipStartPage();
    try {
        // The engine may not be ready the moment the window shows: one more try later.
        if (!m_browser.create())
            QMetaObject::invokeMethod(
                this, [this] { m_browser.create(); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("FormShow - Error ") + errorText(e));
    }
}

bool Session::firstAskIsALoad() const {
    // With CmdMode 1 the first step starts at once; otherwise the start page set in Home loads.
    if (m_settings.cmdMode == 1) {
        const std::vector<Step>& steps = m_runner->steps();
        return !steps.empty() && steps.front().kind == StepKind::Url;
    }
    return !m_settings.home.isEmpty();
}

void Session::onBrowserCreated() {
    setUpBrowser();
    m_runner->browserCreated();
    if (m_settings.cmdMode != 1 && !m_settings.home.isEmpty()) m_browser.load(m_settings.home);
    if (m_settings.cmdMode == 0) noteIdleOffscreen(QStringLiteral("CmdMode is 0: nothing runs"));
}

void Session::noteIdleOffscreen(const QString& why) {
    if (!m_options.offscreen || m_idleNoted || m_closing) return;
    m_idleNoted = true;
    std::fprintf(stderr,
                 "tessaro: %s, and offscreen this run will not close unless a page quits (Quit=1 "
                 "closes it after the last step; SIGTERM ends it now)\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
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

bool Session::browserUsable() {
    if (!m_browserLost.isEmpty() && m_view) m_view->showStatus(browserGoneText(m_browserLost));
    return m_browser.isCreated() && m_browserLost.isEmpty();
}

QString Session::openTypedAddress(const QString& text) {
    // Before the browser exists there is nothing to load into.
    if (!browserUsable()) return QString();
    const QStringList masks = m_secrets.tags();
    const TypedAddress typed = typedAddress(text, shownAddress(), masks);
    switch (typed.kind) {
    case TypedAddress::Nothing:
        return QString();
    case TypedAddress::Reload:
        m_browser.reload();
        return QString();
    case TypedAddress::Refused:
        if (m_view) m_view->showStatus(maskedAddressRefusedText(text, masks));
        return QString();
    case TypedAddress::Open:
        break;
    }
    m_trust.addTrustedUrl(typed.address, true);
    m_browser.load(typed.address);
    return typed.address;
}

void Session::goBack() {
    if (browserUsable()) m_browser.goBack();
}

void Session::goForward() {
    if (browserUsable()) m_browser.goForward();
}

void Session::reload() {
    if (browserUsable()) m_browser.reload();
}

void Session::stopLoading() {
    if (browserUsable()) m_browser.stopLoading();
}

void Session::browserLost(const QString& reason) {
    m_log.write(QStringLiteral("FormShow - Error ") + reason);
    if (m_closing || !m_browserLost.isEmpty()) return;
    m_browserLost = reason;
    m_runner->endRun(StepOutcome::Failed, reason);
    showRunEnded();
    if (!m_view) return;
    // Someone browsing by hand is told why the page went still; a run nobody drives ends.
    if (m_settings.cmdMode == 0 && !m_options.offscreen)
        m_view->showStatus(browserGoneText(reason));
    else
        m_view->postClose();
}

void Session::quit() {
    m_log.write(QStringLiteral("Quit"));
    if (m_quitPosted || !m_view) return;
    m_quitPosted = true;
    m_view->postClose();
}

bool Session::requestClose() {
    if (m_closed) return true;
    if (!m_closing) {
        // Once closing has begun no further step starts: the running one is interrupted (done
        // when a page asked to quit), the ones not reached are skipped.
        m_closing = true;
        // Whether the list was through is decided now: ending the run skips what is left. Steps
        // that never run (CmdMode 0) are no run to complete, unless a signal ends it: nobody
        // closed it by hand then, and a scheduler must not read a run that did nothing as passed.
        // A recording is no run of its steps: a signal ends it as its Stop button does.
        const bool nothingToRun =
            m_settings.cmdMode == 0 &&
            (m_endingSignal.isEmpty() || m_runner->steps().empty() || m_options.recording);
        m_completedBeforeClose = nothingToRun || m_runner->finished() || m_pageQuit;
        const QString reason = m_pageQuit ? QStringLiteral("the page quit")
                               : !m_endingSignal.isEmpty()
                                   ? m_endingSignal
                                   : QStringLiteral("the window was closed");
        m_runner->endRun(m_pageQuit ? StepOutcome::Done : StepOutcome::Interrupted, reason);
        showRunEnded();
    }
    // The journal's records come in order: a failed step's waits for its picture.
    if (m_runner->recordPending()) return false;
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
    // Writes that failed while closing count too.
    m_exitStatus = m_report.anyFailure() || !m_browserLost.isEmpty() ? 1
                   : m_completedBeforeClose                          ? 0
                                                                     : 4;
    m_report.runEnded(m_exitStatus);
    saveOnClose();
    return true;
}

void Session::endOnSignal(const QString& name) {
    m_log.write(QStringLiteral("FormClose - %1 received: the run ends").arg(name));
    // The first one is what ended the run; a later one only hurries nothing.
    if (m_endingSignal.isEmpty() && !m_closing) m_endingSignal = name;
    if (m_view) m_view->postClose();
}

void Session::checkPendingWrites() {
    if (m_writesSettled) return;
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
            saveTokens();
        savePosition();
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("FormClose - Error ") + errorText(e));
    }
}

void Session::saveTokens() {
    // A page may copy a secret into a token of its own: such a value never reaches the file.
    const QStringList withheld =
        m_tokens.saveToFile(m_folder.tokenFile(), [this](const QString& value) {
            return m_secrets.mask(value) != value;
        });
    for (const QString& name : withheld)
        m_log.write(QStringLiteral("FormClose - %1 not written to token.txt: its value holds a "
                                   "secret of the run")
                        .arg(name));
}

void Session::saveTokensNow() {
    if (m_tokenFileUnreadable) return;
    try {
        saveTokens();
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("Record - Error ") + errorText(e));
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
