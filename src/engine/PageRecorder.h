// The engine interface: what an engine's page side offers a recording.
#pragma once

#include <QJsonObject>
#include <QObject>

// The recorder's page side on one engine: runs in every frame where pages cannot reach it,
// reports what the person does, and takes the mode for the next events.
class PageRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // "record", "waitFor" (the next click names an element to wait for) or "paused".
    virtual void setMode(const QString& mode) = 0;

signals:
    void reported(const QJsonObject& action);
};
