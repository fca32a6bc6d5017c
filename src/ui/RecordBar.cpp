// The window: the bar above the page while a job is recorded.
#include "ui/RecordBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

RecordBar::RecordBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recordBar"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    auto* layout = new QHBoxLayout();
    rows->addLayout(layout);
    m_state = new QLabel(QStringLiteral("\u25CF Recording"), this);
    m_state->setStyleSheet(QStringLiteral("color: #c0392b; font-weight: bold"));
    layout->addWidget(m_state);
    layout->addStretch(1);
    // Why steps are not written, under the buttons: as many lines as it takes, the window
    // no wider.
    m_problem = new QLabel(this);
    m_problem->setStyleSheet(QStringLiteral("color: #ffb3a7"));
    m_problem->setWordWrap(true);
    m_problem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_problem->hide();
    rows->addWidget(m_problem);
    // Each button also has keys, which work while the page has the keyboard.
    const auto button = [this, layout](const QString& text, const QString& keys) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(text);
        b->setToolTip(keys);
        auto* shortcut = new QShortcut(QKeySequence(keys), window());
        connect(shortcut, &QShortcut::activated, b, &QPushButton::click);
        // The keys stay with the page: a bar button must not take them away.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
        return b;
    };
    connect(button(QStringLiteral("Picture"), QStringLiteral("Ctrl+Alt+P")), &QPushButton::clicked,
            this, &RecordBar::pictureRequested);
    connect(button(QStringLiteral("PDF"), QStringLiteral("Ctrl+Alt+D")), &QPushButton::clicked,
            this, &RecordBar::pdfRequested);
    m_wait = button(QStringLiteral("Wait for\u2026"), QStringLiteral("Ctrl+Alt+W"));
    m_wait->setCheckable(true);
    connect(m_wait, &QPushButton::clicked, this, [this](bool checked) {
        if (checked)
            emit waitForRequested();
        else
            m_wait->setChecked(true); // armed until the element is clicked
    });
    m_pause = button(QStringLiteral("Pause"), QStringLiteral("Ctrl+Alt+U"));
    m_pause->setCheckable(true);
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        m_paused = paused;
        showState();
        m_wait->setEnabled(!paused);
        emit pausedChanged(paused);
    });
    connect(button(QStringLiteral("Stop"), QStringLiteral("Ctrl+Alt+S")), &QPushButton::clicked,
            this, &RecordBar::stopRequested);
}

void RecordBar::setWaitArmed(bool armed) {
    m_wait->setChecked(armed);
}

void RecordBar::setWriteProblem(const QString& problem) {
    m_writeProblem = problem;
    showState();
}

void RecordBar::showState() {
    m_problem->setText(m_writeProblem);
    m_problem->setVisible(!m_writeProblem.isEmpty());
    if (!m_writeProblem.isEmpty())
        m_state->setText(QStringLiteral("\u25CF Not recording"));
    else
        m_state->setText(m_paused ? QStringLiteral("\u25CF Recording paused")
                                  : QStringLiteral("\u25CF Recording"));
}
