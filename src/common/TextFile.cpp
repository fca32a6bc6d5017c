// Text files: byte-order marks, decoding, lines, and replacing a file safely.
#include "common/TextFile.h"

#include "common/FileMode.h"

#include "common/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads files, turns their bytes into text and lines, and puts bytes back on disk through a
// temporary file. readFileBytes returns the bytes with any byte-order mark still on; decodeText
// asks detectBom for the encoding and bomLength for how much to skip. The functions share no
// state. The two that touch the disk throw TessaroError on failure, while the text helpers report
// none.
TextBom detectBom(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return TextBom::Utf8;
    if (bytes.startsWith("\xFF\xFE")) return TextBom::Utf16LE;
    if (bytes.startsWith("\xFE\xFF")) return TextBom::Utf16BE;
    return TextBom::None;
}

// detectBom has already matched this many bytes, so slicing its input by the result stays in
// range, even for an empty file.
qsizetype bomLength(TextBom bom) {
    switch (bom) {
    case TextBom::Utf8:
        return 3;
    case TextBom::Utf16LE:
    case TextBom::Utf16BE:
        return 2;
    case TextBom::None:
        break;
    }
    return 0;
}

QString decodeText(const QByteArray& bytes) {
    const TextBom bom = detectBom(bytes);
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    if (bom == TextBom::Utf16LE) encoding = QStringDecoder::Utf16LE;
    if (bom == TextBom::Utf16BE) encoding = QStringDecoder::Utf16BE;
    const bool utf16 = bom == TextBom::Utf16LE || bom == TextBom::Utf16BE;
    // A view into bytes, not a copy. A UTF-16 mark is two bytes long, so skipping it leaves the
    // code units aligned.
    QByteArrayView body = QByteArrayView(bytes).sliced(bomLength(bom));
    // Stateless: a sequence cut off at the end of the file becomes U+FFFD instead of vanishing.
    // The mark that chose the encoding is skipped above; another one is text like anywhere else.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless |
                                         QStringDecoder::Flag::ConvertInitialBom);
    // The decoder drops a last odd byte of UTF-16 when nothing comes before it.
    const bool oddByte = utf16 && body.size() % 2 == 1;
    // FF FE 41 00 42 leaves a body of three bytes: 41 00 decodes to "A", and the lone 42 becomes
    // the U+FFFD appended below.
    QString text = decoder.decode(oddByte ? body.chopped(1) : body);
    if (oddByte) text += QChar::ReplacementCharacter;
    if (!utf16) return text;
    // Nor does it replace the halves of a surrogate pair that stand alone.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A full pair is stepped over whole, or its low half would be judged alone next. D83D DE00
        // stays; D83D 0041 becomes U+FFFD and "A".
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') continue;
        lines << text.mid(start, i - start);
        // Takes CR LF as one terminator. In "a\r\nb" the CR at 1 moves i to 2 and start to 3;
        // without this the LF would add an empty line.
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    // After a final terminator start equals size, so nothing is added; an empty text gives an
    // empty list.
    if (start < size) lines << text.mid(start);
    return lines;
}

QString trimControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Both loops test begin against end, so a text of nothing but blanks ends with the two equal
    // and gives an empty string.
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TessaroError(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll has no failure value of its own: an empty or short array may be a real file or a
    // broken read, and only error() tells them apart.
    if (file.error() != QFileDevice::NoError)
        throw TessaroError(QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString()));
    return bytes;
}

namespace {
mode_t modeOf(QFileDevice::Permissions perms) {
    mode_t mode = 0;
    if (perms & QFileDevice::ReadOwner) mode |= S_IRUSR;
    if (perms & QFileDevice::WriteOwner) mode |= S_IWUSR;
    if (perms & QFileDevice::ExeOwner) mode |= S_IXUSR;
    if (perms & QFileDevice::ReadGroup) mode |= S_IRGRP;
    if (perms & QFileDevice::WriteGroup) mode |= S_IWGRP;
    if (perms & QFileDevice::ExeGroup) mode |= S_IXGRP;
    if (perms & QFileDevice::ReadOther) mode |= S_IROTH;
    if (perms & QFileDevice::WriteOther) mode |= S_IWOTH;
    if (perms & QFileDevice::ExeOther) mode |= S_IXOTH;
    return mode;
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions perms) {
    // Always throws, so nothing after a call runs; descriptors and temporary files must be dealt
    // with before it.
    const auto fail = [&path](const QString& reason) {
        throw TessaroError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    };
    const auto systemError = [](int code) { return QString::fromLocal8Bit(std::strerror(code)); };
    // Written where a link points, as an editor would; the link stays.
    const QFileInfo info(path);
    // rename replaces the name it is given, so using the link's own path would turn the link into
    // a plain file.
    const QString target = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    const QByteArray targetName = QFile::encodeName(target);
    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    // rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (exists && ::access(targetName.constData(), W_OK) != 0) fail(systemError(errno));

    // Every step is checked: a full disk must not leave a short file in the target's place.
    const QFileInfo targetInfo(target);
    // In the target's folder because rename cannot cross file systems. mkostemp overwrites the six
    // X in place, so the array must be writable.
    QByteArray temporary = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                             targetInfo.fileName() + ".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail(systemError(errno));
    // Only for use while fd is open. The error code comes in by value because close and unlink may
    // change errno.
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail(systemError(code));
    };
    // Explicit perms win, then the old file's mode without its type bits (0100640 gives 0640),
    // then the creation mask's.
    const mode_t mode = perms != QFileDevice::Permissions() ? modeOf(perms)
                        : exists                            ? (existing.st_mode & 07777)
                                                            : creationMode();
    // mkostemp creates the file for its owner alone; the final mode is set before any content is
    // written.
    if (::fchmod(fd, mode) != 0) abandon(errno);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
        // input skips it and leaves an empty file.
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        data += written;
        left -= written;
    }
    // On disk before it takes the old file's place.
    if (::fsync(fd) != 0) abandon(errno);
    // Not abandon() here: the descriptor must not be closed a second time after a failed close.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        fail(systemError(code));
    }
    if (::rename(temporary.constData(), targetName.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        fail(systemError(code));
    }
}
