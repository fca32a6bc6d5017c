// Reads a stream the browser holds (a PDF printed as a stream, a response body) to its end in
// chunks, so that a large body never travels as one message.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class CdpConnection;

// Takes one chunk; returns why it could not be kept (a full disk, say), or an empty text.
using CdpStreamSink = std::function<QString(const QByteArray& chunk)>;
// Called once: at the end of the stream (ok), or with why it ended before.
using CdpStreamDone = std::function<void(bool ok, const QString& reason)>;

// Reads handle (of sessionId's target) with IO.read, chunkSize bytes at a time, hands each chunk
// to sink and closes the handle however the reading ends. A connection that goes away ends it
// with the connection's reason.
void readCdpStream(CdpConnection* connection, const QString& sessionId, const QString& handle,
                   int chunkSize, CdpStreamSink sink, CdpStreamDone done);
