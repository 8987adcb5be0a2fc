/*
 * Runs the commands that draw textures, softdot and leaf, as child processes and checks the DDS
 * files they write. The smallest output of each is compared byte for byte with a file assembled
 * here from a header and pixel values; larger ones are parsed and checked for size, level count
 * and general shape. Requested sizes are brought into a range, and for leaf to a power of two, so
 * the tables pair each argument with the size it must become. ImageMagick then reads the files as
 * a second opinion on the format.
 */
#include "tests/support/child_process.h"
#include "tests/support/dds.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using vesk::test::DdsArgb;
using vesk::test::readDdsArgb;
using vesk::test::readFile;
using vesk::test::runTool;
using vesk::test::TempDir;

namespace {

// DDS fields are little-endian, so the lowest byte goes first whatever the host's byte order: 124
// becomes 7C 00 00 00.
std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Builds the 128 bytes that precede the pixels: 32 up to the level count, 44 of zeros, 32 of pixel
// format and 20 at the end. The colour masks put blue in the lowest byte and alpha in the highest,
// so pixels follow as B, G, R, A. Width and height are both size, so it serves square textures
// only.
std::string header(std::uint32_t size, std::uint32_t mips) {
    std::string h = "DDS " + u32(124) + u32(0x00021007) + u32(size) + u32(size) + u32(0) + u32(0) + u32(mips);
    h += std::string(44, '\0');
    h += u32(32) + u32(0x41) + u32(0) + u32(32) + u32(0x00FF0000) + u32(0x0000FF00) + u32(0x000000FF) + u32(0xFF000000);
    h += u32(0x00401008) + std::string(16, '\0');
    return h;
}

// Fully clear pixels are white too: alpha 0 gives FF FF FF 00.
std::string whitePixels(const std::vector<int>& alphas) {
    std::string s;
    for (int a : alphas) s += std::string("\xff\xff\xff", 3) + static_cast<char>(a);
    return s;
}

// A gtest ASSERT cannot be used in a function that returns a value. A file that cannot be parsed
// is therefore recorded as a failure, and the caller carries on with whatever d holds.
DdsArgb readDds(const std::filesystem::path& p) {
    DdsArgb d;
    std::string error;
    EXPECT_TRUE(readDdsArgb(readFile(p), d, &error)) << p << ": " << error;
    return d;
}

} // namespace

TEST(SoftDot, SmallestDotBytes) {
    TempDir t;
    // The alphas of the first two levels fit 255 * (1 - q)^2, where q is the squared distance of
    // the pixel centre from the middle, divided by the squared half size. In the 4x4 level an
    // inner pixel has q = 0.5 / 4 and gets 195, an edge pixel q = 2.5 / 4 and gets 36, and a
    // corner lies outside. The 2x2 level is not an average of the one above, which would give
    // about 67 instead of 64. At 1x1 the formula would give 255, so the 64 there is a rule of its
    // own.
    const std::string expected = header(4, 3) +
                                 whitePixels({0, 36, 36, 0, 36, 195, 195, 36, 36, 195, 195, 36, 0, 36, 36, 0}) +
                                 whitePixels({64, 64, 64, 64}) + whitePixels({64});
    // 128 header bytes plus 4 for each of the 16 + 4 + 1 pixels.
    ASSERT_EQ(expected.size(), 212u);
    // Every size here ends up as 4, the smallest dot, so all runs must produce the same bytes.
    for (const char* size : {"4", "0", "-7", "abc", "3"}) {
        const std::string out = (t / "o.dds").string();
        auto r = runTool({"softdot", out, size});
        EXPECT_EQ(r.exitCode, 0) << size << r.err;
        EXPECT_EQ(r.out, "softdot: wrote " + out + " (4 px, 3 mips)\n") << size;
        EXPECT_EQ(readFile(out), expected) << size;
        // A size that is no number is read as 0, and said.
        EXPECT_EQ(r.err, std::string(size) == "abc" ? "softdot: the size \"abc\" is not a whole number; read as 0\n" : "")
            << size;
    }
    // Leading digits count even when other text follows, so "12px" is read as 12 but still
    // reported. The other two have no digits and are read as 0.
    for (const char* size : {"12px", "", "+"}) {
        auto r = runTool({"leaf", (t / "l.dds").string(), size});
        EXPECT_EQ(r.exitCode, 0) << size;
        EXPECT_EQ(r.err, "leaf: the size \"" + std::string(size) + "\" is not a whole number; read as " +
                             (size[0] == '1' ? "12" : "0") + "\n");
    }
}

