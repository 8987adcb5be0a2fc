/*
 * Packs generated DDS textures into a game archive, runs texpng on them as a child process and
 * checks the PNG it writes. Pictures are decoded again with libpng, so their size and pixels are
 * compared and not just the command's own report. The failure test expects exit code 2 for a
 * missing argument and 1 for everything else, with nothing on standard output and the reason on
 * the last line of standard error.
 */
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using vesk::test::runTool;
using vesk::test::str;
using Bytes = std::vector<uint8_t>;

namespace {
// The command's own last line of standard error (the file system logs there too).
std::string lastLine(const std::string& err) {
    // The search starts before a final newline, which would otherwise be found as the start of an
    // empty last line. For "a\nb\n" end is 3, the newline at 1 is found and "b\n" is returned, its
    // own newline kept. Text without an earlier newline comes back whole, and empty input gives an
    // empty string.
    const size_t end = err.size() && err.back() == '\n' ? err.size() - 1 : err.size();
    const size_t start = err.rfind('\n', end ? end - 1 : 0);
    return err.substr(start == std::string::npos ? 0 : start + 1);
}
} // namespace

TEST(TexPng, DecodesALevelFromAnArchive) {
    vesk::test::GameFolder game;
    vesk::test::DdsShape big;
    // A full chain from 1024 down to 1 has 11 levels. Level 2, asked for below, is 1024 / 4 by 512
    // / 4, hence 256x128.
    big.width = 1024, big.height = 512, big.mipCount = 11, big.fourCC = "DXT1";
    vesk::test::DdsShape small;
    small.width = 4, small.height = 2, small.mipCount = 2;
    vesk::test::DdsShape ati;
    ati.width = 4, ati.height = 4, ati.fourCC = "ATI2";
    game.archive("metro.gs", vesk::test::GsArchive()
                                .stored("textures/big.dds", str(vesk::test::buildDdsChain(big)))
                                .deflated("textures/small.dds", str(vesk::test::buildDdsChain(small)))
                                .stored("textures/ati.dds", str(vesk::test::buildDds(ati, Bytes(16)))));
    vesk::test::TempDir out;
    const std::string png = (out / "o.png").string();

    auto r = runTool({"texpng", game.root().string(), "metro/textures/big.dds", png, "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "metro/textures/big.dds: 256x128 format 2, 11 levels\n");
    const std::string f = vesk::test::readFile(png);
    Bytes px;
    int w = 0, h = 0;
    ASSERT_TRUE(vesk::test::libpngDecodeRgba(Bytes(f.begin(), f.end()), px, w, h, nullptr));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);

    // Without a level argument the top level is written. The output path is the same as before, so
    // the 32 bytes expected below (4 * 2 pixels of 4 bytes) also show that the larger picture was
    // replaced.
    r = runTool({"texpng", game.root().string(), "metro/textures/small.dds", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "metro/textures/small.dds: 4x2 format 0, 2 levels\n");
    const std::string g = vesk::test::readFile(png);
    ASSERT_TRUE(vesk::test::libpngDecodeRgba(Bytes(g.begin(), g.end()), px, w, h, nullptr));
    ASSERT_EQ(px.size(), 32u);
    // The PNG holds R, G, B, A, so red comes from stored offset 2 and blue from offset 0. Pixel 1
    // is stored as 28, 35, 42, 49 and must decode to red 42, blue 28 and alpha 49.
    for (size_t k = 0; k < 8; ++k) {  // stored BGRA bytes (7k) & 0xFF, alpha kept
        EXPECT_EQ(px[k * 4], uint8_t(7 * (k * 4 + 2))) << k;
        EXPECT_EQ(px[k * 4 + 2], uint8_t(7 * (k * 4))) << k;
        EXPECT_EQ(px[k * 4 + 3], uint8_t(7 * (k * 4 + 3))) << k;
    }
}

TEST(TexPng, Failures) {
    vesk::test::GameFolder game;
    vesk::test::DdsShape small;
    small.width = 4, small.height = 2, small.mipCount = 2;
    vesk::test::DdsShape ati;
    ati.width = 4, ati.height = 4, ati.fourCC = "ATI2";
    vesk::test::DdsShape single;
    single.width = single.height = 4;
    vesk::test::DdsShape cube = small;
    cube.cube = true;
    game.archive("metro.gs", vesk::test::GsArchive()
                                .stored("textures/small.dds", str(vesk::test::buildDdsChain(small)))
                                .stored("textures/single.dds", str(vesk::test::buildDdsChain(single)))
                                .stored("textures/cube.dds", str(vesk::test::buildDdsChain(cube)))
                                .stored("textures/ati.dds", str(vesk::test::buildDds(ati, Bytes(16)))));
    vesk::test::TempDir out;
    const std::string root = game.root().string(), png = (out / "o.png").string();

    EXPECT_EQ(runTool({"texpng", root, "metro/textures/small.dds"}).exitCode, 2);

    auto r = runTool({"texpng", root, "metro/textures/ati.dds", png});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lastLine(r.err), "metro/textures/ati.dds: cannot decode (DXTn texture format is not supported!)\n");
    EXPECT_EQ(r.out, "");

    // A level the texture does not hold, or a cube map, names why it does not decode.
    const struct {
        const char* texture;
        const char* level;
        std::string reason;
    } levels[] = {
        {"metro/textures/small.dds", "5", "no level 5: the texture has 2 levels"},
        {"metro/textures/small.dds", "2", "no level 2: the texture has 2 levels"},
        {"metro/textures/small.dds", "-1", "no level -1: the texture has 2 levels"},
        {"metro/textures/single.dds", "9", "no level 9: the texture has 1 level"},
        {"metro/textures/cube.dds", "0", "a cube map has no single level to convert"},
    };
    // Level 2 is the first one past a chain of two, which has levels 0 and 1. The one-level
    // texture checks the singular wording, and the cube map is refused even for level 0, which it
    // does hold.
    for (const auto& c : levels) {
        r = runTool({"texpng", root, c.texture, png, c.level});
        EXPECT_EQ(r.exitCode, 1) << c.texture << " " << c.level;
        EXPECT_EQ(r.out, "") << c.texture << " " << c.level;
        EXPECT_EQ(lastLine(r.err), std::string(c.texture) + ": cannot decode (" + c.reason + ")\n") << r.err;
    }
    // The failing runs above that were given an output all named this path, so one check shows
    // that none of them left a file behind.
    EXPECT_FALSE(std::filesystem::exists(png));

    r = runTool({"texpng", root, "metro/textures/none.dds", png});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lastLine(r.err), "metro/textures/none.dds: not found\n") << r.err;
    EXPECT_EQ(r.out, "");

    // An output that cannot be written says why.
    const struct {
        std::string path;
        const char* reason;
    } outputs[] = {{(out / "no/dir/o.png").string(), "No such file or directory"}, {"/dev/full", "No space left on device"}};
    // The two paths fail at different moments: the missing folder when the file is opened,
    // /dev/full only once data is written out. The second case therefore needs the result of
    // writing to be checked, not just that of opening.
    for (const auto& bad : outputs) {
        r = runTool({"texpng", root, "metro/textures/small.dds", bad.path});
        EXPECT_EQ(r.exitCode, 1) << bad.path;
        EXPECT_EQ(r.out, "") << bad.path;
        EXPECT_EQ(lastLine(r.err), "texpng: cannot write " + bad.path + ": " + bad.reason + "\n") << r.err;
    }
}
