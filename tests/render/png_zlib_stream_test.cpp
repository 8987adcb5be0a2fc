// The PNG reader's rules for the zlib stream of the image data, which differ from the archive
// reader's: header bytes and Adler-32 unchecked, stored-length complements unchecked, a final
// block required, strict dynamic codes.
#include "core/deflate.h"
#include "render/png_decode.h"
#include "tests/support/deflate_stream.h"
#include "tests/support/png_reference.h"
#include "tests/support/zlib_peer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using vesk::Bytes;
using vesk::engine::texup::decodePng;
using vesk::test::DeflateStream;

namespace {

// One RGBA pixel: filter byte 0, then R, G, B, A.
const Bytes kRow = {0, 10, 20, 30, 40};
const Bytes kPixel = {10, 20, 30, 40};

bool decodesTo(const Bytes& stream, const Bytes& want) {
    vesk::test::PngSpec shape;
    Bytes rgba;
    int w = 0, h = 0;
    return decodePng(vesk::test::buildPngStream(shape, stream), rgba, w, h) && rgba == want;
}

// Deflate data behind a valid zlib header, without the Adler-32.
Bytes withHeader(const Bytes& raw) {
    Bytes z{0x78, 0x01};
    z.insert(z.end(), raw.begin(), raw.end());
    return z;
}

// Whole-stream decoding as the archive reader does it.
bool archiveRulesAccept(const Bytes& stream) {
    Bytes out;
    return vesk::zlibInflate(stream, out, 0);
}

} // namespace

TEST(PngZlibStream, StoredBlocksHeaderAndEnd) {
    const Bytes extra(10, 7);
    const Bytes whole = DeflateStream().stored(kRow, false).stored(extra, true).raw();
    const Bytes cut = withHeader(Bytes(whole.begin(), whole.end() - 3));  // the final block ends early
    struct Case {
        const char* what;
        Bytes stream;
        bool decodes;
        bool archiveRules;  // what the archive reader makes of the same stream
    };
    const Case cases[] = {
        {"stored, as written", DeflateStream().stored(kRow, true).zlib(), true, true},
        {"stored, wrong length complement", DeflateStream().stored(kRow, true, 0x1234).zlib(), true, false},
        {"stored, complement equal to the length", DeflateStream().stored(kRow, true, 5).zlib(), true, false},
        {"header check bits wrong", DeflateStream().stored(kRow, true).zlib(0x78, 0x00), true, false},
        {"header asks for a preset dictionary", DeflateStream().stored(kRow, true).zlib(0x78, 0xBB), true, false},
        {"header of another method", DeflateStream().stored(kRow, true).zlib(0x00, 0x00), true, false},
        {"Adler-32 wrong", DeflateStream().stored(kRow, true).zlib(0x78, 0x01, 0x12345678), true, false},
        {"Adler-32 missing", withHeader(DeflateStream().stored(kRow, true).raw()), true, false},
        {"final empty block after the rows", DeflateStream().stored(kRow, false).stored({}, true).zlib(), true,
         true},
        {"rows, then more in the final block", DeflateStream().stored(kRow, false).stored(extra, true).zlib(), true,
         true},
        {"no final block", DeflateStream().stored(kRow, false).zlib(), false, false},
        {"final block cut short after the rows", cut, false, false},
        {"only the header", Bytes{0x78, 0x01}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodesTo(c.stream, kPixel), c.decodes) << c.what;
        EXPECT_EQ(archiveRulesAccept(c.stream), c.archiveRules) << c.what;
    }
}

// Dynamic blocks: the picture reader refuses what system zlib refuses; the archive reader keeps
// its own rules (incomplete codes only fail when an unassigned code is met).
TEST(PngZlibStream, DynamicCodesFollowZlib) {
    std::vector<std::uint8_t> lit(257, 8);  // 0..254 length 8, 255 and 256 length 9: complete
    lit[255] = lit[256] = 9;
    std::vector<std::uint8_t> litIncomplete = lit;
    litIncomplete[255] = 0;
    std::vector<std::uint8_t> lit287 = lit;
    lit287.resize(287, 0);
    const std::vector<std::uint8_t> dist = {1, 1};
    std::vector<std::uint8_t> dist31 = dist;
    dist31.resize(31, 0);
    std::array<std::uint8_t, 19> cl{};  // lengths 8, 9, 0, 1, 2 coded 1, 2, 3, 4, 4 bits: complete
    cl[8] = 1, cl[9] = 2, cl[0] = 3, cl[1] = 4, cl[2] = 4;
    std::array<std::uint8_t, 19> clIncomplete = cl;
    clIncomplete[2] = 5;

    auto stream = [&](const std::vector<std::uint8_t>& l, const std::vector<std::uint8_t>& d,
                      const std::array<std::uint8_t, 19>& c) {
        return DeflateStream().dynamic(l, d, c, kRow, true).zlib();
    };
    struct Case {
        const char* what;
        Bytes stream;
        bool decodes;
    };
    const Case cases[] = {
        {"complete codes", stream(lit, dist, cl), true},
        {"a single distance code", stream(lit, {1}, cl), true},
        {"two distance codes leaving space", stream(lit, {2, 2}, cl), false},
        {"literal code leaving space", stream(litIncomplete, dist, cl), false},
        {"code-length code leaving space", stream(lit, dist, clIncomplete), false},
        {"287 literal/length lengths", stream(lit287, dist, cl), false},
        {"31 distance lengths", stream(lit, dist31, cl), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodesTo(c.stream, kPixel), c.decodes) << c.what;
        EXPECT_EQ(vesk::test::zlibPeerUncompress(c.stream).has_value(), c.decodes) << c.what;
        EXPECT_TRUE(archiveRulesAccept(c.stream)) << c.what;
    }
}
