// The window-mask analysis of specular maps, with and without illumination maps and meshes, and
// the mip chain below every night mask.
#include "engine/night/window_masks.h"
#include "engine/night/mask_raster.h"
#include "tests/engine/night/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::WindowMaskInfo;

// The outcome of one analysis: its return value, the record it filled in and the mask, which keeps
// its default state when the analysis fails.
struct WindowRun {
    bool ok = false;
    WindowMaskInfo info;
    render::Image mask;
};

WindowRun analyseWindows(const render::Image& specular, const render::Image* illumination = nullptr,
                         const render::MeshData* mesh = nullptr, bool keepLarge = false) {
    WindowRun run;
    // The one field of the record that is an input; it has to be set before the call, while the
    // others are results.
    run.info.keepLarge = keepLarge;
    // With a mesh only the triangles of material 0 count; -1 goes with having no mesh.
    run.ok = engine::makeWindowMask(specular, illumination, run.mask, &run.info, mesh, mesh ? 0 : -1);
    return run;
}

// The class byte (0..3) a texel was painted in, -1 when none.
int paintedChannel(const render::Image& mask, int x, int y) {
    // A glass area has one class, so a texel may be non-zero in one byte only. A second one is
    // reported as a failure and the higher channel is returned.
    int found = -1;
    for (int k = 0; k < 4; ++k)
        if (maskByte(mask, x, y, k) != 0) {
            EXPECT_EQ(found, -1) << "texel (" << x << ", " << y << ") painted in two channels";
            found = k;
        }
    return found;
}

// FNV-1a over every level of a mask, then its counts.
std::uint64_t maskDigest(const WindowRun& run) {
    std::uint64_t h = 1469598103934665603ull;
    // Feeds a number in as eight bytes, lowest first, by shifting instead of reading memory, so
    // the digest does not depend on the machine's byte order.
    const auto add = [&](std::uint64_t v) {
        for (int k = 0; k < 8; ++k) h = (h ^ ((v >> (8 * k)) & 0xFF)) * 1099511628211ull;
    };
    for (const Bytes& level : run.mask.levels)
        for (const std::uint8_t b : level) h = (h ^ b) * 1099511628211ull;
    // The outcome and the counts go in after the pixels, so a failed run, which has no levels,
    // still gets a digest that tells its counts.
    add(static_cast<std::uint64_t>(run.ok));
    for (const int v : {run.info.windows, run.info.shop, run.info.placed, run.info.rejected}) add(static_cast<std::uint64_t>(v));
    return h;
}

TEST(WindowMask, PicturesOfFacadesStayAsTheyWere) {
    // Facades of glass panes in rows (some panes missing, some touching, pale frames between),
    // a noisy one and one of tall strips, on maps of odd and even sizes; bare, under a lit
    // illumination map and on a wall mesh of quads sharing edges at two heights. The digests
    // are those of the masks made before the analysis was reworked for speed.
    render::MeshData wall;
    for (int y = 0; y <= 8; ++y)
        for (int x = 0; x <= 8; ++x) {
            // Nine vertices per row span 8 x 8 units and the texture exactly once, so a texel's
            // row gives its height: on a 64-row map each row is 0.125 units.
            wall.positions.insert(wall.positions.end(), {static_cast<float>(x), static_cast<float>(y), 0});
            wall.normals.insert(wall.normals.end(), {0, 0, 1});
            wall.uv0.insert(wall.uv0.end(), {static_cast<float>(x) / 8, static_cast<float>(y) / 8});
        }
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The lower left corner of a quad; a + 1 is its right neighbour and a + 9 the vertex
            // above. Quad (1, 2) starts at 2 * 9 + 1 = 19 and uses 19, 20, 29 and 28.
            const std::uint32_t a = y * 9 + x;
            wall.indices.insert(wall.indices.end(), {a, a + 1, a + 10, a, a + 10, a + 9});
        }
    // One part covers all 384 indices under material 0, the material that analyseWindows asks for.
    wall.parts.push_back({0, 0, 0, static_cast<std::uint32_t>(wall.indices.size()), 0, 0});
    const auto texel = [](int x, int y, int kind) -> std::uint8_t {
        // Unsigned products wrap by definition, so the same noise comes out on every platform, as
        // the fixed digests need.
        const std::uint32_t noise = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u);
        const std::uint8_t wallValue = static_cast<std::uint8_t>(20 + noise % 30);
        // Panes of 8 x 6 texels in cells of 12 x 10, with every fifth diagonal of cells left
        // empty. On the map 256 wide the glass grows by 2 texels on each side, which closes the
        // gaps of 4 and joins neighbouring panes.
        if (kind == 0) return (x % 12 < 8 && y % 10 < 6 && (x / 12 + y / 10) % 5 != 0) ? static_cast<std::uint8_t>(150 + noise % 100) : wallValue;
        if (kind == 1) return static_cast<std::uint8_t>(noise % 256);
        return x % 9 < 3 ? static_cast<std::uint8_t>(200 + noise % 50) : wallValue;
    };
    // The noise map has the same digest three times: no variant gives a mask for it, so only the
    // flag and the counts are hashed. The order of digests must match the order of the runs in the
    // loop below.
    const struct {
        int width, height, kind;
        std::uint64_t digests[3];  // bare, lit, on the wall
    } cases[] = {
        {128, 128, 0, {0xebb34098396c5e34ull, 0x309cc6f27d0dd4fdull, 0xb3a01c5d91b653eeull}},
        {100, 64, 0, {0xeed5ce23e89b8cabull, 0xbe072971383b61a2ull, 0x03055a2f4567f79eull}},
        {97, 131, 2, {0xfe0c808c5bc1c4eeull, 0x5d88c59d4321318bull, 0x14d8c81bb7fdf5d1ull}},
        {64, 64, 1, {0x1213dc375662b942ull, 0x1213dc375662b942ull, 0x1213dc375662b942ull}},
        {256, 96, 0, {0x715839d4a1720e56ull, 0x2fa83f049e7a0366ull, 0x8c14d4dd467782b5ull}},
    };
    // Lights 8 of 256 texels, 1/32 of the picture. That stays under the limit of 1/12, so the
    // analysis goes on and only loses the glass below them.
    const render::Image lit = nightImage(16, 16, [](int x, int y) {
        const std::uint8_t v = x < 2 && y < 4 ? 200 : 0;
        return Rgb{v, v, v};
    });
    for (const auto& c : cases) {
        const render::Image specular = nightImage(c.width, c.height, [&](int x, int y) {
            const std::uint8_t v = texel(x, y, c.kind);
            // Red is the largest channel and carries the value; the analysis goes by the largest
            // channel, so the darker green and blue must not lower it.
            return Rgb{v, static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(v / 3)};
        });
        const std::uint64_t got[3] = {maskDigest(analyseWindows(specular)), maskDigest(analyseWindows(specular, &lit)),
                                      maskDigest(analyseWindows(specular, nullptr, &wall))};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(got[k], c.digests[k]) << c.width << " x " << c.height << " kind " << c.kind << " variant " << k;
        }
    }
}

