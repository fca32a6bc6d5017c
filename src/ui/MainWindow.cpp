// The window: the navigation bar, browser area and status bar around one run.
#include "ui/MainWindow.h"

#include "session/Session.h"
#include "session/WindowTexts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A light field with a frame on the dark window: plainly a place to type into.
constexpr char kAddressBarStyle[] =
    "QLineEdit { background: #f4f6f8; color: #1c2227; border: 1px solid #7d8893;"
    " border-radius: 3px; padding: 1px 6px; selection-background-color: #5d7a96;"
    " selection-color: white; }"
    "QLineEdit:focus { border: 1px solid #9cc3e6; }";
} // namespace

MainWindow::MainWindow() {
    setWindowTitle(runTitle({}));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 3, 4, 3);
    barLayout->setSpacing(2);
    m_back = addButton(tr("Back (Alt+Left)"));
    m_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    m_forward = addButton(tr("Forward (Alt+Right)"));
    m_forward->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    m_reload = addButton(QString());
    for (QToolButton* button : {m_back, m_forward, m_reload})
        barLayout->addWidget(button);
    m_addressBar = new QLineEdit(bar);
    m_addressBar->setFixedHeight(24);
    m_addressBar->setStyleSheet(QString::fromLatin1(kAddressBarStyle));
    m_addressBar->setPlaceholderText(tr("Type an address and press Enter"));
    m_addressBar->setAccessibleName(tr("Address"));
    m_addressBar->installEventFilter(this);
    barLayout->addWidget(m_addressBar, 1);
    layout->addWidget(bar);

    connect(m_addressBar, &QLineEdit::returnPressed, this, [this] {
        if (!m_session) return;
        const QString opened = m_session->openTypedAddress(m_addressBar->text());
        if (opened.isEmpty()) return;
        m_addressBar->setModified(false);
        emit addressTyped(opened);
    });
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_session) m_session->goBack();
    });
    connect(m_forward, &QToolButton::clicked, this, [this] {
        if (m_session) m_session->goForward();
    });
    connect(m_reload, &QToolButton::clicked, this, &MainWindow::reloadOrStop);

    // The keys browsers use, wherever the focus is in the window.
    const auto key = [this](const QKeySequence& sequence, auto slot) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, slot);
        return shortcut;
    };
    key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { m_back->click(); });
    key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { m_forward->click(); });
    for (const QKeySequence& reload :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)})
        key(reload, [this] {
            if (m_session) m_session->reload();
        });
    // Only while a page loads: otherwise Esc is the page's (or the address bar's).
    m_stopKey = key(QKeySequence(Qt::Key_Escape), [this] {
        if (m_session) m_session->stopLoading();
    });
    m_stopKey->setEnabled(false);
    key(QKeySequence(Qt::CTRL | Qt::Key_L), &MainWindow::focusAddressBar);

    m_browserArea = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(m_browserArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browserArea, 1);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setFixedHeight(20);
    m_statusBar->setSizeGripEnabled(false);
    // A page loads: a moving bar, as long as it does.
    m_busy = new QProgressBar(m_statusBar);
    m_busy->setRange(0, 0);
    m_busy->setFixedSize(60, 10);
    m_busy->setTextVisible(false);
    m_busy->setAccessibleName(tr("Loading"));
    m_busy->hide();
    m_statusBar->addPermanentWidget(m_busy);
    // The latest message comes and goes; which step runs, or how the run ended, stays in view.
    m_stepLabel = new QLabel(m_statusBar);
    m_statusBar->addPermanentWidget(m_stepLabel);
    layout->addWidget(m_statusBar);
    showHistory(false, false);
    showLoading(false);
}

QToolButton* MainWindow::addButton(const QString& tip) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFixedSize(26, 24);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // The keys stay with the page or the address bar.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void MainWindow::showStatus(const QString& text) {
    m_status = text;
    m_statusBar->showMessage(text);
}

void MainWindow::showLink(const QString& url) {
    m_statusBar->showMessage(url.isEmpty() ? m_status : url);
}

void MainWindow::showAddress(const QString& url) {
    // The link shown was on the page that was left; the new page names its own once the
    // pointer moves over one.
    if (url != m_address) m_statusBar->showMessage(m_status);
    m_address = url;
    // What the person is typing stays until Enter or Esc, and so does a selection made to type
    // over: a load that ends meanwhile must not turn typing into inserting.
    if (m_addressBar->hasFocus() && m_addressBar->isModified()) return;
    if (m_addressBar->text() == url) return;
    const bool allSelected =
        m_addressBar->hasFocus() && m_addressBar->selectedText() == m_addressBar->text();
    m_addressBar->setText(url);
    if (allSelected)
        m_addressBar->selectAll();
    else
        m_addressBar->setCursorPosition(0);
    m_addressBar->setModified(false);
}

void MainWindow::showLoading(bool loading) {
    m_loading = loading;
    m_busy->setVisible(loading);
    m_stopKey->setEnabled(loading);
    m_reload->setIcon(
        style()->standardIcon(loading ? QStyle::SP_BrowserStop : QStyle::SP_BrowserReload));
    const QString tip = loading ? tr("Stop (Esc)") : tr("Reload (F5)");
    m_reload->setToolTip(tip);
    m_reload->setAccessibleName(tip);
}

void MainWindow::showHistory(bool canGoBack, bool canGoForward) {
    m_back->setEnabled(canGoBack);
    m_forward->setEnabled(canGoForward);
}

void MainWindow::reloadOrStop() {
    if (!m_session) return;
    if (m_loading)
        m_session->stopLoading();
    else
        m_session->reload();
}

void MainWindow::focusAddressBar() {
    m_addressBar->setFocus(Qt::ShortcutFocusReason);
    m_addressBar->selectAll();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Esc in the address bar gives up what was typed and shows the page's address again.
    if (watched == m_addressBar && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_addressBar->isModified()) {
        m_addressBar->setText(m_address);
        m_addressBar->setModified(false);
        m_addressBar->selectAll();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::insertBar(QWidget* bar) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(column->indexOf(m_browserArea), bar);
}

void MainWindow::setOuterSize(int width, int height) {
    // The frame is unknown until the window is shown; treat the size as the client size.
    resize(std::max(width, 100), std::max(height, 100));
}

void MainWindow::moveOuterTo(int left, int top) {
    move(left, top);
}

void MainWindow::centreOnScreen() {
    m_centre = true;
}

bool MainWindow::hasScreenPosition() const {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QRect MainWindow::outerGeometry() const {
    const QRect frame = frameGeometry();
    return QRect(frame.left(), frame.top(), width(), height());
}

void MainWindow::postClose() {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::showStep(int number, int total) {
    showRunState(total > 0 ? QStringLiteral("step %1 of %2").arg(number).arg(total) : QString());
}

void MainWindow::showRunEnded(const QString& text) {
    showRunState(text);
}

void MainWindow::showRunState(const QString& state) {
    m_stepLabel->setText(state);
    setWindowTitle(runTitle(state));
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_centre) {
        m_centre = false;
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - rect().center());
        }
    }
    if (m_session) m_session->show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_session && !m_session->requestClose()) {
        // The session closes the window again once the files it waits for are written.
        event->ignore();
        return;
    }
    event->accept();
    // The run ends with this window, even while other windows (developer tools) are open.
    QCoreApplication::quit();
}
