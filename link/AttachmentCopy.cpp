/*
 * Finds or copies the files of message attachments held in a phone backup. BackupAttachmentFinder
 * maps an attachment to a manifest entry, and builds an index of the Parts folder only when it is
 * first asked for a part. copyBackupAttachments and PlaceAttachmentsInBackup each make one finder,
 * walk the attachments once and key the work by AttachmentPath, so each path is handled once. The
 * copier writes into owner-only folders that makePrivateFolders creates; the placer only records
 * files already lying inside the backup folder.
 */
#include "link/AttachmentCopy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

namespace fs = std::filesystem;

void makePrivateFolders(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    // The root is made first, so an empty relative path still yields the folder; EEXIST leaves an
    // existing step as it is.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
        throw Error(describeErrno("Cannot create folder", at));
    // Components are appended in turn: "ab/cd" makes root/ab, then root/ab/cd.
    for (const fs::path& step : relative) {
        at /= step;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(describeErrno("Cannot create folder", at));
    }
}

void BackupAttachmentFinder::loadParts() {
    partsLoaded_ = true;
    for (std::string& path : manifest_.pathsUnder(kMediaDomain, kPartsFolder)) {
        std::string_view fileName = path;
        // With no '/', rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
        fileName.remove_prefix(fileName.rfind('/') + 1);
        if (fileName.empty()) continue;
        std::string_view name = fileName;
        // The stem before the first dot: "5-1.jpg" gives "5-1", so a part matches with any
        // extension.
        if (const std::size_t dot = name.find('.'); dot != std::string_view::npos)
            name = name.substr(0, dot);
        // The small pictures beside the parts are not the parts.
        if (name.empty() || name.ends_with("-preview") || name.find("-preview-") != name.npos)
            continue;
        // The copy into partsByName_ must come before the move below; try_emplace keeps the first
        // path seen for a stem.
        partsByName_[std::string(fileName)].push_back(path);
        partsByNumber_.try_emplace(std::string(name), std::move(path));
    }
}

std::optional<std::string> BackupAttachmentFinder::findPart(const MessageAttachment& part) {
    if (!partsLoaded_) loadParts();
    const std::string number = std::to_string(part.PartMessage);
    // PartMessage 5 and PartId 1 look up the stem "5-1".
    if (auto found = partsByNumber_.find(number + "-" + std::to_string(part.PartId));
        found != partsByNumber_.end())
        return found->second;
    // By the name the part was sent under, which is compared, never joined to a path.
    const std::string_view sentAs = part.TransferName;
    if (sentAs.empty() || sentAs.find('/') != sentAs.npos) return std::nullopt;
    const auto named = partsByName_.find(std::string(sentAs));
    if (named == partsByName_.end()) return std::nullopt;
    // For message 5, a candidate is tied to it when its path holds "/5/" or "/5-".
    const std::string folder = "/" + number + "/", prefix = "/" + number + "-";
    for (const std::string& path : named->second)
        if (path.find(folder) != path.npos || path.find(prefix) != path.npos) return path;
    // An untied name is taken only when it is the only file of that name.
    if (named->second.size() == 1) return named->second.front();
    return std::nullopt;
}

std::optional<BackupFile> BackupAttachmentFinder::find(const MessageAttachment& a) {
    const std::string path = AttachmentPath(a);
    if (path.empty()) return std::nullopt;
    if (a.IsPart()) {
        if (std::optional<std::string> stored = findPart(a))
            return manifest_.find(kMediaDomain, *stored);
        return std::nullopt;
    }
    std::optional<BackupFile> file = manifest_.find(kMediaDomain, path);
    // MediaDomain is searched first and HomeDomain second.
    if (!file) file = manifest_.find("HomeDomain", path);
    return file;
}

AttachmentCopyResult copyBackupAttachments(BackupManifest& manifest,
                                           std::span<const MessageAttachment> attachments,
                                           const fs::path& folder, const LogSink& log,
                                           const AttachmentProgress& progress,
                                           const std::atomic<bool>* cancel) {
    makePrivateFolders(folder, {});
    AttachmentCopyResult result;
    BackupAttachmentFinder finder(manifest);
    std::unordered_set<std::string> done;
    // Counts every attachment, duplicates included, so progress ends at the span's size.
    std::size_t at = 0;
    for (const MessageAttachment& a : attachments) {
        // The flag is checked before each attachment; files already written stay.
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        ++at;
        const std::string path = AttachmentPath(a);
        if (path.empty()) {
            // Counted once per name as the database gives it.
            if (done.insert("\n" + std::string(a.FileName)).second) ++result.refused;
        } else if (done.insert(path).second) {
            // Any exception for one file, including a failure to make its subfolders, counts that
            // file as missing instead of ending the copy.
            try {
                const std::optional<BackupFile> file = finder.find(a);
                if (!file) {
                    ++result.missing;
                } else {
                    const fs::path relative(path);
                    makePrivateFolders(folder, relative.parent_path());
                    manifest.copyFile(*file, folder / relative);
                    ++result.written;
                }
            } catch (const std::exception& e) {
                ++result.missing;
                if (log) log("Cannot copy the attachment " + path + ": " + e.what());
            }
        }
        if (progress) progress(at, attachments.size());
    }
    return result;
}

AttachmentPlaces PlaceAttachmentsInBackup(BackupManifest& manifest,
                                          std::span<const MessageAttachment> attachments,
                                          const std::filesystem::path& backupFolder,
                                          const LogSink& log) {
    AttachmentPlaces places;
    std::error_code ec;
    // A backup folder that cannot be resolved gives an empty map.
    const std::filesystem::path root = std::filesystem::canonical(backupFolder, ec);
    if (ec) return places;
    BackupAttachmentFinder finder(manifest);
    for (const MessageAttachment& a : attachments) {
        const std::string path = AttachmentPath(a);
        if (path.empty() || places.contains(path)) continue;
        try {
            const std::optional<BackupFile> file = finder.find(a);
            if (!file || file->keyed) continue;
            // Only a regular file that lies in the backup folder itself is read.
            struct stat st {};
            // lstat reports a symbolic link as itself, so a link is skipped, not followed.
            if (::lstat(file->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const std::filesystem::path real = std::filesystem::canonical(file->file, ec);
            if (ec) continue;
            // A component-wise prefix test: root /b keeps /b/ab/f but not /bx/f, which a plain
            // string prefix would admit.
            const auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
            if (end != root.end()) continue;
            places.emplace(path, real);
        } catch (const std::exception& e) {
            log(e.what());
        }
    }
    return places;
}

}  // namespace quill