TEST(WindowMask, EachFailureGivesItsReason) {
    DdsShape cube;
    cube.width = cube.height = 4;
    cube.cube = true;
    const render::Image undecodable = nightImage(buildDdsChain(cube));
    // 50 of 255 is 0.196, just under the 0.22 at which a map counts as having glass.
    const render::Image dull = specularWith(64, 64, 50, 50, {});
    // Each pane is given as left, top, right, bottom, with the right and bottom edges outside it,
    // so {4, 4, 10, 10} is 6 x 6 texels.
    const render::Image windows = specularWith(64, 64, 20, 255, {{4, 4, 10, 10}, {30, 4, 36, 10}});
    const render::Image litEverywhere = nightImage(32, 32, [](int x, int y) {
        return x < 10 && y < 10 ? Rgb{200, 200, 200} : Rgb{};  // 400 of 4096 specular texels: above 1/12
    });
    const render::Image oneHugeArea = specularWith(64, 64, 20, 255, {{8, 8, 24, 24}});  // 256 > 6 % of 4096

    struct Case {
        const char* name;
        const render::Image* specular;
        const render::Image* illumination;
        const char* reason;
    } cases[] = {
        {"cube map", &undecodable, nullptr, "specular map not decodable"},
        {"nothing shiny", &dull, nullptr, "no glass in the specular map"},
        {"illumination lights it", &windows, &litEverywhere, "the illumination map lights it"},
        {"only an area too large", &oneHugeArea, nullptr, "no window-sized glass"},
    };
    for (const Case& c : cases) {
        render::Image untouched;
        // A marker value: a failed analysis must leave the caller's image as it was.
        untouched.width = 7;
        // A new record for each case, so a reason left by the case before cannot pass for this
        // one.
        WindowMaskInfo info;
        EXPECT_FALSE(engine::makeWindowMask(*c.specular, c.illumination, untouched, &info, nullptr, -1)) << c.name;
        ASSERT_NE(info.reason, nullptr) << c.name;
        EXPECT_STREQ(info.reason, c.reason) << c.name;
        EXPECT_EQ(untouched.width, 7) << c.name;
    }
}

// On a 64 x 64 map the glass grows by one texel: panes 2 texels apart on both axes touch at one
// corner once grown, which joins no two areas (they are 4-connected), on either diagonal.
TEST(WindowMask, PanesTouchingAtACornerAreTwoWindows) {
    // In the first case the grown panes cover texels 3 to 10 and 11 to 18 on both axes, so (10,
    // 10) and (11, 11) meet only diagonally. An analysis that also followed diagonals would count
    // one window.
    const struct {
        const char* name;
        std::vector<std::array<int, 4>> panes;
    } cases[] = {
        {"down to the right", {{4, 4, 10, 10}, {12, 12, 18, 18}}},
        {"down to the left", {{12, 4, 18, 10}, {4, 12, 10, 18}}},
    };
    for (const auto& c : cases) {
        const WindowRun run = analyseWindows(specularWith(64, 64, 20, 255, c.panes));
        EXPECT_TRUE(run.ok) << c.name;
        EXPECT_EQ(run.info.windows, 2) << c.name;
    }
}

TEST(WindowMask, BrightLevelIsWhereTheBrightestHalfPercentBegins) {
    // 4096 texels: the brightest 20 decide. 19 bright texels leave the level at the background.
    const render::Image nineteen = specularWith(64, 64, 50, 255, {{0, 0, 19, 1}});
    // The level falls back to 50, or 0.196, which is below the minimum of 0.22; one texel more
    // lifts it to 255.
    EXPECT_STREQ(analyseWindows(nineteen).info.reason, "no glass in the specular map");
    const render::Image twenty = specularWith(64, 64, 50, 255, {{0, 0, 20, 1}});
    EXPECT_TRUE(analyseWindows(twenty).ok);

    struct Case {
        std::uint8_t level;
        float glass;
    } cases[] = {{255, 0.4f}, {100, 0.2f}, {180, 180.0f / 255.0f * 0.5f}};
    // The glass threshold is half the bright level, held between 0.2 and 0.4: 255 would give 0.5
    // and is cut to 0.4, 100 would give 0.196 and is raised to 0.2, and 180 gives 0.353 and stays.
    for (const Case& c : cases) {
        const WindowRun run = analyseWindows(specularWith(64, 64, 10, c.level, {{4, 4, 10, 10}, {20, 4, 26, 10}}));
        EXPECT_TRUE(run.ok) << int(c.level);
        EXPECT_FLOAT_EQ(run.info.glass, c.glass) << int(c.level);
    }
}

