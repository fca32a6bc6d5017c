// The Chromium engine's page, live in the window's browser area: its pictures, a person's input.
#pragma once

#include "engine/chromium/InputMapping.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class ChromiumBrowser;
class ChromiumScreencast;
class LivePageHelpers;
struct SelectPopup;

// Shows the page of a headless Chromium as it paints it and passes the person's mouse, wheel,
// keys and input method to it. The page is kept exactly as large as the view. What the browser
// does not paint into the page is shown with Qt: <select> drop-downs, file choosers, dialogs.
// Meant for a window someone sees; offscreen nothing of this is started.
class LivePageView : public QWidget {
    Q_OBJECT
public:
    explicit LivePageView(ChromiumBrowser* browser, QWidget* parent = nullptr);
    ~LivePageView() override;

    // Servers' (and unconfigured proxies') requests for a user name and password are asked of
    // the person in a login dialog; without this they are cancelled.
    void askForLogins();

signals:
    // The view's size, which the page follows.
    void sizeChanged(QSize size);
    // The address of the link under the pointer; empty when it leaves the link.
    void linkHovered(const QString& url);
    // The person chose these files for a file input of the page.
    void filesChosen(const QStringList& paths);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void onSession(const QString& sessionId);
    void onFrame(const QByteArray& data, int frameNumber);
    // Input commands, in order; held back while the selection is being read.
    void send(const QString& method, const QJsonObject& params);
    void afterSelectionRead(std::function<void(const QString&)> then);
    void readSelectionWhenDone();
    void sendKey(QKeyEvent* event, bool pressed);
    void press(QMouseEvent* event);
    void releaseButtons();
    void showSelect(const SelectPopup& popup);
    void chooseFiles(int backendNodeId, bool multiple);

    QPointer<ChromiumBrowser> m_browser;
    ChromiumScreencast* m_cast = nullptr;
    LivePageHelpers* m_helpers = nullptr;
    QImage m_frame;
    int m_unacknowledged = -1; // the frame drawn next, acknowledged once it is
    QTimer m_resizeSettle;
    ClickCounter m_clicks;
    Qt::MouseButtons m_held;
    QPointF m_lastPos;
    bool m_composing = false;
    int m_inputInFlight = 0; // input commands the page has not handled yet
    bool m_readingSelection = false;
    bool m_selectionAsked = false;
    std::function<void(const QString&)> m_selectionThen;
    QList<QPair<QString, QJsonObject>> m_queuedInput;
};
