/*
 * Decodes PNG files with decodePng and compares the RGBA pixels with libpng's or with bytes worked
 * out by hand. The pictures come from ImageMagick, from files installed on the system, from the
 * PngSpec builders and from the renderer's own encoder. Comparisons with libpng go through
 * expectSameAsLibpng, which asks weAccept whether the file is within the reader's limits and then
 * expects either equal pixels or a refusal. weAccept therefore restates the reader's rules, and a
 * change to the accepted depths, colour types or interlacing has to be made in both places.
 * Generated data come from noise, whose fixed seeds make a failure repeatable.
 */
#include "render/png_decode.h"
#include "render/png_write.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using vesk::Bytes;
using vesk::engine::texup::decodePng;
using vesk::test::buildPng;
using vesk::test::buildPngStream;
using vesk::test::PngSpec;

namespace {

// Where char is signed, a byte such as 0x89 arrives as -119; the conversion to an unsigned byte is
// modulo 256 and gives 0x89 back.
Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A linear congruential generator: the seed wraps modulo 2^32 and its top byte is taken, as the
// low bits of such a generator repeat quickly. Equal seeds give equal bytes; seed 7 steps to
// 1025555898, whose top byte is 61.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return b;
}

// The fields the reader takes from IHDR; our reader accepts only depth 8/16 and no interlace.
bool weAccept(const Bytes& png) {
    // The highest byte read below is at 28: 8 signature bytes, 4 of length and 4 of type put the
    // IHDR data at 16, with depth at 24, colour type at 25 and interlace at 28.
    if (png.size() < 29) return false;
    const uint8_t depth = png[24], type = png[25], interlace = png[28];
    if (interlace != 0 || (depth != 8 && depth != 16)) return false;
    // A palette index is at most 8 bits wide, so type 3 is tied to depth 8 while the other types
    // may also have 16.
    return type == 0 || type == 2 || type == 4 || type == 6 || (type == 3 && depth == 8);
}

// Has to return void because the ASSERT macros leave by a plain return. That return ends this
// helper alone: the calling test goes on with its next file, and the name in each message tells
// which file failed.
void expectSameAsLibpng(const Bytes& png, const std::string& name) {
    Bytes ref, ours;
    int rw = 0, rh = 0, w = 0, h = 0;
    std::string err;
    ASSERT_TRUE(vesk::test::libpngDecodeRgba(png, ref, rw, rh, &err)) << name << ": " << err;
    const bool ok = decodePng(png, ours, w, h);
    EXPECT_EQ(w, rw) << name;  // the header size is given even when decoding fails
    EXPECT_EQ(h, rh) << name;
    if (!weAccept(png)) {
        EXPECT_FALSE(ok) << name;
        return;
    }
    ASSERT_TRUE(ok) << name;
    // Sizes are compared first, so that a wrong pixel count is reported with both numbers and not
    // just as unequal pixels.
    ASSERT_EQ(ours.size(), ref.size()) << name;
    EXPECT_TRUE(ours == ref) << name;
}

} // namespace