TEST(WindowMask, IlluminatedTexelsAreNoGlass) {
    const render::Image specular = specularWith(64, 64, 20, 255, {{4, 4, 10, 10}, {40, 40, 46, 46}});
    // Sampled at half the resolution: illumination texels 2..5 cover specular texels 4..11.
    const render::Image illumination = nightImage(32, 32, [](int x, int y) {
        // The two values stand on either side of the limit: 40 still counts as dark, and 41 in a
        // single channel is enough to count as lit.
        return x >= 2 && x < 6 && y >= 2 && y < 6 ? Rgb{41, 0, 0} : Rgb{40, 40, 40};
    });
    const WindowRun run = analyseWindows(specular, &illumination);
    ASSERT_TRUE(run.ok) << run.info.reason;
    // Lit texels are taken out before the glass is grown and grouped, so the first pane forms no
    // area at all and is not counted as rejected either.
    EXPECT_EQ(run.info.windows, 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(maskByte(run.mask, 6, 6, k), 0);
    EXPECT_NE(paintedChannel(run.mask, 42, 42), -1);
    // A plain wall texel, away from both panes, gets no paint.
    EXPECT_EQ(paintedChannel(run.mask, 20, 20), -1);
}

TEST(WindowMask, LargeAreasAreRejectedUnlessKept) {
    const render::Image specular = specularWith(64, 64, 20, 255, {{8, 8, 24, 24}, {40, 40, 46, 46}});
    const WindowRun dropped = analyseWindows(specular);
    ASSERT_TRUE(dropped.ok);
    // The first area has 256 texels and the limit is 3 * 4096 / 50 = 245; the second has 36. One
    // area that is too large does not fail the whole map as long as another remains.
    EXPECT_EQ(dropped.info.windows, 1);
    EXPECT_EQ(dropped.info.rejected, 1);
    EXPECT_EQ(paintedChannel(dropped.mask, 16, 16), -1);
    EXPECT_NE(paintedChannel(dropped.mask, 42, 42), -1);

    const WindowRun kept = analyseWindows(specular, nullptr, nullptr, true);
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(kept.info.windows, 2);
    EXPECT_EQ(kept.info.rejected, 0);
    EXPECT_NE(paintedChannel(kept.mask, 16, 16), -1);
}

TEST(WindowMask, LargeMapIsAnalysedAtItsLevelOfAtMost512) {
    // Level 0 is black; level 1 (512 x 512, dilation radius 4) holds the glass. Areas 8 texels
    // apart touch once dilated; 9 apart they stay two windows.
    auto map = [](int gap) {
        return nightImage(nightDdsChain(1024, 1024, 2, [gap](int level, int x, int y) {
            // Glass on level 1 only: an analysis that read level 0 would find a black map and
            // fail. The 1440 bright texels exceed the 1310 (262144 / 200) that set the bright
            // level.
            const bool glass = level == 1 && y >= 100 && y < 220 &&  // 1440 texels: above 0.5 %
                               ((x >= 100 && x < 106) || (x >= 106 + gap && x < 112 + gap));
            return glass ? Rgb{255, 255, 255} : Rgb{};
        }));
    };
    // The left area ends at column 105 and grows to 109, the right one starts at 114 and grows
    // back to 110, so they touch. With a gap of 9, column 110 stays free between them.
    const WindowRun merged = analyseWindows(map(8));
    ASSERT_TRUE(merged.ok) << merged.info.reason;
    EXPECT_EQ(merged.mask.width, 512);
    EXPECT_EQ(merged.mask.height, 512);
    // Halving 512 down to 1 gives ten levels, the analysed size included.
    EXPECT_EQ(merged.mask.mipCount, 10);
    EXPECT_EQ(merged.info.windows, 1);
    EXPECT_EQ(analyseWindows(map(9)).info.windows, 2);
    // A level 100 texels wide dilates by 1: a gap of 2 joins, 3 does not.
    auto narrow = [](int gap) { return specularWith(100, 20, 0, 255, {{10, 5, 16, 11}, {16 + gap, 5, 22 + gap, 11}}); };
    // 100 / 128 is 0 in whole numbers, so the radius is raised to 1. The joined area has 72 glass
    // texels, under the limit of 120 for 2000 texels, so it is accepted as one window.
    EXPECT_EQ(analyseWindows(narrow(2)).info.windows, 1);
    EXPECT_EQ(analyseWindows(narrow(3)).info.windows, 2);
}

TEST(WindowMask, PaintedStrengthFollowsTheSpecularValue) {
    // Glass at 255 paints fully; a dilated ring texel between threshold - 0.07 and threshold +
    // 0.07 gets the smooth step of its value; one darker than threshold - 0.07 stays 0.
    const render::Image specular = nightImage(64, 64, [](int x, int y) {
        // These 24 texels are more than the 20 that set the bright level, so it is 255 and the
        // threshold 0.4.
        if (x >= 10 && x < 16 && y >= 10 && y < 14) return Rgb{255, 255, 255};
        // 100 of 255 is 0.392: too dark to be glass itself, but next to the glass and inside the
        // smooth range, so it gets partial paint.
        if (y == 10 && x == 16) return Rgb{100, 100, 100};
        if (y == 10 && x == 9) return Rgb{84, 84, 84};  // below 0.33
        return Rgb{};
    });
    const WindowRun run = analyseWindows(specular);
    ASSERT_TRUE(run.ok) << run.info.reason;
    EXPECT_FLOAT_EQ(run.info.glass, 0.4f);
    const int channel = paintedChannel(run.mask, 12, 10);
    ASSERT_GE(channel, 0);
    // The area's own strength is part of this byte, so the ring texel is measured against it and
    // not against 255.
    const int full = maskByte(run.mask, 12, 10, channel);
    EXPECT_GE(full, 127);  // strength is 0.5 to 1
    // Here t is 0.444 and its smooth step 0.416, so the ring texel gets about 42 % of the full
    // byte. The tolerance of 1 covers the rounding of both bytes.
    const float t = (100.0f / 255.0f - 0.33f) / 0.14f;
    EXPECT_NEAR(maskByte(run.mask, 16, 10, channel), full * t * t * (3 - 2 * t), 1.0);
    EXPECT_EQ(paintedChannel(run.mask, 9, 10), -1);
    // Only texels whose smooth step exceeds one half count as lit. The ring texel with 0.416 does
    // not, which leaves the 24 glass texels.
    EXPECT_FLOAT_EQ(run.info.litShare, 24.0f / 4096.0f);
}

// An upright wall 8 units wide and high; u runs along x over [u0, u0 + 0.5], v along the height.
render::MeshData wallMesh(float u0) {
    NightMesh m;
    // Half the texture's width spans 8 units, so with 64 columns a texel is 0.25 units wide and,
    // with 64 rows, 0.125 high.
    m.part(0, {uprightQuad(0, 0, 8, 8, 0, {u0, 0, u0 + 0.5f, 1})});
    m.part(1, {uprightQuad(0, 0, 8, 8, 2, {0, 0, 1, 1})});  // another material: never rasterised
    return m.mesh;
}

TEST(WindowMask, MeshClassesShopsAndKeepsAWindowsClassWhereverItsUvsLie) {
    // Texture rows below 0.525 of the height lie below 4.2 units: the windows at 0.5 to 1.25 and
    // at 3.5 to 4 units are shops, those at 4.5 to 5 and higher are not.
    const render::Image specular =
        specularWith(64, 64, 20, 255, {{4, 4, 10, 10}, {4, 28, 10, 32}, {4, 36, 10, 40}, {4, 50, 10, 56}});
    // The mesh must outlive the call, since the analysis gets a pointer to it.
    const render::MeshData left = wallMesh(0.0f);
    const WindowRun run = analyseWindows(specular, nullptr, &left);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.info.windows, 4);
    EXPECT_EQ(run.info.shop, 2);
    EXPECT_EQ(run.info.placed, 4);
    // Class 3 is kept for shops; windows above shop height get one of the classes 0 to 2.
    EXPECT_EQ(paintedChannel(run.mask, 6, 6), 3);
    EXPECT_EQ(paintedChannel(run.mask, 6, 30), 3) << "3.75 units up: below shop height";
    const int above = paintedChannel(run.mask, 6, 38);
    ASSERT_GE(above, 0);
    EXPECT_LT(above, 3) << "4.75 units up: above shop height";
    // Kept for the comparison below, where the class itself does not matter, only that it comes
    // out the same.
    const int upper = paintedChannel(run.mask, 6, 52);
    ASSERT_GE(upper, 0);
    EXPECT_LT(upper, 3);

    // The same upper window drawn from the texture's right half: same place on the model, so the
    // same class and strength.
    const render::Image moved = specularWith(64, 64, 20, 255, {{36, 50, 42, 56}});
    // Columns 36 to 42 on this wall and 4 to 10 on the other both lie 1 to 2.5 units along it.
    // Class and strength come from the mean position on the model, so moving the picture inside
    // the texture changes neither.
    const render::MeshData right = wallMesh(0.5f);
    const WindowRun again = analyseWindows(moved, nullptr, &right);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.info.placed, 1);
    EXPECT_EQ(paintedChannel(again.mask, 38, 52), upper);
    EXPECT_EQ(maskByte(again.mask, 38, 52, upper), maskByte(run.mask, 6, 52, upper));

    // Without a mesh nothing is a shop and nothing is placed.
    const WindowRun bare = analyseWindows(specular);
    EXPECT_EQ(bare.info.shop, 0);
    EXPECT_EQ(bare.info.placed, 0);
    EXPECT_NE(paintedChannel(bare.mask, 6, 6), 3);
}

