// The live view's page-side script and what it reports; file choosers and the selection.
#include "engine/chromium/LivePageHelpers.h"

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumPage.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Puts a small script into an isolated world of the live page's documents and turns what it
// reports into Qt signals. setSession installs the binding and the script; onEvent then records
// the contexts of that world and accepts reports from those contexts alone. The context id travels
// with an opened select, so that chooseOption answers in the document that asked, while
// selectedText uses the main frame's context. File choosers take a similar way round: the event
// names a node, and setFiles fills it. Without a connection and a session no command is sent.
const QString kWorld = QStringLiteral("tessaro-live");
// The one name for both ends: it is written into the script and given to Runtime.addBinding. If
// they differed, the script would find no function to call and would silently report nothing.
const QString kBinding = QStringLiteral("tessaroLiveReport");

// Runs at the start of every document of the page, in the world of its own. Pointer moves are
// looked at at most every 40 ms, and only a change is reported.
const char kScript[] = R"JS((() => {
  if (globalThis.tessaroLive) return;
  // Looked up when needed: a document in a new process gets it after its start.
  const post = (o) => {
    const report = globalThis[%BINDING%];
    if (typeof report === 'function') report(JSON.stringify(o));
  };
  const textInputs = /^(text|search|email|url|tel|password|number|date|time|datetime-local|month|week)$/;
  const isTextField = (el) => el.isContentEditable || el.tagName === 'TEXTAREA' ||
      (el.tagName === 'INPUT' && textInputs.test(el.type));
  const overText = (x, y) => {
    const r = document.caretRangeFromPoint(x, y);
    if (!r || r.startContainer.nodeType !== 3) return false;
    const whole = document.createRange();
    whole.selectNodeContents(r.startContainer);
    for (const b of whole.getClientRects())
      if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom) return true;
    return false;
  };
  let last = '', timer = 0, hovered = null, hx = 0, hy = 0;
  const check = () => {
    timer = 0;
    const el = hovered;
    if (!(el instanceof Element)) return;
    const link = el.closest('a[href],area[href]');
    let cursor = getComputedStyle(el).cursor;
    if (cursor === 'auto')
      cursor = link ? 'pointer' : isTextField(el) || overText(hx, hy) ? 'text' : 'default';
    const href = link ? String(link.href) : '';
    const titled = el.closest('[title]');
    const title = titled ? String(titled.title) : '';
    if (cursor + '\n' + href + '\n' + title === last) return;
    last = cursor + '\n' + href + '\n' + title;
    post({t: 'hover', c: cursor, l: href, tt: title});
  };
  addEventListener('mousemove', (e) => {
    if (!e.isTrusted) return;
    hovered = e.composedPath()[0]; hx = e.clientX; hy = e.clientY;
    if (!timer) timer = setTimeout(check, 40);
  }, true);

  let opened = null, serial = 0;
  const popupSelect = (t) => {
    const s = t instanceof Element ? t.closest('select') : null;
    return s && !s.multiple && s.size <= 1 && !s.disabled ? s : null;
  };
  const entries = (s) => {
    const out = [];
    const option = (o, groupOff) => out.push({l: o.label || o.text, d: o.disabled || groupOff,
                                              s: o.selected, i: o.index});
    for (const c of s.children) {
      if (c.tagName === 'OPTGROUP') {
        out.push({g: 1, l: c.label, d: c.disabled});
        for (const o of c.children) if (o.tagName === 'OPTION') option(o, c.disabled);
      } else if (c.tagName === 'OPTION') option(c, false);
    }
    return out;
  };
  const frameOffset = () => {
    let x = 0, y = 0, w = window;
    try {
      while (w.frameElement) {
        const f = w.frameElement, r = f.getBoundingClientRect();
        x += r.left + f.clientLeft; y += r.top + f.clientTop; w = w.parent;
      }
    } catch (e) {}
    return {x, y};
  };
  const show = (s) => {
    const r = s.getBoundingClientRect(), o = frameOffset();
    opened = s;
    post({t: 'select', n: ++serial, x: r.left + o.x, y: r.top + o.y, w: r.width, h: r.height,
          items: entries(s)});
  };
  addEventListener('mousedown', (e) => {
    if (!e.isTrusted || e.button !== 0) return;
    const s = popupSelect(e.composedPath()[0]);
    if (!s) return;
    e.preventDefault();
    s.focus();
    show(s);
  }, true);
  addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    const s = popupSelect(e.composedPath()[0]);
    if (!s) return;
    const opens = (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) || e.key === 'F4' ||
        (e.key === ' ' && !e.ctrlKey && !e.altKey && !e.metaKey);
    if (!opens) return;
    e.preventDefault();
    show(s);
  }, true);

  const selected = () => {
    let d = document;
    for (;;) {
      const a = d.activeElement;
      if (a && (a.tagName === 'TEXTAREA' || a.tagName === 'INPUT')) {
        if (a.type === 'password') return '';
        try { return a.value.substring(a.selectionStart, a.selectionEnd); } catch (e) {}
      }
      if (a && a.tagName === 'IFRAME') {
        try { if (a.contentDocument) { d = a.contentDocument; continue; } } catch (e) {}
      }
      return String(d.getSelection ? d.getSelection() : '');
    }
  };
  globalThis.tessaroLive = {
    choose(n, index) {
      const s = opened;
      if (n !== serial || !s) return false;
      opened = null;
      if (index < 0 || s.selectedIndex === index) return true;
      s.selectedIndex = index;
      s.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
      s.dispatchEvent(new Event('change', {bubbles: true}));
      return true;
    },
    selected,
  };
})())JS";

