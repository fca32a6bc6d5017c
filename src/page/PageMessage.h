// Page messages as the program sees them: the message, who sent it, the one answer, the handler.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A message of the page script: a name and text arguments.
struct PageMessage {
    QString name;
    QStringList args;
};

// Who sent a page message. The origin comes from the engine, never from the page.
struct PageSender {
    QString origin;     // e.g. "http://127.0.0.1:8080"; "null" for an opaque (sandboxed) origin
    QString documentId; // one per document
    bool mainFrame = false;
    // False when the request did not come from the page script of a document the engine knows
    // (no or a wrong key): such a message is only reported, never acted on.
    bool verified = true;
};

// The answer to one page message, given exactly once: with a reply (the token list a new
// document asks for) or without. The engine holds the same document's later messages until
// then. Copies share the one answer; later calls do nothing.
class PageReply {
public:
    using Sink = std::function<void(const QStringList* reply)>;
    explicit PageReply(Sink sink) : m_state(std::make_shared<State>(State{std::move(sink)})) {}

    void send(const QStringList& reply) const { give(&reply); }
    void done() const { give(nullptr); }
    bool given() const { return m_state->given; }

private:
    struct State {
        Sink sink;
        bool given = false;
    };
    void give(const QStringList* reply) const {
        if (m_state->given) return;
        m_state->given = true;
        if (m_state->sink) m_state->sink(reply);
    }
    std::shared_ptr<State> m_state;
};

// What acts on page messages.
class PageMessageHandler {
public:
    virtual ~PageMessageHandler() = default;
    virtual void handlePageMessage(const PageSender& sender, const PageMessage& message,
                                   PageReply reply) = 0;
};
