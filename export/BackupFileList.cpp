#include "export/BackupFileList.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "common/CaseInsensitive.h"
#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

namespace {

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(foldCase(x)) < static_cast<unsigned char>(foldCase(y));
    });
}

}  // namespace

std::vector<std::string>::const_iterator BackupFileList::find(std::string_view path) const {
    return std::lower_bound(paths_.begin(), paths_.end(), path, lessIgnoringCase);
}

bool BackupFileList::Contains(std::string_view path) const {
    auto it = find(path);
    return it != paths_.end() && equalsIgnoreCase(*it, path);
}

bool BackupFileList::Add(std::string path) {
    auto it = find(path);
    if (it != paths_.end() && equalsIgnoreCase(*it, path)) return false;
    paths_.insert(it, std::move(path));
    return true;
}

bool BackupFileList::Remove(std::string_view path) {
    auto it = find(path);
    if (it == paths_.end() || !equalsIgnoreCase(*it, path)) return false;
    paths_.erase(it);
    return true;
}

BackupFileList BackupFileList::Load(const std::filesystem::path& file) {
    BackupFileList list;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return list;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(describeErrno("Cannot open file", file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) list.Add(std::move(line));
    }
    if (in.bad()) throw Error(describeErrno("Cannot read file", file));
    return list;
}

void BackupFileList::Save(const std::filesystem::path& file) const {
    std::string text;
    for (const std::string& path : paths_)
        text.append(path).append("\r\n");
    writeFileReplacing(file, asBytes(text));
}

}  // namespace quill