// Every colour type and bit depth ImageMagick writes, against libpng.
TEST(PngDecode, ImageMagickFilesMatchLibpng) {
    vesk::test::TempDir dir;
    const std::string C = "/usr/bin/convert";
    // Takes its arguments by value, since the program path is inserted in front of them. A failing
    // ASSERT leaves the lambda and not the test, which then carries on with the next command.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), C);
        auto r = vesk::test::runChild(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };
    const std::string A = (dir / "a.png").string(), GA = (dir / "ga.png").string();
    const std::string Co = (dir / "c.png").string(), G = (dir / "g.png").string();
    // Alpha follows the column here (i/w, from 0 to 22/23) and the row in the grey picture below
    // (j/h, from 0 to 16/17), so the sources hold many partly transparent pixels.
    run({"-size", "23x17", "gradient:red-blue", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", A});
    run({"-size", "23x17", "gradient:white-black", "-colorspace", "gray", "-alpha", "set", "-channel", "A",
         "-fx", "j/h", "+channel", GA});
    run({"-size", "23x17", "gradient:orange-navy", "-alpha", "off", Co});
    run({"-size", "23x17", "gradient:white-black", "-colorspace", "gray", "-alpha", "off", G});
    struct Case { const char* name; std::string src; std::vector<std::string> opts; } cases[] = {
        {"grey8", G, {"-define", "png:color-type=0", "-define", "png:bit-depth=8"}},
        {"grey16", G, {"-define", "png:color-type=0", "-define", "png:bit-depth=16"}},
        {"grey4", G, {"-define", "png:color-type=0", "-define", "png:bit-depth=4"}},
        {"grey8-trns", G, {"-transparent", "black", "-define", "png:color-type=0", "-define", "png:bit-depth=8"}},
        {"grey16-trns", G, {"-transparent", "black", "-define", "png:color-type=0", "-define", "png:bit-depth=16"}},
        {"rgb8", Co, {"-define", "png:color-type=2", "-define", "png:bit-depth=8"}},
        {"rgb16", Co, {"-define", "png:color-type=2", "-define", "png:bit-depth=16"}},
        {"rgb8-trns", Co, {"-transparent", "navy", "-define", "png:color-type=2", "-define", "png:bit-depth=8"}},
        {"palette8-trns", A, {"-define", "png:format=png8"}},
        {"palette4", Co, {"-colors", "12", "-define", "png:color-type=3", "-define", "png:bit-depth=4"}},
        {"grey-alpha8", GA, {"-define", "png:color-type=4", "-define", "png:bit-depth=8"}},
        {"grey-alpha16", GA, {"-define", "png:color-type=4", "-define", "png:bit-depth=16"}},
        {"rgba8", A, {"-define", "png:color-type=6", "-define", "png:bit-depth=8"}},
        {"rgba16", A, {"-define", "png:color-type=6", "-define", "png:bit-depth=16"}},
        {"interlaced", A, {"-interlace", "PNG"}},
    };
    for (const auto& c : cases) {
        const std::string out = (dir / (std::string(c.name) + ".png")).string();
        std::vector<std::string> args = {c.src};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        // The PNG8: prefix on the output name makes ImageMagick write a palette file.
        args.push_back(std::string(c.name) == "palette8-trns" ? "PNG8:" + out : out);
        run(args);
        const Bytes png = toBytes(vesk::test::readFile(out));
        expectSameAsLibpng(png, c.name);
        // Selects grey8-trns and grey16-trns; grey-alpha8 and grey-alpha16 lack "trns", and their
        // alpha is real. Here every fourth byte has to be 255.
        if (std::string(c.name).find("grey") == 0 && std::string(c.name).find("trns") != std::string::npos) {
            Bytes px;
            int w, h;
            ASSERT_TRUE(decodePng(png, px, w, h));
            for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255) << c.name;  // tRNS ignored
        }
    }
}

// PNG files that Debian packages ship (icons, documentation pictures), against libpng.
TEST(PngDecode, SystemFilesMatchLibpng) {
    std::vector<std::filesystem::path> files;
    // The last root contains the other three, so it serves as a fallback: it is walked only if the
    // narrower roots gave 40 files or fewer.
    for (const char* root : {"/usr/share/icons", "/usr/share/pixmaps", "/usr/share/doc", "/usr/share"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // On an error file_size returns the largest possible value, so a file whose size can't
            // be read fails the limit and is left out.
            if (it->is_regular_file(ec) && it->path().extension() == ".png" && it->file_size(ec) < 400000)
                files.push_back(it->path());
            if (files.size() > 3000) break;
        }
        if (files.size() > 40) break;
    }
    // ImageMagick (installed by scripts/setup-deps) ships its icons below /usr/share/icons.
    ASSERT_FALSE(files.empty()) << "no PNG files below /usr/share";
    // A file found below a narrow root turns up again below /usr/share. std::unique drops
    // neighbours only, hence the sort, which also frees the sample from the unspecified order of
    // directory iteration.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Spreads the sample over the whole sorted list and keeps it below 120 files: 41 files give
    // step 1 and are all read, 150 give step 2 and 75 reads, 3001 give step 50 and 61 reads.
    const size_t step = std::max<size_t>(1, files.size() / 60);
    int checked = 0, accepted = 0;
    for (size_t i = 0; i < files.size(); i += step) {
        const Bytes png = toBytes(vesk::test::readFile(files[i]));
        Bytes ref;
        int w, h;
        // A file that the reference can't decode has nothing to be compared with. The counters at
        // the end keep the test from passing when every file was skipped or merely refused.
        if (!vesk::test::libpngDecodeRgba(png, ref, w, h, nullptr)) continue;
        expectSameAsLibpng(png, files[i].string());
        ++checked;
        accepted += weAccept(png);
    }
    EXPECT_GT(checked, 0);
    EXPECT_GT(accepted, 0);
}

TEST(PngDecode, AllFiltersAndBothDepths) {
    struct Case { uint8_t type, depth; } cases[] = {
        {6, 8}, {6, 16}, {2, 8}, {2, 16}, {0, 8}, {0, 16}, {4, 8}, {4, 16}, {3, 8},
    };
    for (const auto& c : cases) {
        PngSpec s;
        s.width = 13, s.height = 11, s.depth = c.depth, s.colourType = c.type;
        if (c.type == 3) {
            // With 256 entries any index byte that noise makes is inside the palette. The 100 tRNS
            // bytes cover indexes 0 to 99, so both listed and unlisted alphas occur.
            s.palette = noise(3 * 256, 7);
            s.trns = noise(100, 9);
        }
        // The seed differs for each case, for example 6 * 31 + 8 = 194 for RGBA at depth 8 and 202
        // at depth 16.
        const Bytes rows = noise(s.width * vesk::test::pngPixelBytes(s) * s.height, c.type * 31 + c.depth);
        const Bytes png = vesk::test::buildFilteredPng(s, rows, {0, 1, 2, 3, 4, 2, 4});
        expectSameAsLibpng(png, "type " + std::to_string(c.type) + " depth " + std::to_string(c.depth));
    }
}

// The Paeth predictor picks a on a tie with c's distance, and b on a tie between b and c. A 2x2
// grey picture: row 0 unfiltered (c, b), row 1 Paeth with residuals (a - c, 0), so its second
// pixel shows the predictor of a, b and c itself.
TEST(PngDecode, PaethTies) {
    struct Case {
        const char* name;
        int a, b, c, predicted;
    } cases[] = {
        {"b and c tie: b", 5, 20, 10, 20},  // |b - c| = 10, |a - c| = 5, |a + b - 2c| = 5
        {"a and the sum tie: a", 30, 0, 10, 30},  // 10, 20, 10
        {"a nearest", 12, 40, 42, 12},
        {"b nearest", 40, 12, 42, 12},
        {"c nearest", 15, 5, 10, 10},  // 5, 5, 0
        {"all equal", 7, 7, 7, 7},
        {"far apart", 250, 3, 1, 250},
    };
    // Traced for the first case: a - c = 5 - 10 is stored as 251, and 251 + 10 wraps to 5, which
    // is a. The second pixel has distances 10, 5 and 5 for a, b and c, so b wins and 20 + 0 is
    // decoded.
    for (const Case& c : cases) {
        PngSpec s;
        s.width = 2, s.height = 2, s.colourType = 0;
        // The first byte of row 1 predicts from above only (a' = 0, b' = c, c' = 0): b' = c.
        const Bytes png = buildPng(s, {0, uint8_t(c.c), uint8_t(c.b), 4, uint8_t(c.a - c.c), 0});
        Bytes px;
        int w, h;
        ASSERT_TRUE(decodePng(png, px, w, h)) << c.name;
        const auto grey = [](int v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v), uint8_t(v), 255}; };
        Bytes want;
        // Raster order: row 0 holds c and b, row 1 holds a and the predicted value.
        for (int v : {c.c, c.b, c.a, c.predicted}) {
            const auto p = grey(v);
            want.insert(want.end(), p.begin(), p.end());
        }
        EXPECT_EQ(px, want) << c.name;
        expectSameAsLibpng(png, c.name);
    }
}

