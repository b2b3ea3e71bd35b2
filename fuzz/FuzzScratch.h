#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quill::fuzz {

// A private folder for the files a target reads and writes, in memory-backed /dev/shm where
// there is one, removed when the process ends. One per process: libFuzzer runs one input at a
// time.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string base = "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) base = tmp;
        if (std::filesystem::is_directory("/dev/shm")) base = "/dev/shm";
        std::string pattern = base + "/quill-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::filesystem::path made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return made;
    }();
    return folder;
}

// Writes the input as a file in the scratch folder and returns its path.
inline std::filesystem::path writeInput(const char* name, const std::uint8_t* data,
                                        std::size_t size) {
    std::filesystem::path path = scratchFolder() / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

// An empty folder in the scratch folder, for what a target unpacks or extracts.
inline std::filesystem::path emptyFolder(const char* name) {
    std::filesystem::path path = scratchFolder() / name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directory(path);
    return path;
}

}  // namespace quill::fuzz
