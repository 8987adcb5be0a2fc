/*
 * Checks the DDS reader, header writer and RGBA decoder on files assembled in memory, and against
 * ImageMagick on real ones. The usual path runs from a DdsShape through buildDds or buildDdsChain
 * to parseDds, which fills an Image whose levels are inspected or passed to decodeRgba. Decoded
 * DXT pixels are compared with refPixel, a second decoder that handles one pixel at a time. The
 * chain builder marks the first byte of each level with its number, so a test can tell which
 * stored level it got.
 */
#include "render/image.h"
#include "render/png_write.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using vesk::Bytes;
using vesk::render::decodeRgba;
using vesk::render::Image;
using vesk::render::levelSize;
using vesk::render::parseDds;
using vesk::test::buildDds;
using vesk::test::buildDdsChain;
using vesk::test::DdsShape;
using Format = Image::Format;

namespace {

// Fields not set here keep the DdsShape defaults, so a test that needs another bit depth, alpha
// mask or a cube map changes the returned value. An empty fourCC selects the uncompressed layout.
DdsShape shape(int w, int h, const std::string& cc = "", int mips = 1) {
    DdsShape s;
    s.width = w, s.height = h, s.fourCC = cc, s.mipCount = mips;
    return s;
}

// Independent statement of the block rule, pixel by pixel, used as the reference decoder.
void refPixel(const Image& img, int level, int x, int y, uint8_t out[4]) {
    // Mip sizes halve and round down but stop at 1: width 5 is 2 at level 1 and still 1 at level
    // 3. x and y must lie inside the level, as nothing here checks them.
    const int w = std::max(1, img.width >> level);
    const Bytes& d = img.levels[level];
    // Blocks per row round up, because a partly used block is stored whole: width 5 gives 2. Pixel
    // (4, 2) is then in block 1 at texel 2 * 4 + 0 = 8.
    const int bw = std::max(1, (w + 3) / 4);
    const size_t bs = img.format == Format::Dxt1 ? 8 : 16;
    const uint8_t* b = d.data() + (size_t(y / 4) * bw + x / 4) * bs;
    const int i = (y % 4) * 4 + x % 4;
    const uint8_t* cb = img.format == Format::Dxt1 ? b : b + 8;
    const unsigned c0 = cb[0] | cb[1] << 8, c1 = cb[2] | cb[3] << 8;
    // The last byte is widened to unsigned before the shift by 24, since a value of 128 or more
    // would not fit in a signed int. Texel i has its 2-bit selector at bit 2 * i.
    const unsigned sel = (unsigned(cb[4] | cb[5] << 8 | cb[6] << 16 | unsigned(cb[7]) << 24) >> (2 * i)) & 3;
    auto chan = [](unsigned c, int k) {
        if (k == 0) return ((c >> 11) & 31) * 255 / 31;
        if (k == 1) return ((c >> 5) & 63) * 255 / 63;
        return (c & 31) * 255 / 31;
    };
    // Only DXT1 lets the order of the endpoints choose the mode. DXT3 and DXT5 use four colours
    // even when c0 <= c1.
    const bool three = img.format == Format::Dxt1 && c0 <= c1;
    for (int k = 0; k < 3; ++k) {
        // Endpoints are expanded to 8 bits before blending, and the divisions round down; blending
        // first could give other values.
        const unsigned e0 = chan(c0, k), e1 = chan(c1, k);
        unsigned v = sel == 0 ? e0 : sel == 1 ? e1
                   : three ? (sel == 2 ? (e0 + e1) / 2 : 0)
                   : sel == 2 ? (2 * e0 + e1) / 3 : (e0 + 2 * e1) / 3;
        out[k] = uint8_t(v);
    }
    out[3] = three && sel == 3 ? 0 : 255;
    if (img.format == Format::Dxt3) {
        // Two texels share a byte, the even one in the low four bits. The factor 17 spreads 0..15
        // over the full range, since 15 * 17 = 255.
        out[3] = uint8_t(((b[i / 2] >> (4 * (i & 1))) & 15) * 17);
    } else if (img.format == Format::Dxt5) {
        const unsigned a0 = b[0], a1 = b[1];
        uint64_t bits = 0;
        // Joins the six bytes into one 48-bit number with 3 bits per texel, because a selector can
        // cross a byte boundary, as texel 2 does with bits 6 to 8.
        for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
        const unsigned s = (bits >> (3 * i)) & 7;
        // With a0 > a1, selectors 2 to 7 are steps between the endpoints; otherwise only 2 to 5
        // are, and 6 and 7 mean 0 and 255. Selector 2 gives (6 * 200 + 10) / 7 = 172 for endpoints
        // 200 and 10, but (4 * 10 + 200) / 5 = 48 for 10 and 200.
        unsigned a;
        if (s == 0) a = a0;
        else if (s == 1) a = a1;
        else if (a0 > a1) a = ((8 - s) * a0 + (s - 1) * a1) / 7;
        else if (s == 6) a = 0;
        else if (s == 7) a = 255;
        else a = ((6 - s) * a0 + (s - 1) * a1) / 5;
        out[3] = uint8_t(a);
    }
}

// Compares each channel of a whole level with refPixel. A failed ASSERT leaves only this helper,
// so the calling test goes on with its next statement. Cube maps cannot be checked this way, as
// decodeRgba refuses them.
void expectMatchesRule(const Image& img, int level) {
    Bytes rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(decodeRgba(img, level, rgba, w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t ref[4];
            refPixel(img, level, x, y, ref);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(rgba[(size_t(y) * w + x) * 4 + k], ref[k]) << x << "," << y << " ch " << k;
        }
    }
}

} // namespace

