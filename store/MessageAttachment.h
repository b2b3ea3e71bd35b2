#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// A file a message carries (a picture, a film, a voice note, a contact card), as the message
// database names it. Its texts are held by the MessageStore (or the reader that made it) as the
// message's are.
struct MessageAttachment {
    // The newer tables: attachment.filename as the database has it
    // ("~/Library/SMS/Attachments/ab/11/<GUID>/IMG_0066.HEIC"). Empty for a picture
    // message's part, which the database names by its message and part number only.
    std::string_view FileName;
    // The name the file was sent under (attachment.transfer_name, or a part's content_loc);
    // may be empty.
    std::string_view TransferName;
    std::string_view MimeType;  // "image/jpeg"; may be empty
    std::string_view Uti;       // "public.jpeg"; may be empty (parts have none)
    // A part of a picture message of the first releases: its message's ROWID and part_id.
    std::int64_t PartMessage = 0;
    std::int64_t PartId = -1;

    [[nodiscard]] bool IsPart() const noexcept { return PartId >= 0; }
};

// Where the file lies, relative to the phone's home folder and to any folder of attachments
// the program writes: attachment.filename without its leading "~/" (or "/var/mobile/",
// "/private/var/mobile/"), and for a part "Library/SMS/Parts/<message>-<part>" with the
// extension of its name. Empty when the database's name is not a plain relative path inside the
// home folder (an absolute path elsewhere, "..", "." or empty steps, a backslash, a control
// character): such a name is never made into a path.
[[nodiscard]] std::string AttachmentPath(const MessageAttachment& attachment);

// The name an attachment is shown by: the name it was sent under, else the last step of its
// file's name, else "attachment".
[[nodiscard]] std::string AttachmentShownName(const MessageAttachment& attachment);

// The marker the readers put in a message's text where the attachment stands:
// "[Attachment: <the name it was sent under>]".
[[nodiscard]] std::string AttachmentMarker(const MessageAttachment& attachment);

// What a message shows, in order: runs of its text and its attachments. Each attachment goes
// where its marker stands in the text, after the one before (the marker itself is not shown);
// one whose marker is empty or not found follows the text, in its order. A run of text between
// two attachments loses the line breaks and blanks at its ends, and an empty run is left out.
// The bubbles of the window and the web page both show a message so.
struct MessagePiece {
    std::string_view text;  // a run of the text, when attachment < 0
    int attachment = -1;    // the index of an attachment
};
[[nodiscard]] std::vector<MessagePiece> SplitAtAttachmentMarkers(
    std::string_view text, std::span<const std::string> markers);

// True when the text is a relative path of plain steps: no leading "/", no "." or ".." or empty
// step, no backslash, no control character, each step at most 255 bytes. Only such a path is
// ever joined to a folder.
[[nodiscard]] bool IsPlainRelativePath(std::string_view path) noexcept;

// The folder of the phone where picture messages of the first releases keep their parts, and
// where newer messages keep their attachments (both in the backup's MediaDomain).
inline constexpr std::string_view kPartsFolder = "Library/SMS/Parts/";
inline constexpr std::string_view kMediaDomain = "MediaDomain";

}  // namespace quill
