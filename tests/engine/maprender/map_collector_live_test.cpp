// A map drawn for real by the viewport scene pass through the map collector: flat ground, a pond
// and box items seen straight from above, on OpenGL (llvmpipe) and, in child processes, with a
// shader hook (the surface map) and on Vulkan (lavapipe) with the validation layer. Pictures are
// saved below the test temporary folder.
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "engine/scene/lights.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "tests/engine/map_live_scene.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/scene_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;

// The camera looks straight down at the given point, so that point is at the middle pixel, (160,
// 120), which the colour checks read.
constexpr int kCollectorWidth = 320, kCollectorHeight = 240;
constexpr std::uint32_t kCollectorGround = 0xFF50A040u, kCollectorWater = 0xFF2050D0u;
// Pond cells 40 .. 47 both ways: world 24 .. 48, its water surface at -320 height units.
constexpr float kPondCentre = 36, kWaterY = -320 * 3.0f / 256;

// A cube model from (-1, 0, -1) to (1, 2, 1), one material.
std::string cubeModel() {
    // Each face gets 4 vertices of its own, 24 in all, because the three faces that meet at a
    // corner need different normals.
    test::ModelObject o;
    const int axes[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};  // normal axis, then the two in-plane axes
    for (const auto& a : axes)
        for (float side : {-1.0f, 1.0f}) {
            // Taken before the face's vertices are added, so the face's indices 0 to 3 can be
            // moved onto them.
            const auto base = static_cast<std::uint32_t>(o.mesh.vertices.size());
            for (auto [u, v] : {std::pair{-1.f, -1.f}, std::pair{1.f, -1.f}, std::pair{1.f, 1.f}, std::pair{-1.f, 1.f}}) {
                test::ModelVertex vertex;
                float p[3];
                p[a[0]] = side, p[a[1]] = u, p[a[2]] = v;
                // The cube is built around the origin and raised by 1, so it stands on y = 0 and
                // reaches up to 2.
                vertex.pos[0] = p[0], vertex.pos[1] = p[1] + 1, vertex.pos[2] = p[2];
                vertex.normal[0] = vertex.normal[1] = vertex.normal[2] = 0;
                vertex.normal[a[0]] = side;
                o.mesh.vertices.push_back(vertex);
            }
            // Counter-clockwise seen from outside.
            const bool flip = side < 0;
            // In each row of the axis table the first in-plane axis crossed with the second gives
            // the normal axis, so the order 0, 1, 2 is right for the positive side. On the
            // negative side the normal points the other way and the triangles are reversed.
            for (std::uint32_t i : flip ? std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2} : std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3})
                o.mesh.indices.push_back(base + i);
        }
    test::MaterialRecord m;
    m.name = "box";
    const std::uint8_t c[4] = {200, 60, 40, 255};
    std::copy(c, c + 4, m.ambient);
    std::copy(c, c + 4, m.diffuse);
    // The single material covers the whole mesh, 24 vertices and 6 * 6 = 36 indices.
    m.counts[1] = static_cast<std::uint32_t>(o.mesh.vertices.size());
    m.counts[3] = static_cast<std::uint32_t>(o.mesh.indices.size());
    o.mesh.parts = {m};
    return test::asText(test::objectFile(o));
}

// The 64 x 64 map: flat ground, the pond, three 2 x 2 boxes.
std::shared_ptr<GridData> pondMap() {
    auto map = std::make_shared<GridData>(test::flatMap(64, 64, 4));
    for (int z = 40; z < 48; ++z)
        for (int x = 40; x < 48; ++x) {
            map->cellFlags[static_cast<std::size_t>(z) * 64 + x] |= 0x2000;
            // The bed is twice as deep as the water surface at -320. World x of a cell edge is
            // (cell - 32) * 3, so the pond's edges 40 and 48 are at 24 and 48 and its centre is at
            // 36.
            map->heights[static_cast<std::size_t>(z) * 64 + x] = -640;
        }
    map->templateNames = {"box"};
    // The boxes are centred at world (-63, -63), (-33, 57) and (57, -45), away from the map centre
    // and the pond, so none of them covers a pixel whose colour is checked.
    map->items = {test::mapItem(0, 10, 10), test::mapItem(0, 20, 50), test::mapItem(0, 50, 16)};
    return map;
}

