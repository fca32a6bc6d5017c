// The Qt engine's own guards: what may navigate to the bridge scheme, and whose a stopped load is.
#include "engine/qt/QtBrowser.h"
#include "engine/qt/BridgeSchemeHandler.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The page's veto point, asked directly.
class GuardedPage : public WebPage {
public:
    using WebPage::WebPage;
    // Makes the protected check callable from a test, which gets the page's answer for any mix of
    // address, type and frame without a real load.
    bool accepts(const QString& url, NavigationType type, bool mainFrame) {
        return acceptNavigationRequest(QUrl(url), type, mainFrame);
    }
};

TEST(QtBrowserTest, OnlyTheProgramsOwnStartPageIsShownFromTheBridgeScheme) {
    QWebEngineProfile profile;
    GuardedPage page(&profile, nullptr);
    QSignalSpy requested(&page, &WebPage::navigationRequested);
    const QString start = QString::fromLatin1(kStartPageUrl);
    // Only the first row of the bridge scheme is accepted: typed, in the main frame, with exactly
    // the start address. The next four change one of these at a time, and the one after them names
    // another address of the scheme.
    const struct {
        QString url;
        QWebEnginePage::NavigationType type;
        bool mainFrame;
        bool accepted;
    } cases[] = {
        {start, QWebEnginePage::NavigationTypeTyped, true, true},
        // A page that sends itself or a frame there, or anything else of the scheme.
        {start, QWebEnginePage::NavigationTypeLinkClicked, true, false},
        {start, QWebEnginePage::NavigationTypeRedirect, true, false},
        {start, QWebEnginePage::NavigationTypeTyped, false, false},
        {start + QStringLiteral("?x"), QWebEnginePage::NavigationTypeTyped, true, false},
        {QStringLiteral("tessaro://hello/"), QWebEnginePage::NavigationTypeTyped, true, false},
        // The web is the page's business, and is reported.
        {QStringLiteral("http://a.test/"), QWebEnginePage::NavigationTypeLinkClicked, false, true},
    };
    // The spy keeps its signals from row to row, so this is a running total: it stays 0 through
    // the bridge rows, and the last row raises it to 1.
    int reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " type " + std::to_string(c.type) +
                     (c.mainFrame ? " main" : " frame"));
        EXPECT_EQ(page.accepts(c.url, c.type, c.mainFrame), c.accepted);
        if (!c.url.startsWith(QLatin1String("tessaro:"))) ++reported;
        EXPECT_EQ(requested.size(), reported) << "only navigations off the bridge are reported";
    }
}

// A server that takes connections and never answers: a load to it runs until stopped.
class SilentServer {
public:
    // Accepted sockets become children of m_server and live until it is destroyed, so a load stays
    // pending just as long as the SilentServer exists.
    SilentServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                socket->setParent(&m_server);
        });
    }
    // The path follows the port directly and so must begin with a slash.
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
};

// How one load ended: the flag that came with loadingChanged and the error last heard from
// loadFinished.
struct LoadEnd {
    bool stoppedByProgram = false;
    QString error;
};

class QtBrowserLoads : public ::testing::Test {
protected:
    void SetUp() override {
        host.setLayout(new QVBoxLayout);
        EngineConfig config;
        config.profileDir = profile.path() + QStringLiteral("/");
        config.downloadDir = profile.path();
        browser = std::make_unique<QtBrowser>(config, &host);
        // An end is recorded with whatever lastError holds at that moment, so loadFinished has to
        // arrive before loadingChanged(false) for the two to belong to the same load.
        QObject::connect(browser.get(), &Browser::loadingChanged,
                         [this](bool loading, bool stopped) {
                             if (loading)
                                 ++started;
                             else
                                 ends.append({stopped, lastError});
                         });
        QObject::connect(browser.get(), &Browser::loadFinished,
                         [this](bool, int, const QString& error) { lastError = error; });
        QSignalSpy created(browser.get(), &Browser::created);
        ASSERT_TRUE(browser->create());
        // The spy's wait counts only a signal that arrives during the wait, so created must come
        // from the event loop and not from within create(). The tests count loads from zero, so
        // the start page's own load must not show in started or ends.
        ASSERT_TRUE(created.wait(60000)) << "the engine did not hold its start page";
    }
    // The handlers write to lastError and ends, which are declared after browser and so destroyed
    // before it. Resetting it here means that a signal sent while the browser shuts down still
    // finds them alive.
    void TearDown() override { browser.reset(); }

    QTemporaryDir profile;
    QWidget host;
    std::unique_ptr<QtBrowser> browser;
    int started = 0;
    QString lastError;
    QList<LoadEnd> ends;
};

TEST_F(QtBrowserLoads, TheEndOfALoadStopCutShortIsMarkedAsTheProgramsWithoutAnError) {
    SilentServer server;
    browser->load(server.url("/never"));
    // The stop has to meet a load that is under way; the next test shows that a stop before a load
    // marks nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 30000));
    browser->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.size() == 1; }, 30000));
    EXPECT_TRUE(ends[0].stoppedByProgram);
    EXPECT_EQ(ends[0].error.toStdString(), "");
}

TEST_F(QtBrowserLoads, AStopWhileNothingLoadsMarksNoLaterLoad) {
    // Nothing listens there once the server is gone: the load fails on its own.
    QString refused;
    {
        SilentServer server;
        // Only the address outlives the block: the server's destructor frees the port.
        refused = server.url("/gone");
    }
    // If this stop were remembered, the load after it would end with stoppedByProgram set.
    browser->stop();
    browser->load(refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.size() == 1; }, 30000));
    EXPECT_FALSE(ends[0].stoppedByProgram);
    EXPECT_NE(ends[0].error.toStdString(), "");
}

} // namespace
