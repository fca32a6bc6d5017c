// The window: recording a job — the bar, the recorder and the page side put together.
#include "ui/Recording.h"

#include "config/RunFolder.h"
#include "engine/Browser.h"
#include "engine/PageRecorder.h"
#include "log/RunLog.h"
#include "record/Recorder.h"
#include "session/Session.h"
#include "ui/MainWindow.h"
#include "ui/RecordBar.h"

#include <QEvent>
#include <cstdio>

// Wires one recording together and ends it when the window closes. Typed addresses, page address
// changes, chosen files and page reports flow into the recorder along with the bar's requests, and
// the recorder's mode flows back to the page side and the bar. The event filter sees the window's
// Close before the window does and finishes the recorder there. pageSide is used at once, so it
// must not be null.
Recording::Recording(MainWindow& window, Session& session, Browser& browser, PageRecorder* pageSide,
                     const RunFolder& folder, RunLog& log, const QString& home,
                     bool environmentPasswords)
    : QObject(&window), m_page(pageSide) {
    m_page->setParent(this);
    // The bar ties its shortcuts to window() while it is being constructed, so it needs the window
    // as its parent from the start.
    m_bar = new RecordBar(&window);
    window.insertBar(m_bar);
    // The save callback captures the session by reference, so the session must outlive every call
    // to it.
    m_recorder = new Recorder(
        folder.commandFile(), session.recordedTokens(), [&session] { session.saveTokensNow(); },
        log, environmentPasswords ? SecretStore::Environment : SecretStore::Tokens, this);

    connect(&window, &MainWindow::addressTyped, m_recorder, &Recorder::addressTyped);
    connect(&browser, &Browser::addressChanged, m_recorder, &Recorder::setPageAddress);
    connect(&browser, &Browser::filesChosen, m_recorder, &Recorder::filesChosen);
    connect(m_page, &PageRecorder::reported, m_recorder, &Recorder::pageReported);
    // A second click leaves the wait button checked; a mode other than "waitFor" releases it here.
    // setChecked() emits no clicked(), so arming the button does not request another wait.
    connect(m_recorder, &Recorder::modeChanged, this, [this](const QString& mode) {
        m_page->setMode(mode);
        m_bar->setWaitArmed(mode == QLatin1String("waitFor"));
    });
    connect(m_recorder, &Recorder::writeProblemChanged, m_bar, &RecordBar::setWriteProblem);
    connect(m_bar, &RecordBar::pictureRequested, m_recorder, &Recorder::addPicture);
    connect(m_bar, &RecordBar::pdfRequested, m_recorder, &Recorder::addPdf);
    connect(m_bar, &RecordBar::waitForRequested, m_recorder, &Recorder::waitForNextClick);
    connect(m_bar, &RecordBar::pausedChanged, m_recorder, &Recorder::setPaused);
    connect(m_bar, &RecordBar::stopRequested, &window, &QWidget::close);
    // Before the window's own close handling saves the tokens and ends the run.
    window.installEventFilter(this);

    log.write(QStringLiteral("Record - recording into ") + folder.commandFile());
    m_recorder->start(home);
}

bool Recording::eventFilter(QObject* watched, QEvent* event) {
    // When the session refuses a close, another Close event follows; m_finished limits finishing
    // and printing to the first.
    if (event->type() == QEvent::Close && !m_finished) {
        m_finished = true;
        m_recorder->finish();
        // Whoever recorded learns which variables the replay needs, log or not.
        if (const QStringList names = m_recorder->environmentNames(); !names.isEmpty()) {
            const QString line = QStringLiteral("Passwords to set in the environment for the "
                                                "replay: ") +
                                 names.join(QLatin1String(", ")) + u'\n';
            std::fputs(line.toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
        }
    }
    // The base returns false, so the Close goes on to MainWindow::closeEvent.
    return QObject::eventFilter(watched, event);
}
