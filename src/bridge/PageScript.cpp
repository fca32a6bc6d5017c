// The page bridge: page messages in, replies out, and who may ask for what.
#include "bridge/PageScript.h"

#include <QFile>

// The page API is a resource of this static library: it must be pulled in by name.
static void initPageScriptResource() {
    Q_INIT_RESOURCE(bridge);
}

QString pageScript(const QString& transport) {
    initPageScriptResource();
    QFile file(QStringLiteral(":/tessaro/bridge.js"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("The page script resource is missing");
    // One function in strict mode: nothing of ours lands in the page's own scope.
    return QStringLiteral("(function () {\n'use strict';\n") + transport + QLatin1Char('\n') +
           QString::fromUtf8(file.readAll()) + QStringLiteral("\n})();\n");
}
