#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/LogSink.h"
#include "link/BackupReader.h"
#include "link/KeyBag.h"
#include "widgets/StatusLine.h"

namespace quill {

// Where the attachments of an encrypted backup opened from this computer are decrypted, in the
// work folder: a private folder (owner-only) that goes with the window's close and at the next
// start, as an archive's "attachmentsz" does.
inline constexpr std::string_view kBackupAttachmentsFolder = "attachmentsb";

// Copies the attachments that the messages of a backup carry into a folder of the window's, on
// a thread of its own: each file through the backup's manifest, decrypted with its own key in
// an encrypted backup. A device read-out copies its run's backup this way before the backup
// goes, and an encrypted backup opened from this computer is decrypted into a private folder.
// The status line counts the files ("Copying pictures n/m") and `arrived` is told a few times
// a second, so that the bubbles fill in as the files come; what the status line said comes
// back at the end, and then `finished` is told. The backup is only read.
class BackupAttachmentCopy : public QObject {
public:
    // `step` begins every line this copy logs ("CMSynvFinish:").
    BackupAttachmentCopy(StatusLine& status, LogSink log, std::string step,
                         std::function<void()> arrived, std::function<void()> finished = {});
    ~BackupAttachmentCopy() override;
    BackupAttachmentCopy(const BackupAttachmentCopy&) = delete;
    BackupAttachmentCopy& operator=(const BackupAttachmentCopy&) = delete;

    // Stops a copy under way, empties `folder` and starts copying into it the files of the
    // attachments of the messages in the database `messages` (a copy the window reads), found
    // in the backup's manifest (the backup is described on the thread when no description is
    // given) and opened with its unlocked `keys` when it is encrypted.
    void Start(const std::filesystem::path& backup, std::optional<BackupDescription> description,
               std::shared_ptr<const KeyBag> keys, const std::filesystem::path& messages,
               const std::filesystem::path& folder);
    // Stops a copy under way before its next file and waits for it; what it wrote stays. The
    // status line is left as it is (what stops the copy shows something else), and `finished`
    // is not told.
    void Stop();
    [[nodiscard]] bool Running() const { return worker_.joinable(); }

    // How often the count and the new files are shown, at most (ms).
    static constexpr int kShowInterval = 500;

private:
    void ended(std::uint64_t generation, const std::vector<std::string>& logged,
               std::size_t missing);

    StatusLine& status_;
    LogSink log_;
    std::string step_;
    std::function<void()> arrived_;
    std::function<void()> finished_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    // Tells a stopped copy's late reports from those of the copy under way.
    std::uint64_t generation_ = 0;
    StatusLine::Shown shownBefore_;
    bool counted_ = false;
};

}  // namespace quill
