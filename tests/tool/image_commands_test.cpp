/*
 * Runs the tool's png-roundtrip, png-diff and ddspng commands and checks exit code, standard
 * output and standard error. Each test makes its inputs in its own temporary folder, PNG files
 * from picture and rgbaPng and DDS files from buildDdsChain. Converted pictures are read back
 * through decodeFile, which uses libpng and not the tool, and are compared with values the test
 * works out itself. An incomplete command line must give exit code 2, while an input or output
 * that fails must give 1.
 */
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using vesk::test::runTool;
using vesk::test::str;
using vesk::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

// w x h RGBA picture, pixel (x, y) = (x * 10 + k, y * 20 + k, ...), alpha varying.
Bytes picture(int w, int h, int salt = 0) {
    // Each byte is x * 10 + y * 20 + k * 50 + salt, kept to 8 bits, where k is the channel. Pixel
    // (1, 0) without salt is 10, 60, 110, 160.
    Bytes px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) px.push_back(uint8_t(x * 10 + y * 20 + k * 50 + salt));
    return px;
}

Bytes rgbaPng(const Bytes& px, int w, int h) {
    vesk::test::PngSpec s;
    s.width = uint32_t(w), s.height = uint32_t(h);
    Bytes rows;
    for (int y = 0; y < h; ++y) {
        // A PNG row starts with a filter byte; 0 means the row's bytes are stored as they are.
        rows.push_back(0);
        rows.insert(rows.end(), px.begin() + y * w * 4, px.begin() + (y + 1) * w * 4);
    }
    return vesk::test::buildPng(s, rows);
}

// Sets w and h along with the pixels. A failed decode is recorded by EXPECT_TRUE but does not stop
// the test, so the caller's own comparisons still run.
Bytes decodeFile(const std::filesystem::path& p, int& w, int& h) {
    const std::string f = vesk::test::readFile(p);
    Bytes px;
    EXPECT_TRUE(vesk::test::libpngDecodeRgba(Bytes(f.begin(), f.end()), px, w, h, nullptr)) << p;
    return px;
}

} // namespace