TEST(PngDecode, SampleRules) {
    // 16-bit RGBA: the high bytes.
    PngSpec s;
    s.width = 1, s.height = 1, s.depth = 16, s.colourType = 6;
    Bytes px;
    int w, h;
    ASSERT_TRUE(decodePng(buildPng(s, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}), px, w, h));
    EXPECT_EQ(px, (Bytes{0x12, 0x56, 0x9A, 0xDE}));

    // Short palette and short tRNS: white for indexes past the palette, 255 past tRNS.
    PngSpec p;
    // Seven palette bytes make two whole entries, and the stray 70 is not used. Index 0 takes
    // alpha 5 from the one tRNS byte, index 1 is past tRNS and gets 255, index 2 is past the
    // palette.
    p.width = 3, p.height = 1, p.colourType = 3, p.palette = {10, 20, 30, 40, 50, 60, 70}, p.trns = {5};
    ASSERT_TRUE(decodePng(buildPng(p, {0, 0, 1, 2}), px, w, h));
    EXPECT_EQ(px, (Bytes{10, 20, 30, 5, 40, 50, 60, 255, 255, 255, 255, 255}));

    // RGB with tRNS: ignored.
    PngSpec t;
    // The tRNS samples are 16-bit and name the colour (1, 2, 3), which is the very pixel decoded
    // below; a reader that honoured them would give alpha 0.
    t.width = 1, t.height = 1, t.colourType = 2, t.trns = {0, 1, 0, 2, 0, 3};
    ASSERT_TRUE(decodePng(buildPng(t, {0, 1, 2, 3}), px, w, h));
    EXPECT_EQ(px, (Bytes{1, 2, 3, 255}));
}

