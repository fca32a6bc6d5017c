// Recording: a person's browsing written to cmd.txt as steps, while it happens.
#pragma once

#include "record/StepMaker.h"
#include "record/StepWriter.h"

#include <QJsonObject>
#include <QObject>
#include <functional>
#include <optional>

class RunLog;
class TokenStore;

// An action as the page side reports it; nullopt for a report that is none (an unknown kind,
// a missing selector). `unrecorded` is set for an element no selector names alone.
std::optional<RecordedAction> actionFromReport(const QJsonObject& report,
                                               QString* unrecorded = nullptr);

// One recording: takes the page side's reports, the address bar and the record bar's
// commands, and appends the steps to the command file as each action ends. Secrets typed go
// to the token store, which is saved at once through saveTokens, or (SecretStore::Environment)
// nowhere.
class Recorder : public QObject {
    Q_OBJECT
public:
    Recorder(const QString& commandFile, TokenStore& tokens, std::function<void()> saveTokens,
             RunLog& log, SecretStore secrets = SecretStore::Tokens, QObject* parent = nullptr);

    // The page recording starts on (Home; empty: Tessaro's empty page): the first step. A
    // command file that steps cannot be added to is said at once.
    void start(const QString& address);
    // The page shown now (the browser's address), for pictures and PDFs.
    void setPageAddress(const QString& address) { m_pageAddress = address; }
    // An address typed into the address bar, completed as the window opened it.
    void addressTyped(const QString& address);
    // A report of the page side.
    void pageReported(const QJsonObject& report);
    // The files a person chose in a page's file chooser (none: cancelled), just before the
    // page side reports the input that got them. A file inside the run folder is written
    // relative to it; one outside is copied into the folder first (see recordedUploadFile).
    void filesChosen(const QStringList& paths);
    // The record bar.
    void addPicture();
    void addPdf();
    void waitForNextClick();
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    // Writes what is still pending (typing in a field not left yet); recording ends. The
    // environment variables the steps name for passwords are logged.
    void finish();
    // Those variables, in order of first use.
    QStringList environmentNames() const { return m_maker.environmentNames(); }

signals:
    // What the page side does with the next events: "record", "waitFor" or "paused".
    void modeChanged(const QString& mode);
    // Why steps cannot be written to the command file now; empty once they can again.
    void writeProblemChanged(const QString& problem);

private:
    void take(const RecordedAction& action);
    void takeUpload(RecordedAction action);
    void write(const QStringList& steps);
    void setMode(const QString& mode);
    void setWriteProblem(const QString& problem);

    StepWriter m_writer;
    StepMaker m_maker;
    std::function<void()> m_saveTokens;
    RunLog& m_log;
    QString m_runFolder;
    QStringList m_chosenFiles;
    QString m_pageAddress;
    QString m_mode = QStringLiteral("record");
    QString m_writeProblem;
    bool m_begun = false;
    bool m_paused = false;
    bool m_finished = false;
};
