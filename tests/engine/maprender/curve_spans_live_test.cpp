// Curved roads drawn for real by the viewport scene pass: a large road of template pieces, a
// junction of small roads and a footpath seen straight from above, on OpenGL (llvmpipe) and, in a
// child process, on Vulkan (lavapipe) with the validation layer. Pictures are saved below the
// test temporary folder.
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/scene/lights.h"
#include "render/gpu/device.h"
#include "render/shader_hook.h"
#include "tests/engine/curve_maps.h"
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

// Checks read the pixel at (kWidth / 2, kHeight / 2), here (160, 120), which shows the point the
// view was centred on.
constexpr int kWidth = 320, kHeight = 240;
constexpr std::uint32_t kGround = 0xFF50A040u, kRoad = 0xFF5A5A64u;
// The middle of the large road below, which runs from (-54, -20) to (-6, -20); 0.1 is the height
// of that road's slab, so the expected light is computed on its surface.
const render::Vec3 kRoadCentre{-30, 0.1f, -20};

// Upward quads from (-sx, y, -sz) to (sx, y, sz), one part per colour.
std::string slabModel(float sx, float sz, float y, const std::vector<std::uint32_t>& colours) {
    test::ModelObject o;
    for (std::uint32_t colour : colours) {
        // Indices and part counts are absolute in the shared mesh, so each quad starts where the
        // last one ended: three colours get first vertices 0, 4, 8 and first indices 0, 6, 12.
        const auto base = static_cast<std::uint32_t>(o.mesh.vertices.size());
        // Corners in this order with triangles 0 1 2 and 0 2 3 wind so that the geometric normal
        // points up, the same way as the stored one. Every colour's quad covers the same rectangle
        // at the same height.
        for (auto [x, z] : {std::pair{-1.f, -1.f}, std::pair{-1.f, 1.f}, std::pair{1.f, 1.f}, std::pair{1.f, -1.f}}) {
            test::ModelVertex v;
            v.pos[0] = x * sx, v.pos[1] = y, v.pos[2] = z * sz;
            v.normal[0] = 0, v.normal[1] = 1, v.normal[2] = 0;
            o.mesh.vertices.push_back(v);
        }
        const auto first = static_cast<std::uint32_t>(o.mesh.indices.size());
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) o.mesh.indices.push_back(base + i);
        test::MaterialRecord m;
        m.name = "m" + std::to_string(o.mesh.parts.size());
        // Red, green and blue are taken from 0xAARRGGBB by narrowing casts and the alpha is
        // replaced by 255: 0xFFB09070 gives 176, 144, 112, 255.
        const std::uint8_t c[4] = {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                   static_cast<std::uint8_t>(colour), 255};
        std::copy(c, c + 4, m.ambient);
        std::copy(c, c + 4, m.diffuse);
        // First vertex, vertex count, first index and index count of this quad.
        m.counts[0] = base;
        m.counts[1] = 4;
        m.counts[2] = first;
        m.counts[3] = 6;
        o.mesh.parts.push_back(m);
    }
    return test::asText(test::objectFile(o));
}

// A harness with one grid, three road templates and five curves. The constructor may stop early,
// so a test checks h.opened() and grid before it uses the rest.
struct CurveScene {
    // The slabs are 24, 12 and 3 units long in x, and each carries its template's colours as
    // separate materials.
    test::SceneHarness h{kWidth, kHeight,
                         {{"models/large.object", slabModel(12, 12, 0.1f, {kRoad})},
                          {"models/small.object", slabModel(6, 3, 0.05f, {0xFF606060u, 0xFFF0F0F0u, 0xFFA0A0A0u})},
                          {"models/alley.object", slabModel(1.5f, 1.5f, 0.05f, {0xFFB09070u})}}};
    GridObj* grid = nullptr;

