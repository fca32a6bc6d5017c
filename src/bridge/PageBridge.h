// The page bridge: page messages in, replies out, and who may ask for what.
#pragma once

#include "engine/Browser.h"

#include <QHash>
#include <QObject>

class Log;
class PageActions;
class RefusalLog;
class StepRunner;
class TokenStore;
class TrustPolicy;

// Acts on the messages of the page script (excmd, external and the token list a new document
// asks for): one table from message name to handler, and the trust check in one place.
class PageBridge : public QObject, public PageMessageHandler {
    Q_OBJECT
public:
    PageBridge(TokenStore& tokens, const TrustPolicy& trust, StepRunner& runner,
               PageActions& actions, RefusalLog& refusals, Log& log, QObject* parent = nullptr);

    void handlePageMessage(const PageSender& sender, const PageMessage& message,
                           PageReply reply) override;

signals:
    // A trusted page called external.Quit().
    void quitRequested();

private:
    using Handler = void (PageBridge::*)(const PageSender&, const PageMessage&, PageReply&);
    struct Route {
        Handler handle;
        bool trustedOnly;
    };
    static const QHash<QString, Route>& routes();

    void stepSignal(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void tokenList(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void setGlobalVar(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void saveToPng(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void saveToPdf(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void helperPng(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void helperPdf(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void helperUpload(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void runProgram(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void downloadFile(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void quit(const PageSender& sender, const PageMessage& message, PageReply& reply);
    void showDevTools(const PageSender& sender, const PageMessage& message, PageReply& reply);

    TokenStore& m_tokens;
    const TrustPolicy& m_trust;
    StepRunner& m_runner;
    PageActions& m_actions;
    RefusalLog& m_refusals;
    Log& m_log;
};
