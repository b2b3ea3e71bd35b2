#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/LogSink.h"
#include "export/HtmlExport.h"
#include "link/AttachmentCopy.h"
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

// The attachments of the messages where `places` (PlaceAttachmentsInBackup) says; any other is
// named, not shown.
[[nodiscard]] ConversationView::AttachmentSource PlacedAttachmentSource(
    std::shared_ptr<const AttachmentPlaces> places);

}  // namespace quill
