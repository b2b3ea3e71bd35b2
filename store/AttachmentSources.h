#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "common/LogSink.h"
#include "export/HtmlExport.h"
#include "link/BackupManifest.h"
#include "store/ConversationView.h"
#include "store/MessageAttachment.h"
#include "store/QuillSMSpanel.h"

namespace quill {

// How a bubble shows a message's attachment whose file is (or will be) at `file`: its name,
// the marker the message's text holds in its place, and its kind.
[[nodiscard]] BubbleAttachment BubbleAttachmentOf(const MessageAttachment& attachment,
                                                  std::filesystem::path file);

// The attachments of the messages as copied into `folder` by their paths (AttachmentPath): a
// read-out's copy or an archive's restored entries. A file not there yet shows as soon as it
// is (the view is told to look again); a name that is no plain path is never made a path.
[[nodiscard]] ConversationView::AttachmentSource FolderAttachmentSource(
    std::filesystem::path folder);

// Where the files of a backup on this computer lie in it, by their paths in the phone
// (AttachmentPath): read in place, never copied nor changed.
using AttachmentPlaces = std::unordered_map<std::string, std::filesystem::path>;

// The files of the attachments that a plain backup's manifest lists, each a regular file inside
// `backupFolder` (no link, nothing outside it), the parts of the first picture messages among
// them (found as BackupAttachmentFinder finds them); encrypted files are left out (they are
// decrypted into a folder of their own, BackupAttachmentCopy).
[[nodiscard]] AttachmentPlaces PlaceAttachmentsInBackup(
    BackupManifest& manifest, std::span<const MessageAttachment> attachments,
    const std::filesystem::path& backupFolder, const LogSink& log);

// The attachments of the messages where `places` says; any other is named, not shown.
[[nodiscard]] ConversationView::AttachmentSource PlacedAttachmentSource(
    std::shared_ptr<const AttachmentPlaces> places);
[[nodiscard]] AttachmentResolver PlacedAttachmentResolver(
    std::shared_ptr<const AttachmentPlaces> places);

}  // namespace quill
