// Device backups already on this computer: the "Backups on this computer" group of the device
// list, the "Open Backup Folder..." command, and reading a backup's two databases into the
// work folder (with the password prompt of an encrypted one).
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <exception>

#include "common/BusyState.h"
#include "export/ArchiveShelf.h"
#include "export/BackupAttachmentCopy.h"
#include "export/FrmBackupPass.h"
#include "export/TreeViewByPanel.h"
#include "link/BackupReader.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "store/AttachmentSources.h"
#include "store/MessageReader.h"
#include "widgets/Button2.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// The suffix of a device's earlier backup while a backup run has it moved aside.
constexpr const char* kMovedAsideSuffix = "_85435488";

QString backupName(const BackupDescription& d, const QString& folder) {
    return d.deviceName.empty() ? QFileInfo(folder).fileName()
                                : QString::fromStdString(d.deviceName);
}

// "Name, iOS 17.2, Nov 14, 2023": what a row of the group shows.
QString backupSummary(const BackupDescription& d, const QString& folder) {
    QString text = backupName(d, folder);
    if (!d.iosVersion.empty())
        text += QStringLiteral(", iOS ") + QString::fromStdString(d.iosVersion);
    if (d.lastBackup)
        text += QStringLiteral(", ") +
                QLocale::c().toString(QDateTime::fromSecsSinceEpoch(*d.lastBackup),
                                      QStringLiteral("MMM d, yyyy"));
    return text;
}

// The files of a plain backup's attachments where they lie in it, read in place. (An encrypted
// backup's are decrypted into a private folder, by BackupAttachmentCopy.)
std::shared_ptr<const AttachmentPlaces> placedAttachments(const fs::path& folder,
                                                          const BackupDescription& d,
                                                          const fs::path& messages,
                                                          const LogSink& log) {
    auto places = std::make_shared<AttachmentPlaces>();
    if (d.encrypted) return places;
    try {
        MessageStore store;
        GenerateSMSIndexPanel(store, messages, std::nullopt, log, OpenMode::ReadOnly);
        const std::vector<MessageAttachment> wanted = AttachmentsOfMessages(store);
        if (wanted.empty()) return places;
        const auto reader = openBackupReader(folder, d, nullptr);
        if (BackupManifest* manifest = reader->manifest(log))
            *places = PlaceAttachmentsInBackup(*manifest, wanted, folder, log);
    } catch (const std::exception& e) {
        log(e.what());
    }
    return places;
}

}  // namespace

void ArchiveShelf::EndBackupAttachments() {
    if (!backupAttachments_) return;
    backupAttachments_->Stop();
    // Copies in clear of what a password protects are kept only while they are on view.
    std::error_code ec;
    fs::remove_all(workFolder_ / std::string(kBackupAttachmentsFolder), ec);
    if (ec) log_("OpenBackupFolder:Cannot remove the decrypted attachments: " + ec.message());
}

bool ArchiveShelf::CopyingBackupAttachments() const {
    return backupAttachments_ && backupAttachments_->Running();
}

void ArchiveShelf::ensureBackupParts() {
    if (!formBackupPass_) {
        formBackupPass_ = new TFormBackupPass(window_);
        formBackupPass_->HelpFile = hooks_.helpFile();
    }
    if (!BrowseForBackupFolder) {
        BrowseForBackupFolder = [this] {
            const QStringList places = BackupSearchFolders();
            return QFileDialog::getExistingDirectory(window_, QStringLiteral("Open Backup Folder"),
                                                     places.isEmpty() ? QString() : places[0]);
        };
    }
}

TFormBackupPass& ArchiveShelf::BackupPasswordPrompt() {
    ensureBackupParts();
    return *formBackupPass_;
}

