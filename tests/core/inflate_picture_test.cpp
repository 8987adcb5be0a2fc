// The picture mode of the inflater: the first `keep` bytes are kept, everything after them is
// decoded and checked through a fixed span, so the memory a stream costs does not grow with it.
#include "core/deflate.h"
#include "tests/support/zlib_peer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

using vesk::Bytes;
using vesk::zlibInflatePicture;
using vesk::test::zlibPeerCompress;

namespace {

// Bytes of 16 values: the encoder mixes literals and matches, near and far.
Bytes lowEntropy(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>((seed >> 28) * 7);
    }
    return b;
}

} // namespace

TEST(InflatePicture, KeepsThePrefixOfAnyStream) {
    const Bytes content = lowEntropy(6 << 20, 5);
    struct Case {
        const char* what;
        int level;
        std::uint64_t keep;
    };
    const Case cases[] = {
        {"dynamic blocks, keep below one window", 6, 100},
        {"dynamic blocks, keep of some megabytes", 6, (3 << 20) + 17},
        {"dynamic blocks, keep past the end", 6, (6 << 20) + 5},
        {"stored blocks, keep of a megabyte", 0, 1 << 20},
        {"fixed blocks", 1, 40000},
    };
    for (const Case& c : cases) {
        const Bytes stream = zlibPeerCompress(content, c.level, c.level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        Bytes out;
        ASSERT_TRUE(zlibInflatePicture(stream, out, c.keep)) << c.what;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(c.keep, content.size()));
        ASSERT_EQ(out.size(), want) << c.what;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin())) << c.what;
    }
}

TEST(InflatePicture, MemoryDoesNotGrowWithTheStream) {
    const Bytes zeros(64u << 20, 0);
    const Bytes stream = zlibPeerCompress(zeros, 1);
    Bytes out;
    ASSERT_TRUE(zlibInflatePicture(stream, out, 1000));
    EXPECT_EQ(out, Bytes(1000, 0));
    EXPECT_LT(out.capacity(), std::size_t{4} << 20);

    // The checks go on past the kept bytes: damage far behind them fails the stream.
    Bytes damaged = zlibPeerCompress(lowEntropy(2 << 20, 9), 6);
    damaged.resize(damaged.size() - 100);
    EXPECT_FALSE(zlibInflatePicture(damaged, out, 1000));
}

// The size check of a picture's data: a stream of exactly the bytes asked for fits, one byte more
// does not, whether the excess sits in the first block or megabytes on; damage is told apart.
TEST(InflatePicture, DataSizeAgainstWhatTheHeaderNeeds) {
    using vesk::PictureDataSize;
    const Bytes small = lowEntropy(70000, 3), large = lowEntropy(5 << 20, 4);
    Bytes cut = zlibPeerCompress(large, 6);
    cut.resize(cut.size() / 2);
    struct Case {
        const char* what;
        Bytes stream;
        std::uint64_t most;
        PictureDataSize want;
        bool zlibHeader = true;  // false: raw deflate from the first byte
    };
    // A zlib stream less its two header bytes is raw deflate.
    const auto raw = [](Bytes zlib) { return Bytes(zlib.begin() + 2, zlib.end()); };
    const Case cases[] = {
        {"exactly the size", zlibPeerCompress(small, 6), small.size(), PictureDataSize::fits},
        {"less than the size", zlibPeerCompress(small, 6), small.size() + 1, PictureDataSize::fits},
        {"one byte more", zlibPeerCompress(small, 6), small.size() - 1, PictureDataSize::tooLong},
        {"megabytes, exactly", zlibPeerCompress(large, 6), large.size(), PictureDataSize::fits},
        {"megabytes, one byte more", zlibPeerCompress(large, 6), large.size() - 1, PictureDataSize::tooLong},
        {"stored blocks, one byte more", zlibPeerCompress(large, 0), large.size() - 1, PictureDataSize::tooLong},
        {"cut short", cut, large.size(), PictureDataSize::damaged},
        {"no stream", Bytes{0x78}, 100, PictureDataSize::damaged},
        {"raw, exactly the size", raw(zlibPeerCompress(small, 6)), small.size(), PictureDataSize::fits, false},
        {"raw, one byte more", raw(zlibPeerCompress(small, 6)), small.size() - 1, PictureDataSize::tooLong, false},
        {"raw stored blocks, megabytes, one byte more", raw(zlibPeerCompress(large, 0)), large.size() - 1,
         PictureDataSize::tooLong, false},
        {"raw, no stream", Bytes{}, 100, PictureDataSize::damaged, false},
    };
    for (const Case& c : cases) EXPECT_EQ(vesk::pictureDataSize(c.stream, c.most, c.zlibHeader), c.want) << c.what;
}
