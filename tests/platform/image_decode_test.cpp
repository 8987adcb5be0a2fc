/*
 * Tests engine::platformDecodeImage, which turns PNG and JPEG bytes into a width, a height and
 * BGRA pixels. Small encoded images pin down the channel and row order, while PNGs found on the
 * system, and variants converted from them, are compared byte for byte with a libpng reference.
 * JPEG output is compared with ImageMagick's within a small tolerance, since decoders round
 * differently. The remaining tests pass in damaged or unsupported data and expect a refusal, and
 * the last one also requires the outputs to stay as they were.
 */
#include "platform/image_decode.h"
#include "tests/support/child_process.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace vesk;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::string s = test::readFile(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// PNGs the system ships: 8-bit RGBA, and a 4-bit palette with transparency.
const char* kShippedPngs[] = {
    "/usr/share/pixmaps/debian-logo.png",
    "/usr/share/icons/Adwaita/512x512/places/folder-pictures.png",
    "/usr/share/icons/hicolor/48x48/apps/gvim.png",
    "/usr/share/icons/locolor/16x16/apps/gvim.png",
};

// Gives the first listed file that exists, or an empty string if there is none; callers assert
// that it is not empty before they pass it to convert.
std::string firstShippedPng() {
    for (const char* p : kShippedPngs) {
        if (fs::exists(p)) return p;
    }
    return {};
}

// The ASSERT macros return from this helper alone, so after a fatal mismatch the calling test goes
// on with its next file.
void expectSameAsLibpng(const std::vector<uint8_t>& png, const std::string& what) {
    SCOPED_TRACE(what);
    int w = 0, h = 0, rw = 0, rh = 0;
    std::vector<uint8_t> ours, ref;
    std::string error;
    ASSERT_TRUE(test::decodePngBgra(png, rw, rh, ref, &error)) << error;
    ASSERT_TRUE(engine::platformDecodeImage(png, w, h, ours));
    EXPECT_EQ(w, rw);
    EXPECT_EQ(h, rh);
    // Has to be fatal, because the loop below indexes both buffers with the size of one.
    ASSERT_EQ(ours.size(), ref.size());
    size_t differ = 0;
    // Counts the differing bytes, so that a mismatch gives one number instead of a dump of two
    // whole images.
    for (size_t i = 0; i < ours.size(); ++i) differ += ours[i] != ref[i];
    EXPECT_EQ(differ, 0u) << "bytes that differ from libpng";
}

// A PNG with only a valid signature and header chunk claiming the given size.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG stores its numbers with the highest byte first: 13 becomes 0, 0, 0, 13.
    auto be32 = [&b](uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s)); };
    // The body length: two 4-byte sizes and the five single bytes that follow them.
    be32(13);
    size_t typeAt = b.size();
    for (char c : std::string("IHDR")) b.push_back(uint8_t(c));
    be32(width);
    be32(height);
    for (uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v); // 8-bit RGBA, deflate, no filter, no interlace
    // The CRC covers the type and the body but not the length field, so it starts at typeAt and
    // runs over 4 + 13 = 17 bytes.
    be32(static_cast<uint32_t>(crc32(0, b.data() + typeAt, static_cast<uInt>(b.size() - typeAt))));
    return b;
}

} // namespace

TEST(ImageDecode, OnePixelRedPngIsBgra) {
    std::vector<uint8_t> png = test::encodePngRgba(1, 1, {0xFF, 0x00, 0x00, 0xFF});
    ASSERT_FALSE(png.empty());
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(engine::platformDecodeImage(png, w, h, pixels));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
}

TEST(ImageDecode, ChannelOrderAndRowsOfAnEncodedImage) {
    // 2 x 2: red, green / blue, half-transparent white.
    std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(engine::platformDecodeImage(test::encodePngRgba(2, 2, rgba), w, h, pixels));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128}));
}

TEST(ImageDecode, ShippedPngsMatchLibpng) {
    int found = 0;
    for (const char* p : kShippedPngs) {
        // Which files exist depends on the installed packages, so a missing one is passed over;
        // the count after the loop keeps the test from passing with nothing compared.
        if (!fs::exists(p)) continue;
        ++found;
        expectSameAsLibpng(readBytes(p), p);
    }
    EXPECT_GT(found, 0) << "no shipped PNG found";
}

TEST(ImageDecode, PngVariantsMatchLibpng) {
    std::string source = firstShippedPng();
    ASSERT_FALSE(source.empty());
    test::TempDir dir;
    struct Variant { const char* name; std::vector<std::string> args; } variants[] = {
        {"interlaced.png", {"-interlace", "PNG"}},
        {"gray.png", {"-colorspace", "Gray", "-define", "png:color-type=0"}},
        {"gray-alpha.png", {"-colorspace", "Gray", "-define", "png:color-type=4"}},
        {"palette.png", {"-define", "png:color-type=3"}},
        {"rgb.png", {"-alpha", "off", "-define", "png:color-type=2"}},
    };
    for (const Variant& v : variants) {
        std::vector<std::string> argv{"/usr/bin/convert", source, "-strip"};
        argv.insert(argv.end(), v.args.begin(), v.args.end());
        std::string out = (dir / v.name).string();
        // The PNG8: prefix tells ImageMagick to write a palette image and is not part of the file
        // name, so the result is read back from the plain path.
        argv.push_back(std::string(v.name) == "palette.png" ? "PNG8:" + out : out);
        auto r = test::runChild(argv);
        ASSERT_EQ(r.exitCode, 0) << v.name << ": " << r.err;
        expectSameAsLibpng(readBytes(out), v.name);
    }
}

