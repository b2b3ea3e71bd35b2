#pragma once

#include <zip.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quill {

// How much of a file one worker deflates at a time.
inline constexpr std::size_t kDeflatePieceSize = std::size_t(1) << 20;

// Deflates an open file on every core and hands out one raw deflate stream, as a
// single deflater would write it: the file is cut into pieces, each deflated on its own with the
// 32 KB before it as its dictionary and ended on a byte boundary (the last one ends the stream),
// so the pieces join without a seam; their checksums are combined into the file's CRC-32. The
// file is read through the descriptor only (by position), so a file renamed over the path while
// this runs does not reach the stream.
class PieceDeflater {
public:
    // Starts the workers at once. `threads` 0 means one per core this process may run on.
    PieceDeflater(int fd, std::uint64_t size, std::size_t pieceSize = kDeflatePieceSize,
                  unsigned threads = 0);
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    ~PieceDeflater();

    // The next piece of the stream, valid until the next call; empty once the stream is whole.
    // Throws quill::Error when the file cannot be read to the size it was given.
    std::span<const std::uint8_t> next();

    [[nodiscard]] std::uint32_t crc() const noexcept { return crc_; }
    // Bytes of the file in the pieces handed out so far.
    [[nodiscard]] std::uint64_t consumed() const noexcept { return consumed_; }

private:
    struct Piece {
        bool done = false;
        std::vector<std::uint8_t> bytes;
        std::uint32_t crc = 0;
        std::exception_ptr error;
    };
    void work();
    void stop() noexcept;  // ends and joins the workers
    void deflatePiece(std::size_t index, Piece& piece, void* stream,
                      std::vector<std::uint8_t>& input) const;

    const int fd_;
    const std::uint64_t size_;
    const std::size_t pieceSize_;
    const std::size_t pieces_;
    const std::size_t window_;  // pieces that may be made ahead of the one handed out next

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Piece> slots_;  // piece i lives in slot i % window_
    std::size_t taken_ = 0;     // pieces claimed by workers
    std::size_t handed_ = 0;    // pieces handed out
    bool stopping_ = false;
    std::vector<std::uint8_t> current_;
    std::uint32_t crc_ = 0;
    std::uint64_t consumed_ = 0;
    std::vector<std::thread> workers_;
};

// A libzip source of the file behind fd, already deflated by a PieceDeflater when libzip opens
// it, so that libzip only encrypts and writes the stream. `read` is told the bytes of the file
// deflated so far whenever a piece is handed to libzip; a file that cannot be read fails the
// source with its reason in `failure`. The source takes nothing over: fd stays open until the
// caller closes it after zip_close.
zip_source_t* pieceDeflateSource(zip_t* archive, int fd, std::uint64_t size, std::int64_t mtime,
                                 std::function<void(std::uint64_t read)> progress,
                                 std::string& failure);

}  // namespace quill
