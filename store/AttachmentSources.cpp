#include "store/AttachmentSources.h"

#include <string>

#include "link/AttachmentCopy.h"

namespace quill {

namespace {

std::filesystem::path fileIn(const std::filesystem::path& folder, const MessageAttachment& a) {
    const std::string path = AttachmentPath(a);
    return path.empty() ? std::filesystem::path() : folder / path;
}

}  // namespace

BubbleAttachment BubbleAttachmentOf(const MessageAttachment& attachment,
                                    std::filesystem::path file) {
    BubbleAttachment b;
    const std::string name = AttachmentShownName(attachment);
    b.name = QString::fromStdString(name);
    b.marker = QString::fromStdString(AttachmentMarker(attachment));
    b.file = std::move(file);
    b.picture = IsPictureType(attachment.MimeType, attachment.Uti, name);
    b.audio = IsAudioType(attachment.MimeType, name);
    return b;
}

ConversationView::AttachmentSource FolderAttachmentSource(std::filesystem::path folder) {
    return [folder = std::move(folder)](std::size_t, std::size_t, const TMSGItem& message) {
        std::vector<BubbleAttachment> files;
        files.reserve(message.Attachments.size());
        for (const MessageAttachment& a : message.Attachments)
            files.push_back(BubbleAttachmentOf(a, fileIn(folder, a)));
        return files;
    };
}

namespace {

std::filesystem::path placed(const AttachmentPlaces& places, const MessageAttachment& a) {
    const auto found = places.find(AttachmentPath(a));
    return found == places.end() ? std::filesystem::path() : found->second;
}

}  // namespace

ConversationView::AttachmentSource PlacedAttachmentSource(
    std::shared_ptr<const AttachmentPlaces> places) {
    return [places = std::move(places)](std::size_t, std::size_t, const TMSGItem& message) {
        std::vector<BubbleAttachment> files;
        for (const MessageAttachment& a : message.Attachments)
            files.push_back(BubbleAttachmentOf(a, placed(*places, a)));
        return files;
    };
}

}  // namespace quill