TEST(Dds, LevelSizes) {
    // Uncompressed rows carry no padding (5 * 3 * 3 = 45 for Bgr8), and DXT sizes count whole
    // blocks: 9x4 is 3 blocks of 16 bytes. A value outside the enum is sized at 4 bytes per pixel.
    // The last case comes just below 2^64.
    struct Case { Format f; int w, h; uint64_t bytes; } cases[] = {
        {Format::Bgra8, 5, 3, 60}, {Format::Bgr8, 5, 3, 45}, {Format::Dxt1, 5, 3, 16},
        {Format::Dxt1, 1, 1, 8},   {Format::Dxt3, 8, 8, 64}, {Format::Dxt5, 9, 4, 48},
        {Format(9), 2, 2, 16},
        {Format::Bgra8, 0x7FFFFFFF, 0x7FFFFFFF, (uint64_t(0x7FFFFFFF) * 0x7FFFFFFF) * 4},
    };
    for (const auto& c : cases) EXPECT_EQ(levelSize(c.f, c.w, c.h), c.bytes) << int(c.f) << " " << c.w;
}

TEST(Dds, ParseErrorsAndTruncation) {
    auto shortened = [](Bytes b, size_t cut) { b.resize(b.size() - cut); return b; };
    Bytes one = buildDds(shape(1, 1), {1, 2, 3, 4});
    Bytes wrongMagic = one;
    wrongMagic[0] = 'X';
    // The 4x4 chain holds 64 + 16 + 4 bytes. Cutting 5 leaves level 1 a byte short and level 2
    // gone, so skip 2 has nothing to keep; cutting 21 damages level 0, which fails even though
    // skip 1 would drop it. The bad sizes and formats carry payload, so the header is what gets
    // refused.
    struct Case { const char* name; Bytes file; int skip; const char* error; } cases[] = {
        {"empty", {}, 0, "not a DDS file"},
        {"127 bytes", Bytes(one.begin(), one.begin() + 127), 0, "not a DDS file"},
        {"magic", wrongMagic, 0, "not a DDS file"},
        {"zero width", buildDds(shape(0, 4), Bytes(64)), 0, "bad DDS size"},
        {"negative height", buildDds(shape(4, -4), Bytes(64)), 0, "bad DDS size"},
        {"ATI2", buildDds(shape(4, 4, "ATI2"), Bytes(16)), 0, "DXTn texture format is not supported!"},
        {"16 bpp", [] { auto s = shape(2, 2); s.bitsPerPixel = 16; return buildDds(s, Bytes(8)); }(), 0,
         "unsupported DDS pixel format"},
        {"header only", buildDds(shape(1, 1), {}), 0, "truncated DDS data"},
        {"first level short", shortened(one, 1), 0, "truncated DDS data"},
        {"kept level short", shortened(buildDdsChain(shape(4, 4, "", 3)), 4 + 1), 2, "truncated DDS data"},
        {"skip past short", shortened(buildDdsChain(shape(4, 4, "", 3)), 4 + 16 + 1), 1, "truncated DDS data"},
    };
    for (const auto& c : cases) {
        Image img;
        img.width = 77;
        std::string err = "unchanged";
        EXPECT_FALSE(parseDds(c.file, img, &err, c.skip)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
        EXPECT_EQ(img.width, 77) << c.name;  // untouched on failure
        EXPECT_FALSE(parseDds(c.file, img, nullptr, c.skip)) << c.name;
    }
}

// The one header writer against the test builder's byte-by-byte header, for the pixel formats
// the writers store; what it writes reads back.
TEST(Dds, HeaderWriterMatchesTheBuilder) {
    struct Case { const char* name; DdsShape s; } cases[] = {
        {"A8R8G8B8 with mips", shape(8, 4, "", 4)},
        {"R8G8B8", [] { auto s = shape(3, 5); s.bitsPerPixel = 24; s.alphaMask = 0; return s; }()},
        {"DXT1", shape(16, 8, "DXT1", 2)},
        {"DXT5", shape(4, 4, "DXT5")},
    };
    for (const auto& c : cases) {
        vesk::render::DdsHeader h;
        // The extra flag bit is set only when the file has more than one level, while the level
        // count itself is stored in either case.
        h.flags = 0x1007 | (c.s.mipCount > 1 ? 0x20000 : 0);
        h.height = uint32_t(c.s.height);
        h.width = uint32_t(c.s.width);
        h.levels = uint32_t(c.s.mipCount);
        if (!c.s.fourCC.empty()) {
            h.formatFlags = 0x4;
            h.fourCC = vesk::loadLe32(reinterpret_cast<const uint8_t*>(c.s.fourCC.data()));
        } else {
            h.formatFlags = c.s.alphaMask ? 0x41 : 0x40;
            h.bits = c.s.bitsPerPixel;
            h.masks[0] = 0x00FF0000;
            h.masks[1] = 0x0000FF00;
            h.masks[2] = 0x000000FF;
            h.masks[3] = c.s.alphaMask;
        }
        h.caps = 0x1000;
        Bytes written(vesk::render::kDdsHeaderBytes, 0xAB);  // every byte must be written
        vesk::render::writeDdsHeader(h, written.data());
        EXPECT_EQ(written, buildDds(c.s, {})) << c.name;
        const Bytes file = buildDdsChain(c.s);
        Bytes rewritten = file;
        // Puts the written header in front of the builder's unchanged payload, so parseDds reads
        // it with real level data behind it.
        std::copy(written.begin(), written.end(), rewritten.begin());
        Image img;
        std::string err;
        ASSERT_TRUE(parseDds(rewritten, img, &err)) << c.name << ": " << err;
        EXPECT_EQ(img.width, c.s.width) << c.name;
        EXPECT_EQ(img.mipCount, c.s.mipCount) << c.name;
    }
}

TEST(Dds, MipChainsAndSkip) {
    // cut is the number of bytes removed from the end of the file; w, h and mips describe the
    // result after skipping. The 8x8 chain is 256 + 64 + 16 + 4 bytes, so cutting 20 leaves two
    // whole levels, and skip 1 then leaves only the 4x4 one.
    struct Case { const char* name; DdsShape s; size_t cut; int skip; int w, h, mips; } cases[] = {
        {"one level", shape(1, 1), 0, 0, 1, 1, 1},
        {"mip count 0 reads one", shape(2, 2, "", 0), 0, 0, 2, 2, 1},
        {"full chain", shape(8, 4, "DXT1", 4), 0, 0, 8, 4, 4},
        {"skip 1", shape(8, 4, "DXT1", 4), 0, 1, 4, 2, 3},
        {"skip past chain keeps last", shape(8, 4, "DXT5", 4), 0, 9, 1, 1, 1},
        {"negative skip keeps all", shape(8, 4, "", 4), 0, -3, 8, 4, 4},
        {"last two levels missing", shape(8, 8, "", 4), 4 + 16, 0, 8, 8, 2},
        {"last levels missing, skip 1", shape(8, 8, "", 4), 4 + 16, 1, 4, 4, 1},
    };
    for (const auto& c : cases) {
        Bytes file = buildDdsChain(c.s);
        file.resize(file.size() - c.cut);
        Image img;
        std::string err;
        ASSERT_TRUE(parseDds(file, img, &err, c.skip)) << c.name << ": " << err;
        EXPECT_EQ(img.width, c.w) << c.name;
        EXPECT_EQ(img.height, c.h) << c.name;
        EXPECT_EQ(img.mipCount, c.mips) << c.name;
        ASSERT_EQ(img.levels.size(), size_t(c.mips)) << c.name;
        // The number of levels really dropped: skip 9 of 4 levels becomes 3, -3 becomes 0, and a
        // mip count of 0 counts as one level. Level l of the image is level l + skip of the file.
        const int skip = std::clamp(c.skip, 0, std::max(1, c.s.mipCount) - 1);
        for (int l = 0; l < c.mips; ++l) {
            const int lw = std::max(1, c.s.width >> (l + skip)), lh = std::max(1, c.s.height >> (l + skip));
            ASSERT_EQ(img.levels[l].size(), vesk::test::ddsLevelBytes(c.s, lw, lh)) << c.name << l;
            EXPECT_EQ(img.levels[l][0], uint8_t(l + skip)) << c.name << " level " << l;  // pattern
        }
    }
}

// A count above the levels the size allows stops at 1x1, however many bytes follow.
TEST(Dds, MipCountStopsAtOneByOne) {
    Bytes chain = buildDdsChain(shape(8, 4, "", 4));
    Bytes data(chain.begin() + 128, chain.end());
    data.resize(data.size() + 4000, 0x5A);  // a thousand more 1x1 levels' worth
    // The four real levels are 8x4, 4x2, 2x1 and 1x1. The counts run from one too many to the
    // largest int, so neither a loop nor a size sum may rely on the header's number.
    for (int count : {5, 2600000, 0x7FFFFFFF}) {
        Image img;
        std::string err;
        ASSERT_TRUE(parseDds(buildDds(shape(8, 4, "", count), data), img, &err)) << count << ": " << err;
        EXPECT_EQ(img.mipCount, 4) << count;
        EXPECT_EQ(img.levels.size(), 4u) << count;
        // The skip is limited by the four levels that exist, not by the claimed count, so 100 ends
        // on level 3.
        ASSERT_TRUE(parseDds(buildDds(shape(8, 4, "", count), data), img, &err, 100)) << count;
        EXPECT_EQ(img.mipCount, 1) << count;
        EXPECT_EQ(img.width, 1) << count;
        EXPECT_EQ(img.levels[0][0], 3) << count;  // the chain's own last level
    }
}

TEST(Dds, AlphaMaskZeroForcesOpaque) {
    for (uint32_t mask : {0u, 0xFF000000u}) {
        auto s = shape(2, 1);
        s.alphaMask = mask;
        Image img;
        // Pixels are stored blue, green, red, alpha. The second has alpha 0, which shows that the
        // mask decides and not the stored value.
        ASSERT_TRUE(parseDds(buildDds(s, {10, 20, 30, 40, 50, 60, 70, 0}), img, nullptr));
        EXPECT_EQ(img.format, Format::Bgra8);
        EXPECT_EQ(img.levels[0][3], mask ? 40 : 255);
        EXPECT_EQ(img.levels[0][7], mask ? 0 : 255);
        Bytes rgba;
        int w, h;
        ASSERT_TRUE(decodeRgba(img, 0, rgba, w, h));
        EXPECT_EQ(rgba, (Bytes{30, 20, 10, uint8_t(mask ? 40 : 255), 70, 60, 50, uint8_t(mask ? 0 : 255)}));
    }
    auto s = shape(2, 1);
    s.bitsPerPixel = 24;
    Image img;
    ASSERT_TRUE(parseDds(buildDds(s, {1, 2, 3, 4, 5, 6}), img, nullptr));
    EXPECT_EQ(img.format, Format::Bgr8);
    Bytes rgba;
    int w, h;
    ASSERT_TRUE(decodeRgba(img, 0, rgba, w, h));
    EXPECT_EQ(rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(Dds, CubeMapsKeepFacesAligned) {
    auto s = shape(4, 4, "", 3);
    s.cube = true;
    Image img;
    ASSERT_TRUE(parseDds(buildDdsChain(s), img, nullptr));
    EXPECT_TRUE(img.cube);
    EXPECT_EQ(img.mipCount, 3);
    ASSERT_EQ(img.levels.size(), 18u);
    // Levels are stored face by face and marked face * 16 + level, so face 2 level 1 is entry 2 *
    // 3 + 1 = 7 and starts with 33.
    for (int f = 0; f < 6; ++f)
        for (int l = 0; l < 3; ++l) EXPECT_EQ(img.levels[f * 3 + l][0], uint8_t(f * 16 + l)) << f << l;

    // The last face loses its two smallest levels: every face is trimmed to one level, so
    // entry f * mipCount + l still names level l of face f.
    Bytes cut = buildDdsChain(s);
    cut.resize(cut.size() - 4 - 16);
    ASSERT_TRUE(parseDds(cut, img, nullptr));
    EXPECT_EQ(img.mipCount, 1);
    ASSERT_EQ(img.levels.size(), 6u);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(img.levels[f][0], uint8_t(f * 16)) << f;

    // A whole face missing is truncation at its first level.
    Bytes noFace = buildDdsChain(s);
    noFace.resize(noFace.size() - (64 + 16 + 4));
    std::string err;
    EXPECT_FALSE(parseDds(noFace, img, &err));
    EXPECT_EQ(err, "truncated DDS data");

    Bytes rgba;
    int w, h;
    // Parsed again from the full file, so the refusals below come from the image being a cube map
    // and not from missing levels.
    ASSERT_TRUE(parseDds(buildDdsChain(s), img, nullptr));
    for (int l : {0, 1, 5}) EXPECT_FALSE(decodeRgba(img, l, rgba, w, h)) << l;
}

TEST(Dds, DecodeRejectsBadLevels) {
    Image img;
    ASSERT_TRUE(parseDds(buildDdsChain(shape(8, 8, "DXT1", 2)), img, nullptr));
    Bytes rgba;
    int w = 0, h = 0;
    EXPECT_FALSE(decodeRgba(img, -1, rgba, w, h));
    EXPECT_FALSE(decodeRgba(img, 2, rgba, w, h));
    EXPECT_TRUE(decodeRgba(img, 1, rgba, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    // Level 1 is 4x4, a single 8-byte block, so 7 bytes are one too few.
    img.levels[1].resize(7);
    EXPECT_FALSE(decodeRgba(img, 1, rgba, w, h));
    Image bogus = img;
    bogus.width = 0x7FFFFFFF, bogus.height = 0x7FFFFFFF;  // must not try to allocate for it
    EXPECT_FALSE(decodeRgba(bogus, 0, rgba, w, h));
}

TEST(Dds, Dxt1ThreeColourModeAndEdgeCrop) {
    // 5x3 needs 2x1 blocks. Block 0: c0 == c1 (three-colour mode), indices 0,1,2,3 repeating.
    // Block 1: c0 > c1, four-colour mode.
    const Bytes blocks = {
        0x1F, 0xF8, 0x1F, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4,  // c0 = c1 = 0xF81F (magenta)
        0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4,  // c0 red, c1 blue
    };
    Image img;
    ASSERT_TRUE(parseDds(buildDds(shape(5, 3, "DXT1"), blocks), img, nullptr));
    Bytes rgba;
    int w, h;
    ASSERT_TRUE(decodeRgba(img, 0, rgba, w, h));
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    ASSERT_EQ(rgba.size(), 60u);
    auto px = [&](int x, int y) { return Bytes(rgba.begin() + (y * 5 + x) * 4, rgba.begin() + (y * 5 + x) * 4 + 4); };
    EXPECT_EQ(px(0, 0), (Bytes{255, 0, 255, 255}));
    EXPECT_EQ(px(1, 0), (Bytes{255, 0, 255, 255}));
    EXPECT_EQ(px(2, 0), (Bytes{255, 0, 255, 255}));  // average of equal colours
    EXPECT_EQ(px(3, 0), (Bytes{0, 0, 0, 0}));         // index 3: transparent black
    EXPECT_EQ(px(4, 0), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(px(4, 2), (Bytes{255, 0, 0, 255}));     // rows and columns past the edge dropped
    expectMatchesRule(img, 0);

    // Rounding down of the expansion: 5-bit 16 -> 131, 6-bit 33 -> 133.
    const Bytes b2 = {0x30, 0x84, 0x00, 0x00, 0, 0, 0, 0};  // r 16, g 33, b 16
    ASSERT_TRUE(parseDds(buildDds(shape(1, 1, "DXT1"), b2), img, nullptr));
    ASSERT_TRUE(decodeRgba(img, 0, rgba, w, h));
    EXPECT_EQ(rgba, (Bytes{131, 133, 131, 255}));
}

TEST(Dds, Dxt3AndDxt5AlphaBlocks) {
    Bytes dxt3(16);
    for (int i = 0; i < 8; ++i) dxt3[i] = uint8_t((2 * i) | ((2 * i + 1) << 4));  // alpha i * 17
    dxt3[8] = 0xFF, dxt3[9] = 0xFF;  // c0 white, c1 black, index 0
    Image img;
    ASSERT_TRUE(parseDds(buildDds(shape(4, 4, "DXT3"), dxt3), img, nullptr));
    Bytes rgba;
    int w, h;
    ASSERT_TRUE(decodeRgba(img, 0, rgba, w, h));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rgba[i * 4 + 3], i * 17) << i;
    expectMatchesRule(img, 0);

    // The pairs cover both alpha modes and the boundary between them: equal endpoints belong to
    // the mode with fixed 0 and 255.
    for (auto [a0, a1] : {std::pair{200, 10}, std::pair{10, 200}, std::pair{7, 7}}) {
        Bytes dxt5(16);
        dxt5[0] = uint8_t(a0), dxt5[1] = uint8_t(a1);
        uint64_t bits = 0;
        for (int i = 0; i < 16; ++i) bits |= uint64_t(i & 7) << (3 * i);
        for (int k = 0; k < 6; ++k) dxt5[2 + k] = uint8_t(bits >> (8 * k));
        ASSERT_TRUE(parseDds(buildDds(shape(4, 4, "DXT5"), dxt5), img, nullptr));
        ASSERT_TRUE(decodeRgba(img, 0, rgba, w, h));
        expectMatchesRule(img, 0);
        // These expectations do not go through refPixel, so a mistake shared by both decoders
        // would still show.
        if (a0 <= a1) {
            EXPECT_EQ(rgba[6 * 4 + 3], 0);
            EXPECT_EQ(rgba[7 * 4 + 3], 255);
        } else {
            EXPECT_EQ(rgba[2 * 4 + 3], (6 * a0 + a1) / 7);
        }
    }
}

// DXT files written (DXT1, DXT5) or read (DXT3, built here from DXT5 colour blocks) by
// ImageMagick: ours follows the rule exactly and stays within 1 of ImageMagick's own decode,
// which expands 5/6-bit colours by bit replication instead of rounding down.
TEST(Dds, ImageMagickPeer) {
    vesk::test::TempDir dir;
    // Neither side is a multiple of 4, so the last block column and row are only partly used: 10
    // by 6 blocks, 60 in all.
    const int W = 37, H = 22;
    Bytes src(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &src[(size_t(y) * W + x) * 4];
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 11), p[2] = uint8_t((x * y) & 255);
            p[3] = uint8_t(x < 4 ? 0 : (x * 13 + y * 5) & 255);
        }
    const Bytes png = vesk::render::encodePng(src.data(), W, H);
    dir.write("src.png", std::string(png.begin(), png.end()));
    const std::string convert = "/usr/bin/convert";

    // Returns raw 8-bit RGBA, the layout decodeRgba produces. The check inside is an EXPECT
    // because gtest's ASSERT macros do not compile in a function that returns a value.
    auto imDecode = [&](const std::string& dds) {
        auto r = vesk::test::runChild({convert, (dir / dds).string(), "-depth", "8", ("rgba:" + (dir / (dds + ".raw")).string())});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string raw = vesk::test::readFile(dir / (dds + ".raw"));
        return Bytes(raw.begin(), raw.end());
    };
    auto compare = [&](const std::string& dds, const Image& img) {
        SCOPED_TRACE(dds);
        expectMatchesRule(img, 0);
        Bytes ours;
        int w, h;
        ASSERT_TRUE(decodeRgba(img, 0, ours, w, h));
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        const Bytes theirs = imDecode(dds);
        ASSERT_EQ(theirs.size(), ours.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // Pixels whose DXT1 alpha is 0 may differ in colour; ImageMagick keeps the
            // three-colour entry's black, like us, so compare all channels.
            worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        }
        EXPECT_LE(worst, 1);
    };

    Image dxt5;
    for (const char* c : {"dxt1", "dxt5"}) {
        const std::string dds = std::string(c) + ".dds";
        auto r = vesk::test::runChild({convert, (dir / "src.png").string(), "-define",
                                       std::string("dds:compression=") + c, "-define", "dds:mipmaps=0",
                                       (dir / dds).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string file = vesk::test::readFile(dir / dds);
        Image img;
        std::string err;
        ASSERT_TRUE(parseDds(Bytes(file.begin(), file.end()), img, &err)) << err;
        EXPECT_EQ(img.format, std::string(c) == "dxt1" ? Format::Dxt1 : Format::Dxt5);
        compare(dds, img);
        if (img.format == Format::Dxt5) dxt5 = img;
    }

    // DXT3: ImageMagick's colour blocks with explicit 4-bit alphas of our own.
    ASSERT_FALSE(dxt5.levels.empty());
    Bytes blocks = dxt5.levels[0];
    // DXT3 and DXT5 blocks have the same size and differ in the first 8 bytes, so just those are
    // replaced. The values wrap at 256: byte 7 of block 2 is 74 + 203 = 277, stored as 21.
    for (size_t b = 0; b < blocks.size(); b += 16)
        for (int k = 0; k < 8; ++k) blocks[b + k] = uint8_t(b / 16 * 37 + k * 29);
    auto s = shape(W, H, "DXT3");
    Bytes file = buildDds(s, blocks);
    dir.write("dxt3.dds", std::string(file.begin(), file.end()));
    Image img;
    ASSERT_TRUE(parseDds(file, img, nullptr));
    compare("dxt3.dds", img);
}
