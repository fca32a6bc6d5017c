// The page's frame tree and script contexts, as the Chromium engine tells documents and origins.
#include "engine/chromium/ChromiumFrames.h"

#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/ChromiumPage.h"

#include <QJsonObject>

namespace {

// What the browser says of an opaque origin ("://", or nothing) is "null" to us.
QString originText(const QString& origin) {
    if (origin.isEmpty() || origin == QLatin1String("://") || origin == QLatin1String("null"))
        return QStringLiteral("null");
    return origin;
}

// Context numbers are unique only within a session, so the session leads the key: session "A" and
// context 3 give "A#3". documentContext() takes the key apart again, and the loops that drop a
// session's contexts match on its front.
QString contextKey(const QString& sessionId, int contextId) {
    return sessionId + u'#' + QString::number(contextId);
}

} // namespace

ChromiumFrames::ChromiumFrames(ChromiumPage& page, CdpEventRouter& events) : m_page(page) {
    events.on(QStringLiteral("Page.frameAttached"), [this](const QJsonObject& p, const QString&) {
        // The lookup creates a missing entry and keeps one already there, so a frame attached
        // again keeps its loader and origin and only its parent is replaced.
        Frame& frame = m_frames[stringField(p, "frameId")];
        frame.parentId = stringField(p, "parentFrameId");
    });
    events.on(QStringLiteral("Page.frameDetached"), [this](const QJsonObject& p, const QString&) {
        // A frame that moves to a process of its own is detached here and goes on there.
        if (stringField(p, "reason") != QLatin1String("swap"))
            m_frames.remove(stringField(p, "frameId"));
    });
    events.on(QStringLiteral("Page.frameNavigated"), [this](const QJsonObject& p, const QString&) {
        onFrameNavigated(p.value(QLatin1String("frame")).toObject());
    });
    events.on(QStringLiteral("Runtime.executionContextCreated"),
              [this](const QJsonObject& p, const QString& s) {
                  onContextCreated(p.value(QLatin1String("context")).toObject(), s);
              });
    events.on(QStringLiteral("Runtime.executionContextDestroyed"),
              [this](const QJsonObject& p, const QString& s) {
                  onContextDestroyed(p.value(QLatin1String("executionContextId")).toInt(), s);
              });
    // The '#' in the prefix keeps session "A" from also dropping the contexts of a session "AB".
    // Unlike a single context's end, this emits no contextGone.
    events.on(QStringLiteral("Runtime.executionContextsCleared"),
              [this](const QJsonObject&, const QString& s) {
                  for (auto it = m_contexts.begin(); it != m_contexts.end();) {
                      if (it.key().startsWith(s + u'#'))
                          it = m_contexts.erase(it);
                      else
                          ++it;
                  }
                  if (s == m_page.session()) m_mainContext = 0;
              });
}

void ChromiumFrames::onFrameNavigated(const QJsonObject& frameObject) {
    const QString id = stringField(frameObject, "id");
    // A frame that no attach event announced gets its entry here.
    Frame& frame = m_frames[id];
    frame.parentId = stringField(frameObject, "parentId");
    frame.origin = originText(stringField(frameObject, "securityOrigin"));
    frame.loaderId = stringField(frameObject, "loaderId");
    // This origin belonged to the previous document. frameOrigin() asks for it first, so left in
    // place it would pass for the new document's until that one has a main world.
    frame.contextOrigin.clear();
    // about:blank and about:srcdoc hold their creator's origin, which the browser reports as
    // an opaque one until the document's script world exists.
    frame.inherits = stringField(frameObject, "url").startsWith(QLatin1String("about:"));
    // The old number must not be used for the new document; onContextCreated() sets the next one.
    if (m_page.isMainFrame(id)) m_mainContext = 0;
}

