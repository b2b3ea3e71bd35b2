#include "export/PieceDeflate.h"

#include <libdeflate.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/Error.h"

namespace quill {

namespace {

// How far back a deflate stream may reach: a piece sees this much of the file before it.
constexpr std::size_t kDeflateWindow = 32768;

void readAt(int fd, std::uint8_t* to, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, to, length, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(std::string("Cannot read file: ") + std::strerror(errno));
        if (n == 0) throw Error("Cannot read file: it became shorter while it was read");
        to += n;
        length -= std::size_t(n);
        offset += std::uint64_t(n);
    }
}

// zlib's level 7 search (lazy matching along hash chains of up to 256 entries), with zlib's
// default memory level (its 16 KB symbol buffer ends blocks more often than level 9's 64 KB one,
// and the Huffman tables of smaller blocks fit the data better). On the benchmark's message
// database this writes a stream within 0.15% of zlib level 9's size and 0.2% under zip -9's, in
// two thirds of level 9's time; the longer searches of levels 8 and 9 find little more.
// (libdeflate 1.14, measured on the same database, is no help: its levels 7 to 9 write 0.3% to
// 2% more than zip -9, its levels 8 and 9 more slowly than zlib's level 9, and its levels 10 to
// 12 are smaller but slower still.)
constexpr int kDeflateLevel = 7;
constexpr int kDeflateMemLevel = 8;

struct DeflateStream {
    z_stream z{};
    DeflateStream() {
        // Raw deflate, without a header; the archive holds the checksum.
        if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, kDeflateMemLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("Cannot compress file: out of memory");
    }
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream() { deflateEnd(&z); }
};

// The cores this process may run on (fewer than the machine has when it is confined to some).
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

PieceDeflater::PieceDeflater(int fd, std::uint64_t size, std::size_t pieceSize, unsigned threads)
    : fd_(fd),
      size_(size),
      pieceSize_(std::max<std::size_t>(pieceSize, 1)),
      // An empty file is one empty piece: the stream still needs its final block.
      pieces_(std::max<std::size_t>(1, std::size_t((size + pieceSize_ - 1) / pieceSize_))),
      window_(2 * (threads ? threads : usableCores()) + 2),
      slots_(window_) {
    const unsigned count =
        unsigned(std::min<std::size_t>(pieces_, threads ? threads : usableCores()));
    try {
        for (unsigned i = 0; i < count; ++i)
            workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

PieceDeflater::~PieceDeflater() {
    stop();
}

void PieceDeflater::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

void PieceDeflater::work() {
    std::unique_ptr<DeflateStream> stream;
    std::vector<std::uint8_t> input;
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            // A worker runs at most window_ pieces ahead of the one handed out next, so memory
            // stays bounded however slowly the pieces are taken.
            changed_.wait(
                lock, [&] { return stopping_ || taken_ >= pieces_ || taken_ < handed_ + window_; });
            if (stopping_ || taken_ >= pieces_) return;
            index = taken_++;
        }
        Piece made;
        try {
            if (!stream) stream = std::make_unique<DeflateStream>();
            deflatePiece(index, made, &stream->z, input);
        } catch (...) {
            made.error = std::current_exception();
        }
        made.done = true;
        {
            std::lock_guard lock(mutex_);
            slots_[index % window_] = std::move(made);
        }
        changed_.notify_all();
    }
}

void PieceDeflater::deflatePiece(std::size_t index, Piece& piece, void* state,
                                 std::vector<std::uint8_t>& input) const {
    auto* z = static_cast<z_stream*>(state);
    const std::uint64_t begin = std::uint64_t(index) * pieceSize_;
    const std::uint64_t end = std::min<std::uint64_t>(size_, begin + pieceSize_);
    const std::uint64_t from = begin > kDeflateWindow ? begin - kDeflateWindow : 0;
    input.resize(std::size_t(end - from));
    readAt(fd_, input.data(), input.size(), from);
    const std::size_t dictionary = std::size_t(begin - from);
    const std::size_t length = input.size() - dictionary;
    piece.crc = std::uint32_t(libdeflate_crc32(0, input.data() + dictionary, length));

    if (deflateReset(z) != Z_OK ||
        (dictionary > 0 && deflateSetDictionary(z, input.data(), uInt(dictionary)) != Z_OK))
        throw Error("Cannot compress file");
    // A piece ends on a byte boundary (an empty stored block) so the next one starts there; only
    // the last ends the stream.
    const bool last = index + 1 == pieces_;
    piece.bytes.resize(deflateBound(z, uLong(length)) + 64);
    z->next_in = input.data() + dictionary;
    z->avail_in = uInt(length);
    z->next_out = piece.bytes.data();
    z->avail_out = uInt(piece.bytes.size());
    for (;;) {
        const int result = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result == Z_STREAM_ERROR) throw Error("Cannot compress file");
        if (z->avail_out > 0 && (last ? result == Z_STREAM_END : z->avail_in == 0)) break;
        const std::size_t used = piece.bytes.size() - z->avail_out;
        piece.bytes.resize(piece.bytes.size() * 2);
        z->next_out = piece.bytes.data() + used;
        z->avail_out = uInt(piece.bytes.size() - used);
    }
    piece.bytes.resize(piece.bytes.size() - z->avail_out);
}