TEST(SoftDot, SizesAndLevels) {
    TempDir t;
    const struct {
        const char* arg;
        std::uint32_t px, mips;
    } cases[] = {{"1000", 256, 9}, {"100", 100, 7}, {"5", 5, 3}, {"256", 256, 9}};
    // Sizes above 256 are cut to 256, but others need not be a power of two. Halving rounds down:
    // 100, 50, 25, 12, 6, 3, 1 makes 7 levels, and 5, 2, 1 makes 3.
    for (const auto& c : cases) {
        // Neither folder exists before the first run, so the command has to create the whole path.
        const std::string out = (t / "new folder" / "deeper" / (std::string(c.arg) + ".dds")).string();
        auto r = runTool({"softdot", out, c.arg});
        EXPECT_EQ(r.exitCode, 0) << c.arg;
        EXPECT_EQ(r.out, "softdot: wrote " + out + " (" + std::to_string(c.px) + " px, " + std::to_string(c.mips) +
                             " mips)\n");
        DdsArgb d = readDds(out);
        EXPECT_EQ(d.width, c.px);
        EXPECT_EQ(d.mips, c.mips);
        // The last level is always the 1x1 quarter-alpha dot.
        EXPECT_EQ(d.levels.back(), std::vector<std::uint8_t>({255, 255, 255, 64})) << c.arg;
    }
}

TEST(Leaf, SizesLevelsAndShape) {
    TempDir t;
    const struct {
        const char* arg;
        std::uint32_t px, mips;
    } cases[] = {{"0", 8, 4}, {"12", 16, 5}, {"300", 256, 9}, {"100", 128, 8}, {"90", 64, 7}, {"x", 8, 4}};
    // Unlike the dot, a leaf gets a power of two from 8 to 256: 90 falls to 64, 100 rises to 128,
    // and 12, halfway between 8 and 16, goes up. The level count follows from it, 64 giving 7.
    for (const auto& c : cases) {
        const std::string out = (t / "sub" / (std::string(c.arg) + ".dds")).string();
        auto r = runTool({"leaf", out, c.arg});
        EXPECT_EQ(r.exitCode, 0) << c.arg;
        EXPECT_EQ(r.out, "leaf: wrote " + out + " (" + std::to_string(c.px) + " px, " + std::to_string(c.mips) +
                             " mips)\n");
        DdsArgb d = readDds(out);
        // These two stop the test on a mismatch because the loops below index the pixels by this
        // size and level count.
        ASSERT_EQ(d.width, c.px);
        ASSERT_EQ(d.mips, c.mips);
        const auto& top = d.levels[0];
        const std::uint32_t n = d.width;
        auto px = [&](std::uint32_t x, std::uint32_t y) { return &top[(y * n + x) * 4]; };
        for (auto [x, y] : {std::pair{0u, 0u}, {n - 1, 0u}, {0u, n - 1}, {n - 1, n - 1}}) {
            EXPECT_EQ(std::vector<std::uint8_t>(px(x, y), px(x, y) + 4), std::vector<std::uint8_t>({255, 255, 255, 0}))
                << c.arg << " corner " << x << "," << y;
        }
        // The offsets need a large enough leaf. At n = 8, n / 16 is 0 and the last check would
        // compare a pixel with itself; at n = 64 it compares row 32 with row 36.
        if (n >= 64) {
            // The blade is opaque in the middle, the tip on the right is clear, the stem on the left is drawn,
            // and the midrib is darker than the blade beside it.
            const std::uint32_t mid = n / 2;
            EXPECT_EQ(px(mid, mid)[3], 255) << c.arg;
            EXPECT_EQ(px(n - 1, mid)[3], 0) << c.arg;
            EXPECT_GT(px(n / 16, mid)[3], 0) << c.arg;
            EXPECT_LT(px(mid, mid)[0], px(mid, mid + n / 16)[0]) << c.arg;
        }
        // Grey bytes are equal; each level's alpha is the mean of the 2x2 block above it.
        for (std::size_t l = 1; l < d.levels.size(); ++l) {
            // The size is a power of two, so the level above is exactly twice as wide. With n = 8
            // and l = 1, pixel (1, 1) covers columns 2 and 3 of rows 2 and 3 above.
            const std::uint32_t m = n >> l, up = m * 2;
            for (std::uint32_t y = 0; y < m; ++y) {
                for (std::uint32_t x = 0; x < m; ++x) {
                    const std::uint8_t* p = &d.levels[l][(y * m + x) * 4];
                    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
                    int sum = 0;
                    for (auto [dx, dy] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}})
                        sum += d.levels[l - 1][((2 * y + dy) * up + 2 * x + dx) * 4 + 3];
                    // The bytes above are already rounded, so their mean can miss the stored value
                    // slightly. In the smallest leaf, 58 stands below 0, 0, 51 and 183, whose mean
                    // is 58.5.
                    EXPECT_NEAR(p[3], sum / 4.0, 2.0) << c.arg << " level " << l;
                }
            }
        }
    }
}