void ChromiumFrames::onContextCreated(const QJsonObject& object, const QString& sessionId) {
    const QJsonObject aux = object.value(QLatin1String("auxData")).toObject();
    Context context;
    context.frameId = stringField(aux, "frameId");
    context.origin = originText(stringField(object, "origin"));
    context.uniqueId = stringField(object, "uniqueId");
    context.isDefault = aux.value(QLatin1String("isDefault")).toBool();
    const int id = object.value(QLatin1String("id")).toInt();
    // A lookup that creates nothing: a context of an unknown frame is still recorded, but adds no
    // frame.
    const auto frame = m_frames.find(context.frameId);
    const QString loader = frame != m_frames.end() && !frame->loaderId.isEmpty()
                               ? frame->loaderId
                               : QStringLiteral("initial");
    // Fixed when the context is made, so a later navigation of the frame does not change which
    // document the context belongs to. Frame "F" with loader "L" gives "F/L", and "F/initial"
    // before a commit.
    context.documentId = context.frameId + u'/' + loader;
    // Only the main world speaks for the document's origin; another world's is kept on its own
    // context alone.
    if (context.isDefault && frame != m_frames.end()) frame->contextOrigin = context.origin;
    m_contexts.insert(contextKey(sessionId, id), context);
    if (context.isDefault && m_page.isMainFrame(context.frameId) && sessionId == m_page.session()) {
        // Set before the signal, so that a listener asking for mainContext() gets the new number.
        m_mainContext = id;
        emit mainContextReady();
    }
}

void ChromiumFrames::onContextDestroyed(int contextId, const QString& sessionId) {
    const auto context = m_contexts.constFind(contextKey(sessionId, contextId));
    if (context == m_contexts.cend()) return;
    // Copied first, because erasing the entry ends the iterator's use, and the signal below still
    // needs the id.
    const QString documentId = context->documentId;
    m_contexts.erase(context);
    if (sessionId == m_page.session() && contextId == m_mainContext) m_mainContext = 0;
    emit contextGone(documentId);
}

// Frames stay, as their keys name no session, and the main context's number is left to
// forgetMainContext().
void ChromiumFrames::forgetSession(const QString& sessionId) {
    for (auto it = m_contexts.begin(); it != m_contexts.end();) {
        if (it.key().startsWith(sessionId + u'#'))
            it = m_contexts.erase(it);
        else
            ++it;
    }
}

// Climbs from the frame to its parents until a document has an origin of its own. An about:blank
// frame without a main world yet thus answers with its parent's origin.
QString ChromiumFrames::frameOrigin(const QString& frameId) const {
    QString id = frameId;
    // The bound ends the climb even if parent ids form a loop; the answer is then empty.
    for (int depth = 0; depth < 64 && !id.isEmpty(); ++depth) {
        const auto frame = m_frames.constFind(id);
        if (frame == m_frames.cend()) return QString();
        // "null" counts as an answer here, so a document with an opaque origin does not take its
        // parent's.
        if (!frame->contextOrigin.isEmpty()) return frame->contextOrigin;
        if (!frame->loaderId.isEmpty() && !frame->inherits) return frame->origin;
        id = frame->parentId;
    }
    return QString();
}

// Builds the same text as onContextCreated(), so the two can be compared. An unknown frame gives
// the "initial" form, not an empty string.
QString ChromiumFrames::documentId(const QString& frameId) const {
    const auto frame = m_frames.constFind(frameId);
    QString loader = frame != m_frames.cend() ? frame->loaderId : QString();
    if (loader.isEmpty()) loader = QStringLiteral("initial");
    return frameId + u'/' + loader;
}

bool ChromiumFrames::documentContext(const QString& documentId, QString* sessionId,
                                     int* contextId) const {
    for (auto it = m_contexts.cbegin(); it != m_contexts.cend(); ++it) {
        if (!it->isDefault || it->documentId != documentId) continue;
        // The last '#' is the separator, whatever the session id holds, since a number has none:
        // "A#3" splits into "A" and 3. Both outputs are written only on a match.
        const qsizetype hash = it.key().lastIndexOf(u'#');
        *sessionId = it.key().left(hash);
        *contextId = it.key().mid(hash + 1).toInt();
        return true;
    }
    return false;
}

// The pointer leads into the hash and holds only until contexts are added or removed; copy what is
// needed longer.
const ChromiumFrames::Context* ChromiumFrames::context(const QString& sessionId,
                                                       int contextId) const {
    const auto found = m_contexts.constFind(contextKey(sessionId, contextId));
    return found == m_contexts.cend() ? nullptr : &*found;
}

// A copy, with empty fields when no context is recorded under the main number.
ChromiumFrames::Context ChromiumFrames::mainContextInfo() const {
    return m_contexts.value(contextKey(m_page.session(), m_mainContext));
}
