// The page bridge: page messages in, replies out, and who may ask for what.
#include "bridge/PageBridge.h"

#include "actions/CaptureOptions.h"
#include "actions/PageActions.h"
#include "common/Errors.h"
#include "log/Log.h"
#include "page/PageProtocol.h"
#include "runner/StepRunner.h"
#include "tokens/TokenStore.h"
#include "trust/RefusalLog.h"
#include "trust/TrustPolicy.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Page text goes into one log line; a page cannot make it long.
constexpr qsizetype kMaxPageTextInLog = 500;

QString pageText(const QString& text) {
    if (text.size() <= kMaxPageTextInLog) return text;
    return text.left(kMaxPageTextInLog) + QStringLiteral("\u2026");
}

} // namespace

PageBridge::PageBridge(TokenStore& tokens, const TrustPolicy& trust, StepRunner& runner,
                       PageActions& actions, RefusalLog& refusals, Log& log, QObject* parent)
    : QObject(parent), m_tokens(tokens), m_trust(trust), m_runner(runner), m_actions(actions),
      m_refusals(refusals), m_log(log) {}

const QHash<QString, PageBridge::Route>& PageBridge::routes() {
    // Step signals are judged by the step they name, not by the sender's trust.
    static const QHash<QString, Route> table = {
        {QString(PageProtocol::kStepDone), {&PageBridge::stepSignal, false}},
        {QString(PageProtocol::kStepFail), {&PageBridge::stepSignal, false}},
        {QString(PageProtocol::kTokenList), {&PageBridge::tokenList, true}},
        {QString(PageProtocol::kSetGlobalVar), {&PageBridge::setGlobalVar, true}},
        {QString(PageProtocol::kSaveToPng), {&PageBridge::saveToPng, true}},
        {QString(PageProtocol::kSaveToPdf), {&PageBridge::saveToPdf, true}},
        {QString(PageProtocol::kRunProgram), {&PageBridge::runProgram, true}},
        {QString(PageProtocol::kDownloadFile), {&PageBridge::downloadFile, true}},
        {QString(PageProtocol::kQuit), {&PageBridge::quit, true}},
        {QString(PageProtocol::kShowDevTools), {&PageBridge::showDevTools, true}},
        {QString(PageProtocol::kHelperSaveToPng), {&PageBridge::helperPng, true}},
        {QString(PageProtocol::kHelperSaveToPdf), {&PageBridge::helperPdf, true}},
        {QString(PageProtocol::kHelperUpload), {&PageBridge::helperUpload, true}},
    };
    return table;
}

void PageBridge::handlePageMessage(const PageSender& sender, const PageMessage& message,
                                   PageReply reply) {
    try {
        if (!sender.verified) {
            // Not the page script of a document the engine knows: content pointed at the bridge.
            m_refusals.refused(sender.origin, message.name);
            reply.done();
            return;
        }
        const auto route = routes().constFind(message.name);
        if (route == routes().cend()) {
            reply.done();
            return;
        }
        if (route->trustedOnly && !m_trust.isTrusted(sender.origin)) {
            m_refusals.refused(sender.origin, message.name);
            // Every new document gets its token list: an empty one; a helper learns why not.
            if (message.name == PageProtocol::kTokenList)
                reply.send({});
            else if (message.name.startsWith(PageProtocol::kHelperPrefix))
                reply.send({QStringLiteral("error"),
                            QStringLiteral("the page at %1 is not trusted").arg(sender.origin)});
            else
                reply.done();
            return;
        }
        // Each handler answers, at once or (a picture) once its work is done.
        (this->*route->handle)(sender, message, reply);
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("Chromium1ProcessMessageReceived - Error ") + errorText(e));
        reply.done();
    }
}

