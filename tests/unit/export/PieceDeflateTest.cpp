#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Error.h"
#include "export/PieceDeflate.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Bytes that only compress through matches reaching back across pieces: a random block of a
// few kilobytes, repeated.
std::string repeatingNoise(std::size_t size) {
    std::string block(5003, '\0');
    std::uint32_t seed = 7;
    for (char& c : block)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    std::string data;
    while (data.size() < size)
        data += block;
    data.resize(size);
    return data;
}

std::string inflateRaw(const std::string& stream, std::size_t expected) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out(expected + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "one stream, ended once";
    EXPECT_EQ(z.avail_in, 0u) << "nothing after the end of the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// The pieces join into one stream that inflates to the file, about as small as one deflater
// makes it, with the file's CRC; at every boundary of the pieces and with more workers than
// pieces or fewer.
TEST(PieceDeflateTest, PiecesJoinIntoOneStreamOfTheWholeFile) {
    constexpr std::size_t kPiece = 4096;
    struct Case {
        const char* what;
        std::size_t size;
        unsigned threads;
    } cases[] = {
        {"empty", 0, 2},
        {"one byte", 1, 2},
        {"one piece", kPiece, 2},
        {"one piece and a byte", kPiece + 1, 2},
        {"many pieces", 40 * kPiece + 123, 2},
        {"many pieces, one worker", 40 * kPiece + 123, 1},
        {"many pieces, more workers than the window", 40 * kPiece, 7},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = repeatingNoise(c.size);
        test::writeFile(dir / "in", {data.begin(), data.end()});
        const int fd = ::open((dir / "in").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string stream;
        std::uint64_t consumed = 0;
        {
            PieceDeflater deflater(fd, data.size(), kPiece, c.threads);
            for (auto piece = deflater.next(); !piece.empty(); piece = deflater.next()) {
                stream.append(piece.begin(), piece.end());
                EXPECT_GE(deflater.consumed(), consumed);
                consumed = deflater.consumed();
            }
            EXPECT_EQ(consumed, data.size());
            EXPECT_EQ(deflater.crc(),
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        }
        ::close(fd);
        EXPECT_EQ(inflateRaw(stream, data.size()), data);
        // One deflater over the whole: the pieces may add a few bytes each, not lose the matches
        // into the piece before.
        std::vector<Bytef> single(compressBound(uLong(data.size())) + 64);
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = uInt(data.size());
        z.next_out = single.data();
        z.avail_out = uInt(single.size());
        deflate(&z, Z_FINISH);
        EXPECT_LE(stream.size(), z.total_out + 16 * (data.size() / kPiece + 1));
        deflateEnd(&z);
    }
}

TEST(PieceDeflateTest, AFileShorterThanItsSizeIsAnError) {
    test::TempDir dir;
    const std::string data = repeatingNoise(10000);
    test::writeFile(dir / "in", {data.begin(), data.end()});
    const int fd = ::open((dir / "in").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        PieceDeflater deflater(fd, 50000, 4096, 2);
        EXPECT_THROW(
            {
                while (!deflater.next().empty()) {
                }
            },
            Error);
    }
    ::close(fd);
}

}  // namespace
}  // namespace quill
