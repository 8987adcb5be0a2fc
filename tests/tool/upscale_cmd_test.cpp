// upscale-compare and upscale-check run as the user runs them, on synthetic games and caches.
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <sys/resource.h>

using namespace vesk;
using test::runTool;
using test::str;

namespace {

// A w x h texture whose red rises 4 per column and green 4 per row (a linear ramp, which a
// bilinear enlargement reproduces exactly away from the wrapped edges).
std::vector<std::uint8_t> rampTexture(int w, int h) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rgba.insert(rgba.end(), {std::uint8_t(4 * x), std::uint8_t(4 * y), 90, 255});
    test::DdsShape s;
    s.width = w;
    s.height = h;
    return test::buildDdsRgba(s, rgba);
}

struct ComparePicture {
    std::vector<std::uint8_t> rgba;
    int w = 0, h = 0;
    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * w + x) * 4]; }
};

ComparePicture readCompare(const std::string& file) {
    ComparePicture p;
    const std::string bytes = test::readFile(file);
    EXPECT_TRUE(test::libpngDecodeRgba(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), p.rgba, p.w, p.h, nullptr));
    return p;
}

// 8x8 opaque BGRA source of texture k and a 16x16 copy whose every channel lies `k` above
// (red) and `k / 2` above (alpha, below 255 only) the source pixel it covers.
struct CheckTexture {
    std::vector<std::uint8_t> source, copy;
};
CheckTexture checkTexture(int k, int redOffset, int alphaOffset) {
    std::vector<std::uint8_t> src, up(16 * 16 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) src.insert(src.end(), {std::uint8_t(100 + x), std::uint8_t(50 + y), std::uint8_t(k), 200});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t* s = &src[(std::size_t(y / 2) * 8 + x / 2) * 4];
            std::uint8_t* u = &up[(std::size_t(y) * 16 + x) * 4];
            // Stored B, G, R, A.
            u[0] = s[2], u[1] = s[1], u[2] = std::uint8_t(s[0] + redOffset), u[3] = std::uint8_t(s[3] + alphaOffset);
        }
    test::DdsShape small;
    small.width = small.height = 8;
    test::DdsShape big;
    big.width = big.height = 16;
    CheckTexture t;
    t.source = test::buildDdsRgba(small, src);
    t.copy = test::buildCacheDds(big, up, test::cacheSourceStamp(t.source));
    return t;
}

} // namespace