// Opens a drawing window with the pond map ready in a grid. If a step fails the constructor stops
// early and grid may be null, so a test has to assert opened() before it draws.
struct MapScene {
    test::SceneHarness h{kCollectorWidth, kCollectorHeight, {{"models/box.object", cubeModel()}}};
    GridObj* grid = nullptr;

    MapScene() {
        if (!h.opened()) return;
        grid = test::makeGrid(h, kCollectorGround);
        if (!grid) return;
        grid->var(u"waterMaterial") = Value::object(material(kCollectorWater));
        ObjectObj* box = test::loadTemplate(h, *grid, "box", u"models/box.object");
        box->var(u"width") = Value::integer(2);
        box->var(u"length") = Value::integer(2);
        box->var(u"type") = Value::integer(kTypeBuilding);
        grid->data = pondMap();
        // The map generation is raised together with the new data, so whatever remembers the old
        // number can tell that the map has changed.
        ++grid->mapGeneration;
        h.sunColours(0xFF202020u, 0xFFFFFFFFu);
    }
    script::Object* material(std::uint32_t colour) { return test::flatMaterial(h, colour); }
    test::Picture lookDown(float x, float z, const std::string& name) { return test::lookDown(h, x, z, name); }
    // The wanted colour is worked out from the scene's lights at the given point, so changing the
    // sun colours above needs no new numbers in the tests.
    std::vector<int> expected(std::uint32_t colour, render::Vec3 point) { return test::litColour(h, colour, point); }
};

// Two steps per channel are allowed for rounding between the computed and the drawn colour. Alpha
// is not compared.
void expectNear(const std::vector<int>& got, const std::vector<int>& want, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)], 2) << what << " channel " << c;
}

// Carries no state. Its name is part of the test names that the parents pass to runTestInChild, so
// renaming it means changing those strings too.
class LiveMapCollector : public ::testing::Test {};

TEST_F(LiveMapCollector, GroundAndPondShowTheirMaterialsAndFramesRepeat) {
    // Kept outside the block, because the first scene is closed at its end, before the second one
    // opens, and its picture is still needed for the comparison.
    test::Picture ground, pond;
    {
        MapScene s;
        ASSERT_TRUE(s.h.opened()) << s.h.error;
        ASSERT_NE(s.grid, nullptr);
        ground = s.lookDown(0, 0, "map_ground");
        ASSERT_EQ(ground.width, kCollectorWidth);
        expectNear(ground.rgb(kCollectorWidth / 2, kCollectorHeight / 2), s.expected(kCollectorGround, {0, 0, 0}), "ground");
        pond = s.lookDown(kPondCentre, kPondCentre, "map_pond");
        expectNear(pond.rgb(kCollectorWidth / 2, kCollectorHeight / 2), s.expected(kCollectorWater, {kPondCentre, kWaterY, kPondCentre}), "pond");
        EXPECT_EQ(render::gpu::dev()->backendName(), std::string("OpenGL"));
        const TerrainCache& cache = *s.grid->renderCache;
        // No division may still have -1 as its level once both views have been drawn.
        EXPECT_EQ(std::count(cache.divisionLod.begin(), cache.divisionLod.end(), -1), 0);
    }
    MapScene again;
    ASSERT_TRUE(again.h.opened()) << again.h.error;
    const test::Picture second = again.lookDown(0, 0, "map_ground_again");
    // Here each byte must match, unlike in the colour checks, as the same scene is drawn twice on
    // the same backend.
    EXPECT_TRUE(second.rgba == ground.rgba) << "a second run draws another picture";
}