// Naming the world limits the binding to contexts of that name, so scripts in the page's own world
// do not get the function. The same parameters serve the first installation and the repeats in
// onEvent.
QJsonObject bindingParams() {
    return {{QStringLiteral("name"), kBinding}, {QStringLiteral("executionContextName"), kWorld}};
}
} // namespace

// Fills the binding's name into the script as a quoted JavaScript string.
QString livePageScript(const QString& binding) {
    QString script = QString::fromUtf8(kScript);
    // JSON does the quoting and escaping. The name is wrapped in an array because a QJsonDocument
    // holds an array or an object; taking off the first and last character removes the brackets
    // and leaves the quoted string.
    script.replace(
        QStringLiteral("%BINDING%"),
        QString::fromUtf8(QJsonDocument(QJsonArray{binding}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1));
    return script;
}

// Gives no report for text that is not a JSON object, for an unknown type, for a select without a
// positive serial and for an option without an index. The context id is not part of the payload,
// so the caller must add it.
std::optional<LivePageReport> parseLivePageReport(const QString& payload) {
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    LivePageReport report;
    const QString type = stringField(object, "t");
    if (type == QLatin1String("hover")) {
        report.kind = LivePageReport::Hover;
        report.cursor = stringField(object, "c");
        report.link = stringField(object, "l");
        report.title = stringField(object, "tt");
        return report;
    }
    if (type != QLatin1String("select")) return std::nullopt;
    report.kind = LivePageReport::Select;
    SelectPopup& popup = report.select;
    // The script counts from 1 in each document, and toInt gives 0 for a missing or non-numeric
    // value, so the test below catches both.
    popup.serial = object.value(QLatin1String("n")).toInt();
    // The script has already added the offsets of the enclosing frames it can reach, so this is
    // not simply the position within the select's own frame.
    popup.rect = QRectF(
        object.value(QLatin1String("x")).toDouble(), object.value(QLatin1String("y")).toDouble(),
        object.value(QLatin1String("w")).toDouble(), object.value(QLatin1String("h")).toDouble());
    if (popup.serial <= 0) return std::nullopt;
    // A missing list reads as an empty array, so a select without entries is still reported.
    for (const QJsonValue& value : object.value(QLatin1String("items")).toArray()) {
        const QJsonObject entry = value.toObject();
        SelectPopup::Item item;
        item.label = stringField(entry, "l");
        item.group = entry.value(QLatin1String("g")).toInt() == 1;
        // The script sets this for an option that is disabled itself or stands in a disabled
        // group.
        item.disabled = entry.value(QLatin1String("d")).toBool();
        item.selected = entry.value(QLatin1String("s")).toBool();
        // This is the option's index within the select, not its row in the list, because group
        // headings take rows too. A heading followed by two options gives -1, 0 and 1. Choosing
        // must send this index back, not the row.
        item.index = item.group ? -1 : entry.value(QLatin1String("i")).toInt(-1);
        // One option without a usable index rejects the whole report, since choosing it could not
        // be answered.
        if (!item.group && item.index < 0) return std::nullopt;
        popup.items.append(item);
    }
    return report;
}

// Keywords missing from the table, such as "zoom-in", show the arrow.
Qt::CursorShape cursorShapeFor(const QString& cssCursor) {
    static const QHash<QString, Qt::CursorShape> shapes{
        {QStringLiteral("default"), Qt::ArrowCursor},
        {QStringLiteral("auto"), Qt::ArrowCursor},
        {QStringLiteral("pointer"), Qt::PointingHandCursor},
        {QStringLiteral("text"), Qt::IBeamCursor},
        {QStringLiteral("vertical-text"), Qt::IBeamCursor},
        {QStringLiteral("wait"), Qt::WaitCursor},
        {QStringLiteral("progress"), Qt::BusyCursor},
        {QStringLiteral("crosshair"), Qt::CrossCursor},
        {QStringLiteral("cell"), Qt::CrossCursor},
        {QStringLiteral("move"), Qt::SizeAllCursor},
        {QStringLiteral("all-scroll"), Qt::SizeAllCursor},
        {QStringLiteral("not-allowed"), Qt::ForbiddenCursor},
        {QStringLiteral("no-drop"), Qt::ForbiddenCursor},
        {QStringLiteral("help"), Qt::WhatsThisCursor},
        {QStringLiteral("grab"), Qt::OpenHandCursor},
        {QStringLiteral("grabbing"), Qt::ClosedHandCursor},
        {QStringLiteral("col-resize"), Qt::SplitHCursor},
        {QStringLiteral("row-resize"), Qt::SplitVCursor},
        {QStringLiteral("ew-resize"), Qt::SizeHorCursor},
        {QStringLiteral("e-resize"), Qt::SizeHorCursor},
        {QStringLiteral("w-resize"), Qt::SizeHorCursor},
        {QStringLiteral("ns-resize"), Qt::SizeVerCursor},
        {QStringLiteral("n-resize"), Qt::SizeVerCursor},
        {QStringLiteral("s-resize"), Qt::SizeVerCursor},
        {QStringLiteral("nwse-resize"), Qt::SizeFDiagCursor},
        {QStringLiteral("nw-resize"), Qt::SizeFDiagCursor},
        {QStringLiteral("se-resize"), Qt::SizeFDiagCursor},
        {QStringLiteral("nesw-resize"), Qt::SizeBDiagCursor},
        {QStringLiteral("ne-resize"), Qt::SizeBDiagCursor},
        {QStringLiteral("sw-resize"), Qt::SizeBDiagCursor},
        {QStringLiteral("none"), Qt::BlankCursor},
    };
    // "url(a.cur) 4 4, pointer": the keyword after the last comma is the fallback we can show.
    const QString keyword = cssCursor.section(u',', -1).trimmed().toLower();
    return shapes.value(keyword, Qt::ArrowCursor);
}

LivePageHelpers::LivePageHelpers(CdpConnection* connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    // A null connection is accepted: no events arrive then, and send does nothing.
    if (connection) connect(connection, &CdpConnection::event, this, &LivePageHelpers::onEvent);
}

// For commands whose reply nobody needs. They are dropped without notice while there is no
// connection or session.
void LivePageHelpers::send(const QString& method, const QJsonObject& params) {
    if (m_connection && !m_session.isEmpty()) m_connection->send(method, params, m_session);
}

// Binds the helper to a page's session, or releases it when sessionId is empty. Call it again for
// each new session, since the installation below belongs to the session it was sent to.
void LivePageHelpers::setSession(const QString& sessionId, const QString& mainFrameId) {
    // Set before the first command, because send reads it.
    m_session = sessionId;
    m_mainFrame = mainFrameId;
    // Context ids have a meaning only within their session; keeping old ones could let a report or
    // a call meet the wrong document.
    m_mainContext = 0;
    m_worldContexts.clear();
    if (sessionId.isEmpty()) return;
    // The binding goes first, so that it is already asked for when the script starts. The script
    // also looks the function up at each report, which covers documents that get it later.
    send(QStringLiteral("Runtime.addBinding"), bindingParams());
    // With runImmediately the script also runs in documents that already exist, so a loaded page
    // needs no reload. The script returns at once when its global object is already there, so a
    // second run in the same world adds no second set of listeners.
    send(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
         {{QStringLiteral("source"), livePageScript(kBinding)},
          {QStringLiteral("worldName"), kWorld},
          {QStringLiteral("runImmediately"), true}});
    // The person's file choice is ours to ask for: the browser would show nothing.
    if (m_fileChoosers)
        send(QStringLiteral("Page.setInterceptFileChooserDialog"),
             {{QStringLiteral("enabled"), true}});
    // A page that is shown and used believes it has the focus, also while the window has not.
    send(QStringLiteral("Emulation.setFocusEmulationEnabled"), {{QStringLiteral("enabled"), true}});
}

// Keeps the set of known contexts in step with the browser and passes the page's reports on as
// signals.
void LivePageHelpers::onEvent(const QString& method, const QJsonObject& params,
                              const QString& sessionId) {
    // The test for an empty id matters before setSession: m_session is empty then too, and events
    // without a session would otherwise match it.
    if (sessionId.isEmpty() || sessionId != m_session) return;
    if (method == QLatin1String("Runtime.bindingCalled")) {
        // Only the script's own worlds report; the page has no way to this binding anyway.
        const int contextId = params.value(QLatin1String("executionContextId")).toInt();
        if (stringField(params, "name") != kBinding || !m_worldContexts.contains(contextId)) return;
        const std::optional<LivePageReport> report =
            parseLivePageReport(stringField(params, "payload"));
        // A malformed payload is dropped without a signal.
        if (!report) return;
        if (report->kind == LivePageReport::Hover) {
            emit hoverChanged(report->cursor, report->link, report->title);
        } else {
            // A copy is made to add the context id. Serials are counted per document, so two
            // frames can both have a serial 1, and only the context tells them apart.
            SelectPopup popup = report->select;
            popup.contextId = contextId;
            emit selectOpened(popup);
        }
    } else if (method == QLatin1String("Runtime.executionContextCreated")) {
        const QJsonObject context = params.value(QLatin1String("context")).toObject();
        const QJsonObject aux = context.value(QLatin1String("auxData")).toObject();
        // Contexts of the page itself and of other isolated worlds are not recorded, so the check
        // on bindingCalled refuses them.
        if (stringField(context, "name") != kWorld) return;
        // A document in a process of its own does not get the binding by its world's name:
        // it is given again, which reaches every world of that name.
        send(QStringLiteral("Runtime.addBinding"), bindingParams());
        const int id = context.value(QLatin1String("id")).toInt();
        m_worldContexts.insert(id);
        // Frames inside the page are recorded for their reports, but only the main frame's context
        // serves selectedText. A new main document replaces the id here.
        if (stringField(aux, "frameId") == m_mainFrame) m_mainContext = id;
    } else if (method == QLatin1String("Runtime.executionContextDestroyed")) {
        const int id = params.value(QLatin1String("executionContextId")).toInt();
        m_worldContexts.remove(id);
        // The ids are compared because the old document's context may be reported gone after the
        // new one was created; an unconditional reset would lose the new id.
        if (id == m_mainContext) m_mainContext = 0;
    } else if (method == QLatin1String("Runtime.executionContextsCleared")) {
        // All contexts of the session are gone at once, so no single destroyed events need to be
        // awaited.
        m_worldContexts.clear();
        m_mainContext = 0;
    } else if (method == QLatin1String("Page.fileChooserOpened")) {
        // The protocol gives a node only for choosers opened by a file input. Without one the
        // value reads as 0 and no signal is sent, since setFiles would have nothing to fill.
        const int node = params.value(QLatin1String("backendNodeId")).toInt();
        if (node > 0)
            emit fileChooserOpened(node,
                                   stringField(params, "mode") == QLatin1String("selectMultiple"));
    }
}

// Answers an opened select with an option's index, or with a negative one to close it without a
// change. The script compares the serial with its latest: after serial 3 was opened, an answer for
// 2 changes nothing. A new choice fires input and then change, as a person's choice would;
// choosing the current option fires neither.
void LivePageHelpers::chooseOption(const SelectPopup& popup, int index) {
    send(QStringLiteral("Runtime.evaluate"),
         {{QStringLiteral("expression"),
           QStringLiteral("tessaroLive.choose(%1, %2)").arg(popup.serial).arg(index)},
          {QStringLiteral("contextId"), popup.contextId},
          {QStringLiteral("userGesture"), true}});
}

// Calls done with the selection, or with an empty text. The script follows the focus into frames
// whose documents it can read, takes the selected part of a text field there, and gives nothing
// for a password field.
void LivePageHelpers::selectedText(std::function<void(const QString&)> done) {
    if (!m_connection || m_session.isEmpty() || m_mainContext == 0) {
        // Here done runs before this method returns; otherwise it runs when the reply arrives.
        // Callers must cope with both.
        done(QString());
        return;
    }
    // Sent directly and not through send, because the reply is needed. The handler captures only
    // done and not this object, so it does not touch the helper when the reply comes late.
    m_connection->send(
        QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"), QStringLiteral("tessaroLive.selected()")},
         {QStringLiteral("contextId"), m_mainContext},
         {QStringLiteral("returnByValue"), true}},
        m_session, [done](const QJsonObject& result, const CdpError&) {
            // The outer result is the command's answer, and the inner object describes the
            // evaluated value. If there is no string in it, toString gives an empty text, so a
            // failure looks to the caller like an empty selection.
            const QJsonValue value =
                result.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
            done(value.toString());
        });
}

// backendNodeId must be the one that fileChooserOpened gave, in the same session. The paths keep
// their order, and the browser opens the files itself, so it must be able to read them.
void LivePageHelpers::setFiles(int backendNodeId, const QStringList& paths) {
    QJsonArray files;
    for (const QString& path : paths)
        files.append(path);
    send(QStringLiteral("DOM.setFileInputFiles"),
         {{QStringLiteral("files"), files}, {QStringLiteral("backendNodeId"), backendNodeId}});
}
