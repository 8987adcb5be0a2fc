// Inflating a stream whose size a directory claims: the buffer follows what the stream decodes to,
// not the claim, so garbage that claims gigabytes costs little, and an honest large stream gets one
// buffer of its own size.
#include "core/deflate.h"
#include "tests/support/zlib_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace vesk {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(InflateSized, BuffersFollowWhatDecodesNotTheClaim) {
    // 4.2 MB of noise behind a valid zlib header: as many bytes as could in principle decode to
    // the 4 GiB it claims.
    Bytes garbage(4200000);
    std::mt19937 rng(7);
    for (std::uint8_t& b : garbage) b = static_cast<std::uint8_t>(rng());
    garbage[0] = 0x78;
    garbage[1] = 0x9C;
    // A real stream of 80 MiB of zeros (a few hundred kilobytes packed).
    const Bytes zeros(80 * kMiB, 0);
    const Bytes packed = test::zlibPeerCompress(zeros, 9);

    struct Case {
        const char* what;
        const Bytes* in;
        std::uint64_t claim;
        bool ok;
    };
    const Case cases[] = {
        {"garbage claiming 4 GiB", &garbage, 0xFFFFFFFFu, false},
        {"a real stream claiming 4 GiB", &packed, 0xFFFFFFFFu, false},
        {"a real stream claiming one byte less", &packed, 80 * kMiB - 1, false},
        {"a real stream claiming its size", &packed, 80 * kMiB, true},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(zlibInflateSized(*c.in, out, c.claim), c.ok) << c.what;
        // A failed claim above the counting threshold never sized a buffer; a right one sized it once.
        EXPECT_LE(out.capacity(), c.ok ? 80 * kMiB + 64 : kMiB + kMiB / 8) << c.what;
        if (c.ok) EXPECT_TRUE(out == zeros);
    }
}

} // namespace
} // namespace vesk
