// The footpath textures: the colour key, the paving tiles, the bytes of both textures against an
// independent computation, and the once-per-process rule with a missing picture.
#include "engine/maprender/footpath_texture.h"

#include "tests/engine/display_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// DisplayWorld's gui files are filled and emptied under this one path, so every test here controls
// whether the picture exists.
const char* const kFootpathFile = "metro/objects/alleys/footpath.dds";

TEST(FootpathTexture, AlphaFollowsBlueAgainstRedAndGreen) {
    struct Case {
        std::uint8_t r, g, b;
        std::uint8_t alpha;
        const char* what;
    };
    // The deciding ratio is blue over the larger of red and green, and over 1 when both are 0.
    // Alpha is 0 at 0.4, 255 at 0.62 and rises in a straight line between. 102 / 200 = 0.51 lies
    // halfway, and 0.5 * 255 = 127.5 is cut to 127, not rounded.
    const Case cases[] = {
        {0, 0, 255, 255, "pure blue"},
        {128, 128, 128, 255, "grey"},
        {120, 80, 40, 0, "brown, blue a third of red"},
        {200, 100, 102, 127, "blue at 0.51 of red: k = 0.5"},
        {100, 200, 102, 127, "blue at 0.51 of green"},
        {0, 0, 0, 0, "black: 0 over 1"},
        {200, 200, 80, 0, "blue at 0.4 of the larger"},
        {200, 150, 124, 255, "blue at 0.62 of the larger"},
    };
    for (const Case& c : cases) {
        // The alpha byte starts at 77, which no case expects, so a pixel that the key leaves
        // untouched fails the check.
        std::vector<std::uint8_t> px{c.r, c.g, c.b, 77};
        keyFootpathPicture(px);
        EXPECT_EQ(px[3], c.alpha) << c.what;
        EXPECT_EQ(px[0], c.r) << c.what;
        EXPECT_EQ(px[2], c.b) << c.what;
    }
}

TEST(FootpathTexture, TileSizeGrowsWithTheWidth) {
    // The tile size is the width divided by 32 in whole numbers, but at least 4. 159 / 32 gives 4
    // and 160 / 32 gives 5, while 64 / 32 would give 2 and is raised to 4.
    for (auto [w, t] : {std::pair{100, 4}, std::pair{320, 10}, std::pair{64, 4}, std::pair{159, 4}, std::pair{160, 5},
                        std::pair{1024, 32}})
        EXPECT_EQ(pavingTileSize(w), t) << w;
}

