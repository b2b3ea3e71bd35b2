// The frame decoder of the window link on any bytes, read as the connection reads its buffer:
// frame after frame until one has not fully arrived or is malformed. A frame it accepts must be
// exactly what the encoder writes for it, and no shorter piece of that frame may be taken for
// a frame or refused as malformed (it has simply not fully arrived).
#include <cstddef>
#include <cstdint>

#include "platform/LinkFrame.h"

namespace {

QByteArray encoded(const quill::LinkFrame& frame) {
    return frame.kind == quill::LinkFrameKind::Reply ? quill::encodeLinkReply(frame.result)
                                                     : quill::encodeLinkRequest(frame.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArrayView rest(reinterpret_cast<const char*>(data), qsizetype(size));
    while (!rest.isEmpty()) {
        const quill::LinkDecodeResult decoded = quill::decodeLinkFrame(rest);
        if (decoded.status != quill::LinkDecodeResult::Complete) break;
        if (decoded.consumed <= quill::kLinkFrameHeaderSize || decoded.consumed > rest.size())
            __builtin_trap();
        const QByteArrayView frame = rest.first(decoded.consumed);
        if (encoded(decoded.frame) != frame) __builtin_trap();
        for (const qsizetype cut : {quill::kLinkFrameHeaderSize - 1, quill::kLinkFrameHeaderSize,
                                    quill::kLinkFrameHeaderSize + 1, decoded.consumed - 1}) {
            if (cut < 0 || cut >= decoded.consumed) continue;
            if (quill::decodeLinkFrame(frame.first(cut)).status !=
                quill::LinkDecodeResult::NeedMore)
                __builtin_trap();
        }
        rest = rest.sliced(decoded.consumed);
    }
    return 0;
}
