#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

// Whole-file reads and writes for fixtures and checks; each throws when the file cannot be
// read or written, so that a missing file never compares equal to an empty one by accident.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::filesystem::path& path, std::string_view text);
std::string readFile(const std::filesystem::path& path);
// The file's bytes, or nothing when there is no such file (a log not written yet).
std::string readFileIfPresent(const std::filesystem::path& path);
// Every regular file under a folder, by its path in it ("a/b.png"), with its bytes.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder);

}  // namespace quill::test
