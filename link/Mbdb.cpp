/*
 * Parses a Manifest.mbdb into MbdbRecord values. parseMbdb checks the header and then reads
 * records back to back until the bytes run out, while Cursor does every read and throws on any
 * read past the end.
 */
#include "link/Mbdb.h"

#include <string_view>

#include "common/Error.h"

namespace quill {

namespace {

constexpr std::string_view kHeader("mbdb\x05\x00", 6);

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool atEnd() const noexcept { return pos_ >= bytes_.size(); }
    [[nodiscard]] std::size_t position() const noexcept { return pos_; }

    // Big-endian, width up to 8 bytes. Example: width 2 over 01 00 gives 256.
    std::uint64_t number(std::size_t width) {
        need(width);
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < width; ++i)
            n = (n << 8) | bytes_[pos_ + i];
        pos_ += width;
        return n;
    }

    std::string string() {
        const std::uint64_t length = number(2);
        // 0xFFFF marks an empty string, so it is never taken as a length of 65535 bytes.
        if (length == 0xFFFF) return {};
        need(std::size_t(length));
        std::string s(reinterpret_cast<const char*>(bytes_.data()) + pos_, std::size_t(length));
        pos_ += std::size_t(length);
        return s;
    }

    void skip(std::size_t n) {
        need(n);
        pos_ += n;
    }

private:
    void need(std::size_t n) const {
        // pos_ only advances after this check passes and so never exceeds the size, which means
        // the subtraction cannot wrap.
        if (n > bytes_.size() - pos_)
            throw Error("Manifest.mbdb is cut off at byte " + std::to_string(pos_));
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<MbdbRecord> parseMbdb(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeader.size() ||
        std::string_view(reinterpret_cast<const char*>(bytes.data()), kHeader.size()) != kHeader)
        throw Error("Not a Manifest.mbdb of version 5");
    Cursor in(bytes);
    in.skip(kHeader.size());
    std::vector<MbdbRecord> records;
    // A record cut off midway throws rather than being dropped, since the loop stops only at an
    // exact end.
    while (!in.atEnd()) {
        MbdbRecord r;
        r.domain = in.string();
        r.path = in.string();
        r.linkTarget = in.string();
        r.dataHash = in.string();
        r.encryptionKey = in.string();
        r.mode = std::uint16_t(in.number(2));
        // Together with mode, size, class and property count these make the 40 fixed bytes: 2 + 16
        // + 12 + 8 + 1 + 1 = 40.
        in.skip(8 + 4 + 4);  // inode, user, group
        in.skip(4 * 3);      // modified, accessed, created
        r.size = in.number(8);
        r.protectionClass = std::uint8_t(in.number(1));
        const std::size_t properties = std::size_t(in.number(1));
        for (std::size_t i = 0; i < properties; ++i) {
            // The name is read into its own statement first, because the order in which
            // emplace_back's arguments are evaluated is unspecified.
            std::string name = in.string();
            r.properties.emplace_back(std::move(name), in.string());
        }
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace quill