TEST(PngDecode, ReadsOwnWriterOutput) {
    // The last two sizes need more than one stored block: 13108 rows of 5 bytes are 65540, and 90
    // rows of 801 are 72090, both above the 65535 bytes a block can hold.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{1, 13108}, std::pair{200, 90}}) {
        const Bytes src = noise(size_t(w) * h * 4, uint32_t(w * 7 + h));
        Bytes px;
        int dw, dh;
        ASSERT_TRUE(decodePng(vesk::render::encodePng(src.data(), w, h), px, dw, dh)) << w << "x" << h;
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        EXPECT_TRUE(px == src) << w << "x" << h;
    }
}

TEST(PngDecode, DamagedFiles) {
    const Bytes src = noise(6 * 4 * 4, 3);
    // This file has 168 bytes: signature 8, IHDR 25, IDAT 123, IEND 12. The cuts below rest on
    // that layout: 32 bytes stop one short of the end of IHDR, 60 stop inside IDAT, and dropping
    // 13 takes IEND and one CRC byte.
    const Bytes good = vesk::render::encodePng(src.data(), 6, 4);
    Bytes px;
    int w, h;

    Bytes badCrc = good;
    badCrc[29] ^= 0xFF;                // IHDR CRC
    badCrc[badCrc.size() - 13] ^= 0xFF;  // IDAT CRC
    EXPECT_TRUE(decodePng(badCrc, px, w, h));  // CRCs are not checked
    EXPECT_TRUE(px == src);

    // Each refusal names the check that failed.
    struct Case { const char* name; Bytes file; const char* why; } bad[] = {
        {"empty", {}, "not a PNG file"},
        {"32 bytes", Bytes(good.begin(), good.begin() + 32), "not a PNG file"},
        {"signature", [&] { Bytes b = good; b[1] = 'p'; return b; }(), "not a PNG file"},
        {"IDAT cut short", Bytes(good.begin(), good.begin() + 60), "chunk cut short"},
        {"last chunk cut short", Bytes(good.begin(), good.end() - 13), "chunk cut short"},  // IEND gone, IDAT CRC cut
        {"no IDAT", [&] { PngSpec s; s.width = 2; return vesk::test::buildPngStream(s, {}); }(), "no image data"},
        {"interlaced", [&] { PngSpec s; s.interlace = 1; return buildPng(s, {0, 1, 2, 3, 4}); }(), "interlaced"},
        {"depth 4", [&] { PngSpec s; s.colourType = 0; s.depth = 4; return buildPng(s, {0, 0x10}); }(),
         "bit depth 4 not supported"},
        {"palette 16", [&] { PngSpec s; s.colourType = 3; s.depth = 16; s.palette = {1, 2, 3}; return buildPng(s, {0, 0, 0}); }(),
         "palette bit depth not 8"},
        {"type 5", [&] { PngSpec s; s.colourType = 5; return buildPng(s, {0, 1, 2}); }(), "colour type 5 not supported"},
        {"too few rows", [&] { PngSpec s; s.height = 3; return buildPng(s, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}); }(),
         "image data cut short or corrupt"},
        {"bad zlib data", [&] { PngSpec s; return buildPngStream(s, {0x78, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}); }(),
         "image data cut short or corrupt"},
        {"width 0", [&] { PngSpec s; s.width = 0; return buildPng(s, {0}); }(), "bad size"},
        {"width above 2^31", [&] { PngSpec s; s.width = 0x80000001u; return buildPng(s, {0}); }(), "bad size"},
        {"width above the cap", [&] { PngSpec s; s.width = 16385; return buildPng(s, {0}); }(),
         "larger than 16384 pixels a side"},
    };
    for (const auto& c : bad) {
        // A fresh string for each case, so the text of an earlier refusal can't satisfy the
        // comparison.
        std::string why;
        EXPECT_FALSE(decodePng(c.file, px, w, h, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }

    // Sizes that would wrap 32-bit arithmetic, or need gigabytes, fail without allocating:
    // each side is capped and the inflater stops at what the data really hold.
    for (auto [sw, sh] : {std::pair{65536u, 65536u}, std::pair{16385u, 1u}, std::pair{16384u, 16384u},
                          std::pair{0x40000000u, 4u}}) {
        PngSpec s;
        // 65536 * 65536 * 4 and 0x40000000 * 4 are both 0 modulo 2^32. 16384 a side is within the
        // cap but needs about 1 GiB of rows, against the 5000 bytes supplied.
        s.width = sw, s.height = sh;
        const Bytes file = buildPng(s, noise(5000, 1));
        // Cleared so that the sizes checked below must have been written by this call, although it
        // fails.
        w = h = 0;
        EXPECT_FALSE(decodePng(file, px, w, h)) << sw << "x" << sh;
        EXPECT_EQ(uint32_t(w), sw);
        EXPECT_EQ(uint32_t(h), sh);
    }

    // Extra image data after the picture's rows are ignored.
    PngSpec s;
    // One RGBA pixel takes 5 of the 11 bytes given: the filter byte and four samples.
    s.width = 1, s.height = 1;
    ASSERT_TRUE(decodePng(buildPng(s, {0, 1, 2, 3, 4, 0, 9, 9, 9, 9, 9}), px, w, h));
    EXPECT_EQ(px, (Bytes{1, 2, 3, 4}));
}

TEST(PngDecode, ImageDataSplitOverChunks) {
    const Bytes src = noise(9 * 7 * 4, 11);
    const Bytes one = vesk::render::encodePng(src.data(), 9, 7);
    // Re-cut the single IDAT into pieces of 1, 5 and the rest, after an unknown chunk.
    const size_t len = size_t(one[33]) << 24 | size_t(one[34]) << 16 | size_t(one[35]) << 8 | one[36];
    // The signature and IHDR take 33 bytes, then come 4 of length and 4 of type, so the IDAT data
    // begin at 41. Length and CRC are left behind, as pngChunk makes new ones for each piece.
    const Bytes z(one.begin() + 41, one.begin() + 41 + len);
    Bytes file(one.begin(), one.begin() + 33);
    auto add = [&](const Bytes& c) { file.insert(file.end(), c.begin(), c.end()); };
    add(vesk::test::pngChunk("tEXt", {'a', 0, 'b'}));
    // The cuts fall inside fields: this one parts the two zlib header bytes, and the next piece
    // ends between the two bytes of the stored block's length complement. A reader that parsed
    // chunk by chunk would fail here.
    add(vesk::test::pngChunk("IDAT", Bytes(z.begin(), z.begin() + 1)));
    add(vesk::test::pngChunk("IDAT", Bytes(z.begin() + 1, z.begin() + 6)));
    add(vesk::test::pngChunk("IDAT", Bytes(z.begin() + 6, z.end())));
    add(vesk::test::pngChunk("IEND", {}));
    Bytes px;
    int w, h;
    ASSERT_TRUE(decodePng(file, px, w, h));
    EXPECT_TRUE(px == src);
    expectSameAsLibpng(file, "split IDAT");
}
