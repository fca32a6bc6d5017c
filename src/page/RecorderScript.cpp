// The page protocol: the recorder's page-side script, for an engine to run in a script world
// of its own.
#include "page/RecorderScript.h"

#include <QFile>

// The scripts are resources of this static library: they must be pulled in by name.
static void initRecorderResources() {
    Q_INIT_RESOURCE(page_script);
}

QString recorderScript(const QString& report) {
    initRecorderResources();
    QString text = QStringLiteral("(function () {\n'use strict';\n") + report + u'\n';
    for (const char* name : {":/tessaro/selectors.js", ":/tessaro/recorder.js"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly)) qFatal("The recorder resource %s is missing", name);
        text += QString::fromUtf8(file.readAll()) + u'\n';
    }
    return text + QStringLiteral("})();\n");
}
