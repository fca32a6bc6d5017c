// The window: address bar, browser area and status bar around one run.
#pragma once

#include "session/WindowView.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QStatusBar;
class Session;

// The one window. It only shows: the run is the session's, the page the engine's.
class MainWindow : public QWidget, public WindowView {
    Q_OBJECT
public:
    MainWindow();

    // Where the engine puts its view.
    QWidget* browserArea() const { return m_browserArea; }
    // The run this window shows; it is started when the window is shown.
    void attach(Session* session) { m_session = session; }
    // Safe from any thread.
    void setStatusText(const QString& text);
    // A bar of its own between the address bar and the browser area (recording's).
    void insertBar(QWidget* bar);

signals:
    // An address typed into the address bar and sent with Enter.
    void addressTyped(const QString& text);

public:
    void setOuterSize(int width, int height) override;
    void moveOuterTo(int left, int top) override;
    void centreOnScreen() override;
    bool hasScreenPosition() const override;
    QRect outerGeometry() const override;
    void postClose() override;
    void showStep(int number, int total) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* m_addressBar;
    QWidget* m_browserArea;
    QStatusBar* m_statusBar;
    QLabel* m_stepLabel;
    Session* m_session = nullptr;
    bool m_centre = false;
};
