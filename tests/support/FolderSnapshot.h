#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/Files.h"

namespace quill::test {

// Every file and folder under a folder with its bytes, mode and modification time: equal
// snapshots before and after show that nothing in the folder was touched.
struct FolderEntry {
    std::string relative;
    std::string bytes;
    unsigned mode = 0;
    long long modified = 0;
    bool operator==(const FolderEntry&) const = default;
};

inline std::vector<FolderEntry> snapshotFolder(const std::filesystem::path& folder) {
    std::vector<FolderEntry> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        FolderEntry entry{std::filesystem::relative(e.path(), folder).string(), {},
                          unsigned(st.st_mode),
                          (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        if (e.is_regular_file()) entry.bytes = readFile(e.path());
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.relative < b.relative; });
    return entries;
}

}  // namespace quill::test
