// The window: address bar, browser area and status bar around one run.
#include "ui/MainWindow.h"

#include "session/Session.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

MainWindow::MainWindow() {
    setWindowTitle(QStringLiteral("Tessaro"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_addressBar = new QLineEdit(this);
    m_addressBar->setFixedHeight(21);
    layout->addWidget(m_addressBar);
    connect(m_addressBar, &QLineEdit::returnPressed, this, [this] {
        if (m_session) m_session->openTypedAddress(m_addressBar->text());
        emit addressTyped(m_addressBar->text());
    });

    m_browserArea = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(m_browserArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browserArea, 1);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setFixedHeight(19);
    m_statusBar->setSizeGripEnabled(false);
    // The latest message comes and goes; which step runs stays in view.
    m_stepLabel = new QLabel(m_statusBar);
    m_statusBar->addPermanentWidget(m_stepLabel);
    layout->addWidget(m_statusBar);
}

void MainWindow::setStatusText(const QString& text) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { m_statusBar->showMessage(text); }, Qt::QueuedConnection);
        return;
    }
    m_statusBar->showMessage(text);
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
    const QString step =
        total > 0 ? QStringLiteral("step %1 of %2").arg(number).arg(total) : QString();
    m_stepLabel->setText(step);
    setWindowTitle(step.isEmpty() ? QStringLiteral("Tessaro")
                                  : QStringLiteral("Tessaro \u2014 ") + step);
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
