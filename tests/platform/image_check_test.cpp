/*
 * Feeds hand-built and real image bytes to engine::checkImageBytes and
 * engine::platformDecodeImage. Small helpers assemble JPEG segments and Huffman tables byte by
 * byte, so that each case breaks one rule and can name the exact error it expects. For PNG the
 * checker may also report byte ranges to drop, which are compared with the places where empty data
 * chunks were inserted. The last two tests go through the decoder itself: it must refuse damaged
 * tables without touching its outputs, and must agree with a reference decoder on files with empty
 * chunks.
 */
#include "platform/image_check.h"
#include "platform/image_decode.h"
#include "tests/support/child_process.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so a chain such as kSoi + bad + kEoi grows a copy and leaves
// the constants unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One marker segment: marker code, 2-byte length (counting itself), body.
Bytes segment(uint8_t marker, const Bytes& body) {
    // The length is stored high byte first. A table with 257 symbols has a body of 1 + 16 + 257 =
    // 274 bytes, so the length is 276 and is written as 0x01 0x14.
    size_t len = body.size() + 2;
    return Bytes{0xFF, marker, uint8_t(len >> 8), uint8_t(len)} + body;
}

// One Huffman table: class/id byte, code counts for lengths 1..16, then `symbols` symbol bytes
// (by default as many as the counts add up to).
Bytes huffmanTable(uint8_t classId, const std::array<uint8_t, 16>& counts, int symbols = -1) {
    Bytes t{classId};
    int sum = 0;
    for (uint8_t c : counts) {
        t.push_back(c);
        sum += c;
    }
    // An explicit symbol count lets a case hold fewer symbols than its counts announce.
    if (symbols < 0) symbols = sum;
    // The symbol values just count up and wrap after 255, so a 257th symbol is 0 again; the cases
    // depend on how many there are, not on their values.
    for (int i = 0; i < symbols; ++i) t.push_back(uint8_t(i));
    return t;
}

const Bytes kSoi{0xFF, 0xD8}, kEoi{0xFF, 0xD9};
// These take 2/4 + 3/8 + 1/16 = 15/16 of the code space, so the table is valid without being full,
// and it needs 6 symbols.
const std::array<uint8_t, 16> kGoodCounts{0, 2, 3, 1}; // 2 x 2 bits, 3 x 3 bits, 1 x 4 bits
// 255/256 + 2/512 is exactly 1, so the lengths are legal and the symbol count is the one thing
// left to refuse.
const std::array<uint8_t, 16> kTooMany{0, 0, 0, 0, 0, 0, 0, 255, 2}; // 257 symbols, code space exactly full
// Two bits give four patterns, so the fifth code has none, although 5 symbols are far below the
// limit of 256.
const std::array<uint8_t, 16> kOversubscribed{0, 5}; // five 2-bit codes

// A scan header for one component and a little entropy-coded data holding a stuffed 0xFF, a
// restart marker and fill bytes, none of which ends the scan.
const Bytes kScan = segment(0xDA, {1, 1, 0x00, 0, 63, 0}) + Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0x00};

// Folds the result into one string for the case tables. A refusal without a reason fails the
// calling test here, even before the texts are compared.
std::string checkError(const Bytes& b) {
    engine::ImageCheck c = engine::checkImageBytes(b.data(), b.size());
    if (c.ok) return "ok";
    EXPECT_FALSE(c.error.empty());
    return c.error;
}

} // namespace