TEST(UpscaleCompare, WritesTheSideBySidePicture) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive()
                                 .stored("objects/wide.dds", str(rampTexture(256, 128)))
                                 .stored("objects/ramp.dds", str(rampTexture(64, 64)))
                                 .stored("misc/plain.dds", str(rampTexture(32, 32))));
    test::TempDir out;
    const std::string png = (out / "cmp.png").string();

    // Without a crop: the top-left square of the 512x256 result, both panels doubled.
    auto r = runTool({"upscale-compare", game.root().string(), "metro/objects/wide.dds", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "metro/objects/wide.dds: 256x128 colour, raw -> 512x256 (2 levels)\n");
    const test::ChildResult size = test::runChild({"/usr/bin/identify", "-format", "%wx%h", png});
    EXPECT_EQ(size.out, "1032x512");

    // Crop 10 20 32: 64 pixels from column 20, row 40 of the upscaled image. The bilinear panel
    // there shows the ramp at source (9.75, 19.75); the 8 columns between stay white.
    r = runTool({"upscale-compare", game.root().string(), "metro/objects/ramp.dds", png, "10", "20", "32"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ComparePicture p = readCompare(png);
    ASSERT_EQ(p.w, 4 * 64 + 8);
    ASSERT_EQ(p.h, 2 * 64);
    struct Probe {
        int x, y;           // in the picture
        int red, green;     // expected, of the bilinear panel
    };
    const Probe probes[] = {{0, 0, 39, 79}, {1, 1, 39, 79}, {2, 0, 41, 79}, {0, 2, 39, 81}, {20, 10, 59, 89}};
    for (const Probe& q : probes) {
        EXPECT_EQ(p.at(q.x, q.y)[0], q.red) << q.x << "," << q.y;
        EXPECT_EQ(p.at(q.x, q.y)[1], q.green) << q.x << "," << q.y;
        EXPECT_EQ(p.at(q.x, q.y)[3], 255);
        // The upscaler's panel shows the same place of the ramp, near enough.
        EXPECT_NEAR(p.at(136 + q.x, q.y)[0], q.red, 3) << q.x << "," << q.y;
        EXPECT_NEAR(p.at(136 + q.x, q.y)[1], q.green, 3) << q.x << "," << q.y;
    }
    for (int x = 128; x < 136; ++x)
        for (int y = 0; y < p.h; ++y) ASSERT_EQ(p.at(x, y)[0] & p.at(x, y)[1] & p.at(x, y)[2], 255) << x << "," << y;

    // Near the bottom-right corner the crop shrinks to what is left: 8 pixels from (120, 120).
    r = runTool({"upscale-compare", game.root().string(), "metro/objects/ramp.dds", png, "60", "60", "32"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    p = readCompare(png);
    EXPECT_EQ(p.w, 4 * 8 + 8);
    EXPECT_EQ(p.h, 16);

    // A texture the rules skip is compared and named as colour.
    r = runTool({"upscale-compare", game.root().string(), "metro/misc/plain.dds", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "metro/misc/plain.dds: 32x32 colour, raw -> 64x64 (2 levels)\n");
}

TEST(UpscaleCompare, Failures) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive()
                                 .stored("objects/ramp.dds", str(rampTexture(64, 64)))
                                 .stored("objects/junk.dds", "not a texture"));
    test::TempDir out;
    const std::string root = game.root().string(), png = (out / "cmp.png").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;  // the end of standard error
    };
    const Case cases[] = {
        {{"upscale-compare", root, "metro/objects/ramp.dds"}, 2, ""},
        {{"upscale-compare", root, "metro/objects/none.dds", png}, 1, "metro/objects/none.dds: cannot read\n"},
        {{"upscale-compare", root, "metro/objects/junk.dds", png}, 1, "metro/objects/junk.dds: cannot read\n"},
        // Crops that are negative or leave no pixel inside the image.
        {{"upscale-compare", root, "metro/objects/ramp.dds", png, "-1", "0", "8"}, 2, "usage"},
        {{"upscale-compare", root, "metro/objects/ramp.dds", png, "0", "-3", "8"}, 2, "usage"},
        {{"upscale-compare", root, "metro/objects/ramp.dds", png, "64", "0", "8"}, 2, "usage"},
        {{"upscale-compare", root, "metro/objects/ramp.dds", png, "0", "70", "8"}, 2, "usage"},
        {{"upscale-compare", root, "metro/objects/ramp.dds", png, "0", "0", "0"}, 2, "usage"},
        {{"upscale-compare", root, "metro/objects/ramp.dds", png, "0", "0", "-5"}, 2, "usage"},
        {{"upscale-compare", root, "metro/objects/ramp.dds", (out / "no/such/dir/x.png").string()}, 1,
         "upscale-compare: cannot write " + (out / "no/such/dir/x.png").string() + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const test::ChildResult r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args.back() << ": " << r.err;
        if (c.exit != 0) {
            EXPECT_EQ(r.out, "") << c.args.back();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST(UpscaleCheck, CountsOnlyCurrentCopiesWorstFirst) {
    test::GameFolder game;
    test::TempDir cache;
    test::GsArchive archive;
    archive.stored("readme.txt", "not a texture");
    for (int k = 0; k < 30; ++k) {
        // Texture k is k off in red; texture 7 is also 40 off in alpha, which makes it the worst.
        const CheckTexture t = checkTexture(k, k, k == 7 ? 40 : 0);
        char name[32];
        std::snprintf(name, sizeof name, "objects/t%02d.dds", k);
        archive.stored(name, str(t.source));
        cache.write(std::string("metro/") + name, str(t.copy));
    }
    // A copy made from an older version of this source is not counted.
    const CheckTexture stale = checkTexture(99, 50, 0);
    std::vector<std::uint8_t> newer = stale.source;
    newer[128] ^= 1;
    archive.stored("objects/stale.dds", str(newer));
    cache.write("metro/objects/stale.dds", str(stale.copy));
    game.archive("metro.gs", archive);

    auto r = runTool({"upscale-check", game.root().string(), cache.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(r.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 26u) << r.out;
    // Mean red offset (0 + ... + 29) / 30, alpha 40 / 30.
    EXPECT_EQ(lines[0], "30 cached textures; mean difference R 14.50 G 0.00 B 0.00 A 1.33");
    EXPECT_EQ(lines[1], "    7.00   0.00   0.00  40.00  metro/objects/t07.dds");
    for (int i = 2; i < 26; ++i) {
        int k = 31 - i;  // 29, 28, ... with 7 already listed
        if (k <= 7) --k;
        char want[96];
        std::snprintf(want, sizeof want, "  %6.2f %6.2f %6.2f %6.2f  metro/objects/t%02d.dds", double(k), 0.0, 0.0, 0.0, k);
        EXPECT_EQ(lines[i], want) << i;
    }

    // A prefix narrows the walk; a cache folder without copies counts nothing.
    r = runTool({"upscale-check", game.root().string(), cache.path().string(), "metro/objects/t1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "10 cached textures; mean difference R 14.50 G 0.00 B 0.00 A 0.00");
    // A cache folder without copies, or a prefix that matches none, counts 0 and has no mean.
    test::TempDir empty;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"upscale-check", game.root().string(), empty.path().string()},
          std::vector<std::string>{"upscale-check", game.root().string(), cache.path().string(), "metro/none/"}}) {
        r = runTool(args);
        EXPECT_EQ(r.exitCode, 0) << args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "0 cached textures; no mean difference\n") << args.back();
    }
    EXPECT_EQ(runTool({"upscale-check", game.root().string()}).exitCode, 2);
}

// A cache folder that is not there, or a file in its place, fails with the reason: read as an
// empty cache it would count 0 and hide the mistyped path.
TEST(UpscaleCheck, ACacheThatIsNoFolderFails) {
    const CheckTexture t = checkTexture(3, 3, 0);
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive().stored("objects/t.dds", str(t.source)));
    test::TempDir dir;
    const std::string file = dir.write("cache.txt", "not a folder").string();
    dir.write("real/metro/objects/t.dds", str(t.copy));
    const std::string link = (dir / "gone-link").string();
    std::filesystem::create_symlink(dir / "gone", link);
    const struct {
        std::string cache, reason;
    } cases[] = {
        {(dir / "missing").string(), "no such folder"},
        {(dir / "missing/below").string(), "no such folder"},
        {file, "not a folder"},
        {file + "/below", "no such folder"},
        {link, "not a folder"},  // a link to nothing
    };
    for (const auto& c : cases) {
        const test::ChildResult r = runTool({"upscale-check", game.root().string(), c.cache});
        EXPECT_EQ(r.exitCode, 1) << c.cache;
        EXPECT_EQ(r.out, "") << c.cache;
        EXPECT_EQ(r.err, "upscale-check: " + c.cache + ": " + c.reason + "\n") << c.cache;
    }
    // A link to the cache folder is the folder.
    std::filesystem::create_symlink(dir / "real", dir / "real-link");
    const test::ChildResult r = runTool({"upscale-check", game.root().string(), (dir / "real-link").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1 cached textures; mean difference R 3.00 G 0.00 B 0.00 A 0.00");
}

// A copy planted as a 3 GB sparse file with the right header and stamp is not read whole: the
// check passes it over in a moment and within a few hundred megabytes.
TEST(UpscaleCheck, AHugePlantedCopyIsNotReadWhole) {
    test::GameFolder game;
    test::TempDir cache;
    const CheckTexture good = checkTexture(3, 3, 0), huge = checkTexture(5, 5, 0);
    game.archive("metro.gs", test::GsArchive()
                                 .stored("objects/good.dds", str(good.source))
                                 .stored("objects/huge.dds", str(huge.source)));
    cache.write("metro/objects/good.dds", str(good.copy));
    const std::filesystem::path planted = cache.write("metro/objects/huge.dds", str(huge.copy));
    std::filesystem::resize_file(planted, std::uintmax_t{3} << 30);

    const auto start = std::chrono::steady_clock::now();
    const auto r = runTool({"upscale-check", game.root().string(), cache.path().string()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1 cached textures; mean difference R 3.00 G 0.00 B 0.00 A 0.00");
    EXPECT_LT(seconds, 10.0);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 512L << 10) << "kilobytes at the peak of the largest child";
}