// The smallest leaf, byte for byte. The values were worked out from the drawing rules in single
// precision, apart from the program (grey 229.5 rounds up to 230 at the blade's upper and lower
// edge); the mip levels are the alpha-weighted means of the blocks above them.
TEST(Leaf, SmallestLeafBytes) {
    // One row per line; levels from 8 x 8 down to 1 x 1.
    const std::vector<std::vector<int>> grey = {
        {255, 255, 255, 255, 255, 255, 255, 255,
         255, 255, 255, 255, 255, 255, 255, 255,
         255, 255, 230, 232, 231, 230, 255, 255,
         229, 236, 245, 246, 246, 244, 237, 229,
         229, 236, 245, 246, 246, 244, 237, 229,
         255, 255, 230, 232, 231, 230, 255, 255,
         255, 255, 255, 255, 255, 255, 255, 255,
         255, 255, 255, 255, 255, 255, 255, 255},
        {255, 255, 255, 255,
         235, 241, 241, 236,
         235, 241, 241, 236,
         255, 255, 255, 255},
        {239, 240,
         239, 240},
        {239},
    };
    // Same layout as grey; the two are read in step. Pixel (1, 1) of the 4x4 level covers alphas
    // 103, 170, 255, 255 with greys 230, 232, 245, 246: the alpha is 783 / 4, rounded to 196, and
    // the weighted grey is 241, where a plain mean would give 238.
    const std::vector<std::vector<int>> alpha = {
        {  0,   0,   0,   0,   0,   0,   0,   0,
           0,   0,   0,   0,   0,   0,   0,   0,
           0,   0, 103, 170, 154,  71,   0,   0,
          51, 183, 255, 255, 255, 255, 194,  23,
          51, 183, 255, 255, 255, 255, 194,  23,
           0,   0, 103, 170, 154,  71,   0,   0,
           0,   0,   0,   0,   0,   0,   0,   0,
           0,   0,   0,   0,   0,   0,   0,   0},
        {  0,   0,   0,   0,
          58, 196, 184,  54,
          58, 196, 184,  54,
           0,   0,   0,   0},
        { 64,  59,
          64,  59},
        { 61},
    };
    std::string expected = header(8, 4);
    for (std::size_t l = 0; l < grey.size(); ++l)
        for (std::size_t i = 0; i < grey[l].size(); ++i)
            expected += std::string(3, static_cast<char>(grey[l][i])) + static_cast<char>(alpha[l][i]);
    // The levels hold 64 + 16 + 4 + 1 = 85 pixels.
    ASSERT_EQ(expected.size(), 128u + 4 * 85);
    TempDir t;
    const std::string out = (t / "leaf.dds").string();
    auto r = runTool({"leaf", out, "8"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string got = readFile(out);
    ASSERT_EQ(got.size(), expected.size());
    // This form of std::mismatch reads as many bytes from expected as got has, so the size check
    // must come first. Equal files give at == got.size(), which is why the message tests at before
    // indexing.
    const std::size_t at = static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
    EXPECT_EQ(at, got.size()) << "first difference at byte " << at << ": "
                              << (at < got.size() ? static_cast<int>(static_cast<unsigned char>(got[at])) : -1) << " instead of "
                              << (at < got.size() ? static_cast<int>(static_cast<unsigned char>(expected[at])) : -1);
}

TEST(TextureCommands, FailuresAndUsage) {
    for (const char* cmd : {"softdot", "leaf"}) {
        // /dev/full can be opened but refuses the data. The failure line goes to standard output
        // and still gives the size that was drawn: 4 stays 4 for softdot and becomes 8 for leaf.
        auto r = runTool({cmd, "/dev/full", "4"});
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_EQ(r.out, std::string(cmd) + ": FAILED /dev/full (" + (cmd[0] == 's' ? "4 px, 3" : "8 px, 4") + " mips)\n");
        // Missing folders are normally created, so this needs a place where that fails; /proc does
        // not let even root make one.
        r = runTool({cmd, "/proc/no-such-dir/o.dds", "4"});
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_EQ(r.out.rfind(std::string(cmd) + ": FAILED /proc/no-such-dir/o.dds (", 0), 0u) << r.out;
        for (const std::vector<std::string>& args : {std::vector<std::string>{cmd}, {cmd, "o.dds"}}) {
            r = runTool(args);
            EXPECT_EQ(r.exitCode, 1) << cmd;
            EXPECT_EQ(r.err, std::string("usage: vesk-tool ") + cmd + " <out.dds> <size>\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // Too few and too many arguments get the same answer, so the platform message does not depend
    // on the argument count.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"padglyphs"}, {"padglyphs", "x", "y"}}) {
        auto r = runTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "padglyphs: needs Windows (GDI letters); copy data/vesk/ui/pad from a Windows build\n");
        EXPECT_EQ(r.out, "");
    }
}

// ImageMagick, an independent DDS reader, sees the same top level.
TEST(TextureCommands, ImageMagickReadsTheFiles) {
    TempDir t;
    const std::string dot = (t / "dot.dds").string();
    ASSERT_EQ(runTool({"softdot", dot, "4"}).exitCode, 0);
    auto r = vesk::test::runChild({"/usr/bin/convert", dot, "txt:-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only the start of the output is compared, the line giving the top level's width and height.
    // The pixels checked after it are written as column,row, so 3,2 is the last value in the third
    // row of the 4x4 table.
    EXPECT_EQ(r.out.rfind("# ImageMagick pixel enumeration: 4,4,", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n0,0: (255,255,255,0) "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1,1: (255,255,255,195) "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n3,2: (255,255,255,36) "), std::string::npos) << r.out;

    const std::string leaf = (t / "leaf.dds").string();
    ASSERT_EQ(runTool({"leaf", leaf, "16"}).exitCode, 0);
    r = vesk::test::runChild({"/usr/bin/identify", "-format", "%w %h\n", leaf});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "16 16");
}