    CurveScene() {
        if (!h.opened()) return;
        grid = test::makeGrid(h, kGround);
        if (!grid) return;
        for (auto [name, file] : {std::pair{"road_large_basic", u"models/large.object"},
                                  std::pair{"road_small_basic", u"models/small.object"},
                                  std::pair{"alley_footpath_basic", u"models/alley.object"}})
            test::loadTemplate(h, *grid, name, file);
        // The map is filled completely before the grid gets it, and both generations are raised
        // afterwards, since the collector rebuilds its road mesh when the curve generation has
        // changed.
        auto map = std::make_shared<GridData>(test::flatMap(64, 64, 4));
        map->curves = {test::straightCurve(-54, -20, -6, -20, 1),
                       // Three small roads meeting at (30, 30).
                       test::armCurve(30, 30, 0, 30), test::armCurve(30, 30, 120, 30), test::armCurve(30, 30, 240, 30),
                       test::straightCurve(-60, 40, -20, 60, 3)};
        grid->data = map;
        ++grid->mapGeneration;
        ++grid->curveGeneration;
        // Set before any frame or expected colour: litColour reads the sun back from the scene, so
        // both sides of a comparison use the same light.
        h.sunColours(0xFF202020u, 0xFFFFFFFFu);
    }
    script::Object* material(std::uint32_t colour) { return test::flatMaterial(h, colour); }
    test::Picture lookDown(float x, float z, const std::string& name) { return test::lookDown(h, x, z, name); }
    std::vector<int> expected(std::uint32_t colour, render::Vec3 point) { return test::litColour(h, colour, point); }
};

// Compares red, green and blue with a tolerance of 2 steps out of 255 for rounding; alpha is
// ignored. Both vectors need at least three entries.
bool near(const std::vector<int>& got, const std::vector<int>& want) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[static_cast<std::size_t>(c)] - want[static_cast<std::size_t>(c)]) > 2) return false;
    return true;
}

class LiveCurveSpans : public ::testing::Test {};

TEST_F(LiveCurveSpans, LargeRoadShowsItsMaterialAndFramesRepeat) {
    test::Picture first;
    {
        // This scope destroys the first scene before the second is made, so only the picture
        // outlives it and the repeat starts from a new harness.
        CurveScene s;
        ASSERT_TRUE(s.h.opened()) << s.h.error;
        ASSERT_NE(s.grid, nullptr);
        first = s.lookDown(kRoadCentre.x, kRoadCentre.z, "curves_road");
        ASSERT_EQ(first.width, kWidth);
        EXPECT_EQ(render::gpu::dev()->backendName(), std::string("OpenGL"));
        const std::vector<int> want = s.expected(kRoad, kRoadCentre);
        EXPECT_TRUE(near(first.rgb(kWidth / 2, kHeight / 2), want))
            << first.rgb(kWidth / 2, kHeight / 2)[0] << " " << first.rgb(kWidth / 2, kHeight / 2)[1] << " "
            << first.rgb(kWidth / 2, kHeight / 2)[2] << " want " << want[0] << " " << want[1] << " " << want[2];
        EXPECT_TRUE(s.grid->renderCache->curveUploaded);
        // The view moves within the same scene, so this picture reuses the road mesh already
        // built. Only a difference from lit ground at the meeting point is asked for, not a
        // certain road colour.
        const test::Picture junction = s.lookDown(30, 30, "curves_junction");
        EXPECT_FALSE(near(junction.rgb(kWidth / 2, kHeight / 2), s.expected(kGround, {30, 0, 30})))
            << "the junction covers the ground";
    }
    CurveScene again;
    ASSERT_TRUE(again.h.opened()) << again.h.error;
    const test::Picture second = again.lookDown(kRoadCentre.x, kRoadCentre.z, "curves_road_again");
    // Compared byte for byte, without the tolerance of near.
    EXPECT_TRUE(second.rgba == first.rgba) << "a second run draws another picture";
}

// The DISABLED_ prefix keeps this out of a normal run, and the first line makes it do nothing
// outside a child process. Its results are printed for the parent test to read.
TEST_F(LiveCurveSpans, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    CurveScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    const test::Picture road = s.lookDown(kRoadCentre.x, kRoadCentre.z, "curves_road_vulkan");
    // The picture itself is not checked; drawing it sends the junction's mesh through the
    // validated device too.
    s.lookDown(30, 30, "curves_junction_vulkan");
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    std::printf("road %d\n", near(road.rgb(kWidth / 2, kHeight / 2), s.expected(kRoad, kRoadCentre)));
}

TEST_F(LiveCurveSpans, VulkanCurvesWithoutValidationMessages) {
    const test::ChildResult r = test::runTestInChild("LiveCurveSpans.DISABLED_VulkanChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A bool printed with %d gives 1 for a matching colour. The backend line proves that the child
    // did run on Vulkan, without which the absence of validation messages would mean nothing.
    for (const char* line : {"backend Vulkan\n", "road 1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