void PageBridge::stepSignal(const PageSender& sender, const PageMessage& message,
                            PageReply& reply) {
    const bool failed = message.name == QLatin1String("excmd.stepFail");
    const QString step = message.args.value(failed ? 1 : 0);
    // Only the document the running script step was handed to knows its id: a signal from any
    // other frame or page, or a late one from a step that has already ended, moves nothing.
    const bool leaving = !failed && message.args.value(1) == QLatin1String("1");
    if (!m_runner.stepSignal(step, failed, pageText(message.args.value(0)), leaving) &&
        !m_trust.isTrusted(sender.origin))
        m_refusals.refused(sender.origin, message.name);
    reply.done();
}

void PageBridge::tokenList(const PageSender&, const PageMessage&, PageReply& reply) {
    reply.send(m_tokens.pagePairs());
}

void PageBridge::setGlobalVar(const PageSender&, const PageMessage& message, PageReply& reply) {
    m_tokens.setToken(message.args.value(0), message.args.value(1));
    reply.done();
}

void PageBridge::saveToPng(const PageSender&, const PageMessage& message, PageReply& reply) {
    // The document's later messages wait until the picture is on disk.
    m_actions.savePng(message.args.value(0), CaptureArea{},
                      [reply](bool, const QString&) { reply.done(); });
}

void PageBridge::saveToPdf(const PageSender&, const PageMessage& message, PageReply& reply) {
    m_actions.savePdf(message.args.value(0));
    reply.done();
}

namespace {
// The helpers' promise settles with this: ["ok", PATH] or ["error", REASON].
PageActions::ActionDone answerWith(const PageReply& reply) {
    return [reply](bool ok, const QString& pathOrReason) {
        reply.send({ok ? QStringLiteral("ok") : QStringLiteral("error"), pathOrReason});
    };
}

QJsonObject optionsOf(const PageMessage& message, QString* error) {
    QJsonParseError parsed;
    const QJsonDocument options = QJsonDocument::fromJson(message.args.value(1).toUtf8(), &parsed);
    if (!options.isObject()) *error = QStringLiteral("the options must be an object");
    return options.object();
}
} // namespace

void PageBridge::helperPng(const PageSender&, const PageMessage& message, PageReply& reply) {
    QString error;
    const QJsonObject json = optionsOf(message, &error);
    const std::optional<CaptureArea> area =
        error.isEmpty() ? captureAreaFrom(json, &error) : std::nullopt;
    if (!area) {
        reply.send({QStringLiteral("error"), error});
        return;
    }
    m_actions.savePng(message.args.value(0), *area, answerWith(reply));
}

void PageBridge::helperPdf(const PageSender&, const PageMessage& message, PageReply& reply) {
    QString error;
    const QJsonObject json = optionsOf(message, &error);
    const std::optional<PdfOptions> options =
        error.isEmpty() ? pdfOptionsFrom(json, &error) : std::nullopt;
    if (!options) {
        reply.send({QStringLiteral("error"), error});
        return;
    }
    m_actions.savePdf(message.args.value(0), *options, answerWith(reply));
}

void PageBridge::helperUpload(const PageSender& sender, const PageMessage& message,
                              PageReply& reply) {
    const QJsonDocument list = QJsonDocument::fromJson(message.args.value(0).toUtf8());
    QStringList paths;
    for (const QJsonValue& path : list.array())
        paths << path.toString();
    if (!list.isArray() || paths.isEmpty() || paths.contains(QString())) {
        reply.send({QStringLiteral("error"), QStringLiteral("no file named")});
        return;
    }
    m_actions.upload(sender.documentId, paths, answerWith(reply));
}

void PageBridge::runProgram(const PageSender&, const PageMessage& message, PageReply& reply) {
    m_actions.runProgram(message.args.value(0), message.args.value(1));
    reply.done();
}

void PageBridge::downloadFile(const PageSender&, const PageMessage& message, PageReply& reply) {
    m_actions.downloadFile(message.args.value(0), message.args.value(1));
    reply.done();
}

void PageBridge::quit(const PageSender&, const PageMessage&, PageReply& reply) {
    reply.done();
    emit quitRequested();
}

void PageBridge::showDevTools(const PageSender&, const PageMessage&, PageReply& reply) {
    m_actions.showDevTools();
    reply.done();
}
