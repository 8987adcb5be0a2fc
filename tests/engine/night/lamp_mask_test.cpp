// Street lamps at night: lamp names, the heads found in lamp meshes, the glass near them and the
// light seed of items.
#include "core/vfs.h"
#include "engine/night/window_masks.h"
#include "render/model_files.h"
#include "tests/engine/night/fixture.h"
#include "tests/engine/scene_world.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <limits>
#include <memory>

namespace vesk::test {
namespace {

TEST(LampTemplate, NameRules) {
    struct Case {
        const char* name;
        bool lamp;
    } cases[] = {
        {"Props/StreetLamp", true},      {"traffic_lamp", false},   {"LIGHTHOUSE", false},
        {"lamps/post", false},           {"lantern_03", true},      {"light", true},
        {"metro/objects/props/streetlamp_02.object", true},        {"metro/objects/traffic_light", false},
        {"metro/objects/lighthouse_big", false},                   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::isLampTemplate(c.name), c.lamp) << c.name;

    std::vector<render::MaterialDef> materials(2);
    materials[0].name = "Pole";
    EXPECT_FALSE(engine::hasGlowMaterial(materials));
    materials[1].name = "Lamp_GLOW";
    EXPECT_TRUE(engine::hasGlowMaterial(materials));
    EXPECT_FALSE(engine::hasGlowMaterial({}));
}

// A thin pole from the ground to height 4 (facing sideways) and the given downward faces.
render::MeshData lampWith(const std::vector<NightQuad>& downward) {
    NightMesh m;
    m.part(0, {uprightQuad(-0.05f, 0, 0.05f, 4, 0)});
    m.part(0, downward);
    return m.mesh;
}

// A downward strip along x at height y, 0.1 deep.
NightQuad downStrip(float x0, float x1, float y) {
    return {{{{x0, y, -0.05f}, {x1, y, -0.05f}, {x1, y, 0.05f}, {x0, y, 0.05f}}}, {0, -1, 0}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}};
}

TEST(LampHeads, ShapesOfLamps) {
    const auto heads = [](const render::MeshData& mesh) { return engine::findLampHeads(mesh); };

    NightMesh flat;
    flat.part(0, {downSquare(0, 1, 0, 3)});
    EXPECT_TRUE(heads(flat.mesh).empty());

    const auto one = heads(lampWith({downSquare(0.4f, 3.8f, 0.2f, 0.3f)}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x, 0.4f, 1e-5);
    EXPECT_FLOAT_EQ(one[0].y, 3.8f - 0.05f);
    EXPECT_NEAR(one[0].z, 0.2f, 1e-5);

    // Shades on two arms joined across the pole: one head per side.
    const auto twoArms = heads(lampWith({downSquare(-1.5f, 3.8f, 0, 0.3f), downSquare(1.5f, 3.8f, 0, 0.3f),
                                         downStrip(-1.5f, 1.5f, 3.9f)}));
    ASSERT_EQ(twoArms.size(), 2u);
    EXPECT_LT(std::min(twoArms[0].x, twoArms[1].x), -1.0f);
    EXPECT_GT(std::max(twoArms[0].x, twoArms[1].x), 1.0f);
    EXPECT_FLOAT_EQ(twoArms[0].y, 3.75f);
    const auto shortArms = heads(lampWith({downSquare(-0.5f, 3.8f, 0, 0.25f), downSquare(0.5f, 3.8f, 0, 0.25f),
                                           downStrip(-0.5f, 0.5f, 3.9f)}));
    ASSERT_EQ(shortArms.size(), 1u);
    EXPECT_NEAR(shortArms[0].x, 0.0f, 1e-5);

    // Separate shades: 1.0 apart they merge, 1.3 apart they stay, unless the smaller has under a
    // quarter of the larger's area.
    struct Case {
        float apart, half;
        std::size_t heads;
    } cases[] = {{1.0f, 0.2f, 1}, {1.3f, 0.2f, 2}, {1.3f, 0.09f, 1}, {1.3f, 0.11f, 2}};
    for (const Case& c : cases) {
        const auto found = heads(lampWith({downSquare(0, 3.8f, 0, 0.2f), downSquare(c.apart, 3.8f, 0, c.half)}));
        EXPECT_EQ(found.size(), c.heads) << c.apart << " apart, half size " << c.half;
        if (c.apart == 1.0f && found.size() == 1) {
            EXPECT_NEAR(found[0].x, 0.5f, 1e-5);
        }
        if (c.half == 0.09f && found.size() == 1) {
            EXPECT_NEAR(found[0].x, 0.0f, 1e-5);
        }
    }

    // No downward faces high up: one head 0.3 below the top, at the mean of the vertices above it.
    const auto pole = heads(lampWith({}));
    ASSERT_EQ(pole.size(), 1u);
    EXPECT_NEAR(pole[0].x, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(pole[0].y, 3.7f);
    render::MeshData points;
    points.positions = {0, 0, 0, 1, 4, 0, 3, 3.9f, 2, -1, 2, 0};
    points.normals.assign(12, 0);
    const auto top = heads(points);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_FLOAT_EQ(top[0].x, 2.0f);
    EXPECT_FLOAT_EQ(top[0].y, 3.7f);
    EXPECT_FLOAT_EQ(top[0].z, 1.0f);

    render::MeshData noNormals = lampWith({downSquare(0, 3.8f, 0, 0.3f)});
    noNormals.normals.clear();
    EXPECT_TRUE(heads(noNormals).empty());
}

// A quad facing +x at x, from y0 to y1 and z -0.3..0.3.
NightQuad sideQuad(float x, float y0, float y1, std::array<float, 4> uv) {
    return {{{{x, y0, -0.3f}, {x, y0, 0.3f}, {x, y1, 0.3f}, {x, y1, -0.3f}}},
            {1, 0, 0},
            {{{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}}}};
}

// Columns 0-3: the underside of a head; 4-11: its sides; 12-15: a face far away.
render::MeshData glassLamp() {
    NightMesh m;
    m.part(0, {downSquare(0, 3.95f, 0, 0.3f, {0, 0, 0.25f, 1}), sideQuad(0.3f, 3.0f, 3.9f, {0.25f, 0, 0.75f, 1}),
               sideQuad(5.0f, 3.0f, 3.9f, {0.75f, 0, 1, 1})});
    return m.mesh;
}

TEST(LampGlass, UndersideAlwaysSidesWhenWhiteAndBrightOrShiny) {
    const Rgb grey{51, 51, 51}, white{230, 230, 230}, red{255, 51, 51};
    const render::Image diffuse = nightImage(16, 8, [&](int x, int y) {
        if (x < 4) return Rgb{255, 0, 0};  // underside: glass whatever its colour
        if (x >= 12) return white;         // far from the head
        if (y == 0 && x == 4) return white;
        if (y == 0 && x == 5) return red;  // shiny but saturated
        return grey;                       // (6, 0) is grey and shiny
    });
    const render::Image specular = nightImage(16, 8, [](int x, int y) {
        return y == 0 && (x == 5 || x == 6) ? Rgb{255, 255, 255} : Rgb{};
    });
    const std::vector<render::Vec3> heads = {{0, 4, 0}};
    const render::MeshData mesh = glassLamp();
    render::Image mask;
    int count = -1;
    ASSERT_TRUE(engine::makeLampGlassMask(mesh, 0, heads, diffuse, &specular, mask, &count));
    EXPECT_EQ(count, 32 + 2);
    EXPECT_EQ(mask.width, 16);
    EXPECT_EQ(mask.height, 8);
    EXPECT_EQ(mask.mipCount, 5);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool glass = x < 4 || (y == 0 && (x == 4 || x == 6));
            EXPECT_EQ(maskByte(mask, x, y, 2), glass ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(maskByte(mask, x, y, 0) + maskByte(mask, x, y, 1) + maskByte(mask, x, y, 3), 0);
        }

    // Without the specular map the grey shiny texel is no glass; without heads nothing is.
    int plain = 0;
    ASSERT_TRUE(engine::makeLampGlassMask(mesh, 0, heads, diffuse, nullptr, mask, &plain));
    EXPECT_EQ(plain, 33);
    // Black sides: the median is 0 and the bar stays at 0.4.
    const render::Image dark = nightImage(16, 8, [](int x, int y) {
        if (y == 0 && x == 4) return Rgb{77, 77, 77};     // 0.3
        if (y == 0 && x == 5) return Rgb{115, 115, 115};  // 0.45
        return Rgb{};
    });
    int darkCount = 0;
    ASSERT_TRUE(engine::makeLampGlassMask(mesh, 0, heads, dark, nullptr, mask, &darkCount));
    EXPECT_EQ(darkCount, 32 + 1);
    EXPECT_EQ(maskByte(mask, 4, 0, 2), 0);
    EXPECT_EQ(maskByte(mask, 5, 0, 2), 255);
    render::Image untouched;
    EXPECT_FALSE(engine::makeLampGlassMask(mesh, 0, {}, diffuse, &specular, untouched, nullptr));
    EXPECT_FALSE(engine::makeLampGlassMask(mesh, 1, heads, diffuse, &specular, untouched, &plain));
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(untouched.levels.size(), 0u);
}

TEST(LampGlass, BigTextureIsAnalysedAtItsLevelOfAtMost512) {
    DdsShape shape;
    shape.width = 2048;
    shape.height = 1024;
    shape.mipCount = 12;
    shape.fourCC = "DXT1";
    const render::Image diffuse = nightImage(buildDdsChain(shape));
    NightMesh m;
    m.part(0, {uprightQuad(-0.05f, 0, 0.05f, 4, 0, {0, 0, 0.001f, 0.001f}), downSquare(0, 3.95f, 0, 0.3f)});
    render::Image mask;
    int count = 0;
    ASSERT_TRUE(engine::makeLampGlassMask(m.mesh, 0, engine::findLampHeads(m.mesh), diffuse, nullptr, mask, &count));
    EXPECT_EQ(mask.width, 512);
    EXPECT_EQ(mask.height, 256);
    EXPECT_EQ(mask.mipCount, 10);
    EXPECT_EQ(count, 512 * 256);
}

TEST(LampGlass, NonFiniteCornersAreSkipped) {
    const render::Image diffuse = nightImage(16, 8, [](int, int) { return Rgb{50, 50, 50}; });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    NightMesh m;
    m.mesh = glassLamp();
    m.part(0, {uprightQuad(-0.05f, 0, 0.05f, 4, 0, {0.9f, 0.9f, 0.92f, 0.92f}), downSquare(nan, 3.95f, 0, 0.3f), downSquare(0, 3.95f, 0, 0.3f, {nan, 0, 1, 1}),
               downSquare(0, 3.95f, 0, 0.3f, {-3e38f, 0, 3e38f, 1})});
    int count = 0;
    render::Image mask;
    ASSERT_TRUE(engine::makeLampGlassMask(m.mesh, 0, {{0, 4, 0}}, diffuse, nullptr, mask, &count));
    EXPECT_EQ(count, 32);
    EXPECT_EQ(engine::findLampHeads(m.mesh).size(), 1u);
}

TEST(LampSeed, SpatialHashOfCellAndHeight) {
    struct Case {
        int x, height, y, seed;
    } cases[] = {{0, 0, 0, 1}, {1, 0, 0, 65}, {10, 512, 20, 230}, {-1, -1, -1, 180}, {255, 300, 7, 33}};
    for (const Case& c : cases) EXPECT_EQ(engine::buildingSeed(c.x, c.height, c.y), c.seed) << c.x << " " << c.y;
    for (int x = -40; x < 40; ++x)
        for (int y = -40; y < 40; y += 3) {
            const int seed = engine::buildingSeed(x, 512 + x * y, y);
            EXPECT_GE(seed, 1);
            EXPECT_LE(seed, 255);
        }
}

std::string greyWithWhite(bool white) {
    return bytesText(nightDdsBytes(16, 8, [white](int x, int y) {
        return white && y == 0 && x == 4 ? Rgb{230, 230, 230} : Rgb{51, 51, 51};
    }));
}

TEST(LampGlass, MasksAreCachedPerModelAndMaterial) {
    NightMesh sides;
    // The pole and a small shade lie on UVs that cover no texel centre.
    sides.part(0, {uprightQuad(-0.05f, 0, 0.05f, 4, 0, {0.9f, 0.9f, 0.92f, 0.92f}),
                   downSquare(0, 3.95f, 0, 0.05f, {0.9f, 0.9f, 0.92f, 0.92f}),
                   sideQuad(0.3f, 3.0f, 3.9f, {0.25f, 0, 0.75f, 1})});
    sides.part(1, {downSquare(0, 3.95f, 0, 0.3f, {0, 0, 0.25f, 1})});
    SceneWorld world("", {
                             {"userdata/lamp/sides.dds", greyWithWhite(false)},
                             {"userdata/lamp/under.dds", greyWithWhite(false)},
                             {"metro/objects/props/streetlamp.object",
                              nightObjectFile(sides.mesh, {nightMaterial("Metal", "/userdata/lamp/sides.dds"),
                                                           nightMaterial("Lamp_GLOW", "/userdata/lamp/under.dds")})},
                         });
    const std::string path = "metro/objects/props/streetlamp.object";
    const render::ObjectData& lamp = keptNightModel(world.vm(), path);
    ASSERT_EQ(lamp.materials.size(), 2u);
    ASSERT_EQ(engine::findLampHeads(lamp.mesh).size(), 1u);

    // A glowing material keeps the whole model out, and leaves nothing cached.
    EXPECT_EQ(engine::lampGlassMask(*world.display, world.vm(), lamp, 0, path), 0);
    EXPECT_EQ(engine::lampGlassMask(*world.display, world.vm(), lamp, 1, path), 0);
    const_cast<render::ObjectData&>(lamp).materials[1].name = "Lamp";
    EXPECT_EQ(engine::lampGlassMask(*world.display, world.vm(), lamp, 0, "metro/objects/props/traffic_light.object"), 0);

    // Grey sides hold no glass: 0, cached. The texture turned brighter later is not read again.
    const std::size_t before = world.device->textures.size();
    EXPECT_EQ(engine::lampGlassMask(*world.display, world.vm(), lamp, 0, path), 0);
    world.game.user.write("lamp/sides.dds", greyWithWhite(true));
    EXPECT_EQ(engine::lampGlassMask(*world.display, world.vm(), lamp, 0, path), 0);
    EXPECT_EQ(world.device->textures.size(), before);

    // The underside is glass; its texture removed afterwards is not needed again.
    const int under = engine::lampGlassMask(*world.display, world.vm(), lamp, 1, path);
    EXPECT_NE(under, 0);
    EXPECT_EQ(world.device->textures.size(), before + 1);
    std::filesystem::remove(world.game.user.path() / "lamp" / "under.dds");
    EXPECT_EQ(engine::lampGlassMask(*world.display, world.vm(), lamp, 1, path), under);
    EXPECT_EQ(world.device->textures.size(), before + 1);

    // The same texture on a fresh model with the brighter texture is read and finds the glass.
    const render::ObjectData& again = keptNightModel(world.vm(), path);
    const_cast<render::ObjectData&>(again).materials[1].name = "Lamp";
    EXPECT_NE(engine::lampGlassMask(*world.display, world.vm(), again, 0, path), 0);
}

} // namespace
} // namespace vesk::test
