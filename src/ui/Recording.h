// The window: recording a job — the bar, the recorder and the page side put together.
#pragma once

#include <QObject>

class MainWindow;
class Browser;
class PageRecorder;
class RecordBar;
class Recorder;
class RunFolder;
class RunLog;
class Session;

// One recording in the window: the bar above the page, the page side in every frame, and the
// steps appended to the run folder's cmd.txt. Closing the window (Stop, the close button, a
// signal) ends it with everything written.
class Recording : public QObject {
    Q_OBJECT
public:
    // pageSide: the engine's page side, which the recording takes over.
    // environmentPasswords: typed passwords become environment tags, not tokens; their
    // variables are printed at the end.
    Recording(MainWindow& window, Session& session, Browser& browser, PageRecorder* pageSide,
              const RunFolder& folder, RunLog& log, const QString& home, bool environmentPasswords);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RecordBar* m_bar;
    Recorder* m_recorder;
    PageRecorder* m_page;
    bool m_finished = false;
};