// Shader hooks are process-wide and never removed: run by SurfaceMapOfAHookedScene.
TEST_F(LiveMapCollector, DISABLED_HookChild) {
    if (!test::isChildProcess()) return;
    // The hook's function has an empty body and changes no pixel. It is added before the scene
    // opens, and its presence is what the surface map is tested with.
    render::ShaderHook hook;
    hook.function = "h";
    hook.source = "void h(inout vec4 c, VeskSurface s) { }\n";
    render::addShaderHook(hook);
    MapScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    s.lookDown(0, 0, "map_hooked");
    const SurfaceMap& map = *s.grid->renderCache->surfaceMap;
    std::uint32_t texture = 0, top = 0;
    float mapping[4] = {};
    // Asked only after a frame was drawn. It fills in the class texture, the mapping and the top
    // texture, and the parent expects all of them.
    const bool handed = gridSurfaceMap(s.grid, texture, mapping, &top);
    std::printf("handed %d textures %d %d\n", handed, texture != 0, top != 0);
    std::printf("class %dx%d top %dx%d\n", map.width, map.height, map.topWidth, map.topHeight);
    std::printf("mapping %g %g %g %g\n", mapping[0], mapping[1], mapping[2], mapping[3]);
    // Base terrain (class 1) at the centre. The box at cells 50, 16 (world 57, -45) stands at its
    // item height (512 file units: 6 world units) and is 2 high: it raises the top map to 8; its
    // material has surface class 0, which the class map never takes. The ground never raises it.
    const auto at = [&](float x, float z) {
        // Takes world coordinates from -96 up to, but not including, 96. The map is 64 * 3 = 192
        // units wide and a class texel is half a unit, so a row has 384 texels; the top map has
        // one texel per unit, so 192.
        return map.classes[static_cast<std::size_t>((z + 96) / 0.5f) * map.width + static_cast<std::size_t>((x + 96) / 0.5f)];
    };
    const auto topAt = [&](float x, float z) {
        return map.topHeights[static_cast<std::size_t>(z + 96) * map.topWidth + static_cast<std::size_t>(x + 96)];
    };
    // The shift drops the low seven bits, so the second number shows just whether the high bit is
    // set under the box. The ground at (1, 1) must print a top height of 0.
    std::printf("classes %d %d top %d %d\n", at(1, 1), at(57, -45) >> 7, topAt(57, -45), topAt(1, 1));
}

TEST_F(LiveMapCollector, SurfaceMapOfAHookedScene) {
    const test::ChildResult r = test::runTestInChild("LiveMapCollector.DISABLED_HookChild");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The mapping is an origin and a scale: (x + 96) * 1 / 192 runs from 0 to 1 across the map,
    // and 1 / 192 prints as 0.00520833. Every expected line ends in a line break, so a longer
    // number cannot match by its beginning.
    for (const char* line : {"handed 1 textures 1 1\n", "class 384x384 top 192x192\n", "mapping -96 -96 0.00520833 0.00520833\n",
                             "classes 1 0 top 10800 0\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
}

// The same map on Vulkan with the validation layer: run by VulkanMapWithoutValidationMessages.
TEST_F(LiveMapCollector, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    MapScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    const test::Picture ground = s.lookDown(0, 0, "map_ground_vulkan");
    const test::Picture pond = s.lookDown(kPondCentre, kPondCentre, "map_pond_vulkan");
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    // Same tolerance as expectNear, but as a yes or no that can be printed: the parent reads the
    // result as text.
    const auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[static_cast<std::size_t>(c)] - want[static_cast<std::size_t>(c)]) > 2) return false;
        return true;
    };
    std::printf("ground %d\n", near(ground.rgb(kCollectorWidth / 2, kCollectorHeight / 2), s.expected(kCollectorGround, {0, 0, 0})));
    std::printf("pond %d\n", near(pond.rgb(kCollectorWidth / 2, kCollectorHeight / 2),
                                  s.expected(kCollectorWater, {kPondCentre, kWaterY, kPondCentre})));
}

TEST_F(LiveMapCollector, VulkanMapWithoutValidationMessages) {
    // The options apply to the child alone, so this process keeps its OpenGL backend for the other
    // tests.
    const test::ChildResult r = test::runTestInChild("LiveMapCollector.DISABLED_VulkanChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"backend Vulkan\n", "ground 1\n", "pond 1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
    // Validation messages are only text and need not change the exit code, so both output streams
    // are searched for them.
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
