#include "store/MessageAttachment.h"

namespace quill {

bool IsPlainRelativePath(std::string_view path) noexcept {
    if (path.empty() || path.size() > 4096 || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view step = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (step.empty() || step == "." || step == ".." || step.size() > 255) return false;
        for (char c : step)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

namespace {

// The extension of a part's name (".jpg"), when it is a short run of letters and digits.
std::string_view plainExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 9) return {};
    for (char c : name.substr(dot + 1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    return name.substr(dot);
}

}  // namespace

std::string AttachmentPath(const MessageAttachment& a) {
    if (a.IsPart()) {
        if (a.PartMessage < 0) return {};
        return std::string(kPartsFolder) + std::to_string(a.PartMessage) + "-" +
               std::to_string(a.PartId) + std::string(plainExtension(a.TransferName));
    }
    std::string_view name = a.FileName;
    for (std::string_view home : {"~/", "/private/var/mobile/", "/var/mobile/"}) {
        if (name.starts_with(home)) {
            name.remove_prefix(home.size());
            break;
        }
    }
    if (!IsPlainRelativePath(name)) return {};
    return std::string(name);
}

std::string AttachmentShownName(const MessageAttachment& a) {
    if (!a.TransferName.empty()) return std::string(a.TransferName);
    const std::string_view name = a.FileName.substr(a.FileName.find_last_of('/') + 1);
    return name.empty() ? std::string("attachment") : std::string(name);
}

std::string AttachmentMarker(const MessageAttachment& attachment) {
    std::string marker = "[Attachment: ";
    marker.append(attachment.TransferName).append("]");
    return marker;
}

std::vector<MessagePiece> SplitAtAttachmentMarkers(std::string_view text,
                                                   std::span<const std::string> markers) {
    std::vector<MessagePiece> pieces;
    auto addText = [&pieces](std::string_view run) {
        constexpr std::string_view kTrimmed = "\r\n ";
        const std::size_t first = run.find_first_not_of(kTrimmed);
        if (first == std::string_view::npos) return;
        run = run.substr(first, run.find_last_not_of(kTrimmed) - first + 1);
        pieces.push_back({run, -1});
    };
    std::size_t from = 0;
    std::vector<int> unplaced;
    for (int k = 0; k < int(markers.size()); ++k) {
        const std::size_t at =
            markers[k].empty() ? std::string_view::npos : text.find(markers[k], from);
        if (at == std::string_view::npos) {
            unplaced.push_back(k);
            continue;
        }
        addText(text.substr(from, at - from));
        pieces.push_back({{}, k});
        from = at + markers[k].size();
    }
    addText(text.substr(from));
    for (int k : unplaced)
        pieces.push_back({{}, k});
    return pieces;
}

}  // namespace quill
