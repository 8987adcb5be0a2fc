// The BMP reader on files built by hand and by ImageMagick, checked against stb_image, and its
// refusals of forms it does not read or files that lie.
#include "engine/map/bmp_reader.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stb_image_bmp.h"

using namespace vesk;
using namespace vesk::test;
using vesk::engine::parseBmp;

namespace {

// The starting width and height of -7 are markers: no file in these tests has that size, so a
// refusal test can tell that parseBmp left its outputs alone.
struct Decoded {
    bool ok = false;
    int width = -7, height = -7;
    std::vector<std::uint32_t> pixels;
};

// The members go to parseBmp directly as its outputs, so whatever it writes before returning false
// stays visible to the caller.
Decoded decode(const std::string& file) {
    Decoded d;
    d.ok = parseBmp(asBytes(file), d.width, d.height, d.pixels);
    return d;
}

// stb_image's reading of the same file as 0xFFRRGGBB pixels, top row first.
Decoded stbDecode(const std::string& file) {
    Decoded d;
    int channels = 0;
    // The final 3 asks stb_image for three bytes a pixel whatever the file holds, so palettes come
    // expanded and a fourth byte is dropped; `channels` receives the file's own count and is not
    // used.
    stbi_uc* rgb = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()),
                                         &d.width, &d.height, &channels, 3);
    // A refusal leaves ok false, which expectSameAsStb reports with stb_image's own reason.
    if (!rgb) return d;
    d.ok = true;
    for (int i = 0; i < d.width * d.height; ++i)
        d.pixels.push_back(0xFF000000u | std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2]);
    stbi_image_free(rgb);
    return d;
}

// The reference is checked first, so a file that stb_image cannot read shows up as a bad test file
// and not as a fault of parseBmp. A failed ASSERT leaves just this helper; the calling test
// carries on.
void expectSameAsStb(const std::string& file) {
    const Decoded ours = decode(file), theirs = stbDecode(file);
    ASSERT_TRUE(theirs.ok) << stbi_failure_reason();
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_EQ(ours.pixels, theirs.pixels);
}

// Lets expected pixels be written as plain 0xRRGGBB, while the decoded ones carry 0xFF in the top
// byte.
std::vector<std::uint32_t> opaque(std::vector<std::uint32_t> rgb) {
    for (std::uint32_t& p : rgb) p |= 0xFF000000u;
    return rgb;
}

// The same file with its rows stored top-down: height negated, the row order reversed.
std::string topDown(const std::string& file) {
    // Rows are read from `file` and written to this copy, so no row is overwritten before it has
    // been moved.
    std::string out = file;
    // Little-endian read. Each char goes through uint8_t first, since a signed char of 0x80 or
    // more would otherwise spread its sign over the higher bytes.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(file[at])) | std::uint32_t(std::uint8_t(file[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(file[at + 2])) << 16 | std::uint32_t(std::uint8_t(file[at + 3])) << 24;
    };
    // The height is taken as unsigned and used as the row count, so the input must be a bottom-up
    // file with a positive height.
    const std::uint32_t offset = u32(10), width = u32(18), height = u32(22);
    const std::uint32_t bits = std::uint8_t(file[28]) | std::uint8_t(file[29]) << 8;
    // Bytes per row, rounded up to a multiple of 4: 13 pixels of 24 bits are 39 bytes, stored as
    // 40; 11 pixels of 32 bits are 44 and stay 44.
    const std::size_t row = (std::size_t(width) * bits / 8 + 3) / 4 * 4;
    for (std::uint32_t r = 0; r < height; ++r)
        out.replace(offset + r * row, row, file.substr(offset + (height - 1 - r) * row, row));
    // Two's complement of the height, stored low byte first: 7 becomes 0xFFFFFFF9, written as F9
    // FF FF FF.
    const std::uint32_t negative = static_cast<std::uint32_t>(-static_cast<std::int32_t>(height));
    for (int k = 0; k < 4; ++k) out[22 + k] = static_cast<char>(negative >> (8 * k) & 0xFF);
    return out;
}

