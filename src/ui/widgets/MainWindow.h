#pragma once

#include "engine/qt/QtBrowserEngine.h"
#include "ui/core/TForm1.h"
#include "ui/core/WindowView.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <memory>

class QLineEdit;
class QStatusBar;

// The one window: address bar, browser area and status bar around the run's logic.
class MainWindow : public QWidget, public IWindowView {
    Q_OBJECT
public:
    MainWindow(const QString& appDir, const EngineConfig& engineConfig);
    ~MainWindow() override;

    TForm1* Form() const { return m_form.get(); }

    void SetStatusText(const QString& text) override;
    void SetOuterSize(int width, int height) override;
    void MoveOuterTo(int left, int top) override;
    void CentreOnScreen() override;
    QRect OuterGeometry() const override;
    bool HasScreenPosition() const override;
    void PostClose() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CheckPendingWrites();

    QLineEdit* Edit1;
    QWidget* CEFWindowParent1;
    QStatusBar* StatusBar1;
    std::unique_ptr<QtBrowserEngine> m_engine;
    std::unique_ptr<TForm1> m_form;
    bool m_positioned = false;
    QPoint m_pendingMove;
    bool m_centre = false;
    // Closing waits, with the event loop running, for PDFs and downloads still being written.
    QTimer* m_pendingWritesTimer;
    QElapsedTimer m_pendingWritesClock;
    bool m_writesSettled = false;
    bool m_closed = false;
};
