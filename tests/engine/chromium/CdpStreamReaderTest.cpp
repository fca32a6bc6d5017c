// Reading a browser-side stream: chunks in order, the handle closed however the reading ends.
#include "engine/chromium/CdpStreamReader.h"

#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/CdpTransport.h"

#include "support/CdpPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

// A browser holding one stream: answers IO.read with the next chunk from the event loop.
class StreamBrowser : public CdpTransport {
public:
    // One answer to IO.read. With base64 false the bytes travel as plain text and must be valid
    // UTF-8, so binary data needs the flag.
    struct Chunk {
        QByteArray bytes;
        bool base64 = true;
    };
    QList<Chunk> chunks;
    int failAtRead = -1;  // answers this read (0-based) with an error
    int closeAtRead = -1; // the link drops at this read
    QStringList calls;    // "IO.read HANDLE SIZE", "IO.close HANDLE"

    bool isOpen() const override { return m_open; }
    // Plays the browser's side of each command. No answer is emitted from inside this call; they
    // all go through a zero timer, so the reader never gets an answer before its own send has
    // returned.
    void send(const QByteArray& sent) override {
        const QJsonObject m = QJsonDocument::fromJson(sent).object();
        const QString method = m.value("method").toString();
        const QJsonObject params = m.value("params").toObject();
        const int id = m.value("id").toInt();
        if (method == "IO.close") {
            calls << "IO.close " + params.value("handle").toString();
            reply(id, QJsonObject{});
            return;
        }
        // Counts every read, also those that fail or drop the link, so the number matches the
        // 0-based positions in the fields above.
        const int read = m_reads++;
        calls << QStringLiteral("IO.read %1 %2")
                     .arg(params.value("handle").toString())
                     .arg(params.value("size").toInt());
        // Checked before failAtRead, so when both name the same read the link drops and no error
        // is sent.
        if (read == closeAtRead) {
            QTimer::singleShot(0, this, [this] { close("the browser went away", true); });
            return;
        }
        if (read == failAtRead) {
            const QJsonObject error{{"code", -32000}, {"message", "Invalid stream handle"}};
            QTimer::singleShot(0, this, [this, id, error] {
                emit message(QJsonDocument(QJsonObject{{"id", id}, {"error", error}}).toJson());
            });
            return;
        }
        // A read past the last chunk gets empty data. The end is flagged together with the last
        // chunk: of three chunks, read 2 carries both data and eof, so a reader that ignored the
        // data of the final answer would lose it.
        const Chunk chunk = read < chunks.size() ? chunks[read] : Chunk{};
        reply(id, QJsonObject{{"data", chunk.base64 ? QString::fromLatin1(chunk.bytes.toBase64())
                                                    : QString::fromUtf8(chunk.bytes)},
                              {"base64Encoded", chunk.base64},
                              {"eof", read >= chunks.size() - 1}});
    }
    qsizetype queuedBytes() const override { return 0; }
    bool waitForBytesWritten(int) override { return m_open; }
    void close(const QString& reason, bool emitClosed) override {
        if (!std::exchange(m_open, false) || !emitClosed) return;
        emit closed(reason);
    }
    void drainAndClose(const QString& reason) override { close(reason, true); }

private:
    void reply(int id, const QJsonObject& result) {
        QTimer::singleShot(0, this, [this, id, result] {
            // Looked at when the timer fires, not when the reply is made, so a reply still on its
            // way when the link drops is lost.
            if (m_open)
                emit message(QJsonDocument(QJsonObject{{"id", id}, {"result", result}}).toJson());
        });
    }
    bool m_open = true;
    int m_reads = 0;
};

struct Outcome {
    QByteArray bytes;
    // Counted instead of flagged, so that a second report of the end shows up.
    int doneCalls = 0;
    bool ok = false;
    QString reason;
};

} // namespace

TEST(CdpStreamReaderTest, ChunksArriveInOrderAndTheHandleIsClosedHoweverTheReadingEnds) {
    // The length of 11 is given because the data holds a NUL, where a plain literal would end:
    // nine characters up to the line feed, then the two bytes 0x00 and 0xFF. The middle chunk goes
    // as plain text, so both encodings are read within one stream.
    const QList<StreamBrowser::Chunk> threeChunks{
        {QByteArray("%PDF-1.7\n\x00\xff", 11), true}, {"text chunk ✓", false}, {"%%EOF", true}};
    const struct {
        const char* name;
        int failAtRead;
        int closeAtRead;
        // As in the other two columns, -1 means never, since no read or chunk has that number.
        int sinkRefusesAt; // the sink cannot keep this chunk (0-based)
        bool ok;
        QByteArray kept;
        QString reason;
        // The full list of commands, so a read too many after a failure shows up as well. Only the
        // dropped link ends without IO.close, as there is nobody left to send it to.
        QStringList calls;
    } cases[] = {
        {"to the end",
         -1,
         -1,
         -1,
         true,
         QByteArray("%PDF-1.7\n\x00\xff", 11) + "text chunk ✓%%EOF",
         "",
         {"IO.read H 4096", "IO.read H 4096", "IO.read H 4096", "IO.close H"}},
        {"the browser fails a read",
         1,
         -1,
         -1,
         false,
         QByteArray("%PDF-1.7\n\x00\xff", 11),
         "Invalid stream handle",
         {"IO.read H 4096", "IO.read H 4096", "IO.close H"}},
        {"the sink cannot keep a chunk",
         -1,
         -1,
         1,
         false,
         QByteArray("%PDF-1.7\n\x00\xff", 11),
         "No space left on device",
         {"IO.read H 4096", "IO.read H 4096", "IO.close H"}},
        {"the link drops",
         1,
         1,
         -1,
         false,
         QByteArray("%PDF-1.7\n\x00\xff", 11),
         "",
         {"IO.read H 4096", "IO.read H 4096"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* browser = new StreamBrowser;
        browser->chunks = threeChunks;
        browser->failAtRead = c.failAtRead;
        browser->closeAtRead = c.closeAtRead;
        CdpConnection connection(browser);
        Outcome outcome;
        int chunkIndex = 0;
        readCdpStream(
            &connection, "S1", "H", 4096,
            [&](const QByteArray& chunk) {
                // A text returned from the sink refuses the chunk and ends the reading with that
                // text as the reason; an empty string asks for more. The refused chunk is not
                // added, so only the chunk before it is kept.
                if (chunkIndex++ == c.sinkRefusesAt)
                    return QStringLiteral("No space left on device");
                outcome.bytes += chunk;
                return QString();
            },
            [&](bool ok, const QString& reason) {
                ++outcome.doneCalls;
                outcome.ok = ok;
                outcome.reason = reason;
            });
        ASSERT_TRUE(waitUntil([&] { return outcome.doneCalls > 0; }));
        // Lets 50 pass with the event loop running, so that a second end report or a late command
        // would be caught by the checks below.
        waitUntil([] { return false; }, 50); // nothing more comes
        EXPECT_EQ(outcome.doneCalls, 1);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.bytes, c.kept);
        // An empty reason in the table means "not compared". For the dropped link it is only
        // required that some reason is given.
        if (!c.reason.isEmpty()) EXPECT_EQ(outcome.reason, c.reason);
        if (c.closeAtRead >= 0) EXPECT_FALSE(outcome.reason.isEmpty());
        EXPECT_EQ(lines(browser->calls), lines(c.calls));
    }
}
