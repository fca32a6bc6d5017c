// The Qt engine's request interceptor: the bridge guarded, navigations remembered.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <optional>

// Sees every request of the run's pages before it is made. It blocks every request for the
// bridge scheme that is not an XMLHttpRequest (an image, a frame, a link or a redirect that
// content points at the bridge), and remembers who asked for each navigation and download, so
// that a download can be traced to the frame that started it.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    struct Request {
        // Origin of the asking document; empty when the program asked, and also for a frame
        // whose origin is opaque (sandboxed): the two are told apart by the fields below.
        QString initiator;
        bool mainFrame = false;  // also every download's request
        bool typed = false;      // a load the program started (URL step, Home, address bar)
        bool navigation = false; // a frame's navigation, which a page may start
    };

    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    // The page has accepted a navigation to url (each redirect too); its request follows.
    void navigationAccepted(const QUrl& url);
    // The most recent request for url, if it is still remembered.
    std::optional<Request> requestFor(const QUrl& url) const;
    // Whether the engine itself requested url (a download the program asked for, or one of its
    // redirects): no frame's navigation, nobody's initiative, and no load of the program's.
    bool requestedByEngine(const QUrl& url) const;

private:
    QList<QPair<QUrl, Request>> m_recent; // newest last, bounded
    QList<QUrl> m_accepted;               // navigations whose request has not come yet
};
