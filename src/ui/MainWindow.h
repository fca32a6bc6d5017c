// The window: the navigation bar, browser area and status bar around one run.
#pragma once

#include "session/WindowView.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QShortcut;
class QStatusBar;
class QToolButton;
class Session;

// The one window. It only shows: the run is the session's, the page the engine's. Back,
// forward, reload and stop, and the address bar, are the person's: they start no step.
class MainWindow : public QWidget, public WindowView {
    Q_OBJECT
public:
    MainWindow();

    // Where the engine puts its view.
    QWidget* browserArea() const { return m_browserArea; }
    // The run this window shows; it is started when the window is shown.
    void attach(Session* session) { m_session = session; }
    // A bar of its own between the address bar and the browser area (recording's).
    void insertBar(QWidget* bar);

signals:
    // An address typed into the address bar and sent with Enter, completed as it is opened.
    void addressTyped(const QString& address);

public:
    void setOuterSize(int width, int height) override;
    void moveOuterTo(int left, int top) override;
    void centreOnScreen() override;
    bool hasScreenPosition() const override;
    QRect outerGeometry() const override;
    void postClose() override;
    void showStep(int number, int total) override;
    void showRunEnded(const QString& text) override;
    void showStatus(const QString& text) override;
    void showAddress(const QString& url) override;
    void showLoading(bool loading) override;
    void showHistory(bool canGoBack, bool canGoForward) override;
    void showLink(const QString& url) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* addButton(const QString& tip);
    void showRunState(const QString& state);
    void reloadOrStop();
    void focusAddressBar();

    QToolButton* m_back;
    QToolButton* m_forward;
    QToolButton* m_reload;
    QLineEdit* m_addressBar;
    QWidget* m_browserArea;
    QStatusBar* m_statusBar;
    QProgressBar* m_busy;
    QLabel* m_stepLabel;
    QShortcut* m_stopKey;
    Session* m_session = nullptr;
    QString m_address; // the page's, which Esc brings back into an edited address bar
    QString m_status;  // what the link under the pointer covers for a while
    bool m_loading = false;
    bool m_centre = false;
};
