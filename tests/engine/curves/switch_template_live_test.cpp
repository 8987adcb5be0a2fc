// A generated tram switch drawn for real (OpenGL on llvmpipe): the main piece (a strip along z)
// and the branch piece (a strip along x, moved by the footprint offset) in flat colours, seen
// straight down through an orthographic camera by the built-in program.
#include "tests/engine/derived_pieces.h"
#include "tests/engine/top_down_draw.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using namespace test_pieces;
using test::Rgb;

// 128 pixels over 16 units: pixel (i, j), rows from the bottom, shows world x = -8 + (i + 0.5) / 8,
// z = 8 - (j + 0.5) / 8.
constexpr int kSize = 128;
constexpr float kHalf = 8.0f;
constexpr Rgb kMain = {0xCC, 0x22, 0x11}, kBranch = {0x11, 0xAA, 0x44}, kClear = {0x10, 0x20, 0x30};

// Two triangles covering x0..x1 by z0..z1 at height 0, facing up.
std::vector<std::array<Vec3, 3>> strip(float x0, float x1, float z0, float z1) {
    return {tri({x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}), tri({x0, 0, z0}, {x1, 0, z1}, {x1, 0, z0})};
}

class LiveSwitchTemplate : public test::LiveTopDown {
protected:
    LiveSwitchTemplate() : test::LiveTopDown(kSize) {}

    // The colour around world (x, z).
    static Rgb colourAt(const std::vector<std::uint8_t>& px, float x, float z) {
        const int i = static_cast<int>((x + kHalf) * kSize / (2 * kHalf));
        const int j = static_cast<int>((kHalf - z) * kSize / (2 * kHalf));
        const std::uint8_t* at = &px[(static_cast<std::size_t>(j) * kSize + static_cast<std::size_t>(i)) * 4];
        return {at[0], at[1], at[2]};
    }
};

TEST_F(LiveSwitchTemplate, TheSwitchModelCoversBothPieces) {
    Pieces p;
    const std::vector<std::pair<const char16_t*, int>> oneByOne = {{u"offsetx", 0}, {u"width", 1}, {u"offsetz", 0}, {u"length", 1}};
    std::vector<std::pair<const char16_t*, int>> oneByTwo = oneByOne;
    oneByTwo[3].second = 2;
    p.add("tram_small_basic", "m/basic.object", model(strip(-6, 6, -1, 1)), oneByOne);
    p.add("tram_small_turn45l", "m/turn45l.object", model(strip(-1, 1, -6, 6)), oneByTwo);
    p.add("tram_small_turn45r", "m/turn45r.object", model(strip(-1, 1, -6, 6)), oneByOne);
    p.add("tram_small_diag", "m/diag.object", model(strip(-1, 1, -6, 6)), oneByOne);
    p.port("tram_small_basic");
    ObjectObj* s = p.find("tram_small_switch45l");
    ASSERT_TRUE(s && s->model);
    ASSERT_EQ(s->model->mesh.parts.size(), 2u);

    const std::vector<std::uint8_t> px = drawTopDown(s->model->mesh, {test::flatMaterial(kMain), test::flatMaterial(kBranch)},
                                                     0, 0, kHalf, 0, kClear, "tram_switch_top_down");
    // The main strip along z; the branch strip along x, moved by 1.5 towards +z (drawn over the main
    // one where they cross).
    EXPECT_EQ(colourAt(px, 0, -4), kMain);
    EXPECT_EQ(colourAt(px, 0, 5), kMain);
    EXPECT_EQ(colourAt(px, -4, 1.5f), kBranch);
    EXPECT_EQ(colourAt(px, 4, 2.25f), kBranch);
    EXPECT_EQ(colourAt(px, 4, 0.25f), kClear);  // where the branch lay before its move
    EXPECT_EQ(colourAt(px, -4, -4), kClear);
    EXPECT_EQ(colourAt(px, 7, 1.5f), kClear);
}

} // namespace
} // namespace vesk::engine