TEST(ImageCheck, JpegHuffmanTablesAndSegments) {
    // This table serves the cases about where a table may sit: its error shows that the checker
    // got there, and "ok" that it stopped before it or did not treat the bytes as a JPEG.
    const Bytes bad = segment(0xC4, huffmanTable(0x10, kTooMany));
    // In "symbols past the segment" the counts announce 6 symbols but 4 follow. In "one 1-bit code
    // too many" two 1-bit codes already use up the code space, so the 2-bit code has no room. In
    // "segment past the end" the length 0x0010 promises 14 bytes after itself and 2 are there.
    struct Case { const char* name; Bytes bytes; std::string want; } cases[] = {
        {"good table", kSoi + segment(0xC4, huffmanTable(0x00, kGoodCounts)) + kEoi, "ok"},
        {"two tables in one segment", kSoi + segment(0xC4, huffmanTable(0x00, kGoodCounts) + huffmanTable(0x13, kGoodCounts)) + kEoi, "ok"},
        {"256 symbols", kSoi + segment(0xC4, huffmanTable(0x11, {0, 0, 0, 0, 0, 0, 0, 0, 255, 1})) + kEoi, "ok"},
        {"code space filled exactly", kSoi + segment(0xC4, huffmanTable(0x11, {0, 0, 0, 0, 0, 0, 128})) + kEoi, "ok"},
        {"no end marker", kSoi + segment(0xC4, huffmanTable(0x00, kGoodCounts)), "ok"},
        {"class 2", kSoi + segment(0xC4, huffmanTable(0x20, kGoodCounts)) + kEoi, "JPEG Huffman table has a bad class or id"},
        {"id 4", kSoi + segment(0xC4, huffmanTable(0x04, kGoodCounts)) + kEoi, "JPEG Huffman table has a bad class or id"},
        {"257 symbols", kSoi + bad + kEoi, "JPEG Huffman table defines more than 256 symbols"},
        {"over-subscribed", kSoi + segment(0xC4, huffmanTable(0x00, kOversubscribed)) + kEoi, "JPEG Huffman code lengths are over-subscribed"},
        {"one 1-bit code too many", kSoi + segment(0xC4, huffmanTable(0x00, {2, 1})) + kEoi, "JPEG Huffman code lengths are over-subscribed"},
        {"symbols past the segment", kSoi + segment(0xC4, huffmanTable(0x00, kGoodCounts, 4)) + kEoi, "JPEG Huffman table runs past its segment"},
        {"part of a second table", kSoi + segment(0xC4, huffmanTable(0x00, kGoodCounts) + Bytes{0x01, 0, 1}) + kEoi, "JPEG Huffman table runs past its segment"},
        {"segment past the end", kSoi + Bytes{0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}, "JPEG segment runs past the end of the data"},
        {"length cut off", kSoi + Bytes{0xFF, 0xE0, 0x00}, "JPEG segment runs past the end of the data"},
        {"length below 2", kSoi + Bytes{0xFF, 0xC4, 0x00, 0x01} + kEoi, "JPEG segment length is below 2"},
        // Every place the decoder can find a table must be checked.
        {"fill bytes before the start marker", Bytes{0xFF, 0xFF} + kSoi + bad + kEoi, "JPEG Huffman table defines more than 256 symbols"},
        {"fill bytes before a marker", kSoi + Bytes{0xFF, 0xFF} + bad + kEoi, "JPEG Huffman table defines more than 256 symbols"},
        {"padding between segments", kSoi + segment(0xFE, {'h', 'i'}) + Bytes{0, 0, 7} + bad + kEoi, "JPEG Huffman table defines more than 256 symbols"},
        {"after a scan", kSoi + kScan + bad + kEoi, "JPEG Huffman table defines more than 256 symbols"},
        {"after a second scan", kSoi + kScan + segment(0xC4, huffmanTable(0x00, kGoodCounts)) + kScan + bad + kEoi, "JPEG Huffman table defines more than 256 symbols"},
        {"after the end marker (never read)", kSoi + kEoi + bad, "ok"},
        {"not a JPEG", Bytes{0xFF, 0xD7} + bad, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkError(c.bytes), c.want);
    }
}

