#include "link/AttachmentCopy.h"

#include <sys/stat.h>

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
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
        throw Error(describeErrno("Cannot create folder", at));
    for (const fs::path& step : relative) {
        at /= step;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(describeErrno("Cannot create folder", at));
    }
}

namespace {

// The files of the phone's Parts folder by the name the phone gives a part, "<message>-<part>"
// (the file's name without its extension); the small pictures beside them ("-preview") are
// not the parts.
class PartFiles {
public:
    explicit PartFiles(BackupManifest& manifest) : manifest_(manifest) {}

    std::optional<std::string> find(const MessageAttachment& part) {
        if (!loaded_) load();
        auto found =
            byName_.find(std::to_string(part.PartMessage) + "-" + std::to_string(part.PartId));
        if (found == byName_.end()) return std::nullopt;
        return found->second;
    }

private:
    void load() {
        loaded_ = true;
        for (std::string& path : manifest_.pathsUnder(kMediaDomain, kPartsFolder)) {
            std::string_view name = path;
            name.remove_prefix(name.rfind('/') + 1);
            if (const std::size_t dot = name.find('.'); dot != std::string_view::npos)
                name = name.substr(0, dot);
            if (name.empty() || name.ends_with("-preview")) continue;
            byName_.try_emplace(std::string(name), std::move(path));
        }
    }

    BackupManifest& manifest_;
    bool loaded_ = false;
    std::unordered_map<std::string, std::string> byName_;
};

}  // namespace

AttachmentCopyResult copyBackupAttachments(BackupManifest& manifest,
                                           std::span<const MessageAttachment> attachments,
                                           const fs::path& folder, const LogSink& log,
                                           const AttachmentProgress& progress,
                                           const std::atomic<bool>* cancel) {
    makePrivateFolders(folder, {});
    AttachmentCopyResult result;
    PartFiles parts(manifest);
    std::unordered_set<std::string> done;
    std::size_t at = 0;
    for (const MessageAttachment& a : attachments) {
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
            try {
                std::optional<BackupFile> file;
                if (a.IsPart()) {
                    if (std::optional<std::string> stored = parts.find(a))
                        file = manifest.find(kMediaDomain, *stored);
                } else {
                    file = manifest.find(kMediaDomain, path);
                    if (!file) file = manifest.find("HomeDomain", path);
                }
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

}  // namespace quill