TEST(WindowMask, NonFiniteAndHugeCornersAreSkipped) {
    const render::Image specular = specularWith(64, 64, 20, 255, {{4, 4, 10, 10}, {4, 50, 10, 56}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const render::MeshData clean = wallMesh(0.0f);
    // The result for the wall alone; a broken quad added to it must change nothing.
    const WindowRun expected = analyseWindows(specular, nullptr, &clean);
    struct Case {
        const char* name;
        NightQuad quad;
    } cases[] = {
        {"NaN position", uprightQuad(nan, 0, 8, 8, 0)},
        {"infinite position", uprightQuad(0, -inf, 8, 8, 0)},
        {"NaN texture corner", uprightQuad(0, 0, 8, 8, 0, {nan, 0, 1, 1})},
        {"huge texture corner", uprightQuad(0, 0, 8, 8, 0, {0, -3e38f, 1, 3e38f})},
        {"huge position", uprightQuad(0, 0, 3e38f, 3e38f, 3e38f)},
    };
    for (const Case& c : cases) {
        NightMesh m;
        m.mesh = clean;
        // Added under material 0, the one being analysed, so the quad reaches the rasteriser and
        // is not dropped by the material filter.
        m.part(0, {c.quad});
        const WindowRun run = analyseWindows(specular, nullptr, &m.mesh);
        ASSERT_TRUE(run.ok) << c.name;
        EXPECT_EQ(run.info.windows, 2) << c.name;
        // Positions of 3e38 are still finite, so they may enter the averages and change the class
        // or strength of a window. For this case only the number of windows is checked.
        if (std::string(c.name) != "huge position") {
            EXPECT_EQ(run.mask.levels[0], expected.mask.levels[0]) << c.name;
        }
    }
}

// The analysis as the plain passes make it: specular values as floats, the glass areas found by
// a flood fill from each texel in scan order, every texel of every triangle's box rasterised.
bool plainWindowMask(const render::Image& specular, const render::Image* illumination, render::Image& out,
                     WindowMaskInfo* info, const render::MeshData* mesh, int material) {
    namespace nm = engine::nightmask;
    // Every failure leaves through here, and the output image is first written at the very end, so
    // a failed run leaves it as it was.
    const auto fail = [&](const char* reason) {
        if (info) info->reason = reason;
        return false;
    };
    Bytes rgba;
    int w = 0, h = 0;
    if (!nm::decodeAnalysisLevel(specular, rgba, w, h)) return fail("specular map not decodable");
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> s(n);
    std::size_t histogram[256] = {};
    for (std::size_t t = 0; t < n; ++t) {
        // The largest channel stands for the texel, so coloured glass counts as much as white.
        const std::uint8_t m = std::max({rgba[4 * t], rgba[4 * t + 1], rgba[4 * t + 2]});
        s[t] = static_cast<float>(m) / 255.0f;
        ++histogram[m];
    }
    int bright = 0;
    std::size_t sum = 0;
    // Sums from the brightest value downwards until 1/200 of the texels are covered. A map of
    // fewer than 200 texels needs 0, which 255 already meets, so its level is 255 even when
    // nothing on it is bright. On larger maps that are almost black the level stays 0.
    for (int v = 255; v >= 1; --v)
        if ((sum += histogram[v]) >= n / 200) {
            bright = v;
            break;
        }
    // The smallest level that passes is 57 (0.2235); 56 (0.2196) fails.
    if (static_cast<float>(bright) / 255.0f < 0.22f) return fail("no glass in the specular map");
    const float g = std::clamp(static_cast<float>(bright) / 255.0f * 0.5f, 0.2f, 0.4f);
    // Recorded before the illumination check, because the random test compares this field for
    // failed runs too.
    if (info) info->glass = g;
    std::vector<std::uint8_t> lit(n, 0);
    Bytes illum;
    int w2 = 0, h2 = 0;
    // An illumination map that cannot be decoded is treated like a missing one.
    if (illumination && nm::decodeAnalysisLevel(*illumination, illum, w2, h2)) {
        std::size_t count = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Takes the nearest texel by whole-number scaling, multiplying before dividing.
                // With 64 columns against 32, column 11 reads 11 * 32 / 64 = 5. The row is rounded
                // down before it is multiplied by the width, or the index would land in the middle
                // of a row.
                const std::uint8_t* p = &illum[(static_cast<std::size_t>(y) * h2 / h * w2 + static_cast<std::size_t>(x) * w2 / w) * 4];
                if (std::max({p[0], p[1], p[2]}) > 40) lit[static_cast<std::size_t>(y) * w + x] = 1, ++count;
            }
        if (count > n / 12) return fail("the illumination map lights it");
    }
    std::vector<std::uint8_t> glass(n), rows(n, 0), grown(n, 0);
    // Strictly above the threshold: with a bright level of 160 the threshold is exactly 80 / 255,
    // and a texel of value 80 is no glass.
    for (std::size_t t = 0; t < n; ++t) glass[t] = s[t] > g && !lit[t];
    // One texel of growth up to a width of 255, then 2 from 256 and 4 at 512.
    const int r = std::max(1, w / 128);
    // Growing along rows first and then along columns gives a full square around each glass texel,
    // corners included: with r = 1 a pane of 6 x 6 becomes 8 x 8.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) rows[y * w + x] |= glass[y * w + k];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) grown[y * w + x] |= rows[k * w + x];
    std::vector<int> label(n, -1);
    std::vector<std::size_t> glassCount;
    // Areas are numbered by their first texel in scan order. The number goes into the hash of
    // areas without a place on the mesh, so another order would give those windows other classes
    // and strengths.
    for (std::size_t start = 0; start < n; ++start) {
        if (!grown[start] || label[start] >= 0) continue;
        const int id = static_cast<int>(glassCount.size());
        glassCount.push_back(0);
        std::vector<std::size_t> stack{start};
        label[start] = id;
        while (!stack.empty()) {
            const std::size_t t = stack.back();
            stack.pop_back();
            // Only real glass is counted, not the grown rim; the size limit and the shop share
            // both refer to this number.
            glassCount.back() += glass[t];
            const int x = static_cast<int>(t % w), y = static_cast<int>(t / w);
            const auto visit = [&](bool inside, std::size_t u) {
                // The border test comes first and stops the index from being used: at x = 0, t - 1
                // is the end of the row above, and for texel 0 it wraps around. Marking a texel
                // when it is pushed keeps it from being pushed twice.
                if (inside && grown[u] && label[u] < 0) label[u] = id, stack.push_back(u);
            };
            visit(x > 0, t - 1);
            visit(x + 1 < w, t + 1);
            visit(y > 0, t - w);
            visit(y + 1 < h, t + w);
        }
    }
    const std::size_t areas = glassCount.size();
    // Bit 1 says that a triangle put this texel below shop height, bit 2 at or above it; a texel
    // used at both heights has 3.
    std::vector<std::uint8_t> heightBits(n, 0);
    std::vector<std::uint16_t> samples(n, 0);
    std::vector<float> positionSum(3 * n, 0.0f);
    // Each vertex needs two texture coordinates; a mesh with fewer is treated as if there were
    // none.
    if (mesh && mesh->uv0.size() >= 2 * static_cast<std::size_t>(nm::vertexCountOf(*mesh)))
        nm::forEachPartTriangle(*mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            if (part.material != material) return;
            nm::rasteriseUvTriangle(*mesh, a, b, c, w, h, -0.02f, [&](int x, int y, float w0, float w1, float w2) {
                float p[3];
                nm::interpolate3(mesh->positions, a, b, c, w0, w1, w2, p);
                const std::size_t t = static_cast<std::size_t>(y) * w + x;
                heightBits[t] |= p[1] < 4.2f ? 1 : 2;
                // The counter has 16 bits and would wrap to 0. Sum and counter stop together, so
                // the average stays an average of the samples taken, while the height bits go on
                // being collected.
                if (samples[t] < 65535) {
                    for (int k = 0; k < 3; ++k) positionSum[3 * t + k] += p[k];
                    ++samples[t];
                }
            });
        });
    std::vector<std::size_t> low(areas, 0), positioned(areas, 0);
    std::vector<double> meanSum(3 * areas, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        // Texels that no triangle covers say nothing about the place of their area.
        if (!glass[t] || (samples[t] == 0 && heightBits[t] == 0)) continue;
        const auto c = static_cast<std::size_t>(label[t]);
        // Only texels used solely below shop height count; one drawn both low and high has 3 and
        // is left out.
        low[c] += heightBits[t] == 1;
        if (samples[t] > 0) {
            ++positioned[c];
            // Averages per texel first and per area afterwards, so a texel covered by many
            // triangles weighs no more than one covered once.
            for (int k = 0; k < 3; ++k) meanSum[3 * c + k] += static_cast<double>(positionSum[3 * t + k]) / samples[t];
        }
    }
    const auto mix = [](std::uint32_t x) {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        return x ^ (x >> 16);
    };
    const auto cell = [](double v) {
        const double f = std::floor(v);
        // Converting a double outside the range of the integer is undefined, so huge positions are
        // clamped. The negated comparison also catches NaN, which ends up at the lower limit.
        return !(f > -2147483648.0) ? INT32_MIN : f > 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(f);
    };
    // -1 marks an area that was not accepted; the painting loop below skips its texels.
    std::vector<int> channel(areas, -1);
    std::vector<float> strength(areas, 0.0f);
    int accepted = 0;
    for (std::size_t i = 0; i < areas; ++i) {
        if (glassCount[i] == 0) continue;
        // The limit is 3/50 of the map in whole numbers, 245 for 64 x 64. Without a record large
        // areas cannot be kept.
        if (glassCount[i] > 3 * n / 50 && !(info && info->keepLarge)) {
            if (info) ++info->rejected;
            continue;
        }
        std::uint32_t hash;
        if (positioned[i] > 0) {
            const double count = static_cast<double>(positioned[i]);
            // Halving before rounding down gives cells of 2 units: a mean height of 6.6 falls into
            // cell 3. Windows whose means share a cell on all three axes get the same class and
            // strength, wherever their texels lie.
            const auto cx = static_cast<std::uint32_t>(cell(meanSum[3 * i] / count * 0.5));
            const auto cy = static_cast<std::uint32_t>(cell(meanSum[3 * i + 1] / count * 0.5));
            const auto cz = static_cast<std::uint32_t>(cell(meanSum[3 * i + 2] / count * 0.5));
            hash = mix(mix(mix(cx * 0x9E3779B9u) ^ (cy * 0x85EBCA6Bu)) ^ (cz * 0xC2B2AE35u));
            if (info) ++info->placed;
        } else {
            // Without a place on the mesh only the area's number and the map's width are left to
            // tell windows apart.
            hash = mix(mix(0x632BE5ABu + static_cast<std::uint32_t>(i) * 0x9E3779B9u) ^ static_cast<std::uint32_t>(w));
        }
        // At least 60 % of the glass must lie low: with 24 texels 15 are enough (150 against 144)
        // and 14 are not. Glass that the mesh does not cover counts in the total, so a barely
        // covered area is no shop.
        if (low[i] * 10 >= glassCount[i] * 6) {
            channel[i] = 3;
            if (info) ++info->shop;
        } else {
            channel[i] = static_cast<int>((hash >> 20) % 3);
        }
        // The strength, 0.5 to 1, uses the low 16 bits of the hash and the class the bits from 20
        // upwards, so the two do not share bits.
        strength[i] = static_cast<float>(hash & 0xFFFF) * 0.5f / 65535.0f + 0.5f;
        ++accepted;
        if (info) ++info->windows;
    }
    if (accepted == 0) return fail(info ? "no window-sized glass" : nullptr);
    const float lo = g - 0.07f, width = (g + 0.07f) - lo;
    Bytes painted(n * 4, 0);
    std::size_t strong = 0;
    for (std::size_t t = 0; t < n; ++t) {
        // The grown rim is painted too where its value is high enough, but lit texels never are,
        // even inside an accepted area.
        if (label[t] < 0 || lit[t] || channel[static_cast<std::size_t>(label[t])] < 0) continue;
        const float u = std::clamp((s[t] - lo) / width, 0.0f, 1.0f);
        const float a = u * u * (3.0f - 2.0f * u);
        if (a <= 0.0f) continue;
        const auto c = static_cast<std::size_t>(label[t]);
        painted[4 * t + static_cast<std::size_t>(channel[c])] = static_cast<std::uint8_t>(std::lroundf(a * 255.0f * strength[c]));
        // The step passes one half where the value passes the threshold, so this counts the glass
        // and hardly any rim.
        strong += a > 0.5f;
    }
    if (info) info->litShare = static_cast<float>(strong) / static_cast<float>(n);
    nm::storeMask(out, w, h, std::move(painted), 0);
    return true;
}

