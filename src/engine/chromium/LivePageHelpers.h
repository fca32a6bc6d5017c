// What the live view learns from the page and does in it beyond pictures and input.
// The pointer's shape, link and tooltip, <select> drop-downs, the selected text for the
// clipboard, file choosers. A script in a world of its own does the page's side: the page cannot
// see it or call it, and it listens only to the person's own (trusted) events.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>
#include <optional>

class CdpConnection;
class QJsonObject;

// A <select> the person opened: where it is in the view, and its entries in order.
struct SelectPopup {
    struct Item {
        QString label;
        bool group = false; // an <optgroup>'s heading, no choice
        bool disabled = false;
        bool selected = false;
        int index = -1; // the option's index in the select
    };
    int serial = 0;    // tells this opening from later ones
    int contextId = 0; // the page-side world that reported it
    QRectF rect;
    QList<Item> items;
};

// What the page-side script reports.
struct LivePageReport {
    enum Kind { Hover, Select };
    Kind kind = Hover;
    QString cursor; // CSS cursor keyword under the pointer ("pointer", "text", …)
    QString link;   // the address of the link under the pointer, or empty
    QString title;  // the tooltip (title) of what is under the pointer, or empty
    SelectPopup select;
};

// Reads one report of the page-side script; nullopt for anything malformed.
std::optional<LivePageReport> parseLivePageReport(const QString& payload);

// The pointer shape for a CSS cursor value: its last keyword (url() images are not followed).
Qt::CursorShape cursorShapeFor(const QString& cssCursor);

// The page-side script, for the world named worldName, reporting through binding.
QString livePageScript(const QString& binding);

class LivePageHelpers : public QObject {
    Q_OBJECT
public:
    explicit LivePageHelpers(CdpConnection* connection, QObject* parent = nullptr);

    // Whether a file input opens a chooser here (fileChooserOpened); set before setSession. Not
    // for a browser elsewhere: the files chosen here are not on its disk, so its page gets none.
    void setFileChoosersOffered(bool offered) { m_fileChoosers = offered; }
    // The page's session and its main frame; sets the page-side script up in every document
    // from now on, the current one included.
    void setSession(const QString& sessionId, const QString& mainFrameId);

    // The person's choice in an opened select (an index of its options), set as a person's
    // choice would be: the value, then `input` and `change`. A choice of -1 only closes it.
    void chooseOption(const SelectPopup& popup, int index);
    // The text selected in the page: the focused field's selection, else the document's.
    // done gets an empty text when there is none or the page cannot be asked.
    void selectedText(std::function<void(const QString&)> done);
    // Puts the chosen files on the file input a chooser was opened for.
    void setFiles(int backendNodeId, const QStringList& paths);

signals:
    void hoverChanged(const QString& cssCursor, const QString& link, const QString& title);
    void selectOpened(const SelectPopup& popup);
    // A page asked for files (<input type=file>); nothing happens in the page until setFiles.
    void fileChooserOpened(int backendNodeId, bool multiple);

private:
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    void send(const QString& method, const QJsonObject& params);

    QPointer<CdpConnection> m_connection;
    QString m_session;
    QString m_mainFrame;
    int m_mainContext = 0;     // the script's world in the main frame
    QSet<int> m_worldContexts; // the script's worlds in every frame of the session
    bool m_fileChoosers = true;
};