TEST(PngRoundtrip, WritesTheSamePixels) {
    TempDir dir;
    const Bytes px = picture(7, 5);
    const auto in = dir.write("in.png", str(rgbaPng(px, 7, 5)));
    auto r = runTool({"png-roundtrip", in.string(), (dir / "out.png").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "7x5\n");
    int w, h;
    // Decoding with libpng keeps the check independent: an error that the tool's reader and writer
    // had in common would still show here.
    EXPECT_EQ(decodeFile(dir / "out.png", w, h), px);
    EXPECT_EQ(w, 7);

    // Its own output reads back the same.
    r = runTool({"png-roundtrip", (dir / "out.png").string(), (dir / "out2.png").string()});
    EXPECT_EQ(r.exitCode, 0);
    // The files are compared byte by byte, so the same pixels must also be encoded the same way
    // each time.
    EXPECT_EQ(vesk::test::readFile(dir / "out.png"), vesk::test::readFile(dir / "out2.png"));
}

TEST(PngRoundtrip, Failures) {
    TempDir dir;
    const auto good = dir.write("good.png", str(rgbaPng(picture(2, 2), 2, 2)));
    const auto junk = dir.write("junk.png", "not a png at all, not at all, not at all");
    std::string interlacedBytes = str(rgbaPng(picture(2, 2), 2, 2));
    // The signature takes 8 bytes, the chunk's length and type another 8, and the interlace byte
    // is at offset 12 of the header data, which makes 28. The chunk's CRC is left as it was, and
    // the message expected is "interlaced" even so.
    interlacedBytes[8 + 8 + 12] = 1;  // the header's interlace byte
    const auto interlaced = dir.write("interlaced.png", interlacedBytes);
    struct Case { std::vector<std::string> args; int code; std::string out, err; } cases[] = {
        {{"png-roundtrip"}, 2, "", "usage:"},
        {{"png-roundtrip", good.string()}, 2, "", "usage:"},
        {{"png-roundtrip", (dir / "missing.png").string(), (dir / "o.png").string()}, 1, "",
         "png-roundtrip: cannot read " + (dir / "missing.png").string() + ": No such file or directory\n"},
        {{"png-roundtrip", junk.string(), (dir / "o.png").string()}, 1, "",
         "png-roundtrip: " + junk.string() + ": not a PNG file\ncannot decode\n"},
        {{"png-roundtrip", interlaced.string(), (dir / "o.png").string()}, 1, "",
         "png-roundtrip: " + interlaced.string() + ": interlaced\ncannot decode\n"},
        {{"png-roundtrip", good.string(), (dir / "no/such/dir/o.png").string()}, 1, "2x2\n",
         "png-roundtrip: cannot write " + (dir / "no/such/dir/o.png").string() + ": No such file or directory\n"},
        // The write fails: not success.
        {{"png-roundtrip", good.string(), "/dev/full"}, 1, "2x2\n", "png-roundtrip: cannot write /dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        auto r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.size() << " " << c.args.back();
        // A failed write still expects the size line "2x2" next to exit code 1, whereas an
        // unreadable input expects nothing on standard output.
        EXPECT_EQ(r.out, c.out) << c.args.back();
        // In the table "usage:" is a marker: only the start of the text is compared then, while
        // the other messages must match in full.
        if (c.err == "usage:") EXPECT_EQ(r.err.rfind("usage:", 0), 0u);
        else EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

TEST(PngDiff, ReportsDifferencesOverWindows) {
    TempDir dir;
    const int W = 4, H = 3;
    Bytes a = picture(W, H), b = a, alphaOnly = a;
    // Pixel (1, 0): red +6; pixel (3, 2): green -3, blue +3; alpha differences never count.
    b[(0 * W + 1) * 4 + 0] += 6;
    // Neither change wraps around: green at (3, 2) goes from 30 + 40 + 50 = 120 to 117, and blue
    // from 170 to 173. A wrapped byte would make the difference far larger than 3.
    b[(2 * W + 3) * 4 + 1] -= 3;
    b[(2 * W + 3) * 4 + 2] += 3;
    // Flips bits in each alpha byte, so that every pixel of this picture differs from the first
    // one, but in alpha alone.
    for (size_t i = 3; i < alphaOnly.size(); i += 4) alphaOnly[i] ^= 0x55;
    const auto pa = dir.write("a.png", str(rgbaPng(a, W, H)));
    const auto pb = dir.write("b.png", str(rgbaPng(b, W, H)));
    const auto pc = dir.write("c.png", str(rgbaPng(alphaOnly, W, H)));
    const auto small = dir.write("s.png", str(rgbaPng(picture(2, 2), 2, 2)));

    // Means of the first picture's window and of the second's.
    auto meanLine = [&](const Bytes& x, const Bytes& y, int x0, int y0, int x1, int y1) {
        // Slots 0 to 2 sum red, green and blue of the first picture, 3 to 5 those of the second.
        // The right and bottom bounds are exclusive, and the window has to lie inside the picture
        // already, as nothing is clipped here.
        double s[6] = {};
        int n = 0;
        for (int yy = y0; yy < y1; ++yy)
            for (int xx = x0; xx < x1; ++xx, ++n)
                for (int k = 0; k < 3; ++k) {
                    s[k] += x[(yy * W + xx) * 4 + k];
                    s[3 + k] += y[(yy * W + xx) * 4 + k];
                }
        char buf[200];
        std::snprintf(buf, sizeof buf, "mean RGB a %.1f %.1f %.1f, b %.1f %.1f %.1f\n", s[0] / n, s[1] / n,
                      s[2] / n, s[3] / n, s[4] / n, s[5] / n);
        return std::string(buf);
    };

    // The extra words are left, top, width and height; x0 to y1 are the bounds left after
    // clipping. The mean is taken over three channels per pixel: 6 + 3 + 3 = 12 over 12 * 3 values
    // gives 0.333, and the 2 x 2 corner gives 6 / 12 = 0.500. Three words are no full window, so
    // the whole picture is compared. The window from -1 with width 2 ends before column 1 and
    // keeps only pixel (0, 0).
    struct Case { std::vector<std::string> extra; std::string first; int x0, y0, x1, y1; } cases[] = {
        {{}, "2 of 12 pixels differ (16.67 %), mean abs difference 0.333\n", 0, 0, 4, 3},
        {{"1", "0", "1", "1"}, "1 of 1 pixels differ (100.00 %), mean abs difference 2.000\n", 1, 0, 2, 1},
        {{"2", "1", "10", "10"}, "1 of 4 pixels differ (25.00 %), mean abs difference 0.500\n", 2, 1, 4, 3},
        {{"0", "0", "1"}, "2 of 12 pixels differ (16.67 %), mean abs difference 0.333\n", 0, 0, 4, 3},
        {{"-1", "-1", "2", "2"}, "0 of 1 pixels differ (0.00 %), mean abs difference 0.000\n", 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"png-diff", pa.string(), pb.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = runTool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.first + meanLine(a, b, c.x0, c.y0, c.x1, c.y1)) << c.extra.size();
    }

    // Only the first line is compared, so the text is cut just after its line break.
    auto self = runTool({"png-diff", pa.string(), pa.string()});
    EXPECT_EQ(self.out.substr(0, self.out.find('\n') + 1),
              "0 of 12 pixels differ (0.00 %), mean abs difference 0.000\n");
    auto alpha = runTool({"png-diff", pa.string(), pc.string()});
    // The means leave alpha out as well, so both halves of the line are those of the first
    // picture.
    EXPECT_EQ(alpha.out, "0 of 12 pixels differ (0.00 %), mean abs difference 0.000\n" + meanLine(a, a, 0, 0, 4, 3));

    // A window that holds no pixel compares nothing: 0/0 prints not-a-number, without a sign,
    // and standard error names the window and the images' size.
    const std::vector<std::string> emptyWindows[] = {
        {"9", "0", "2", "2"},   // left beyond the image
        {"4", "0", "2", "2"},   // left just past the last column
        {"0", "3", "2", "2"},   // top just past the last row
        {"1", "1", "0", "2"},   // no width
        {"1", "1", "2", "-1"},  // a negative height
        {"-5", "0", "2", "2"},  // ends left of the image
    };
    // An empty window is not a failure: the exit code stays 0, and only the message on standard
    // error tells it from a real comparison.
    for (const auto& window : emptyWindows) {
        std::vector<std::string> args = {"png-diff", pa.string(), pb.string()};
        args.insert(args.end(), window.begin(), window.end());
        auto empty = runTool(args);
        EXPECT_EQ(empty.exitCode, 0) << window[0] << " " << window[1];
        EXPECT_EQ(empty.out, "0 of 0 pixels differ (nan %), mean abs difference nan\n"
                             "mean RGB a nan nan nan, b nan nan nan\n")
            << window[0] << " " << window[1];
        // The message repeats the window as it was given, before any clipping.
        EXPECT_EQ(empty.err, "png-diff: the window " + window[0] + " " + window[1] + " " + window[2] + " " + window[3] +
                                 " holds no pixel of the 4x3 images\n");
    }

    // The missing file is tried in both places, so a failed read of either picture must be
    // reported.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"png-diff", pa.string(), small.string()},
             {"png-diff", pa.string(), (dir / "missing.png").string()},
             {"png-diff", (dir / "missing.png").string(), pa.string()}}) {
        auto r = runTool(args);
        EXPECT_EQ(r.exitCode, 1);
        // The reason first, then the fixed line.
        EXPECT_TRUE(r.err.ends_with("cannot read or sizes differ\n")) << r.err;
        EXPECT_TRUE(r.err.find("sizes differ (") != std::string::npos ||
                    r.err.find("missing.png: No such file or directory\n") != std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Leaving out the second picture is a usage error, unlike one that cannot be read.
    EXPECT_EQ(runTool({"png-diff", pa.string()}).exitCode, 2);
}

TEST(DdsPng, ArgumentOrderAndLevels) {
    TempDir dir;
    vesk::test::DdsShape s;
    // Four levels are the full chain for this size: 8x4, 4x2, 2x1 and 1x1. The table below relies
    // on these sizes.
    s.width = 8, s.height = 4, s.mipCount = 4;
    const auto dds = dir.write("t.dds", str(vesk::test::buildDdsChain(s)));
    const std::string out = (dir / "o.png").string();
    // A level counts only as the first extra word, and "--alpha" is accepted there or right after
    // the level.
    struct Case { std::vector<std::string> extra; int w, h; bool alpha; } cases[] = {
        {{}, 8, 4, false},
        {{"--alpha"}, 8, 4, true},
        {{"2", "--alpha"}, 2, 1, true},
        {{"--alpha", "2"}, 8, 4, true},  // nothing after the flag is read
        {{"1"}, 4, 2, false},
        {{"3", "junk"}, 1, 1, false},
        {{"x"}, 8, 4, false},            // atoi("x") is 0
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"ddspng", dds.string(), out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = runTool(args);
        // This check has to be fatal: the cases share one output path, so going on after a failure
        // could decode the picture an earlier case left behind.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.w) + "x" + std::to_string(c.h) + ", 4 levels\n");
        int w, h;
        const Bytes px = decodeFile(out, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Stored BGRA pattern of level l: byte k is (l + 7k) & 0xFF; alpha is byte 3 of each pixel.
        const int level = c.w == 8 ? 0 : c.w == 4 ? 1 : c.w == 2 ? 2 : 3;
        for (size_t p = 0; p * 4 < px.size(); ++p) {
            // Red is byte 2 of a stored pixel but byte 0 of a decoded one, hence the + 2. For
            // level 1, pixel 1 has red 1 + 7 * 6 = 43 and, with the flag, alpha 1 + 7 * 7 = 50;
            // without the flag alpha must be 255.
            EXPECT_EQ(px[p * 4], uint8_t(level + 7 * (p * 4 + 2))) << p;
            EXPECT_EQ(px[p * 4 + 3], c.alpha ? uint8_t(level + 7 * (p * 4 + 3)) : 255) << p;
        }
    }
}

TEST(DdsPng, Failures) {
    TempDir dir;
    vesk::test::DdsShape s;
    // With two levels the valid numbers are 0 and 1, so the cases 2 and -1 lie just outside at
    // either end.
    s.width = 4, s.height = 4, s.mipCount = 2;
    const auto dds = dir.write("t.dds", str(vesk::test::buildDdsChain(s)));
    // Set only after t.dds has been built, which has to stay a plain picture for the level and
    // write cases.
    s.cube = true;
    const auto cube = dir.write("c.dds", str(vesk::test::buildDdsChain(s)));
    // The text begins with the four characters that open a real DDS file but is far too short to
    // hold a header, so the opening alone must not be enough.
    const auto junk = dir.write("j.dds", "DDS but not really");
    const std::string out = (dir / "o.png").string();
    // Every failure says why on standard error.
    struct Case { std::vector<std::string> args; int code; std::string out, err; } cases[] = {
        {{"ddspng", dds.string()}, 2, "", ""},
        {{"ddspng", (dir / "missing.dds").string(), out}, 1, "",
         "ddspng: cannot read " + (dir / "missing.dds").string() + ": No such file or directory\n"},
        {{"ddspng", junk.string(), out}, 1, "", "ddspng: " + junk.string() + ": not a DDS file\n"},
        {{"ddspng", dds.string(), out, "2"}, 1, "", "ddspng: " + dds.string() + ": no level 2 (the file has 2)\n"},
        {{"ddspng", dds.string(), out, "-1"}, 1, "", "ddspng: " + dds.string() + ": no level -1 (the file has 2)\n"},
        {{"ddspng", cube.string(), out}, 1, "", "ddspng: " + cube.string() + ": a cube map has no single level to convert\n"},
        {{"ddspng", dds.string(), (dir / "none/o.png").string()}, 1, "4x4, 2 levels\n",
         "ddspng: cannot write " + (dir / "none/o.png").string() + ": No such file or directory\n"},
        {{"ddspng", dds.string(), "/dev/full"}, 1, "4x4, 2 levels\n", "ddspng: cannot write /dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        auto r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        // The usage case leaves its message empty in the table, so standard error is compared only
        // for exit code 1.
        if (c.code == 1) { EXPECT_EQ(r.err, c.err) << c.args.back(); }
    }
}