TEST(WindowMask, RandomMapsAndMeshesGetThePlainPassesMask) {
    // Facades of random panes (touching, merging through the dilation, at the borders), noise,
    // few-level maps that make ties at the glass threshold, on odd and even sizes; bare, with
    // illumination maps that light a little, and on meshes of overlapping triangles at random
    // heights whose UVs leave the tile, with several materials and broken corners; narrow maps
    // and wide ones.
    int made = 0, compared = 0;
    for (int seed = 0; seed < 52; ++seed) {
        // Each seed starts its own generator, so a failing one can be run alone. The draws depend
        // on their order: another call in between changes all the data after it.
        std::mt19937 rng(static_cast<unsigned>(seed) * 7919u + 3u);
        int width = 8 + static_cast<int>(rng() % 200), height = 4 + static_cast<int>(rng() % 130);
        // Rounds up to a multiple of 16, adding a full 16 when the size is one already: 137
        // becomes 144 and 144 becomes 160.
        if (seed % 4 == 2) width = width / 16 * 16 + 16, height = height / 16 * 16 + 16;
        // Wide maps: a dilation radius of 2 to 4, rows of several words.
        if (seed >= 48) width = 257 + static_cast<int>(rng() % 256);
        // 1 is pure noise, 2 has a few levels in steps of 40, and 0 and 3 are dark walls with
        // brighter panes.
        const int kind = seed % 4;
        std::vector<std::uint8_t> value(static_cast<std::size_t>(width) * height);
        for (std::uint8_t& v : value) v = static_cast<std::uint8_t>(kind == 1 ? rng() % 256 : kind == 2 ? 40 * (rng() % 7) : 20 + rng() % 30);
        if (kind != 1)
            for (int pane = static_cast<int>(rng() % 40); pane > 0; --pane) {
                const int x0 = static_cast<int>(rng() % width), y0 = static_cast<int>(rng() % height);
                // Panes are 1 to 24 texels on a side and are cut at the map's border, so some
                // touch it.
                const int x1 = std::min(width, x0 + 1 + static_cast<int>(rng() % 24)), y1 = std::min(height, y0 + 1 + static_cast<int>(rng() % 24));
                const std::uint8_t glassValue = static_cast<std::uint8_t>(kind == 2 ? 40 * (3 + rng() % 4) : 90 + rng() % 166);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) value[static_cast<std::size_t>(y) * width + x] = glassValue;
            }
        const auto colour = [&](int x, int y) {
            const std::uint8_t v = value[static_cast<std::size_t>(y) * width + x];
            // Every third seed puts the value into green, so the largest channel is not always the
            // first.
            return seed % 3 == 0 ? Rgb{static_cast<std::uint8_t>(v / 2), v, static_cast<std::uint8_t>(v / 3)} : Rgb{v, v, v};
        };
        render::Image specular = nightImage(width, height, colour);
        if (seed % 5 == 1) {
            // A 24-bit map, which is decoded before it is analysed.
            DdsShape shape;
            shape.width = width;
            shape.height = height;
            shape.bitsPerPixel = 24;
            shape.alphaMask = 0;
            std::vector<std::uint8_t> bgr;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const Rgb c = colour(x, y);
                    bgr.insert(bgr.end(), {c.b, c.g, c.r});
                }
            specular = nightImage(buildDds(shape, bgr));
            // Makes sure that the image really has the 24-bit format; otherwise these seeds would
            // only repeat the usual path.
            ASSERT_EQ(specular.format, render::Image::Format::Bgr8);
        }
        const int litWidth = 3 + static_cast<int>(rng() % 40), litHeight = 3 + static_cast<int>(rng() % 40);
        const int litX = static_cast<int>(rng() % litWidth), litY = static_cast<int>(rng() % litHeight);
        const render::Image lit = nightImage(litWidth, litHeight, [&](int x, int y) {
            // At most five texels, a centre and its neighbours. On a large illumination map that
            // is a small share, but on one of 3 x 3 it exceeds 1/12, so the refusal is compared as
            // well.
            const std::uint8_t v = std::abs(x - litX) + std::abs(y - litY) < 2 ? 200 : 0;
            return Rgb{v, v, v};
        });
        render::MeshData mesh;
        std::uniform_real_distribution<float> uv(-0.5f, 1.5f), height8(-2, 10);
        if (seed % 2 == 0) {
            // A wall of quads sharing edges on a lattice of the texture: many texel centres lie
            // on the edges, where the rounding of the weights decides.
            const int q = seed % 4 == 0 ? 2 + static_cast<int>(rng() % 15) : 4 << (rng() % 3);
            for (int y = 0; y <= q; ++y)
                for (int x = 0; x <= q; ++x) {
                    mesh.positions.insert(mesh.positions.end(), {static_cast<float>(x * 8) / q, static_cast<float>(y * 8) / q, 0});
                    mesh.uv0.insert(mesh.uv0.end(), {static_cast<float>(x) / q, static_cast<float>(y) / q});
                }
            for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(q); ++y)
                for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(q); ++x) {
                    const std::uint32_t a = y * (q + 1) + x, row = static_cast<std::uint32_t>(q) + 1;
                    mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + row + 1, a, a + row + 1, a + row});
                }
        } else {
            const int triangles = 1 + static_cast<int>(rng() % 60);
            for (int i = 0; i < 3 * triangles; ++i) {
                const bool broken = rng() % 97 == 0;
                // The values in a braced list are evaluated from left to right, so the draws have
                // a fixed order. Heights from -2 to 10 fall on both sides of shop height.
                mesh.positions.insert(mesh.positions.end(), {uv(rng) * 9, height8(rng), broken ? NAN : uv(rng)});
                mesh.uv0.insert(mesh.uv0.end(), {uv(rng), uv(rng)});
                mesh.indices.push_back(static_cast<std::uint32_t>(i));
            }
        }
        // Whole triangles go to each part: 9 indices split into 3 and 6. A single triangle leaves
        // the first part empty, which must be accepted too.
        const auto count = static_cast<std::uint32_t>(mesh.indices.size()), half = count / 6 * 3;
        mesh.parts.push_back({0, 0, 0, half, 0, 0});
        mesh.parts.push_back({0, 0, half, count - half, 1, 0});
        // Variant 0 is bare, 1 has the illumination map, and 2 and 3 have the mesh with its first
        // and second material.
        for (int variant = 0; variant < 4; ++variant) {
            const render::Image* illumination = variant == 1 ? &lit : nullptr;
            const render::MeshData* withMesh = variant >= 2 ? &mesh : nullptr;
            const int material = variant == 3 ? 1 : 0;
            for (const bool keepLarge : {false, true}) {
                WindowRun fast, plain;
                fast.info.keepLarge = plain.info.keepLarge = keepLarge;
                fast.ok = engine::makeWindowMask(specular, illumination, fast.mask, &fast.info, withMesh, material);
                plain.ok = plainWindowMask(specular, illumination, plain.mask, &plain.info, withMesh, material);
                const std::string where = "seed " + std::to_string(seed) + " variant " + std::to_string(variant);
                ASSERT_EQ(fast.ok, plain.ok) << where;
                // Compares every level byte for byte, so both ways must round alike and not merely
                // come close.
                EXPECT_EQ(fast.mask.levels, plain.mask.levels) << where;
                EXPECT_EQ(fast.mask.width, plain.mask.width) << where;
                EXPECT_EQ(fast.info.windows, plain.info.windows) << where;
                EXPECT_EQ(fast.info.shop, plain.info.shop) << where;
                EXPECT_EQ(fast.info.placed, plain.info.placed) << where;
                EXPECT_EQ(fast.info.rejected, plain.info.rejected) << where;
                // The floats are compared exactly on purpose, here and for the lit share: both
                // ways have to reach the same bits.
                EXPECT_EQ(fast.info.glass, plain.info.glass) << where;
                EXPECT_EQ(fast.info.litShare, plain.info.litShare) << where;
                // A successful run has no reason, and a null pointer may not be joined with the
                // other text, so an empty string stands in.
                EXPECT_STREQ(fast.info.reason ? fast.info.reason : "", plain.info.reason ? plain.info.reason : "") << where;
                made += fast.ok;
                ++compared;
            }
            // Without a record the same mask comes out.
            render::Image bare, plainBare;
            EXPECT_EQ(engine::makeWindowMask(specular, illumination, bare, nullptr, withMesh, material),
                      plainWindowMask(specular, illumination, plainBare, nullptr, withMesh, material));
            EXPECT_EQ(bare.levels, plainBare.levels);
        }
    }
    // Agreement on failures alone would prove little, so more than a third of the 416 comparisons
    // must have made a mask.
    EXPECT_GT(made, compared / 3);
}

