// Where the program finds the Qt engine's module, and the one function the module gives.
#pragma once

#include <QString>
#include <QStringList>

struct EngineEntry;

// The module's file name, and the function that hands over its entry.
inline constexpr char kQtEngineModuleName[] = "libtessaro-qt-engine.so";
inline constexpr char kQtEngineModuleFunction[] = "tessaroQtEngine";
using QtEngineModuleFunction = const EngineEntry* (*)();

// Where to look for the module, in order: beside the program (a build tree), then in the
// program's own folder of libraries, moduleFolder below the program's prefix (installed:
// /usr/bin/tessaro finds /usr/lib/tessaro/engines/).
inline QStringList qtEngineModulePaths(const QString& programFolder, const QString& moduleFolder) {
    const QString name = QString::fromLatin1(kQtEngineModuleName);
    return {programFolder + u'/' + name,
            programFolder + QStringLiteral("/../") + moduleFolder + u'/' + name};
}