std::span<const std::uint8_t> PieceDeflater::next() {
    if (handed_ == pieces_) return {};
    Piece piece;
    {
        std::unique_lock lock(mutex_);
        Piece& slot = slots_[handed_ % window_];
        changed_.wait(lock, [&] { return slot.done; });
        piece = std::move(slot);
        slot = Piece{};
        ++handed_;
    }
    changed_.notify_all();
    if (piece.error) std::rethrow_exception(piece.error);
    const std::uint64_t begin = std::uint64_t(handed_ - 1) * pieceSize_;
    const std::uint64_t length = std::min<std::uint64_t>(size_ - begin, pieceSize_);
    crc_ = std::uint32_t(crc32_combine(crc_, piece.crc, z_off_t(length)));
    consumed_ += length;
    current_ = std::move(piece.bytes);
    return current_;
}

namespace {

struct DeflateSource {
    DeflateSource(int fd, std::uint64_t size, std::int64_t mtime,
                  std::function<void(std::uint64_t)> progress, std::string& failure)
        : fd(fd), size(size), mtime(mtime), progress(std::move(progress)), failure(failure) {
        zip_error_init(&error);
    }
    int fd;
    std::uint64_t size;
    std::int64_t mtime;
    std::function<void(std::uint64_t)> progress;
    std::string& failure;
    zip_error_t error{};
    std::unique_ptr<PieceDeflater> deflater;
    std::span<const std::uint8_t> pending;
    bool whole = false;
    std::uint32_t crc = 0;
};

zip_int64_t deflateSourceCallback(void* state, void* data, zip_uint64_t length,
                                  zip_source_cmd_t command) {
    auto& s = *static_cast<DeflateSource*>(state);
    try {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                s.deflater = std::make_unique<PieceDeflater>(s.fd, s.size);
                s.pending = {};
                s.whole = false;
                return 0;
            case ZIP_SOURCE_READ: {
                while (s.pending.empty() && !s.whole) {
                    s.pending = s.deflater->next();
                    if (s.pending.empty()) {
                        s.whole = true;
                        s.crc = s.deflater->crc();
                    } else if (s.progress) {
                        s.progress(s.deflater->consumed());
                    }
                }
                const std::size_t n = std::size_t(std::min<zip_uint64_t>(length, s.pending.size()));
                if (n > 0) std::memcpy(data, s.pending.data(), n);
                s.pending = s.pending.subspan(n);
                return zip_int64_t(n);
            }
            case ZIP_SOURCE_CLOSE:
                s.deflater.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s.error);
                if (!st) return -1;
                zip_stat_init(st);
                // Already deflated: libzip keeps the stream and only encrypts it. The checksum
                // is known once the stream was read, when libzip asks again.
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                            ZIP_STAT_ENCRYPTION_METHOD;
                st->size = s.size;
                st->comp_method = ZIP_CM_DEFLATE;
                st->encryption_method = ZIP_EM_NONE;
                st->mtime = time_t(s.mtime);
                if (s.whole) {
                    st->valid |= ZIP_STAT_CRC;
                    st->crc = s.crc;
                }
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&s.error, data, length);
            case ZIP_SOURCE_FREE:
                zip_error_fini(&s.error);
                delete &s;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    } catch (const std::exception& e) {
        s.failure = e.what();
        zip_error_set(&s.error, ZIP_ER_READ, 0);
        return -1;
    }
}

}  // namespace

zip_source_t* pieceDeflateSource(zip_t* archive, int fd, std::uint64_t size, std::int64_t mtime,
                                 std::function<void(std::uint64_t read)> progress,
                                 std::string& failure) {
    auto* state = new DeflateSource(fd, size, mtime, std::move(progress), failure);
    zip_source_t* source = zip_source_function(archive, deflateSourceCallback, state);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

}  // namespace quill
