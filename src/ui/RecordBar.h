// The window: the bar above the page while a job is recorded.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Shows that recording is on, and offers what a person adds by hand: a picture, a PDF, a wait
// for an element; Pause, and Stop, which ends recording and closes the window.
class RecordBar : public QWidget {
    Q_OBJECT
public:
    explicit RecordBar(QWidget* parent = nullptr);

    // "Wait for…" is armed until the element is clicked.
    void setWaitArmed(bool armed);
    // Why steps are not written now (shown instead of the state); empty: they are again.
    void setWriteProblem(const QString& problem);

signals:
    void pictureRequested();
    void pdfRequested();
    void waitForRequested();
    void pausedChanged(bool paused);
    void stopRequested();

private:
    void showState();

    QLabel* m_state;
    QLabel* m_problem;
    QString m_writeProblem;
    bool m_paused = false;
    QPushButton* m_wait;
    QPushButton* m_pause;
};
