#include "platform/LinkFrame.h"

#include <QtEndian>

namespace quill {
namespace {

void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendU64(QByteArray& out, quint64 value) {
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

QByteArray framed(const QByteArray& body) {
    QByteArray out;
    out.reserve(kLinkFrameHeaderSize + body.size());
    appendU32(out, static_cast<quint32>(body.size()));
    out.append(body);
    return out;
}

quint32 readU32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}
quint64 readU64(const char* at) {
    return qFromLittleEndian<quint64>(at);
}

}  // namespace

QByteArray encodeLinkRequest(const WindowMessage& message) {
    if (message.data.size() > kLinkMaxPayload) return {};
    QByteArray body;
    body.reserve(kLinkRequestFixedSize + message.data.size());
    body.append(static_cast<char>(LinkFrameKind::Request));
    appendU32(body, message.message);
    appendU64(body, message.wParam);
    appendU64(body, message.lParam);
    appendU64(body, message.dwData);
    appendU32(body, static_cast<quint32>(message.data.size()));
    body.append(message.data);
    return framed(body);
}

QByteArray encodeLinkReply(qint64 result) {
    QByteArray body;
    body.append(static_cast<char>(LinkFrameKind::Reply));
    appendU64(body, static_cast<quint64>(result));
    return framed(body);
}

LinkDecodeResult decodeLinkFrame(QByteArrayView buffer) {
    LinkDecodeResult result;
    if (buffer.size() < kLinkFrameHeaderSize) return result;
    const quint32 length = readU32(buffer.data());
    // A length no frame can have is refused at once, before its body is waited for.
    if (length < 1 || length > static_cast<quint32>(kLinkMaxBody)) {
        result.status = LinkDecodeResult::Malformed;
        return result;
    }
    if (buffer.size() >= kLinkFrameHeaderSize + 1) {
        const auto kind = static_cast<quint8>(buffer[kLinkFrameHeaderSize]);
        const bool knownKind = kind == static_cast<quint8>(LinkFrameKind::Request) ||
                               kind == static_cast<quint8>(LinkFrameKind::Reply);
        const bool sizeFits = kind == static_cast<quint8>(LinkFrameKind::Reply)
                                  ? length == kLinkReplySize
                                  : length >= kLinkRequestFixedSize;
        if (!knownKind || !sizeFits) {
            result.status = LinkDecodeResult::Malformed;
            return result;
        }
    }
    if (buffer.size() < kLinkFrameHeaderSize + static_cast<qsizetype>(length)) return result;

    const char* body = buffer.data() + kLinkFrameHeaderSize;
    LinkFrame& frame = result.frame;
    frame.kind = static_cast<LinkFrameKind>(static_cast<quint8>(body[0]));
    if (frame.kind == LinkFrameKind::Reply) {
        frame.result = static_cast<qint64>(readU64(body + 1));
    } else {
        WindowMessage& message = frame.message;
        message.message = readU32(body + 1);
        message.wParam = readU64(body + 5);
        message.lParam = readU64(body + 13);
        message.dwData = readU64(body + 21);
        const quint32 count = readU32(body + 29);
        if (static_cast<qsizetype>(count) !=
            static_cast<qsizetype>(length) - kLinkRequestFixedSize) {
            result.status = LinkDecodeResult::Malformed;
            return result;
        }
        message.data = QByteArray(body + kLinkRequestFixedSize, count);
    }
    result.status = LinkDecodeResult::Complete;
    result.consumed = kLinkFrameHeaderSize + length;
    return result;
}

}  // namespace quill
