#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The paths of the saved archives, kept sorted by a comparison that ignores letter case, each
// path at most once (also compared without regard to case). It is kept between runs in the file
// "bpath.bhl" of the working folder: one path per line, each line ending in CR LF.
class BackupFileList {
public:
    static constexpr std::string_view kFileName = "bpath.bhl";

    // Adds the path in its sorted place; false when it is there already.
    bool Add(std::string path);
    // Removes the path; false when it was not there.
    bool Remove(std::string_view path);
    [[nodiscard]] bool Contains(std::string_view path) const;
    [[nodiscard]] const std::vector<std::string>& Paths() const noexcept { return paths_; }

    // The list of a file; empty when there is no file. Throws quill::Error when it exists but
    // cannot be read.
    static BackupFileList Load(const std::filesystem::path& file);
    // Writes the list to the file, replacing it whole. Throws quill::Error.
    void Save(const std::filesystem::path& file) const;

private:
    std::vector<std::string>::const_iterator find(std::string_view path) const;

    std::vector<std::string> paths_;
};

}  // namespace quill
