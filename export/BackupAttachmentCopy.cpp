#include "export/BackupAttachmentCopy.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <exception>

#include "link/AttachmentCopy.h"
#include "store/MessageReader.h"
#include "store/MessageStore.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

struct NoAttachments {};

}  // namespace

BackupAttachmentCopy::BackupAttachmentCopy(StatusLine& status, LogSink log, std::string step,
                                           std::function<void()> arrived,
                                           std::function<void()> finished)
    : status_(status),
      log_(std::move(log)),
      step_(std::move(step)),
      arrived_(std::move(arrived)),
      finished_(std::move(finished)) {}

BackupAttachmentCopy::~BackupAttachmentCopy() {
    Stop();
}

void BackupAttachmentCopy::Start(const fs::path& backup,
                                 std::optional<BackupDescription> description,
                                 std::shared_ptr<const KeyBag> keys, const fs::path& messages,
                                 const fs::path& folder) {
    Stop();
    // Files of an earlier backup are not this one's.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) log_(step_ + "Cannot remove the earlier attachments: " + ec.message());
    cancel_ = false;
    const std::uint64_t generation = ++generation_;
    shownBefore_ = status_.Save();
    counted_ = false;
    worker_ = std::thread([this, backup, description = std::move(description),
                           keys = std::move(keys), messages, folder, generation]() mutable {
        std::vector<std::string> logged;
        const LogSink log = [&logged](const std::string& line) { logged.push_back(line); };
        AttachmentCopyResult result;
        try {
            MessageStore store;
            GenerateSMSIndexPanel(store, messages, std::nullopt, log, OpenMode::ReadOnly);
            const std::vector<MessageAttachment> wanted = AttachmentsOfMessages(store);
            if (wanted.empty()) throw NoAttachments{};
            if (!description) description = describeBackup(backup);
            const auto reader = openBackupReader(backup, *description, keys.get());
            if (BackupManifest* manifest = reader->manifest(log)) {
                QElapsedTimer sinceShown;
                sinceShown.start();
                result = copyBackupAttachments(
                    *manifest, wanted, folder, log,
                    [this, &sinceShown, generation](std::size_t done, std::size_t total) {
                        if (total == 0 || (done != total && !sinceShown.hasExpired(kShowInterval)))
                            return;
                        sinceShown.restart();
                        QMetaObject::invokeMethod(
                            this,
                            [this, done, total, generation] {
                                if (generation != generation_ || !worker_.joinable()) return;
                                counted_ = true;
                                status_.SetNotifierText(
                                    QStringLiteral("Copying pictures %1/%2").arg(done).arg(total));
                                if (arrived_) arrived_();
                            },
                            Qt::QueuedConnection);
                    },
                    &cancel_);
            }
        } catch (const NoAttachments&) {
            // Nothing to copy.
        } catch (const std::exception& e) {
            logged.push_back(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, logged, missing = result.missing] {
                ended(generation, logged, missing);
            },
            Qt::QueuedConnection);
    });
}

void BackupAttachmentCopy::ended(std::uint64_t generation, const std::vector<std::string>& logged,
                                 std::size_t missing) {
    // A stopped copy has been waited for and said nothing more.
    if (generation != generation_ || !worker_.joinable()) return;
    worker_.join();
    for (const std::string& line : logged)
        log_(step_ + line);
    if (missing > 0) log_(step_ + std::to_string(missing) + " attachments are not in the backup");
    if (arrived_) arrived_();
    if (counted_) status_.Restore(shownBefore_);
    if (finished_) finished_();
}

void BackupAttachmentCopy::Stop() {
    if (!worker_.joinable()) return;
    cancel_ = true;
    worker_.join();
}

}  // namespace quill
