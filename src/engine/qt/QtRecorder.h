// Qt WebEngine engine: the recorder's page side in a script world of its own.
#pragma once

#include "engine/PageRecorder.h"

class QtBrowser;
class QWebChannel;

// Runs the recorder's page side in every frame, in a script world that pages cannot reach,
// and hands its reports on. Its channel is a web channel of that world alone: the page API's
// scheme is not used, and a page's own world has no transport at all.
class QtRecorder : public PageRecorder {
    Q_OBJECT
public:
    // Installs the page side for every document from now on; the browser need not exist yet.
    explicit QtRecorder(QtBrowser& browser, QObject* parent = nullptr);

    // Tells the page side what to do with the next events ("record", "waitFor", "paused").
    void setMode(const QString& mode) override;

    // The channel's receiving end; public for the channel's sake only.
    Q_INVOKABLE void report(const QString& json);

private:
    void attach();

    QtBrowser& m_browser;
    QWebChannel* m_channel = nullptr;
    QString m_mode = QStringLiteral("record");
    bool m_attached = false;
};
