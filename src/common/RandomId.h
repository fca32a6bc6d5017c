// Random ids for names nobody may guess.
#pragma once

#include <QRandomGenerator>
#include <QString>

// 128 random bits from the system's generator, as 32 hexadecimal digits: an id nobody can guess.
inline QString randomId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    for (quint32 w : words)
        id += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return id;
}