// Every level of a mip chain as the plain passes make it: each texel from the 2 x 2 below it,
// the last row and column standing in for missing ones.
std::vector<Bytes> plainMips(const Bytes& top, int w, int h, int flags) {
    std::vector<Bytes> levels{top};
    while (w > 1 || h > 1) {
        // Sides are halved and rounded down but never drop below 1, so a narrow map goes on until
        // its longer side has reached 1 as well.
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        const Bytes& src = levels.back();
        Bytes level(static_cast<std::size_t>(nw) * nh * 4);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int k = 0; k < 4; ++k) {
                    const auto at = [&](int cx, int cy) {
                        // The clamp only takes effect when a side is 1. On an odd side such as 5
                        // the two new columns read 0 to 3, and column 4 is left out.
                        return int{src[(static_cast<std::size_t>(std::min(cy, h - 1)) * w + std::min(cx, w - 1)) * 4 + k]};
                    };
                    const int a = at(2 * x, 2 * y), b = at(2 * x + 1, 2 * y), c = at(2 * x, 2 * y + 1), e = at(2 * x + 1, 2 * y + 1);
                    level[(static_cast<std::size_t>(y) * nw + x) * 4 + k] = static_cast<std::uint8_t>(
                        (flags >> k) & 1 ? std::max({a, b, c, e}) : (a + b + c + e + 2) >> 2);
                }
        // The push may move the vector's storage, so the reference to the source level must not be
        // used after it.
        levels.push_back(std::move(level));
        w = nw;
        h = nh;
    }
    return levels;
}

