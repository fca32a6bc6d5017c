// The check of a run folder (--check): what in config.ini and cmd.txt will go wrong.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class RunFolder;
class ScriptChecker;
class TokenStore;

// One thing that will go wrong or is likely a mistake.
struct Finding {
    QString file; // path as the run folder gives it
    int line = 0; // from 1; 0: the file as a whole
    QString message;

    bool operator==(const Finding&) const = default;
};

// "FILE:LINE: MESSAGE", or "FILE: MESSAGE" for the whole file.
QString findingText(const Finding& finding);

// The known key (or section) nearest to name when it is close enough to be a typing mistake;
// empty when none is.
QString nearestName(const QString& name, const QStringList& known);

// Code an engine must compile for a line of cmd.txt (a script step, or an included file).
struct CompileRequest {
    int line = 0;
    QString code;
    QString what;        // "" for the step itself, else the included file's path
    bool tagged = false; // the code is what the step's tags expand to
};

// What the check of config.ini knows beyond the file.
struct CheckContext {
    int steps = 0;            // how many steps cmd.txt has
    bool scriptsQuit = false; // a script step or include file calls Quit(): a run may end itself
    bool offscreen = false;   // the run has no window anybody sees, and so nobody to close it
    QStringList engines;      // the names [Browser] Engine may give; empty: not checked
    QList<QPair<QString, QString>> tokens; // --set NAME=VALUE: tokens the run will have
    QString endpoint; // the browser elsewhere the run will use (--endpoint or config.ini)
    // Reads an environment variable (nullopt: not set); empty: the process's environment.
    std::function<std::optional<QString>(const QString& name)> environment;
};

// What can be told of config.ini without an engine.
QList<Finding> checkConfig(const QString& configFile, const QString& includeDir,
                           const CheckContext& context);

// What can be told of the command text without an engine; the code to compile goes to compile.
// <#env:NAME> tags read environment (the process's when empty).
QList<Finding> checkCommands(const QString& commandFile, const QString& text,
                             const QString& includeDir, const TokenStore& tokens,
                             QList<CompileRequest>* compile, const CheckContext& context = {});

// The environment variables a job reads: its steps' <#env:NAME> tags and __GV['env:NAME']
// reads, and those of the include files they name and of the LoadEndJS file; each once, in
// order. lookup gives the tags an include step's name may hold.
QStringList
environmentVariablesRead(const QString& commandText, const QString& includeDir,
                         const QString& loadEndJs,
                         const std::function<std::optional<QString>(const QString&)>& lookup);

// The whole check: the files are read, the scripts compiled by the engine, and the findings
// handed over in file and line order.
class RunCheck : public QObject {
    Q_OBJECT
public:
    // context: what is known of the run beyond its folder (offscreen, the engines); the
    // folder's own part of it is filled in here.
    RunCheck(const RunFolder& folder, ScriptChecker& checker, const CheckContext& context = {},
             QObject* parent = nullptr);
    // Reads and checks; finished() follows, always on a later turn of the event loop.
    void start();
    const QList<Finding>& findings() const { return m_findings; }
    // The environment variables the job reads (see environmentVariablesRead).
    const QStringList& environmentVariables() const { return m_environmentVariables; }

signals:
    void finished();

private:
    const RunFolder& m_folder;
    ScriptChecker& m_checker;
    CheckContext m_context;
    QList<Finding> m_findings;
    QStringList m_environmentVariables;
};
