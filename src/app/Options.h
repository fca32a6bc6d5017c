// The command line: the program's own options, and what is left for Qt.
#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of the program; everything else is left to Qt.
struct Options {
    QString appDir;        // folder holding config.ini, cmd.txt, …; ends with "/"
    bool dirGiven = false; // --dir named appDir; otherwise it is the default run folder
    bool showHelp = false;
    bool showVersion = false;
    QString engine;        // --engine NAME: "qt" or "chromium"; empty when not given
    bool check = false;    // --check: report what will go wrong instead of running
    bool quiet = false;    // --quiet: no progress lines
    QString junitPath;     // --junit FILE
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

// The text printed for --help.
QString usageText();