// The depths each colour type allows pass; any other pair is refused by name, as the decoder
// would take depths 1, 2 and 4 with every type and inflate their data unbounded. A CgBI chunk
// marks the data as raw deflate.
TEST(ImageCheck, PngDepthsByColourTypeAndCgbi) {
    struct Case {
        int depth, colourType;
        std::string want;
    } cases[] = {
        {1, 0, "ok"}, {16, 0, "ok"}, {4, 3, "ok"}, {8, 3, "ok"}, {8, 2, "ok"}, {16, 4, "ok"}, {16, 6, "ok"},
        {4, 2, "PNG image of depth 4 and colour type 2"}, {1, 4, "PNG image of depth 1 and colour type 4"},
        {2, 6, "PNG image of depth 2 and colour type 6"}, {16, 3, "PNG image of depth 16 and colour type 3"},
        {3, 0, "PNG image of depth 3 and colour type 0"}, {8, 5, "PNG image of depth 8 and colour type 5"},
    };
    for (const Case& c : cases) {
        // The trace reads depth/type, so a failure marked 4/2 means depth 4 with colour type 2.
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.colourType));
        test::ZeroDataPng png;
        png.width = png.height = 4;
        png.dataBytes = 100;
        png.depth = c.depth;
        png.colourType = c.colourType;
        EXPECT_EQ(checkError(test::encodePngOfZeroData(png)), c.want);
    }
    // The file passes with and without the extra chunk; the flag alone tells the two apart, and it
    // must be false for an ordinary PNG.
    for (const bool cgbi : {false, true}) {
        test::ZeroDataPng png;
        png.dataBytes = 100;
        png.cgbi = cgbi;
        const Bytes b = test::encodePngOfZeroData(png);
        const engine::ImageCheck check = engine::checkImageBytes(b.data(), b.size());
        EXPECT_TRUE(check.ok && check.png);
        EXPECT_EQ(check.pngRawDeflate, cgbi);
    }
}

