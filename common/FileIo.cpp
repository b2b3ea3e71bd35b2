#include "common/FileIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/Error.h"

namespace quill {

namespace {

#ifdef MAP_POPULATE
constexpr int kPopulate = MAP_POPULATE;
#else
constexpr int kPopulate = 0;
#endif

// Closes a descriptor on every way out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

std::string describeErrno(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Opened without waiting: a named pipe or a device in place of a file would otherwise block
    // the open until a writer comes, which may be never. Only a regular file is read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) throw Error(describeErrno("Cannot open file", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(describeErrno("Cannot read file", path));
    if (!S_ISREG(st.st_mode)) throw Error("Cannot read file " + path.string() + ": not a file");
    if (st.st_size == 0) return;
    // Populating the whole mapping at once reads the file in large pieces instead of taking a
    // page fault for every 4 KB; the record is read to its end in any case.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                       MAP_PRIVATE | kPopulate, fd.get(), 0);
    if (map == MAP_FAILED) throw Error(describeErrno("Cannot read file", path));
    data_ = static_cast<const std::uint8_t*>(map);
    size_ = static_cast<std::size_t>(st.st_size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::close() noexcept {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
    // A new name of its own beside the target (owner-only, never an existing file), so that no
    // file of the user's that happens to bear a fixed temporary name is overwritten.
    std::string name = target_.string() + ".XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw Error(describeErrno("Cannot create file", target_));
    temp_ = std::move(name);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

void AtomicFileWriter::fail(const char* what) {
    Error error(describeErrno(what, target_));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    throw error;
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write file");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::writeFrom(int fd, const std::filesystem::path& source) {
    off_t at = 0;
    bool kernel = true;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(fd, &at, fd_, nullptr, std::size_t(1) << 30, 0);
            if (n > 0) continue;
            if (n == 0) return;
            if (errno == EINTR) continue;
            // Another file system, or one that cannot copy in the kernel: by a buffer instead.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                throw Error(describeErrno("Cannot read file", source));
            kernel = false;
            buffer.resize(std::size_t(1) << 20);
        }
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(describeErrno("Cannot read file", source));
        }
        if (n == 0) return;
        at += n;
        write({buffer.data(), std::size_t(n)});
    }
}

void AtomicFileWriter::flush() {
    while (::fsync(fd_) != 0)
        if (errno != EINTR) fail("Cannot write file");
}

void AtomicFileWriter::commit() {
    // close() can report a delayed write error, so it is checked before the rename.
    if (::close(std::exchange(fd_, -1)) != 0) fail("Cannot write file");
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("Cannot replace file");
}

void writeFileReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    AtomicFileWriter writer(path);
    writer.write(bytes);
    writer.commit();
}

bool isHeldOpenElsewhere(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return true;
#ifdef __linux__
    // A write lease is granted only while no other descriptor of the file is open anywhere.
    // It is given back at once: while it is held, other processes' open() would block.
    // An open() in that moment also signals the lease holder, by default with SIGIO, which
    // would end this process; SIGURG is ignored unless a handler is installed, and none is.
    ::fcntl(fd.get(), F_SETSIG, SIGURG);
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    // EAGAIN means another open descriptor. Any other refusal (a file system without leases)
    // says nothing about the file, and must not keep it from ever being read.
    return errno == EAGAIN || errno == EBUSY;
#else
    return false;
#endif
}

}  // namespace quill