QStringList ArchiveShelf::BackupSearchFolders() const {
    QStringList folders{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/Apple Computer/MobileSync/Backup")};
    if (settings_) {
        const QString extra = settings_->value(kBackupFolderSetting);
        if (!extra.isEmpty() && !folders.contains(extra)) folders.push_back(extra);
    }
    return folders;
}

void ArchiveShelf::AddComputerBackupRows() {
    try {
        ensureBackupParts();
        computerBackups_.clear();
        for (const QString& place : BackupSearchFolders()) {
            const QDir dir(place);
            for (const QFileInfo& sub :
                 dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                if (sub.fileName().endsWith(QString::fromLatin1(kMovedAsideSuffix))) continue;
                try {
                    computerBackups_.push_back(
                        {sub.absoluteFilePath(), describeBackup(toPath(sub.absoluteFilePath()))});
                } catch (const std::exception&) {
                    // Not a device backup: not listed.
                }
            }
        }
        if (computerBackups_.empty()) return;
        AddTreeViewPanel(0, 0, {}, {}, {}, QStringLiteral("Backups on this computer"), 0);
        for (std::size_t i = 0; i < computerBackups_.size(); ++i) {
            const ComputerBackup& b = computerBackups_[i];
            const QString text = backupSummary(b.description, b.folder);
            TTreeViewPanel* row = AddTreeViewPanel(
                0, 1, {}, b.folder,
                text + (b.description.encrypted ? QStringLiteral(" (encrypted)") : QString()) +
                    QStringLiteral("\n") + b.folder,
                text, kComputerBackupTagBase + int(i));
            if (row) row->setIconArt(QStringLiteral("IMAGELISTPANEL"), 0);
        }
    } catch (const std::exception& e) {
        status_.ReportFailure("AddComputerBackupRows:", QStringLiteral("Cannot list the backups"),
                              e);
    }
}

bool ArchiveShelf::OpenBackupFolder(const QString& folder) {
    try {
        ensureBackupParts();
        if (busy_.IsBusy() || folder.isEmpty()) return false;
        const fs::path path = toPath(folder);
        BackupDescription d;
        try {
            d = describeBackup(path);
        } catch (const std::exception& e) {
            logError("OpenBackupFolder:", e);
            status_.ShowFailure(QStringLiteral("No iPhone backup in this folder"));
            return false;
        }
        const QString name = backupName(d, folder);
        std::optional<KeyBag> keys;
        if (d.encrypted) {
            keys = readBackupKeyBag(path);
            if (!formBackupPass_->UnlockBackup(name, *keys)) return false;
        }

        // The work folder's databases are replaced: the decryption of the last encrypted
        // backup's attachments, which reads them, ends first.
        if (backupAttachments_) backupAttachments_->Stop();
        status_.SetNotifierText(QStringLiteral("Reading backup of ") + name +
                                QStringLiteral("..."));
        busy_.Hold(BusyState::Holder::BackupFolder);
        ExtractedDatabases found;
        try {
            found = openBackupReader(path, d, keys ? &*keys : nullptr)
                        ->extract(workFolder_, [this](const std::string& text) {
                            log_("OpenBackupFolder:" + text);
                        });
        } catch (...) {
            busy_.Release(BusyState::Holder::BackupFolder);
            throw;
        }
        // An iPhone reported during the password prompt keeps the window busy for its read-out.
        busy_.Release(BusyState::Holder::BackupFolder);
        // Copies in clear of what a password protects do not outlive the program.
        if (d.encrypted) markDecryptedCopies(workFolder_);
        if (found.messageEncrypted) {
            status_.ShowFailure(QStringLiteral("This backup's messages are encrypted"));
            return false;
        }
        if (found.messageRecord.empty()) {
            status_.ShowFailure(QStringLiteral("No messages in this backup"));
            return false;
        }
        // No contacts of another device's earlier read-out: without an address book the
        // conversations are named by their numbers.
        if (found.addressBookRecord.empty()) {
            std::error_code ec;
            fs::remove(workFolder_ / std::string(kAddressBookFile), ec);
        }
        const QString shellPath = GetShellPath(folder);
        for (TTreeViewPanel* row : TreeViewPanels())
            row->setShowing(!row->IsHeader && row->Tag >= kComputerBackupTagBase &&
                            GetShellPath(row->FilePath) == shellPath);
        hooks_.offerCopy(false);
        const fs::path messages = workFolder_ / std::string(kMessageDbFile);
        const fs::path decrypted = workFolder_ / std::string(kBackupAttachmentsFolder);
        if (d.encrypted && hooks_.attachmentsInFolder) {
            // An encrypted backup's files are read only through copies in clear, in a private
            // folder of the work folder, decrypted while its conversations are on view.
            hooks_.attachmentsInFolder(decrypted);
        } else if (hooks_.attachmentsInPlace) {
            hooks_.attachmentsInPlace(placedAttachments(
                path, d, messages,
                [this](const std::string& text) { log_("OpenBackupFolder:" + text); }));
        }
        hooks_.showDatabases(messages, workFolder_ / std::string(kAddressBookFile));
        status_.SetNotifierText(QStringLiteral("SMS in backup of ") + name);
        if (d.encrypted && hooks_.attachmentsInFolder) {
            if (!backupAttachments_)
                backupAttachments_ = std::make_unique<BackupAttachmentCopy>(
                    status_, log_, "OpenBackupFolder:", [this] {
                        if (hooks_.attachmentsArrived) hooks_.attachmentsArrived();
                    });
            backupAttachments_->Start(path, d, std::make_shared<const KeyBag>(std::move(*keys)),
                                      messages, decrypted);
        }
        return true;
    } catch (const std::exception& e) {
        logError("OpenBackupFolder:", e);
        status_.ShowFailure(QStringLiteral("Cannot read this backup"));
        return false;
    }
}

void ArchiveShelf::MenuOpenBackupFolderClick() {
    ensureBackupParts();
    const QString folder = BrowseForBackupFolder();
    if (!folder.isEmpty()) OpenBackupFolder(folder);
}

}  // namespace quill
