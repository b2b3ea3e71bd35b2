// The device run's copy of the attachments: once the backup tool has ended, the files the
// messages carry are copied out of the run's backup into the work folder on a thread of their
// own, while the conversations are already on view; the run's backup is deleted (and the
// earlier one put back) only when the copy is done.
#include <memory>
#include <optional>

#include "device/DeviceRun.h"
#include "export/BackupAttachmentCopy.h"
#include "export/OrbxArchive.h"
#include "platform/Paths.h"

namespace quill {

namespace fs = std::filesystem;

fs::path DeviceRun::AttachmentsFolder() const {
    return workFolder_ / std::string(kAttachmentsFolder);
}

bool DeviceRun::CopyingAttachments() const {
    return attachmentCopy_ && attachmentCopy_->Running();
}

namespace {

// Whether the backup has a manifest, the only way to its attachments (the record files of the
// first layout name none, and the scan has read and deleted them).
bool hasManifest(const fs::path& backup) {
    std::error_code ec;
    if (fs::exists(backup / "Manifest.db", ec) || fs::exists(backup / "Manifest.mbdb", ec))
        return true;
    for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".mdinfo") return true;
    return false;
}

}  // namespace

bool DeviceRun::StartAttachmentCopy() {
    if (attachmentCopy_ && attachmentCopy_->Running()) return false;
    const fs::path backup = toPath(deviceBackupFolder_);
    if (!hasManifest(backup)) return false;
    if (!attachmentCopy_)
        attachmentCopy_ = std::make_unique<BackupAttachmentCopy>(
            status_, log_, "CMSynvFinish:",
            [this] {
                if (hooks_.attachmentsArrived) hooks_.attachmentsArrived();
            },
            [this] { FinishBackupRun(); });
    // The next read-out replaces the last one's files (the copy empties the folder first).
    attachmentCopy_->Start(backup, std::nullopt, runKeys_, workFolder_ / "sdb.orb",
                           AttachmentsFolder());
    return true;
}

void DeviceRun::StopAttachmentCopy() {
    if (!attachmentCopy_ || !attachmentCopy_->Running()) return;
    attachmentCopy_->Stop();
    // What was copied stays; the run ends now.
    FinishBackupRun();
}

}  // namespace quill
