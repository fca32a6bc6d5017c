// How both engines write downloads: .part names, the rename into place, the wait for an answer.
#include "engine/WriteRules.h"

#include "engine/EngineRules.h"

#include <QFile>
#include <cstdio>

QString partPath(const QString& target, const QString& tag) {
    return QStringLiteral("%1.%2.part").arg(target, tag);
}

bool renameIntoPlace(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool awaitsResponse(qint64 askedAtMs, qint64 nowMs) {
    return nowMs - askedAtMs < EngineRules::kDownloadResponseLimitMs;
}
