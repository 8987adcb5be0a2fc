// The drawn textures of procedural buildings: cell noise, pixel goldens of the generators and the
// fixed slot textures, the shape of the set, determinism across calls and thread counts, and the
// sine textures against a double-precision reference.
#include "engine/buildings/textures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using Rgba = std::array<int, 4>;

// Pixels lie row by row, 256 to a row and four bytes each, so (5, 2) starts at byte (2 * 256 + 5)
// * 4 = 2068. Neither coordinate is checked; both must stay in 0..255. The channels are widened to
// int so that a failed comparison prints numbers, not characters.
Rgba pixelAt(const DrawnTexture& t, int x, int y) {
    const std::size_t p = (static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4;
    return {t[p], t[p + 1], t[p + 2], t[p + 3]};
}

// The whole set, drawn once for the suite.
const std::vector<DrawnTexture>& textureSet() {
    // The static is filled on the first call, so a test that uses the set works when run alone and
    // the drawing cost is paid once per process.
    static const std::vector<DrawnTexture> set = drawProcBuildingTextures();
    return set;
}

TEST(BuildingCellNoise, KnownValues) {
    struct Case {
        std::uint32_t cx, cy, seed, n;
    };
    // n is the noise value before its division by 65535: 31437 stands for about 0.48. The test
    // divides in float too, which is why exact equality can be asked. (1, 0) and (0, 1) have
    // different values, so exchanged coordinates would show.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 31437}, {0, 1, 0, 52256}, {2, 5, 7, 21625}, {3, 7, 81, 64530}};
    for (const Case& c : cases) {
        EXPECT_EQ(cellNoise(c.cx, c.cy, c.seed), static_cast<float>(c.n) / 65535.0f)
            << "N(" << c.cx << ", " << c.cy << ", " << c.seed << ")";
    }
    // Cells far beyond the textures wrap in 32 bits and stay in 0..1.
    const float far = cellNoise(0xFFFFFFFFu, 0x80000000u, 0xFFFFu);
    EXPECT_GE(far, 0.0f);
    EXPECT_LE(far, 1.0f);
}

TEST(BuildingTextureGenerators, PixelGoldens) {
    struct Case {
        const char* name;
        std::function<DrawnTexture()> draw;
        int x, y;
        Rgba want;
    };
    // Channels run from 0 to 1 and turn into bytes by truncation, as the unshaded sign board
    // shows: 0.7 * 255 = 178.5 gives 178, 0.12 gives 30 and 0.1 gives 25.
    const render::Vec3 brick{0.58f, 0.27f, 0.2f}, awning{0.72f, 0.12f, 0.12f}, sign{0.7f, 0.12f, 0.1f},
        plaster{0.86f, 0.8f, 0.68f};
    // The lambdas hold references to the colours above, so they may run only inside this test. The
    // two brick faces differ by a step or two (139 and 137 in red) because brightness varies
    // between bricks, while mortar has the same colour in the row and in the joint.
    const Case cases[] = {
        {"brick mortar row", [&] { return drawBrickTexture(brick); }, 0, 0, {178, 168, 153, 255}},
        {"brick face", [&] { return drawBrickTexture(brick); }, 5, 2, {139, 65, 48, 255}},
        {"brick next brick", [&] { return drawBrickTexture(brick); }, 40, 2, {137, 64, 47, 255}},
        {"brick joint", [&] { return drawBrickTexture(brick); }, 32, 2, {178, 168, 153, 255}},
        {"awning scallop corner", [&] { return drawAwningTexture(awning); }, 0, 0, {0, 0, 0, 255}},
        {"awning stripe", [&] { return drawAwningTexture(awning); }, 16, 10, {177, 29, 29, 255}},
        {"sign edge", [&] { return drawSignboardTexture(sign); }, 0, 0, {216, 216, 216, 255}},
        {"sign board without stroke", [&] { return drawSignboardTexture(sign); }, 40, 100, {178, 30, 25, 255}},
        {"plaster shaded top", [&] { return drawPlasterTexture(plaster); }, 0, 0, {183, 170, 144, 255}},
        {"plaster", [&] { return drawPlasterTexture(plaster); }, 100, 100, {200, 186, 158, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(pixelAt(c.draw(), c.x, c.y), c.want) << c.name;
}

TEST(BuildingTextureSet, SlotPixelGoldens) {
    struct Case {
        int slot, x, y;
        Rgba want;
    };
    // The last four rows repeat pixels and values of PixelGoldens: plaster at (100, 100), sign at
    // (40, 100), awning at (16, 10) and brick at (5, 2). When a generator's look changes on
    // purpose, both tables need the new numbers.
    const Case cases[] = {
        {20, 0, 0, {178, 183, 188, 255}},    // solar panel border
        {20, 32, 10, {114, 127, 147, 255}},  // grid line
        {21, 128, 128, {102, 102, 107, 255}},  // vent hub
        {21, 0, 0, {158, 160, 163, 255}},
        {9, 108, 125, {204, 178, 89, 255}},  // door knob
        {9, 127, 60, {30, 20, 12, 255}},     // gap between the leaves
        {11, 0, 0, {63, 30, 20, 255}},
        {38, 0, 0, {158, 153, 140, 255}},
        {40, 0, 0, {20, 20, 20, 255}},
        {41, 0, 0, {76, 81, 91, 255}},  // a wall of the mirrored skyline
        {41, 128, 200, {163, 189, 215, 255}},
        {16, 0, 0, {69, 79, 79, 255}},
        {16, 128, 128, {64, 76, 94, 255}},
        {35, 0, 0, {140, 122, 107, 255}},  // mortar
        {37, 0, 5, {34, 38, 44, 255}},     // joint between shingles
        {44, 0, 0, {138, 130, 120, 255}},
        {45, 0, 0, {136, 128, 119, 255}},
        {2, 100, 100, {200, 186, 158, 255}},  // the plaster generator's slot
        {28, 40, 100, {178, 30, 25, 255}},
        {42, 16, 10, {177, 29, 29, 255}},
        {6, 5, 2, {139, 65, 48, 255}},
    };
    const auto& set = textureSet();
    for (const Case& c : cases)
        EXPECT_EQ(pixelAt(set[static_cast<std::size_t>(c.slot)], c.x, c.y), c.want)
            << "slot " << c.slot << " (" << c.x << ", " << c.y << ")";
}

TEST(BuildingTextureSet, SixtySixOpaqueImagesOfTheirSize) {
    const auto& set = textureSet();
    // This has to be an ASSERT: the comparisons further down index the set up to slot 45 and would
    // read past a shorter one.
    ASSERT_EQ(set.size(), 66u);
    for (std::size_t s = 0; s < set.size(); ++s) {
        // 256 * 256 pixels of four bytes make 262144.
        ASSERT_EQ(set[s].size(), 262144u) << "slot " << s;
        std::size_t translucent = 0;
        // Starting at byte 3 and stepping by 4 visits the alpha bytes. Counting them gives one
        // failure per slot instead of up to 65536.
        for (std::size_t i = 3; i < set[s].size(); i += 4) translucent += set[s][i] != 255;
        EXPECT_EQ(translucent, 0u) << "slot " << s;
    }
    // Slots 16 to 19 share one image, whereas 44 and 45 must stay distinct although they look
    // alike: their first pixels are 138 and 136 in red.
    EXPECT_EQ(set[16], set[17]);
    EXPECT_EQ(set[16], set[18]);
    EXPECT_EQ(set[16], set[19]);
    EXPECT_NE(set[44], set[45]);
    // The fixed generators stand in for the list: a slot outside 0..65 has no texture.
    EXPECT_TRUE(detail::drawSlotTexture(66).empty());
    EXPECT_TRUE(detail::drawSlotTexture(-1).empty());
}

TEST(BuildingTextureSet, SameBytesOnEveryCallAndThreadCount) {
    const auto& set = textureSet();
    // One thread is the serial case. Five do not divide 66 slots evenly (13 each and one left
    // over), so an uneven share of the work is covered too. The comparison takes in sizes and
    // bytes of the whole set.
    EXPECT_EQ(detail::drawProcBuildingTextures(1), set);
    EXPECT_EQ(detail::drawProcBuildingTextures(5), set);
    // Two calls in a row must agree, so a generator may not carry state, such as a running random
    // sequence, from one call to the next.
    EXPECT_EQ(drawPanelTexture({0.3f, 0.31f, 0.33f}), drawPanelTexture({0.3f, 0.31f, 0.33f}));
    EXPECT_EQ(drawRoofTexture({0.42f, 0.34f, 0.24f}), set[27]);
}

// The three sine textures follow the platform's single-precision sine in their last bit: they
// are held against the same formulas in double precision, within one step of a byte.
TEST(BuildingTextureSet, SineSlotsWithinOneOfADoubleReference) {
    // The noise is still the single-precision value, merely widened. The reference therefore
    // checks the sine and the arithmetic around it, not cellNoise, which has its own test.
    auto N = [](int cx, int cy, int seed) {
        return static_cast<double>(cellNoise(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy),
                                             static_cast<std::uint32_t>(seed)));
    };
    // Clamps, then truncates instead of rounding: 0.25 * 255 = 63.75 becomes 63.
    auto byteOf = [](double v) { return static_cast<int>(std::min(std::max(v, 0.0), 1.0) * 255.0); };
    using Reference = std::function<std::array<double, 3>(int, int)>;
    const double twoPi = 6.283185307179586;
    const std::pair<int, Reference> references[] = {
        {0,
         [&](int x, int y) {
             // Sixteen waves across the image, 16 pixels each; x = 4 is a crest. twoPi comes first
             // so that the product is a double before the division by 256.
             const double s = std::sin(twoPi * x * 16 / 256);
             // The divisions inside N are integer ones and give the noise its cells: 2 by 8 pixels
             // for the fine grain, 64 by 32 for the broad patches. The wave alone moves between
             // 0.8 and 0.9.
             const double w = ((s * 0.5 + 0.5) * 0.1 + 0.8) + N(x / 2, y / 8, 11) * 0.03 - N(x / 64, y / 32, 4) * 0.05;
             return std::array<double, 3>{0.66 * w, 0.69 * w, 0.72 * w};
         }},
        {1,
         [&](int x, int y) {
             // The order of the returns matters: the dark rows 0 to 5 come first, then the band of
             // rows 151 to 167, which leaves 7 of each 40 columns to the waves below.
             if (y <= 5) return std::array<double, 3>{0.25, 0.25, 0.25};
             if (y >= 151 && y <= 167 && x % 40 > 6) return std::array<double, 3>{0.16, 0.2, 0.25};
             const double l = std::sin(twoPi * y * 20 / 256) * 0.15 + 0.85;
             return std::array<double, 3>{l * 0.5, l * 0.53, l * 0.57};
         }},
        {12,
         [&](int x, int y) {
             const double s = std::sin(twoPi * x * 16 / 256);
             const double w = (s * 0.5 + 0.5) * 0.08;
             const double m = 0.95 - N(x / 32, y / 64, 41) * 0.08;
             return std::array<double, 3>{(w + 0.5) * m, (w + 0.53) * m, (w + 0.57) * m};
         }},
    };
    const auto& set = textureSet();
    for (const auto& [slot, reference] : references) {
        int worst = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const Rgba got = pixelAt(set[static_cast<std::size_t>(slot)], x, y);
                const auto want = reference(x, y);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(got[static_cast<std::size_t>(c)] -
                                                     byteOf(want[static_cast<std::size_t>(c)])));
            }
        }
        // One step is allowed because truncation turns a tiny difference into a whole byte:
        // 99.9999 gives 99 and 100.0001 gives 100.
        EXPECT_LE(worst, 1) << "slot " << slot;
    }
}

} // namespace
} // namespace vesk::engine
