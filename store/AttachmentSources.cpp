#include "store/AttachmentSources.h"

#include <sys/stat.h>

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

AttachmentPlaces PlaceAttachmentsInBackup(BackupManifest& manifest,
                                          std::span<const MessageAttachment> attachments,
                                          const std::filesystem::path& backupFolder,
                                          const LogSink& log) {
    AttachmentPlaces places;
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(backupFolder, ec);
    if (ec) return places;
    BackupAttachmentFinder finder(manifest);
    for (const MessageAttachment& a : attachments) {
        const std::string path = AttachmentPath(a);
        if (path.empty() || places.contains(path)) continue;
        try {
            const std::optional<BackupFile> file = finder.find(a);
            if (!file || file->keyed) continue;
            // Only a regular file that lies in the backup folder itself is read.
            struct stat st {};
            if (::lstat(file->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const std::filesystem::path real = std::filesystem::canonical(file->file, ec);
            if (ec) continue;
            const auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
            if (end != root.end()) continue;
            places.emplace(path, real);
        } catch (const std::exception& e) {
            log(std::string("OpenBackupFolder:") + e.what());
        }
    }
    return places;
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

AttachmentResolver PlacedAttachmentResolver(std::shared_ptr<const AttachmentPlaces> places) {
    return [places = std::move(places)](std::size_t, std::size_t, const TMSGItem& message) {
        std::vector<HtmlAttachment> files;
        for (const MessageAttachment& a : message.Attachments) {
            HtmlAttachment h;
            h.name = AttachmentShownName(a);
            h.mimeType = std::string(a.MimeType);
            h.marker = AttachmentMarker(a);
            if (std::filesystem::path file = placed(*places, a); !file.empty()) h.file = file;
            files.push_back(std::move(h));
        }
        return files;
    };
}

}  // namespace quill
