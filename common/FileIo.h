#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quill {

// A whole file mapped read-only into memory. An empty file maps to an empty span.
class MappedFile {
public:
    MappedFile() = default;
    // Throws quill::Error naming the file when it cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { close(); }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    void close() noexcept;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

[[nodiscard]] inline std::span<const std::uint8_t> asBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes a file by pieces so that it appears whole or not at all: the bytes go to a temporary
// file beside the target, which commit() renames over it. A writer destroyed without a commit
// removes the temporary file and leaves an earlier file at the target as it was. The new file is
// readable by its owner only. Throws quill::Error naming the target.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    void write(std::span<const std::uint8_t> bytes);
    // Appends the whole content of an open regular file, from its start, copied by the kernel
    // where it can (copy_file_range), through a buffer where it cannot. Throws quill::Error
    // naming `source` when it cannot be read.
    void writeFrom(int fd, const std::filesystem::path& source);
    // Makes the bytes written so far durable on the disk (fsync) before the commit.
    void flush();
    void commit();

private:
    [[noreturn]] void fail(const char* what);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
};

// Writes the bytes as the file at path, replacing an earlier file of that name. The bytes go to
// a temporary file beside it that is then renamed over the target, so a failed write leaves the
// earlier file as it was. The file is readable by its owner only. Throws quill::Error.
void writeFileReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// True when another process holds the file open, or it cannot be opened for reading and writing
// at all: the test for a file that its writer has not finished yet.
[[nodiscard]] bool isHeldOpenElsewhere(const std::filesystem::path& path);

// The system's message for the last failed call, with the path it concerned.
[[nodiscard]] std::string describeErrno(const std::string& what, const std::filesystem::path& path);

}  // namespace quill
