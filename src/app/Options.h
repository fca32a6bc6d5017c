// The command line: the program's own options, and what is left for Qt.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the command line asks of the program; everything else is left to Qt.
struct Options {
    QString appDir;        // folder holding config.ini, cmd.txt, …; ends with "/"
    bool dirGiven = false; // --dir named appDir; otherwise it is the default run folder
    bool showHelp = false;
    bool showVersion = false;
    QString engine;      // --engine NAME: "qt" or "chromium"; empty when not given
    QString endpoint;    // --endpoint URL: a browser elsewhere; empty when not given
    bool check = false;  // --check: report what will go wrong instead of running
    bool quiet = false;  // --quiet: no progress lines
    bool record = false; // --record: the window records a job into cmd.txt; nothing runs
    // --env-passwords (with --record): passwords typed are written as <#env:NAME> tags
    bool envPasswords = false;
    QString junitPath; // --junit FILE
    // --set NAME=VALUE, in order: secret tokens of this run alone.
    QList<QPair<QString, QString>> tokens;
    // --token NAME=VALUE, in order: tokens of this run alone that are no secret.
    QList<QPair<QString, QString>> plainTokens;
    QString error;         // non-empty: the command line is unusable (exit status 2)
    QString folderError;   // non-empty: the run folder is unusable (exit status 3)
    QStringList remaining; // arguments for Qt (program name first)
};

// Parses the command line; defaultDir is the run folder when --dir is not given.
Options parseOptions(const QStringList& args, const QString& defaultDir);

// Folder path with exactly one trailing "/".
QString withTrailingSlash(const QString& folder);

// The platform plugin that Qt's -platform option names among remaining (the last one wins, as
// in Qt); empty when none is given.
QString qtPlatformOption(const QStringList& remaining);

// The engines --engine and [Browser] Engine name, the default first.
QStringList engineNames();

// The engine a run uses and the browser elsewhere it attaches to, from the command line and
// config.ini.
struct EngineChoice {
    QString engine;   // one of engineNames(); empty when problem is set
    QString endpoint; // as written; empty: the engine's own local browser
    QString problem;  // why the run cannot start (exit status 3)
};
// An endpoint implies the chromium engine; the command line wins over config.ini, and
// --engine qt leaves [Browser] Endpoint unused. fallback: the engine when nothing names one
// (see explainEngine).
EngineChoice chooseEngine(const Options& options, const QString& configEngine,
                          const QString& configEndpoint, const QString& fallback);

// The text printed for --help.
QString usageText();