TEST(ImageCheck, PngChunksAndEmptyDataChunks) {
    const Bytes png = test::encodePngRgba(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    const std::string text(png.begin(), png.end());
    // find() gives the position of the type name. The chunk begins 4 bytes earlier with its length
    // field, and that is where another chunk can be inserted.
    const size_t idat = text.find("IDAT") - 4, iend = text.find("IEND") - 4;
    // A complete chunk of 12 bytes: a length of zero, the type, no data, and the CRC. The expected
    // drop ranges are therefore 12 bytes long.
    const Bytes empty{0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    auto withEmptyAt = [&](std::vector<size_t> at) {
        Bytes b = png;
        // Inserts from the last offset to the first, so that the earlier offsets still hold. The
        // list must be in ascending order; a repeated offset puts two chunks side by side.
        for (auto it = at.rbegin(); it != at.rend(); ++it) b.insert(b.begin() + long(*it), empty.begin(), empty.end());
        return b;
    };
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    // The ranges are half-open offsets into the bytes as passed in. Two neighbouring empty chunks
    // are expected as two ranges, not as one merged range of 24 bytes. Offset 8 is the end of the
    // PNG signature, so a chunk put there comes before the header.
    struct Case { const char* name; Bytes bytes; std::string want; Ranges drop; } cases[] = {
        {"plain", png, "ok", {}},
        {"bytes after the end chunk", png + Bytes{1, 2, 3}, "ok", {}},
        {"empty data chunk first", withEmptyAt({idat}), "ok", {{idat, idat + 12}}},
        {"two empty data chunks first", withEmptyAt({idat, idat}), "ok", {{idat, idat + 12}, {idat + 12, idat + 24}}},
        // Once data has arrived the decoder has a buffer, and an empty chunk is harmless.
        {"empty data chunk after data", withEmptyAt({iend}), "ok", {}},
        // Before the header chunk the decoder refuses the file on its own.
        {"empty data chunk before the header", withEmptyAt({8}), "ok", {}},
        {"no end chunk", Bytes(png.begin(), png.begin() + long(iend)), "PNG data ends before its end chunk", {}},
        {"chunk cut off", Bytes(png.begin(), png.begin() + long(idat) + 10), "PNG chunk runs past the end of the data", {}},
        {"CRC cut off", Bytes(png.begin(), png.end() - 1), "PNG chunk runs past the end of the data", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ImageCheck check = engine::checkImageBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(check.ok ? "ok" : check.error, c.want);
        // Compared for refused files as well, where the list must be empty.
        EXPECT_EQ(check.drop, c.drop);
    }
    // A chunk length of 2^31 or more is never valid, and would pass the end check on 32 bits.
    Bytes huge = png;
    // This is the highest byte of the big-endian length, so the claimed size becomes at least
    // 0xFF000000.
    huge[idat] = 0xFF;
    EXPECT_EQ(checkError(huge), "PNG chunk runs past the end of the data");
}

TEST(ImageCheck, DecoderRefusesBrokenTablesOfRealJpegs) {
    const char* source = "/usr/share/pixmaps/debian-logo.png";
    if (!fs::exists(source)) source = "/usr/share/icons/hicolor/48x48/apps/gvim.png";
    ASSERT_TRUE(fs::exists(source));
    test::TempDir dir;
    // Both kinds of file are made from the same picture, because they keep their tables in
    // different places.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        std::string jpg = (dir / "t.jpg").string();
        std::vector<std::string> argv{"/usr/bin/convert", source, "-background", "white", "-flatten"};
        if (progressive) argv.insert(argv.end(), {"-interlace", "JPEG"});
        argv.push_back(jpg);
        auto r = test::runChild(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string text = test::readFile(jpg);
        const Bytes good(text.begin(), text.end());
        int w = 0, h = 0;
        std::vector<uint8_t> pixels;
        // The untouched file must decode first; otherwise the refusals below would prove nothing
        // about the changed counts.
        ASSERT_TRUE(engine::platformDecodeImage(good, w, h, pixels));
        // A baseline file's tables come before its scan; a progressive one also has tables
        // between scans. Break the last table of the file.
        size_t dht = text.rfind("\xFF\xC4");
        ASSERT_NE(dht, std::string::npos);
        if (progressive) {
            // Confirms that the chosen table really lies behind the first scan header, so the
            // progressive run covers a table that a check of the leading segments alone would
            // miss.
            ASSERT_GT(dht, text.find("\xFF\xDA"));
        }
        // The marker takes 2 bytes, the length 2 and the class/id byte 1, so the 16 counts start
        // at offset 5.
        const size_t counts = dht + 5;
        int symbols = 0;
        for (size_t i = 0; i < 16; ++i) symbols += good[counts + i];
        // One bit has room for two codes, so moving the symbols to length 1 over-subscribes the
        // table only if there are at least three.
        ASSERT_GE(symbols, 3);
        // Sixteen counts of 17 add up to 272 symbols. The second set keeps the old total in its
        // first entry, so the table still fills its segment exactly and just the code lengths are
        // wrong.
        struct Break { const char* name; std::array<int, 16> counts; } breaks[] = {
            {"more than 256 symbols", {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17}},
            // Same number of symbols, all on one bit.
            {"over-subscribed", {symbols}},
        };
        for (const Break& b : breaks) {
            SCOPED_TRACE(b.name);
            Bytes broken = good;
            for (size_t i = 0; i < 16; ++i) broken[counts + i] = uint8_t(b.counts[i]);
            int bw = -1, bh = -1;
            // A marker value: after a refusal the vector must still hold this byte, and the width
            // its -1.
            std::vector<uint8_t> out{9};
            EXPECT_FALSE(engine::platformDecodeImage(broken, bw, bh, out));
            EXPECT_EQ(bw, -1);
            EXPECT_EQ(out, std::vector<uint8_t>{9});
        }
    }
}

TEST(ImageCheck, EmptyPngDataChunksAroundDataMatchLibpng) {
    std::vector<uint8_t> rgba(5 * 3 * 4);
    // The step of 7 gives 60 different bytes, wrapping past 255 (i = 37 gives 262, stored as 6),
    // so a swapped channel or a shifted row shows up.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + 3);
    const Bytes png = test::encodePngRgba(5, 3, rgba);
    const std::string text(png.begin(), png.end());
    const size_t idat = text.find("IDAT") - 4, iend = text.find("IEND") - 4;
    const Bytes empty{0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    Bytes b = png;
    // The later position is filled first, because an insertion at idat would move iend. The result
    // has two empty chunks before the pixel data and one after it.
    b.insert(b.begin() + long(iend), empty.begin(), empty.end());
    b.insert(b.begin() + long(idat), empty.begin(), empty.end());
    b.insert(b.begin() + long(idat), empty.begin(), empty.end());
    int w = 0, h = 0, rw = 0, rh = 0;
    std::vector<uint8_t> ours, ref;
    // The reference decoder must accept the file too, so the comparison rests on a picture that
    // both could read.
    ASSERT_TRUE(test::decodePngBgra(b, rw, rh, ref));
    ASSERT_TRUE(engine::platformDecodeImage(b, w, h, ours));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(ours, ref);
}