TEST(FootpathTexture, PavingIsGreyWhereTheMaskIsThinAndTilesWhereItIsFull) {
    // Fully opaque picture: the blurred mask is 1 everywhere, so every pixel is paving with
    // alpha 255 and darker grout lines on every fourth row and column.
    const int w = 100, h = 8;
    // A width of 100 gives tiles of 4 pixels and a height of 8 gives two rows of tiles, which is
    // the least that shows both an even and a shifted odd row.
    std::vector<std::uint8_t> solid(w * h * 4, 255);
    const std::vector<std::uint8_t> p = footpathPaving(solid, w, h);
    auto at = [&](int x, int y, int c) { return p[(static_cast<std::size_t>(y) * w + x) * 4 + c]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(at(x, y, 3), 255) << x << "," << y;
    // Pixel (1, 1) is the reference for the inside of a tile, since neither its row nor its column
    // is a multiple of 4. The grout checks compare against it, so they do not depend on the exact
    // shade.
    EXPECT_LT(at(1, 0, 0), at(1, 1, 0)) << "row 0 is a grout line";
    EXPECT_LT(at(0, 1, 0), at(1, 1, 0)) << "column 0 is a grout line on an even tile row";
    // Row 5 belongs to tile row 5 / 4 = 1. Half a tile is 2 pixels, so the grout column moves from
    // 0 to 2 and column 1 stays inside a tile.
    EXPECT_LT(at(2, 5, 0), at(1, 5, 0)) << "odd tile rows are shifted by half a tile: column 2 is grout";
    // Shades stay within 0.92..1 of (0.63, 0.62, 0.59).
    EXPECT_GE(at(1, 1, 0), 147);
    // For red, 0.63 * 255 = 160.65 and 0.92 of that is 147.8. Cut to whole numbers these are the
    // bounds 160 and 147.
    EXPECT_LE(at(1, 1, 0), 160);

    // With alpha 0 everywhere the mask is 0 after the blur too, so the result is the plain grey
    // with alpha 0. The values 127 and 124 are the ones the reference test looks for to recognise
    // grey pixels.
    std::vector<std::uint8_t> clear(w * h * 4, 0);
    const std::vector<std::uint8_t> q = footpathPaving(clear, w, h);
    EXPECT_EQ((std::vector<std::uint8_t>(q.begin(), q.begin() + 4)), (std::vector<std::uint8_t>{127, 127, 124, 0}));
}

// A 64 x 64 picture with blue, grey, brown and in-between pixels in an irregular pattern, so the
// blur sees edges in both directions and across the wrap.
std::vector<std::uint8_t> syntheticFootpath() {
    std::vector<std::uint8_t> bgra;
    // The seed is fixed, so each call builds the same bytes. The reference test relies on this:
    // the child process and the Python script get separately built copies of the picture.
    std::uint32_t seed = 12345;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which is well defined. Only bits 16 and up are
            // used below, because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            // Opaque quadrants (blue or grey) diagonally, keyed-out quadrants (brown or
            // in-between) across, with noise in every quadrant.
            const bool opaque = ((x / 32) + (y / 32)) % 2 == 0;
            const bool first = ((seed >> 28) & 1) != 0;
            std::uint8_t r = 0, g = 0, b = 0;
            // The four kinds meet the key differently. Blue has 180 / 95 = 1.89 and grey has 1,
            // both opaque. Brown has 40 / 120 = 0.33 and is clear. The last kind has blue 60 to
            // 119 over red 160, so 0.375 to 0.74, which gives clear, partly keyed and opaque
            // pixels.
            if (opaque && first) r = 90, g = 95, b = 180;
            else if (opaque) r = g = b = static_cast<std::uint8_t>(100 + (seed >> 24) % 80);
            else if (first) r = 120, g = 80, b = 40;
            else r = 160, g = static_cast<std::uint8_t>(120 + (seed >> 20) % 40), b = static_cast<std::uint8_t>(60 + (seed >> 16) % 60);
            bgra.insert(bgra.end(), {b, g, r, 255});
        }
    test::DdsShape shape;
    shape.width = shape.height = 64;
    return test::buildDds(shape, bgra);
}

// Level 0 of a texture of the recording device, back in RGBA order.
std::vector<std::uint8_t> textureRgba(test::RecordingDevice& device, unsigned texture) {
    // The bytes are copied, so the swap below leaves the device's record as it was. A texture id
    // or level that was not recorded makes at() throw, which fails the test.
    std::vector<std::uint8_t> bytes = device.textures.at(texture).images.at({0, 0}).bytes;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
    return bytes;
}

void writeBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    test::writeFile(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(FootpathTexture, DISABLED_MakeBothTextures) {
    // The textures are made once per process, so this body needs a process of its own. Outside a
    // child, for example when disabled tests are run by hand, it does nothing.
    if (!test::isChildProcess()) return;
    test::DisplayWorld world;
    world.installAsCurrent();
    world.gui.put(kFootpathFile, syntheticFootpath());
    const unsigned keyed = keyedFootpathTexture(world.vm, 0);
    const unsigned paving = keyedFootpathTexture(world.vm, 1);
    // Removing the picture before the second pair of calls proves that those calls do not read it
    // again.
    world.gui.remove(kFootpathFile);
    // Even indices must give the keyed texture and odd ones the paving, so 2 and 3 repeat the ids
    // of 0 and 1. The parent reads this line with sscanf, so both formats have to change together.
    std::printf("textures %u %u again %u %u\n", keyed, paving, keyedFootpathTexture(world.vm, 2),
                keyedFootpathTexture(world.vm, 3));
    const std::string dir = std::getenv("FOOTPATH_OUT");
    writeBytes(std::filesystem::path(dir) / "keyed.bin", textureRgba(*world.device, keyed));
    writeBytes(std::filesystem::path(dir) / "paving.bin", textureRgba(*world.device, paving));
    std::fflush(stdout);
}

TEST(FootpathTexture, BothTexturesEqualTheReferenceComputation) {
    test::TempDir dir;
    const std::vector<std::uint8_t> dds = syntheticFootpath();
    writeBytes(dir / "footpath.dds", dds);
    test::ChildOptions o;
    // The child takes its output folder from this variable, which lets both processes and the
    // script share one temporary folder.
    o.env["FOOTPATH_OUT"] = dir.path().string();
    const test::ChildResult r = test::runTestInChild("FootpathTexture.DISABLED_MakeBothTextures", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    unsigned keyed = 0, paving = 0, keyed2 = 0, paving2 = 0;
    // The test framework of the child prints to the same output, so the line has to be searched
    // for.
    const std::size_t at = r.out.find("textures ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "textures %u %u again %u %u", &keyed, &paving, &keyed2, &paving2), 4);
    EXPECT_NE(keyed, 0u);
    EXPECT_NE(paving, 0u);
    EXPECT_NE(keyed, paving);
    EXPECT_EQ(keyed2, keyed) << "made once: the file is gone by the second call";
    EXPECT_EQ(paving2, paving);

    const test::ChildResult py = test::runChild({VESK_PYTHON, std::string(VESK_SOURCE_DIR) + "/tests/engine/maprender/footpath_reference.py",
                                                 (dir / "footpath.dds").string(), (dir / "keyed_ref.bin").string(),
                                                 (dir / "paving_ref.bin").string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    for (const char* name : {"keyed", "paving"}) {
        const std::string got = test::readFile(dir / (std::string(name) + ".bin"));
        const std::string want = test::readFile(dir / (std::string(name) + "_ref.bin"));
        ASSERT_EQ(got.size(), 64u * 64u * 4u) << name;
        ASSERT_EQ(got.size(), want.size()) << name;
        // The size of the data stands for "no difference yet", since no valid index can equal it.
        std::size_t differ = 0, first = got.size();
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
                ++differ;
                if (first == got.size()) first = i;
            }
        EXPECT_EQ(differ, 0u) << name << ": first difference at byte " << first;
    }
    // The picture must exercise every branch: opaque, clear and half-keyed pixels, paving and grey.
    const std::string keyedBytes = test::readFile(dir / "keyed.bin");
    const std::string pavingBytes = test::readFile(dir / "paving.bin");
    bool alpha0 = false, alpha255 = false, between = false, grey = false, paved = false;
    // One index serves both files, because the loop above has asserted that each holds 64 * 64 * 4
    // bytes.
    for (std::size_t i = 0; i < keyedBytes.size(); i += 4) {
        alpha0 |= static_cast<std::uint8_t>(keyedBytes[i + 3]) == 0;
        alpha255 |= static_cast<std::uint8_t>(keyedBytes[i + 3]) == 255;
        // Both 0 and 255 leave remainder 0, so this is true just for 1 to 254. The cast matters in
        // these lines: where char is signed, byte 255 would read as -1.
        between |= static_cast<std::uint8_t>(keyedBytes[i + 3]) % 255 != 0;
        grey |= static_cast<std::uint8_t>(pavingBytes[i]) == 127 && static_cast<std::uint8_t>(pavingBytes[i + 2]) == 124;
        paved |= static_cast<std::uint8_t>(pavingBytes[i]) != 127;
    }
    EXPECT_TRUE(alpha0 && alpha255 && between && grey && paved)
        << alpha0 << alpha255 << between << grey << paved;
}

TEST(FootpathTexture, DISABLED_MissingPicture) {
    if (!test::isChildProcess()) return;
    test::DisplayWorld world;
    world.installAsCurrent();
    const unsigned first = keyedFootpathTexture(world.vm, 0);
    // The picture appears only after the first call has failed. Both later calls must still print
    // 0, so the failure is remembered for the paving as well as for the keyed texture.
    world.gui.put(kFootpathFile, syntheticFootpath());
    std::printf("missing %u %u %u\n", first, keyedFootpathTexture(world.vm, 0), keyedFootpathTexture(world.vm, 1));
    std::fflush(stdout);
}

TEST(FootpathTexture, AMissingPictureGivesNoTextureForGood) {
    const test::ChildResult r = test::runTestInChild("FootpathTexture.DISABLED_MissingPicture");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("missing 0 0 0\n"), std::string::npos) << r.out;
}

} // namespace
} // namespace vesk::engine
