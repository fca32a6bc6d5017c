// The page script every frame gets: an engine's transport, then the page API and the helpers.
#include "page/PageScript.h"

#include <QFile>

// The page API is a resource of this static library: it must be pulled in by name.
static void initPageScriptResource() {
    Q_INIT_RESOURCE(page_script);
}

QString pageScript(const QString& transport) {
    initPageScriptResource();
    QString parts;
    for (const char* name :
         {":/tessaro/bridge.js", ":/tessaro/selectors.js", ":/tessaro/helpers.js"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly)) qFatal("The page script resource %s is missing", name);
        parts += QString::fromUtf8(file.readAll()) + QLatin1Char('\n');
    }
    // One function in strict mode: nothing of ours lands in the page's own scope.
    return QStringLiteral("(function () {\n'use strict';\n") + transport + QLatin1Char('\n') +
           parts + QStringLiteral("})();\n");
}