TEST(BmpReader, HandBuiltFilesReadAsTheirPixels) {
    // The colour bytes all differ, so a swapped channel, pixel or row changes the result.
    const std::vector<std::uint32_t> four{0x112233, 0x445566, 0x778899, 0xAABBCC};
    const std::vector<std::uint32_t> sixRows{0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
    struct Case {
        const char* name;
        BmpSpec image;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"24-bit bottom-up, rows padded by 2", {.width = 2, .height = 2, .pixels = four}, opaque(four)},
        {"24-bit top-down", {.width = 2, .height = -2, .pixels = four}, opaque(four)},
        {"32-bit with zero fourth bytes", {.width = 2, .height = 2, .bits = 32, .pixels = four}, opaque(four)},
        {"32-bit top-down, fourth bytes 0x80", {.width = 2, .height = -2, .bits = 32, .pixels = four, .fourthByte = 0x80},
         opaque(four)},
        {"24-bit 3 x 2, one byte of padding", {.width = 3, .height = 2, .pixels = sixRows}, opaque(sixRows)},
        {"8-bit with a palette", {.width = 3, .height = 2, .bits = 8, .pixels = {2, 1, 0, 0, 1, 2},
                                  .palette = {0xFF0000, 0x00FF00, 0x0000FF}},
         opaque({0x0000FF, 0x00FF00, 0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF})},
        {"8-bit top-down, larger info header", {.width = 2, .height = -1, .bits = 8, .infoSize = 108, .pixels = {1, 0},
                                               .palette = {0x123456, 0xABCDEF}},
         opaque({0xABCDEF, 0x123456})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = bmpFile(c.image);
        const Decoded d = decode(file);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.image.width);
        // The sign of the stored height tells the row order; the decoded height is its magnitude.
        EXPECT_EQ(d.height, std::abs(c.image.height));
        EXPECT_EQ(d.pixels, c.expected);
        // A second opinion on the same bytes, so the test does not rest on the hand-written
        // expectation alone.
        expectSameAsStb(file);
    }
}

TEST(BmpReader, FirstStoredRowIsTheBottomRowUnlessTheHeightIsNegative) {
    // 2 x 2, 24 bits, rows of 8 bytes (6 of pixels, 2 of padding), written out byte by byte.
    std::string file = bmpFile({.width = 2, .height = 2});
    // Keeps the 14-byte file header and the 40-byte info header, and drops the builder's pixel
    // rows.
    file.resize(54);
    // The explicit length 8 is needed because the padding bytes are zeros, at which a plain C
    // string would end.
    file += std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) + std::string("\x0A\x0B\x0C\x0D\x0E\x0F\0\0", 8);
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok);
    // Pixels are stored blue, green, red, so 0A 0B 0C reads as 0xFF0C0B0A; the row stored second
    // comes out on top.
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{0xFF0C0B0A, 0xFF0F0E0D, 0xFF030201, 0xFF060504}));
    // Bytes 22 to 25 become FE FF FF FF, which is -2. The pixel bytes stay as they were, so the
    // same rows now come out in stored order.
    file[22] = '\xFE';  // height -2
    file[23] = file[24] = file[25] = '\xFF';
    d = decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{0xFF030201, 0xFF060504, 0xFF0C0B0A, 0xFF0F0E0D}));
}

