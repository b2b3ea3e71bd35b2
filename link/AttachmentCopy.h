#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>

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

// Makes the folders of a relative path under root, each one owner-only; the steps that exist
// are kept as they are. Throws quill::Error.
void makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace quill
