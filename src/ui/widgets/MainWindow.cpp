/*
 * Builds the program's window and connects its widget events with the form and the browser engine.
 * The window hands itself to the form as its view, so size, position and status text come back
 * through the IWindowView methods, while showing, closing and Enter in the address bar go the
 * other way. A close that finds files still being written is refused; a timer then polls the
 * engine and asks for the close again once they are done or the limit has passed. The second
 * attempt saves the form's state and ends the event loop.
 */
#include "ui/widgets/MainWindow.h"

#include "app/RunLog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

namespace {
// A PDF or download still being written when the run ends is waited for this long at most.
constexpr int kPendingWriteLimitMs = 60 * 1000;
} // namespace

MainWindow::MainWindow(const QString& appDir, const EngineConfig& engineConfig) {
    setWindowTitle(QStringLiteral("Tessaro"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Edit1 = new QLineEdit(this);
    Edit1->setFixedHeight(21);
    Edit1->installEventFilter(this);
    layout->addWidget(Edit1);

    CEFWindowParent1 = new QWidget(this);
    auto* hostLayout = new QVBoxLayout(CEFWindowParent1);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch factor gives the browser area all the height left over by the two bars, which
    // are fixed at 21 and 19 pixels.
    layout->addWidget(CEFWindowParent1, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);

    m_pendingWritesTimer = new QTimer(this);
    m_pendingWritesTimer->setInterval(50);
    connect(m_pendingWritesTimer, &QTimer::timeout, this, &MainWindow::CheckPendingWrites);

    m_engine = std::make_unique<QtBrowserEngine>(engineConfig, CEFWindowParent1);
    // Created last: the form keeps a bare pointer to the engine, and its constructor already calls
    // back into this window for size, position and status text, so the widgets must exist.
    m_form = std::make_unique<TForm1>(appDir, this, m_engine.get());
}

MainWindow::~MainWindow() {
    // The form goes first, because its destructor still calls the engine to sign off from the
    // events. Both go while the status bar exists, as QWidget deletes the child widgets after this
    // body.
    m_form.reset();
    m_engine.reset();
}

void MainWindow::SetStatusText(const QString& text) {
    // Widgets may be touched from their own thread alone. A text from another thread is copied
    // into the lambda and shown when the event loop gets to it.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { StatusBar1->showMessage(text); }, Qt::QueuedConnection);
        return;
    }
    StatusBar1->showMessage(text);
}

// Each side is kept at 100 or more: Width=0 with Height=600 gives 100x600, still a window one can
// find and drag.
void MainWindow::SetOuterSize(int width, int height) {
    // The frame is unknown until the window is shown; treat the size as the client size.
    resize(std::max(width, 100), std::max(height, 100));
}

void MainWindow::MoveOuterTo(int left, int top) {
    move(left, top);
    m_positioned = true;
}

void MainWindow::CentreOnScreen() {
    // The form asks for this while it is being constructed, before the window is shown; showEvent
    // does the moving.
    m_centre = true;
}

QRect MainWindow::OuterGeometry() const {
    const QRect frame = frameGeometry();
    // Frame corner and client size are mixed on purpose, matching move and resize at the next
    // start. With a title bar of 30 pixels, saving 630 for a client height of 600 would make the
    // window grow by 30 with each run.
    return QRect(frame.left(), frame.top(), width(), height());
}

bool MainWindow::HasScreenPosition() const {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void MainWindow::PostClose() {
    // Queued, so a form method that asks for the close has returned before closeEvent calls into
    // the form again.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_centre) {
        // Cleared at once, so hiding and showing the window later does not undo where the user has
        // moved it.
        m_centre = false;
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            // For a free area of 1920x1040 at the origin and a window of 800x600 the centres are
            // (959, 519) and (399, 299), which puts the window at (560, 220).
            move(area.center() - rect().center());
        }
    }
    m_form->FormShow();
}

void MainWindow::CheckPendingWrites() {
    const QStringList pending = m_engine->PendingWrites();
    if (!pending.isEmpty() && m_pendingWritesClock.elapsed() < kPendingWriteLimitMs) return;
    m_pendingWritesTimer->stop();
    if (!pending.isEmpty())
        WriteLog(QStringLiteral("FormClose - still pending ") + pending.join(QStringLiteral(", ")));
    // Set even when the limit ran out, otherwise closeEvent would find the same writes pending and
    // start waiting afresh.
    m_writesSettled = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A close event that comes after the final one is accepted without saving again.
    if (m_closed) {
        event->accept();
        return;
    }
    // Comes before the look at pending writes, so no new step can add another write during the
    // wait.
    m_form->BeginClose();
    if (!m_writesSettled) {
        const QStringList pending = m_engine->PendingWrites();
        if (!pending.isEmpty()) {
            // Not a nested loop: the engine finishes its writes in the normal event loop,
            // and the close is asked for again once they are done.
            event->ignore();
            // The user may press the close button again while waiting; restarting the clock each
            // time would push the 60 second limit further away.
            if (!m_pendingWritesTimer->isActive()) {
                WriteLog(QStringLiteral("FormClose - waiting for ") +
                         pending.join(QStringLiteral(", ")));
                m_pendingWritesClock.start();
                m_pendingWritesTimer->start();
            }
            return;
        }
        m_writesSettled = true;
    }
    m_closed = true;
    m_form->FormClose();
    event->accept();
    // The run ends with this window, even while other windows (developer tools) are open.
    QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the number pad. Returning true keeps
        // the key from the line edit.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_form->Edit1KeyPress(Edit1->text());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
