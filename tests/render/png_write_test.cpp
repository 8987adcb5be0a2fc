/*
 * Checks the bytes that encodePng writes, using system zlib, libpng and pngcheck as independent
 * judges. One test builds the whole file for a single pixel by hand, another walks the stored
 * blocks of the IDAT data with storedBlocks, and the rest decode the output again. The fixed
 * offsets rely on the writer's layout of signature, IHDR, one IDAT and IEND, which puts the IDAT
 * length at 33 and its data at 41.
 */
#include "render/png_write.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

using vesk::Bytes;
using vesk::render::encodePng;

namespace {

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would overflow a
// signed int. Bounds are not checked: at + 3 has to be inside b.
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void put32(Bytes& b, uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}

uint32_t zcrc(const Bytes& b, size_t at, size_t n) { return uint32_t(crc32(0, b.data() + at, uInt(n))); }

// i * 31 alone repeats every 256 bytes; the i >> 9 term shifts the values by one every 512 bytes,
// so data moved by a whole period in a large picture still show up as a difference.
Bytes pattern(int w, int h) {
    Bytes px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 31 + (i >> 9));
    return px;
}

// Stored blocks of the IDAT stream: (final flag, LEN) in order; checks NLEN on the way.
std::vector<std::pair<int, size_t>> storedBlocks(const Bytes& png) {
    const uint32_t len = be32(png, 33);
    size_t at = 33 + 8 + 2;  // past length, type and zlib header
    // The last four bytes of the data are the Adler-32, not part of a block. For one pixel len is
    // 16, so the walk starts at 43 and must stop at 53.
    const size_t end = 33 + 8 + len - 4;
    std::vector<std::pair<int, size_t>> out;
    while (at < end) {
        const size_t n = png[at + 1] | png[at + 2] << 8;
        const size_t nn = png[at + 3] | png[at + 4] << 8;
        EXPECT_EQ(n ^ nn, 0xFFFFu);
        // The whole header byte is kept. A stored block has type bits 0, so the byte is just the
        // final flag, and any other block type would not match the expected 0 or 1.
        out.push_back({png[at], n});
        // One header byte, two of LEN and two of NLEN precede the data.
        at += 5 + n;
    }
    EXPECT_EQ(at, end);
    return out;
}

} // namespace

TEST(PngWrite, OnePixelIsExact) {
    const uint8_t px[4] = {0x12, 0x34, 0x56, 0x78};
    const Bytes png = encodePng(px, 1, 1);
    // Signature 8, IHDR 25, IDAT 12 + 16 and IEND 12.
    ASSERT_EQ(png.size(), 73u);

    Bytes want = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    put32(want, 13);
    // Marks the chunk type, because a chunk's CRC covers type and data but not the length: 4 + 13
    // = 17 bytes here, 4 + 16 = 20 for IDAT.
    const size_t ihdr = want.size();
    for (uint8_t b : std::initializer_list<uint8_t>{'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}) want.push_back(b);
    put32(want, zcrc(want, ihdr, 17));
    // Zlib header 2, block header 5, filtered row 5, Adler-32 4.
    put32(want, 16);
    const size_t idat = want.size();
    const Bytes filtered = {0, 0x12, 0x34, 0x56, 0x78};
    for (uint8_t b : std::initializer_list<uint8_t>{'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF}) want.push_back(b);
    want.insert(want.end(), filtered.begin(), filtered.end());
    // The Adler-32 is taken over the uncompressed data, which include the filter byte.
    put32(want, uint32_t(adler32(1, filtered.data(), 5)));
    put32(want, zcrc(want, idat, 20));
    put32(want, 0);
    for (uint8_t b : std::initializer_list<uint8_t>{'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}) want.push_back(b);
    EXPECT_EQ(png, want);
}

TEST(PngWrite, StoredBlockSplit) {
    struct Case { int w, h; std::vector<std::pair<int, size_t>> blocks; } cases[] = {
        {1, 13107, {{1, 65535}}},                                 // exactly 65535 filtered bytes
        {0, 65536, {{0, 65535}, {1, 1}}},                         // 65536 bytes (filter bytes only)
        {1, 13108, {{0, 65535}, {1, 5}}},
        {3, 0, {{1, 0}}},                                         // empty: still a final block
        {0, 0, {{1, 0}}},
        {16384, 2, {{0, 65535}, {0, 65535}, {1, 4}}},
    };
    for (const auto& c : cases) {
        const Bytes px = pattern(c.w, c.h);
        const Bytes png = encodePng(px.data(), c.w, c.h);
        EXPECT_EQ(storedBlocks(png), c.blocks) << c.w << "x" << c.h;
        EXPECT_EQ(be32(png, 16), uint32_t(c.w));
        EXPECT_EQ(be32(png, 20), uint32_t(c.h));
        // Every stream inflates with system zlib to exactly the filtered rows.
        const uint32_t len = be32(png, 33);
        const size_t want = size_t(c.h) * (1 + 4 * size_t(c.w));
        // The spare byte lets a stream that is one byte too long show up in outLen, and keeps the
        // buffer non-empty when the picture has no rows.
        Bytes out(want + 1);
        uLongf outLen = uLongf(out.size());
        EXPECT_EQ(uncompress(out.data(), &outLen, png.data() + 41, len), Z_OK) << c.w << "x" << c.h;
        EXPECT_EQ(outLen, want);
        for (size_t y = 0; y < size_t(c.h) && c.w > 0; ++y) EXPECT_EQ(out[y * (1 + 4 * c.w)], 0) << y;
        EXPECT_EQ(Bytes(png.end() - 8, png.end()), (Bytes{'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    }
}

TEST(PngWrite, LibpngAndPngcheckAccept) {
    vesk::test::TempDir dir;
    // 300x200 fills three stored blocks and part of a fourth. At 4097x5 a row is 16389 bytes, so
    // the block limit of 65535 falls inside the fourth row.
    struct Size { int w, h; } sizes[] = {{1, 1}, {7, 3}, {300, 200}, {1, 13108}, {4097, 5}};
    for (auto [w, h] : sizes) {
        const Bytes px = pattern(w, h);
        const Bytes png = encodePng(px.data(), w, h);
        Bytes back;
        int bw = 0, bh = 0;
        std::string err;
        ASSERT_TRUE(vesk::test::libpngDecodeRgba(png, back, bw, bh, &err)) << w << "x" << h << " " << err;
        EXPECT_EQ(bw, w);
        EXPECT_EQ(bh, h);
        EXPECT_EQ(back, px) << w << "x" << h;
        const auto file = dir.write("p" + std::to_string(w) + "x" + std::to_string(h) + ".png",
                                    std::string(png.begin(), png.end()));
        auto r = vesk::test::runChild({"/usr/bin/pngcheck", file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

TEST(PngWrite, NullPixelsAndCrc) {
    // Null pixels stand for a picture of zero bytes: 2 * 2 * 4 = 16, all transparent black.
    const Bytes png = encodePng(nullptr, 2, 2);
    Bytes back;
    int w, h;
    ASSERT_TRUE(vesk::test::libpngDecodeRgba(png, back, w, h, nullptr));
    EXPECT_EQ(back, Bytes(16, 0));
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(vesk::render::pngCrc32(abc), uint32_t(crc32(0, abc.data(), 3)));
    // The second argument is the CRC so far, so a checksum can be built up piece by piece: "ab"
    // and then "c" must equal "abc" in one go.
    EXPECT_EQ(vesk::render::pngCrc32(Bytes{'c'}, vesk::render::pngCrc32(Bytes{'a', 'b'})), uint32_t(crc32(0, abc.data(), 3)));
}