TEST(ImageDecode, JpegMatchesImageMagickClosely) {
    std::string source = firstShippedPng();
    ASSERT_FALSE(source.empty());
    test::TempDir dir;
    std::string jpg = (dir / "logo.jpg").string();
    // No chroma subsampling, so decoders differ only by their inverse DCT rounding.
    auto r = test::runChild({"/usr/bin/convert", source, "-background", "white", "-flatten", "-sampling-factor",
                             "1x1", "-quality", "95", jpg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Writes the raw pixels to standard output in the decoder's own channel order, so the two
    // buffers can be compared index by index.
    auto ref = test::runChild({"/usr/bin/convert", jpg, "-depth", "8", "BGRA:-"});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(engine::platformDecodeImage(readBytes(jpg), w, h, pixels));
    ASSERT_EQ(pixels.size(), ref.out.size());
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The child's output is held as char, which may be signed. Going through uint8_t first
        // turns a stored 0xFF into 255 instead of -1.
        worst = std::max(worst, std::abs(int(pixels[i]) - int(uint8_t(ref.out[i]))));
    }
    // The limit applies to the worst single byte, not to an average, so one badly wrong pixel is
    // enough to fail.
    EXPECT_LE(worst, 3);
}

TEST(ImageDecode, EmptyPngDataChunkIsSkipped) {
    std::vector<uint8_t> rgba(3 * 2 * 4);
    // The largest value is 23 * 11 = 253, so nothing wraps and the 24 bytes all differ.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 11);
    std::vector<uint8_t> png = test::encodePngRgba(3, 2, rgba);
    std::string asText(png.begin(), png.end());
    size_t idat = asText.find("IDAT") - 4; // the chunk's length field
    const uint8_t empty[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E}; // CRC of "IDAT"
    png.insert(png.begin() + static_cast<long>(idat), std::begin(empty), std::end(empty));
    expectSameAsLibpng(png, "empty IDAT first");
}

TEST(ImageDecode, RefusesJpegWithOversizedHuffmanTable) {
    std::string source = firstShippedPng();
    ASSERT_FALSE(source.empty());
    test::TempDir dir;
    std::string jpg = (dir / "t.jpg").string();
    auto r = test::runChild({"/usr/bin/convert", source, "-background", "white", "-flatten", jpg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> bytes = readBytes(jpg);
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    // Shows that the file decodes before the change, so the later refusal comes from the altered
    // counts.
    ASSERT_TRUE(engine::platformDecodeImage(bytes, w, h, pixels));
    // Code counts of the first Huffman table summing to 272 symbols (at most 256 fit).
    size_t dht = 0;
    while (dht + 1 < bytes.size() && !(bytes[dht] == 0xFF && bytes[dht + 1] == 0xC4)) ++dht;
    // The last byte changed below is at dht + 20. If no table was found, dht has stopped at the
    // end of the data and this fails too.
    ASSERT_LT(dht + 21, bytes.size());
    // The counts begin 5 bytes after the marker starts, behind the marker, the length and the
    // class/id byte; 16 * 17 = 272.
    for (size_t i = 0; i < 16; ++i) bytes[dht + 5 + i] = 17;
    EXPECT_FALSE(engine::platformDecodeImage(bytes, w, h, pixels));
}

TEST(ImageDecode, RefusesBadInputAndLeavesOutputs) {
    std::vector<uint8_t> good = test::encodePngRgba(4, 4, std::vector<uint8_t>(64, 200));
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> corrupt = good;
    // The zlib header of the pixel data (the decoder checks no chunk CRCs).
    std::string asText(good.begin(), good.end());
    // The first data byte follows the 4-letter type. Its low four bits name the compression
    // method, and flipping them turns deflate's 8 into 7, which zlib rejects.
    corrupt.at(asText.find("IDAT") + 4) ^= 0xFF;
    std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    // 16384 x 16384 pixels at 4 bytes each would need 1 GiB. A width of 0x80000000 does not fit a
    // signed 32-bit int, the type in which the decoder returns sizes.
    struct Case { const char* name; std::vector<uint8_t> bytes; } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        {"truncated", truncated},
        {"corrupt zlib header", corrupt},
        {"gif is not compiled in", gif},
        {"header claims 16384 x 16384", pngHeaderOnly(16384, 16384)},
        {"header claims 0 x 5", pngHeaderOnly(0, 5)},
        {"header claims 2^31 wide", pngHeaderOnly(0x80000000u, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = -1, h = -1;
        // Values that no successful decode of these inputs would leave, so a partial write to the
        // outputs before the refusal is noticed.
        std::vector<uint8_t> pixels{9};
        EXPECT_FALSE(engine::platformDecodeImage(c.bytes, w, h, pixels));
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_EQ(pixels, std::vector<uint8_t>{9});
    }
}
