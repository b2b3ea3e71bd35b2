#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/LogSink.h"
#include "link/BackupManifest.h"
#include "store/MessageAttachment.h"

namespace quill {

// What a copy of attachments came to. Each file counts once, however many messages carry it.
struct AttachmentCopyResult {
    std::size_t written = 0;  // files written into the folder
    std::size_t missing = 0;  // files the backup lacks, or holds but cannot give (logged)
    // Names that are no plain path inside the phone's home folder ("..", an absolute path
    // elsewhere): never looked up, never written.
    std::size_t refused = 0;
    bool cancelled = false;  // stopped by the cancel flag; what was written stays
};

// Told after each file: how many of the total are done.
using AttachmentProgress = std::function<void(std::size_t done, std::size_t total)>;

// Finds the file of an attachment in a backup's manifest, the only way to it: a newer message's
// by its path in the phone (MediaDomain first, then HomeDomain), a picture message's part among
// the files the manifest lists under MediaDomain "Library/SMS/Parts/". A name from the database
// is only compared with the manifest's paths, never made into a path.
//
// Where the phone's early releases kept a part is known only in part: backups show the files as
// "Parts/<xx>/<yy>/<message>-<part>.<ext>" beside "-preview" pictures, but the folders between
// differ and a part may go by the name it was sent under (content_loc). So a part is the file
// named "<message>-<part>" (any extension) wherever it lies under Parts/; failing that, a file
// whose name is the part's content_loc: the one in a folder named after its message or whose
// name begins with "<message>-", else the only one of that name. Two of that name, neither tied
// to the message, give none: a wrong picture is worse than a name.
class BackupAttachmentFinder {
public:
    explicit BackupAttachmentFinder(BackupManifest& manifest) : manifest_(manifest) {}
    // The attachment's file, or nothing when the manifest lists none (or when the name is no
    // plain path inside the phone's home folder). Throws quill::Error when a record cannot be
    // read.
    std::optional<BackupFile> find(const MessageAttachment& attachment);

private:
    std::optional<std::string> findPart(const MessageAttachment& part);
    void loadParts();

    BackupManifest& manifest_;
    bool partsLoaded_ = false;
    // The Parts folder's files by "<message>-<part>", and by their whole file name.
    std::unordered_map<std::string, std::string> partsByNumber_;
    std::unordered_map<std::string, std::vector<std::string>> partsByName_;
};

// Copies the files of the attachments out of a backup into folder/<AttachmentPath>, owner-only
// (files and the folders made for them), each whole or not at all, replacing a file of that
// name. A file is looked up in the backup's manifest only (MediaDomain first, then HomeDomain;
// a picture message's part by its message and part number among the files of the Parts folder),
// and read only where it lies inside the backup folder. A set cancel flag stops the copy before
// the next file. Throws nothing for a single file (it counts as missing and is logged); throws
// quill::Error when the folder cannot be made.
AttachmentCopyResult copyBackupAttachments(BackupManifest& manifest,
                                           std::span<const MessageAttachment> attachments,
                                           const std::filesystem::path& folder, const LogSink& log,
                                           const AttachmentProgress& progress = {},
                                           const std::atomic<bool>* cancel = nullptr);

// Where the files of a backup on this computer lie in it, by their paths in the phone
// (AttachmentPath): read in place, never copied nor changed.
using AttachmentPlaces = std::unordered_map<std::string, std::filesystem::path>;

// The files of the attachments that a plain backup's manifest lists, each a regular file inside
// `backupFolder` (no link, nothing outside it), the parts of the first picture messages among
// them (found as BackupAttachmentFinder finds them); encrypted files are left out (they are
// decrypted into a folder of their own). A file that cannot be looked up is logged and left out.
[[nodiscard]] AttachmentPlaces PlaceAttachmentsInBackup(
    BackupManifest& manifest, std::span<const MessageAttachment> attachments,
    const std::filesystem::path& backupFolder, const LogSink& log);

// Makes the folders of a relative path under root, each one owner-only; the steps that exist
// are kept as they are. Throws quill::Error.
void makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace quill
