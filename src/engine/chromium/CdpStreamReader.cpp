// Reads a browser-side stream chunk by chunk with IO.read, closing it however the reading ends.
#include "engine/chromium/CdpStreamReader.h"

#include "engine/chromium/CdpConnection.h"

#include <QJsonObject>
#include <QPointer>
#include <memory>

namespace {

// Reads one stream by asking for a chunk, handing it to the sink and asking for the next only
// after that, so a stream has one IO.read open at a time. The state is shared with the callback of
// the open command and freed when nobody holds it any more. Each answer leads readNext() either to
// another round or to finish(), which closes the handle and reports how the reading ended.
struct StreamRead {
    QPointer<CdpConnection> connection;
    QString sessionId;
    QString handle;
    int chunkSize = 0;
    CdpStreamSink sink;
    CdpStreamDone done;
};

void finish(const std::shared_ptr<StreamRead>& read, bool ok, const QString& reason) {
    // The browser keeps a stream until it is closed, also one read to its end.
    if (read->connection)
        read->connection->send(QStringLiteral("IO.close"),
                               {{QStringLiteral("handle"), read->handle}}, read->sessionId);
    // Emptied before it is called, so that done runs at most once.
    if (read->done) std::exchange(read->done, nullptr)(ok, reason);
}

void readNext(const std::shared_ptr<StreamRead>& read) {
    // Null when the connection was deleted between two rounds, for instance by the sink.
    if (!read->connection) {
        finish(read, false, QStringLiteral("the browser closed the connection"));
        return;
    }
    read->connection->send(
        QStringLiteral("IO.read"),
        {{QStringLiteral("handle"), read->handle}, {QStringLiteral("size"), read->chunkSize}},
        read->sessionId, [read](const QJsonObject& result, const CdpError& error) {
            if (error.isError()) {
                finish(read, false, error.message);
                return;
            }
            const QString data = result.value(QLatin1String("data")).toString();
            // With base64Encoded set, "aGk=" gives the two bytes "hi"; without it the text itself
            // is kept, as UTF-8.
            const QByteArray chunk = result.value(QLatin1String("base64Encoded")).toBool()
                                         ? QByteArray::fromBase64(data.toLatin1())
                                         : data.toUtf8();
            // An empty chunk skips the sink but not the eof test below, so an empty stream still
            // ends well. One answer can carry data and eof together, so the data goes first.
            if (!chunk.isEmpty()) {
                const QString failed = read->sink(chunk);
                if (!failed.isEmpty()) {
                    finish(read, false, failed);
                    return;
                }
            }
            if (result.value(QLatin1String("eof")).toBool())
                finish(read, true, {});
            else
                readNext(read);
        });
}

} // namespace

void readCdpStream(CdpConnection* connection, const QString& sessionId, const QString& handle,
                   int chunkSize, CdpStreamSink sink, CdpStreamDone done) {
    auto read = std::make_shared<StreamRead>();
    read->connection = connection;
    read->sessionId = sessionId;
    read->handle = handle;
    read->chunkSize = chunkSize;
    read->sink = std::move(sink);
    read->done = std::move(done);
    readNext(read);
}