TEST(WindowMask, MipChainsOfRandomMasksGetThePlainPassesLevels) {
    std::mt19937 rng(17);
    const struct {
        int w, h;
    } sizes[] = {{2, 2}, {3, 3}, {4, 1}, {1, 5}, {7, 2}, {64, 64}, {65, 33}, {256, 128}, {37, 101}};
    for (const auto& size : sizes)
        for (const int flags : {0, 0b1000, 0b0101, 0b1111}) {
            render::Image mask;
            mask.width = size.w;
            mask.height = size.h;
            // The chain is built from a mask that holds its top level alone.
            mask.mipCount = 1;
            Bytes top(static_cast<std::size_t>(size.w) * size.h * 4);
            // A quarter of the bytes are forced to 255, so the largest sums and the rounding near
            // the top occur often.
            for (std::uint8_t& b : top) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 255 : rng() % 256);
            mask.levels.push_back(top);
            engine::buildMaskMips(mask, flags);
            const std::vector<Bytes> expected = plainMips(top, size.w, size.h, flags);
            EXPECT_EQ(mask.levels, expected) << size.w << " x " << size.h << " flags " << flags;
            EXPECT_EQ(mask.mipCount, static_cast<int>(expected.size())) << size.w << " x " << size.h;
        }
}

TEST(WindowMask, MipChainHalvesDownToOneTexel) {
    render::Image mask;
    mask.width = 5;
    mask.height = 3;
    mask.mipCount = 1;
    mask.levels.push_back(Bytes(5 * 3 * 4, 0));
    // Texel (4, 2) is bright in every byte, but halving 5 x 3 reads columns 0..3 and rows 0..1 only.
    for (int k = 0; k < 4; ++k) mask.levels[0][(2 * 5 + 4) * 4 + k] = 200;
    mask.levels[0][(0 * 5 + 0) * 4 + 0] = 9;  // rounded average: (9 + 2) >> 2 = 2
    // Bits 1 and 3 are set: those bytes keep the largest of the four texels, bytes 0 and 2 are
    // averaged.
    engine::buildMaskMips(mask, 0b1010);
    ASSERT_EQ(mask.mipCount, 3);
    ASSERT_EQ(mask.levels.size(), 3u);
    EXPECT_EQ(mask.levels[1].size(), 2u * 1 * 4);
    EXPECT_EQ(mask.levels[2].size(), 4u);
    EXPECT_EQ(mask.levels[1][0], 2);
    // Byte 1 of the second texel keeps the maximum and is still 0, which shows that the bright
    // corner texel was never read.
    EXPECT_EQ(mask.levels[1][4 + 1], 0);
    // Level 2 from level 1 (2 x 1): both texels read twice; max bytes keep the larger, others
    // average.
    EXPECT_EQ(mask.levels[2][0], (2 + 2 + 0 + 0 + 2) >> 2);

    render::Image single;
    single.width = single.height = 1;
    single.mipCount = 1;
    single.levels.push_back(Bytes{1, 2, 3, 4});
    // A mask of one texel is already complete, so no level is added.
    engine::buildMaskMips(single, 0);
    EXPECT_EQ(single.mipCount, 1);
    EXPECT_EQ(single.levels.size(), 1u);

    // A 4 x 1 row: max bytes keep the bright texel at every level, averaged ones round.
    render::Image row;
    row.width = 4;
    row.height = 1;
    row.mipCount = 1;
    row.levels.push_back(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255});
    engine::buildMaskMips(row, 0b0010);
    ASSERT_EQ(row.mipCount, 3);
    // The averaged bytes first give (0 + 255 + 0 + 255 + 2) >> 2 = 128, because the single row is
    // read twice, and then (0 + 128 + 0 + 128 + 2) >> 2 = 64. Byte 1 keeps its 255 through both
    // steps.
    EXPECT_EQ(row.levels[2], (Bytes{64, 255, 64, 64}));
}

} // namespace
} // namespace vesk::test
