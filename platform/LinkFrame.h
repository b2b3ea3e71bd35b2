#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace quill {

// Message numbers the window link carries; their values are those the two programs have always
// exchanged.
inline constexpr quint32 WM_DESTROY = 0x0002;
inline constexpr quint32 WM_CLOSE = 0x0010;
inline constexpr quint32 WM_COPYDATA = 0x004A;

// One message sent to a window. For WM_COPYDATA, dwData and data are the copy-data record (its
// byte count is data.size()); for other messages they are empty.
struct WindowMessage {
    quint32 message = 0;
    quint64 wParam = 0;
    quint64 lParam = 0;
    quint64 dwData = 0;
    QByteArray data;

    friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

// The wire form of the link. Every frame is a 4-byte little-endian body length followed by the
// body; a body starts with its kind:
//   request: kind 1, message u32, wParam u64, lParam u64, dwData u64, byte count u32, the bytes
//   reply:   kind 2, result i64 (sent once the receiver's handler has returned)
// A frame whose length is out of bounds or whose body does not add up is malformed: the
// connection that carried it is closed and nothing in it takes effect.
inline constexpr qsizetype kLinkFrameHeaderSize = 4;
inline constexpr qsizetype kLinkMaxPayload = 64 * 1024;  // far above any path or report
inline constexpr qsizetype kLinkRequestFixedSize = 1 + 4 + 8 + 8 + 8 + 4;
inline constexpr qsizetype kLinkReplySize = 1 + 8;
inline constexpr qsizetype kLinkMaxBody = kLinkRequestFixedSize + kLinkMaxPayload;

enum class LinkFrameKind : quint8 { Request = 1, Reply = 2 };

struct LinkFrame {
    LinkFrameKind kind = LinkFrameKind::Request;
    WindowMessage message;  // a request's message
    qint64 result = 0;      // a reply's result

    friend bool operator==(const LinkFrame&, const LinkFrame&) = default;
};

// Encodes a request; a payload over kLinkMaxPayload cannot be sent and gives an empty array.
[[nodiscard]] QByteArray encodeLinkRequest(const WindowMessage& message);
[[nodiscard]] QByteArray encodeLinkReply(qint64 result);

struct LinkDecodeResult {
    enum Status { NeedMore, Complete, Malformed };
    Status status = NeedMore;
    LinkFrame frame;         // valid when Complete
    qsizetype consumed = 0;  // bytes of the buffer the frame took, when Complete
};

// Decodes the first frame at the start of buffer: NeedMore while it has not fully arrived (and
// is not yet known to be malformed), Complete with the frame and its size, or Malformed.
[[nodiscard]] LinkDecodeResult decodeLinkFrame(QByteArrayView buffer);

}  // namespace quill
