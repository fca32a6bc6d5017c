// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <optional>

// Sees every request of the run's pages before it is made. It blocks every request for the
// bridge scheme that is not an XMLHttpRequest (an image, a frame, a link or a redirect that
// content points at the bridge), and remembers who asked for each navigation, so that a
// download can be traced to the frame that started it.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    struct Navigation {
        // Origin of the asking document; empty when the program asked, and also for a frame
        // whose origin is opaque (sandboxed): the two are told apart by the fields below.
        QString initiator;
        bool mainFrame = false;
        bool typed = false; // a load the program started (URL step, Home, address bar)
    };

    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    // The most recent navigation request for url, if it is still remembered.
    std::optional<Navigation> navigationTo(const QUrl& url) const;

private:
    QList<QPair<QUrl, Navigation>> m_recent; // newest last, bounded
};
