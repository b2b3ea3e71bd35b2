#include "shell/ProfileFile.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <vector>

#include "common/CaseInsensitive.h"
#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(describeErrno("Cannot read file", file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    if (in.bad()) throw Error(describeErrno("Cannot read file", file));
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(line.substr(1, close - 1));
}

bool hasKey(std::string_view line, std::string_view key) {
    auto eq = line.find('=');
    return eq != std::string_view::npos && equalsIgnoreCase(trim(line.substr(0, eq)), key);
}

}  // namespace

bool profileKeyExists(const std::filesystem::path& file, std::string_view section,
                      std::string_view key) {
    bool inSection = false;
    for (const std::string& line : readLines(file)) {
        if (const auto name = sectionName(line)) {
            inSection = equalsIgnoreCase(*name, trim(section));
        } else if (inSection && hasKey(line, trim(key))) {
            return true;
        }
    }
    return false;
}

void writeProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    std::vector<std::string> lines = readLines(file);
    std::string entry = std::string(trim(key)) + "=" + std::string(value);

    std::size_t i = 0;
    while (i < lines.size() &&
           !equalsIgnoreCase(sectionName(lines[i]).value_or("\n"), trim(section)))
        ++i;
    if (i == lines.size()) {
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::move(entry));
    } else {
        std::size_t lastInSection = i;
        bool replaced = false;
        for (std::size_t j = i + 1; j < lines.size() && !sectionName(lines[j]); ++j) {
            if (hasKey(lines[j], trim(key))) {
                lines[j] = std::move(entry);
                replaced = true;
                break;
            }
            if (!trim(lines[j]).empty()) lastInSection = j;
        }
        if (!replaced)
            lines.insert(lines.begin() + std::ptrdiff_t(lastInSection + 1), std::move(entry));
    }

    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    writeFileReplacing(file, asBytes(text));
}

}  // namespace quill
