// Page script messages on the Chromium engine: binding calls in, replies into the calling context.
#include "engine/chromium/ChromiumPageMessages.h"

#include "engine/EngineRules.h"
#include "engine/chromium/CdpEventRouter.h"
#include "engine/chromium/ChromiumFrames.h"
#include "engine/chromium/ChromiumPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {
// A call's id, as the page script makes it, is far shorter.
constexpr qsizetype kMaxCallId = 64;
} // namespace

ChromiumPageMessages::ChromiumPageMessages(ChromiumPage& page, ChromiumFrames& frames,
                                           CdpEventRouter& events)
    : m_page(page), m_frames(frames),
      m_queue([this](const PageSender& sender, const PageMessage& message, PageReply reply) {
          m_page.routePageMessage(sender, message, std::move(reply));
      }) {
    events.on(QStringLiteral("Runtime.bindingCalled"),
              [this](const QJsonObject& p, const QString& s) { onBindingCalled(p, s); });
    connect(&frames, &ChromiumFrames::contextGone, this, &ChromiumPageMessages::forgetDocument);
}

// The payload is a JSON object: "n" the message's name, "a" its arguments, "c" the id of a call
// that wants a reply. {"n":"x","a":["p","q"],"c":"7"} becomes message x with the arguments p and
// q, and its answer goes to call 7.
void ChromiumPageMessages::onBindingCalled(const QJsonObject& params, const QString& sessionId) {
    if (stringField(params, "name") != m_page.bindingName()) return;
    // Text that is not JSON gives an empty object, hence an empty name, and the message is dropped
    // below.
    const QJsonDocument payload = QJsonDocument::fromJson(stringField(params, "payload").toUtf8());
    const QJsonObject object = payload.object();
    Message message;
    message.message.name = stringField(object, "n");
    // An argument that is no string becomes an empty one and keeps its place: ["p", 5] arrives as
    // "p" and "".
    for (const QJsonValue& arg : object.value(QLatin1String("a")).toArray())
        message.message.args << arg.toString();
    if (message.message.name.isEmpty()) return;
    const int contextId = params.value(QLatin1String("executionContextId")).toInt();
    // A call waits for its reply, which goes back into the context that called.
    const QString callId = stringField(object, "c");
    // With no id, or one over the limit, the message still goes on, but nothing is sent back.
    if (!callId.isEmpty() && callId.size() <= kMaxCallId) {
        // The answer may be called long after this method has returned, when this object may be
        // gone.
        QPointer<ChromiumPageMessages> self(this);
        message.answer = [self, sessionId, contextId, callId](const QStringList* reply) {
            if (!self) return;
            // The function's text is constant; name, id and reply travel as arguments, so nothing
            // in them needs quoting. A null reply pointer arrives as JSON null, which the page
            // script can tell from an empty list. No callback is given, so an error, such as a
            // context that has gone meanwhile, is ignored.
            self->m_page.send(
                QStringLiteral("Runtime.callFunctionOn"),
                {{QStringLiteral("functionDeclaration"),
                  QStringLiteral("function (name, id, reply) { window[name](id, reply); }")},
                 {QStringLiteral("executionContextId"), contextId},
                 {QStringLiteral("arguments"),
                  QJsonArray{QJsonObject{{QStringLiteral("value"), self->m_page.replyName()}},
                             QJsonObject{{QStringLiteral("value"), callId}},
                             QJsonObject{{QStringLiteral("value"),
                                          reply ? QJsonValue(QJsonArray::fromStringList(*reply))
                                                : QJsonValue()}}}}},
                sessionId);
        };
    }
    const ChromiumFrames::Context* context = m_frames.context(sessionId, contextId);
    if (!context || !context->isDefault) {
        // Not the page script of a document we know: reported, never acted on.
        message.sender.origin = QStringLiteral("null");
        message.sender.verified = false;
        // Copied, because message ends with this method while the reply may come later.
        const auto answer = message.answer;
        // Goes past the queue: there is no known document whose order it could keep, and it must
        // not hold up one that has.
        m_page.routePageMessage(message.sender, message.message,
                                PageReply([answer](const QStringList* reply) {
                                    if (answer) answer(reply);
                                }));
        return;
    }
    message.sender.origin = context->origin;
    message.sender.documentId = context->documentId;
    message.sender.mainFrame = m_page.isMainFrame(context->frameId);
    const QString documentId = context->documentId;
    deliverInOrder(std::move(message), documentId);
}

void ChromiumPageMessages::forgetDocument(const QString& documentId) {
    m_queue.forget(documentId);
}

void ChromiumPageMessages::deliverInOrder(Message message, const QString& documentId) {
    // Only a document new to the queue can raise the count, so only then is room made. The message
    // is appended whether or not an idle document was found to forget.
    if (!m_queue.knows(documentId) && m_queue.documentCount() >= EngineRules::kMaxDocuments)
        m_queue.forgetIdle();
    m_queue.append(documentId, std::move(message));
}