TEST(BmpReader, PaletteEntriesPastTheFileReadItsLastFourBytes) {
    // 1 x 1, no palette: index 200 lies far past the end, so the last 4 bytes (the padded row
    // 200, 0, 0, 0) give blue 200.
    Decoded d = decode(bmpFile({.width = 1, .height = 1, .bits = 8, .pixels = {200}}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, std::vector<std::uint32_t>{0xFF0000C8});
    // A one-entry palette and index 1: the entry lies inside the file, on the pixel row itself
    // (bytes 0, 1, 0, 0: green 1).
    d = decode(bmpFile({.width = 2, .height = 1, .bits = 8, .pixels = {0, 1}, .palette = {0x334455}}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<std::uint32_t>{0xFF334455, 0xFF000100}));
}

TEST(BmpReader, RefusesFormsItDoesNotReadAndFilesThatLie) {
    const BmpSpec good{.width = 3, .height = 2, .pixels = {1, 2, 3, 4, 5, 6}};
    // Each call changes a fresh copy of the good 3 x 2 image, so a refusal comes from that one
    // change.
    auto with = [&](auto change) {
        BmpSpec s = good;
        change(s);
        return bmpFile(s);
    };
    std::string badSignature = bmpFile(good);
    badSignature[1] = 'A';
    // The good file has 54 header bytes and two rows of 12 (9 of pixels, 3 of padding), 78 in all;
    // the cut case keeps 77. The offset 0xFFFFFFF0 plus those 24 row bytes wraps to 8 in 32 bits,
    // so a bounds check done in that width would pass. Cases with huge sizes clear the pixels and
    // set cutTo, which keeps the files small. INT_MIN has no positive counterpart in an int, so it
    // cannot simply be negated.
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"53 bytes", bmpFile(good).substr(0, 53)},
        {"signature", badSignature},
        {"width 0", with([](BmpSpec& s) { s.width = 0; })},
        {"width -1", with([](BmpSpec& s) { s.width = -1; })},
        {"height 0", with([](BmpSpec& s) { s.height = 0; })},
        {"height INT_MIN", with([](BmpSpec& s) { s.height = INT_MIN; s.pixels.clear(); s.cutTo = 200; })},
        {"1 bit", with([](BmpSpec& s) { s.bits = 1; })},
        {"4 bits", with([](BmpSpec& s) { s.bits = 4; })},
        {"16 bits", with([](BmpSpec& s) { s.bits = 16; })},
        {"RLE8", with([](BmpSpec& s) { s.bits = 8; s.compression = 1; })},
        {"bit fields", with([](BmpSpec& s) { s.bits = 32; s.compression = 3; })},
        {"rows cut short by one byte", with([](BmpSpec& s) { s.cutTo = 54 + 2 * 12 - 1; })},
        {"pixel offset past the end", with([](BmpSpec& s) { s.pixelOffset = 0xFFFFFFF0u; s.cutTo = 100; })},
        // Row size 2^32 and 2^32 * |height| wrap to 0 in 32 bits: a reader that multiplies in 32
        // bits accepts these and reads far past the buffer.
        {"32-bit row size overflow", with([](BmpSpec& s) { s.width = 0x40000000; s.bits = 32; s.pixels.clear(); s.cutTo = 60; })},
        {"rows times height overflow", with([](BmpSpec& s) { s.width = 0x4000000; s.height = 64; s.bits = 8; s.pixels.clear(); s.cutTo = 60; })},
        {"huge top-down height", with([](BmpSpec& s) { s.height = -0x7FFFFFFF; s.pixels.clear(); s.cutTo = 80; })},
    };
    // No comparison with stb_image here, since it reads some of the forms refused below, such as
    // 16-bit pixels.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.file);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.width, -7);  // nothing set on failure
        EXPECT_EQ(d.height, -7);
        EXPECT_TRUE(d.pixels.empty());
    }
}

// ImageMagick's own BMP writer: 8-bit (uncompressed palette), 24-bit and 32-bit files of an odd
// width (padded rows), as written (bottom-up) and turned top-down, read as stb_image reads them.
TEST(BmpReader, ImageMagickFilesReadAsStbImageReadsThem) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int bits;
    } cases[] = {
        {"8-bit", {"-size", "13x40", "gradient:red-blue", "-type", "Palette", "-compress", "None"}, 8},
        {"24-bit", {"-size", "13x7", "gradient:green-orange", "-type", "TrueColor"}, 24},
        {"32-bit", {"-size", "11x5", "gradient:yellow-navy", "-alpha", "set", "-define", "bmp3:alpha=true"}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir / (std::string(c.name) + ".bmp")).string();
        std::vector<std::string> argv{"/usr/bin/convert"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("BMP3:" + out);
        const ChildResult r = runChild(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string file = readFile(out);
        // Makes sure the header bytes at 28 and 30 exist before they are looked at.
        ASSERT_GT(file.size(), 54u);
        // The depth is read back from the file because the converter chooses it from the image and
        // its options; a different depth would leave the intended case untested.
        ASSERT_EQ(std::uint8_t(file[28]), c.bits);
        ASSERT_EQ(file[30], 0);  // uncompressed
        expectSameAsStb(file);
        // topDown moves rows of one fixed size, which holds for uncompressed data, hence the check
        // before it.
        const std::string flipped = topDown(file);
        expectSameAsStb(flipped);
        // Both files already agree with stb_image; this adds that turning the storage order leaves
        // the picture itself unchanged.
        EXPECT_EQ(decode(flipped).pixels, decode(file).pixels);
    }
    // Its default 8-bit form is RLE-compressed, which the reader refuses.
    const std::string rle = (dir / "rle.bmp").string();
    // Much the same command as the 8-bit case, but without "-compress None".
    ASSERT_EQ(runChild({"/usr/bin/convert", "-size", "9x40", "gradient:red-blue", "-type", "Palette", "BMP3:" + rle}).exitCode, 0);
    EXPECT_FALSE(decode(readFile(rle)).ok);
}

} // namespace
