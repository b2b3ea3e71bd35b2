#include "tests/support/Files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quill::test {

namespace {

void writeBytes(const std::filesystem::path& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    writeBytes(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void writeText(const std::filesystem::path& path, std::string_view text) {
    writeBytes(path, text.data(), text.size());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readFileIfPresent(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? readFile(path) : std::string();
}

std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().lexically_relative(folder).generic_string()] = readFile(e.path());
    return files;
}

}  // namespace quill::test
