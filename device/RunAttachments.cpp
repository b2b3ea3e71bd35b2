// The device run's copy of the attachments: once the backup tool has ended, the files the
// messages carry are copied out of the run's backup into the work folder on a thread of their
// own, while the conversations are already on view; the run's backup is deleted (and the
// earlier one put back) only when the copy is done.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "device/DeviceRun.h"
#include "export/OrbxArchive.h"
#include "link/AttachmentCopy.h"
#include "link/BackupReader.h"
#include "link/KeyBag.h"
#include "platform/Paths.h"
#include "store/MessageReader.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace fs = std::filesystem;

fs::path DeviceRun::AttachmentsFolder() const {
    return workFolder_ / std::string(kAttachmentsFolder);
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

struct NoAttachments {};

}  // namespace

bool DeviceRun::StartAttachmentCopy() {
    if (attachmentCopy_.joinable()) return false;
    const fs::path backup = toPath(deviceBackupFolder_);
    if (!hasManifest(backup)) return false;
    const fs::path messages = workFolder_ / "sdb.orb";
    const fs::path target = AttachmentsFolder();
    // The next read-out replaces the last one's files.
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) log_("CMSynvFinish:Cannot remove the earlier attachments: " + ec.message());
    attachmentCancel_ = false;
    std::shared_ptr<KeyBag> keys = runKeys_;
    // The count shows while files are copied; what the status line said comes back after.
    shownBeforeCopy_ = status_.Save();
    copyCounted_ = false;
    attachmentCopy_ = std::thread([this, backup, messages, target, keys] {
        std::vector<std::string> logged;
        const LogSink log = [&logged](const std::string& line) { logged.push_back(line); };
        AttachmentCopyResult result;
        try {
            MessageStore store;
            GenerateSMSIndexPanel(store, messages, std::nullopt, log, OpenMode::ReadOnly);
            const std::vector<MessageAttachment> wanted = AttachmentsOfMessages(store);
            if (wanted.empty()) throw NoAttachments{};
            const BackupDescription description = describeBackup(backup);
            const auto reader = openBackupReader(backup, description, keys.get());
            if (BackupManifest* manifest = reader->manifest(log)) {
                QElapsedTimer sinceShown;
                sinceShown.start();
                result = copyBackupAttachments(
                    *manifest, wanted, target, log,
                    [this, &sinceShown](std::size_t done, std::size_t total) {
                        // The status line counts, and the pictures come in, a few times a
                        // second at most.
                        if (total == 0 ||
                            (done != total && !sinceShown.hasExpired(kAttachmentShowInterval)))
                            return;
                        sinceShown.restart();
                        QMetaObject::invokeMethod(
                            this,
                            [this, done, total] {
                                if (closed_) return;
                                copyCounted_ = true;
                                SetNotifierText(
                                    QStringLiteral("Copying pictures %1/%2").arg(done).arg(total));
                                if (hooks_.attachmentsArrived) hooks_.attachmentsArrived();
                            },
                            Qt::QueuedConnection);
                    },
                    &attachmentCancel_);
            }
        } catch (const NoAttachments&) {
            // Nothing to copy: the run ends at once.
        } catch (const std::exception& e) {
            logged.push_back(std::string("CMSynvFinish:") + e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, logged, result] { AttachmentCopyEnded(logged, result); },
            Qt::QueuedConnection);
    });
    return true;
}

void DeviceRun::AttachmentCopyEnded(const std::vector<std::string>& logged,
                                    const AttachmentCopyResult& result) {
    if (!attachmentCopy_.joinable()) return;  // ended already, by the window's close
    attachmentCopy_.join();
    for (const std::string& line : logged)
        log_(line.rfind("CMSynvFinish:", 0) == 0 ? line : "CMSynvFinish:" + line);
    if (!closed_) {
        if (hooks_.attachmentsArrived) hooks_.attachmentsArrived();
        if (copyCounted_) status_.Restore(shownBeforeCopy_);
        if (result.missing > 0)
            log_("CMSynvFinish:" + std::to_string(result.missing) +
                 " attachments are not in the backup");
    }
    FinishBackupRun();
}

void DeviceRun::StopAttachmentCopy() {
    if (!attachmentCopy_.joinable()) return;
    attachmentCancel_ = true;
    attachmentCopy_.join();
    // What was copied stays; the run ends now.
    FinishBackupRun();
}

}  // namespace quill
