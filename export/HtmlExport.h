#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/AttachmentCopy.h"
#include "store/MessageStore.h"

namespace quill {

// What the web-page copy shows of one attachment.
struct HtmlAttachment {
    std::string name;                           // as the message names it ("IMG_0066.HEIC")
    std::string mimeType;                       // as the message gives it; may be empty
    std::optional<std::filesystem::path> file;  // where it lies on this computer; none: missing
    // Where it stands in the message's text ("[Attachment: IMG_0066.HEIC]"), which shows the
    // attachment in its place; empty: after the text.
    std::string marker = {};
};

struct HtmlMessage {
    std::string sender;  // in a group conversation, who sent a received message; else empty
    double date = 0;     // local date-time (days since 1899-12-30)
    bool received = false;
    std::string text;  // UTF-8
    std::vector<HtmlAttachment> attachments;
};

struct HtmlConversation {
    std::string name;
    std::vector<HtmlMessage> messages;
};

// Makes a JPEG copy of a picture a browser cannot show (HEIC). Returns an empty string, or why
// it could not. Called from several threads at once: the pictures of a conversation are
// converted side by side.
using PictureToJpeg =
    std::function<std::string(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct HtmlExportOptions {
    std::string timeSeparator = ":";
    // Without it, a HEIC picture is kept as a file to open, not shown.
    PictureToJpeg toJpeg;
    // Called after each conversation: how many are written, of how many.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

struct HtmlExportResult {
    std::size_t conversations = 0;
    std::size_t messages = 0;
    std::size_t pictures = 0;           // shown in their bubbles (converted ones included)
    std::size_t converted = 0;          // of them, made JPEG from HEIC
    std::size_t files = 0;              // other attachments, kept as files to open
    std::size_t missing = 0;            // attachments without a file
    std::vector<std::string> problems;  // pictures that could not be converted or copied, and why
};

// Writes one conversation as the web page `target` (a name ending in ".html") and the folder
// beside it named like it with "_files" in place of ".html", which holds the style sheet and the
// attachments: pictures a browser shows (JPEG, PNG, GIF) copied, HEIC/HEIF ones converted to
// JPEG, any other file copied and linked by its name. The page shows the conversation as the
// window does: received messages on the left, sent ones on the right, the sender's name above a
// received message of a group conversation, the date above a message more than 21 minutes after
// the one before. Every text is escaped; the pages refer to nothing but their own files (a
// Content-Security-Policy forbids the rest), so opening them loads nothing from the network.
// Files and folders are created owner-only; existing ones of the same names are replaced.
// Throws quill::Error when a page or folder cannot be written; an attachment that cannot be
// copied or converted is only counted in `problems`.
HtmlExportResult WriteHtmlConversation(const HtmlConversation& conversation,
                                       const std::filesystem::path& target,
                                       const HtmlExportOptions& options);

// Writes every conversation: `index` (a name ending in ".html") lists them, each with its
// number of messages and the date of its last one, and its folder (index's name with "_files")
// holds the style sheet and one page per conversation, each with its own folder of
// attachments, as WriteHtmlConversation writes them. `conversation(i)` gives the i-th of
// `count`, one at a time. The index is written last, so it lists only pages that exist.
HtmlExportResult WriteHtmlExport(std::size_t count,
                                 const std::function<HtmlConversation(std::size_t)>& conversation,
                                 const std::filesystem::path& index,
                                 const HtmlExportOptions& options);

// The attachments of a message of the store, found by whoever knows where their files are.
using AttachmentResolver = std::function<std::vector<HtmlAttachment>(
    std::size_t conversation, std::size_t message, const TMSGItem& item)>;

// A resolver for attachments copied into `folder` (by a read-out, an archive's opening or
// `extract --attachments`): each file, by its AttachmentShownName, at its AttachmentPath there,
// where that is a regular file (not a link); a name that is no plain path, or a file not there,
// is a missing attachment.
[[nodiscard]] AttachmentResolver AttachmentsInFolder(std::filesystem::path folder);

// A resolver for the files of a plain backup where they lie in it (PlaceAttachmentsInBackup),
// read in place.
[[nodiscard]] AttachmentResolver AttachmentsInPlaces(
    std::shared_ptr<const AttachmentPlaces> places);

// The c-th conversation of the store as the web page shows it; the resolver (if any) gives each
// message's attachments.
[[nodiscard]] HtmlConversation HtmlConversationOf(const MessageStore& store, std::size_t c,
                                                  const AttachmentResolver& resolver = {});

// What WriteTextExport does for text: every conversation (selectedPerson is kAllPersonKey) as
// WriteHtmlExport writes them, with `target` as the index, or the first conversation of exactly
// that name as WriteHtmlConversation writes it (nothing when there is none).
HtmlExportResult WriteHtmlExportFromStore(const MessageStore& store,
                                          std::string_view selectedPerson,
                                          const std::filesystem::path& target,
                                          const HtmlExportOptions& options,
                                          const AttachmentResolver& resolver = {});

// The text with &, <, >, " and ' written as character references, and the control characters
// that HTML does not allow as U+FFFD, so it can stand in an element or a quoted attribute.
void AppendEscapedHtml(std::string& out, std::string_view text);

// The name of the folder beside a page: "a/b.html" -> "a/b_files".
[[nodiscard]] std::filesystem::path HtmlFilesFolder(const std::filesystem::path& page);

}  // namespace quill
