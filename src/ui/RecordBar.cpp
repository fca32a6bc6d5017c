// The window: the bar above the page while a job is recorded.
#include "ui/RecordBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

RecordBar::RecordBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recordBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_state = new QLabel(QStringLiteral("\u25CF Recording"), this);
    m_state->setStyleSheet(QStringLiteral("color: #c0392b; font-weight: bold"));
    // A long text is cut at the buttons rather than widen the window; its tip shows it whole.
    m_state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_state, 1);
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
    m_state->setToolTip(m_writeProblem);
    if (!m_writeProblem.isEmpty())
        m_state->setText(QStringLiteral("\u25CF Not recording: ") + m_writeProblem);
    else
        m_state->setText(m_paused ? QStringLiteral("\u25CF Recording paused")
                                  : QStringLiteral("\u25CF Recording"));
}
