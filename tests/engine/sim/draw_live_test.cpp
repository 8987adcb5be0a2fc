// The simulation drawn for real by the viewport scene pass: a bus, a walker and a line path in
// flat fixture colours seen straight from above, and a snowplow's blade seen from ahead, on OpenGL
// (llvmpipe) and, in a child process, on Vulkan (lavapipe) with the validation layer. Pictures are
// saved below the test temporary folder.
#include "engine/map/grid_object.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "render/gpu/device.h"
#include "render/math.h"
#include "tests/engine/map_live_scene.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/scene_harness.h"
#include "tests/support/synthetic_city.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::Vec3;
using script::Value;

constexpr int kSdWidth = 320, kSdHeight = 240;
constexpr std::uint32_t kSdGround = 0xFF808080u, kSdBus = 0xFFC83C28u, kSdWalker = 0xFF28B43Cu, kSdPath = 0xFF3250DCu;
constexpr std::uint32_t kSdSuv = 0xFFB4B4C8u;
// The plow blade's face colour, the same lit and dark.
constexpr float kSdBladeOrange[3] = {0.92f, 0.46f, 0.05f};

// A flat rectangle of half width `halfX` and half length `halfZ` at height `y`, facing up, in
// colour `argb`.
std::string sdFlat(float halfX, float halfZ, float y, std::uint32_t argb) {
    test::ModelObject o;
    for (auto [x, z] : {std::pair{-halfX, -halfZ}, std::pair{halfX, -halfZ}, std::pair{halfX, halfZ}, std::pair{-halfX, halfZ}}) {
        test::ModelVertex v;
        v.pos[0] = x, v.pos[1] = y, v.pos[2] = z;
        o.mesh.vertices.push_back(v);
    }
    o.mesh.indices = {0, 2, 1, 0, 3, 2, 0, 1, 2, 0, 2, 3};  // both windings: seen from above whatever the culling
    test::MaterialRecord m;
    m.name = "flat";
    const std::uint8_t c[4] = {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb), 255};
    std::copy(c, c + 4, m.ambient);
    std::copy(c, c + 4, m.diffuse);
    m.counts[1] = 4;
    m.counts[3] = 12;
    o.mesh.parts = {m};
    return test::asText(test::objectFile(o));
}

struct SdScene {
    test::SceneHarness h{kSdWidth, kSdHeight,
                         {{"models/bus.object", sdFlat(2, 2, 3, kSdBus)},
                          {"models/walker.object", sdFlat(1, 1, 2, kSdWalker)},
                          {"models/suv.object", sdFlat(0.9f, 2, 1.5f, kSdSuv)}}};
    GridObj* grid = nullptr;
    Vec3 bus, walker, path;
    Vec3 blade, bladeNormal;  // the middle of the plow blade's face and its normal, in the world

    SdScene() {
        if (!h.opened()) return;
        grid = test::makeGrid(h, kSdGround);
        if (!grid) return;
        grid->data = std::make_shared<GridData>(test::flatMap(64, 64, 4));
        ++grid->mapGeneration;
        h.sunColours(0xFF202020u, 0xFFFFFFFFu);
        auto state = std::make_shared<SimState>();
        state->grid = grid;
        state->vm = &h.vm();
        grid->simulation = state;
        // One street of 6-unit lanes along x at height 0.5, z = -20.
        for (int i = 0; i < 10; ++i) {
            LaneNode n = test::city_detail::lane({-30.0f + 6 * float(i), 0.5f, -20}, {-24.0f + 6 * float(i), 0.5f, -20}, kLaneRoad, 10);
            state->graph.nodes.push_back(n);
        }
        // A lane of its own towards +z for the plow, whose blade then faces the sun.
        state->graph.nodes.push_back(test::city_detail::lane({20, 0.5f, -10}, {20, 0.5f, -4}, kLaneRoad, 10));
        sim::UnitModel busModel, walkerModel;
        busModel.templateObject = test::loadTemplate(h, *grid, "bus", u"models/bus.object");
        busModel.frontOffset = busModel.rearOffset = 2;
        walkerModel.templateObject = test::loadTemplate(h, *grid, "walker", u"models/walker.object");
        state->models = {busModel, walkerModel};
        // The bus on the sixth lane.
        const int m = sim::newMover(*state);
        sim::Mover& mover = state->movers[std::size_t(m)];
        mover.state = sim::MoverState::Active;
        mover.units = {sim::Unit{0}};
        mover.track.nodes = {5};
        mover.track.starts = {0};
        mover.pos = 3;
        bus = sim::unitPose(*state, mover, mover.units[0], mover.pos).pos;
        addPlow(*state);
        // A walker at rest, away from the street.
        sim::Walker w;
        w.active = 1;
        w.model = 1;
        w.timer = 0;
        w.pos = walker = {10, 0, 20};
        state->walkers.push_back(w);
        // A visible line of two stops over the first three lanes.
        sim::LineState line;
        line.object = h.make("gsTransportLine", nullptr, false);
        h.vm().setMember(Value::object(line.object.get()), u"visible", Value::boolean(true));
        const Value material = h.vm().getMember(Value::object(line.object.get()), u"pathMaterial");
        if (material.is(script::Tag::Object)) {
            material.objectPtr()->var(u"ambient") = Value::integer(std::int32_t(kSdPath));
            material.objectPtr()->var(u"diffuse") = Value::integer(std::int32_t(kSdPath));
        }
        sim::LineStopState first, second;
        first.legPath = {0, 1, 2};
        first.legStart = 0;
        first.legEnd = 2;
        first.legReachable = 1;
        line.stops = {first, second};
        state->lines.push_back(std::move(line));
        path = {-21, 0.5f, -20};  // the middle of the second lane
    }
    // A snowplow as the plow spawner sends one out: the car of template "era4-suv" (1.8 wide, 4
    // long, its roof at 1.5) with the plow mark, on the lane heading +z.
    void addPlow(SimState& state) {
        test::loadTemplate(h, *grid, "era4-suv", u"models/suv.object");
        const int model = sim::modelFor(h.vm(), grid, state, "era4-suv");
        if (model < 0) return;
        const int m = sim::newMover(state);
        sim::Mover& plow = state.movers[std::size_t(m)];
        plow.state = sim::MoverState::Active;
        plow.plow = 1;
        plow.units = {sim::Unit{model}};
        plow.track.nodes = {10};
        plow.track.starts = {0};
        plow.pos = 3;
        const render::Mat4 world = sim::poseMatrix(sim::unitPose(state, plow, plow.units[0], plow.pos));
        // The blade's middle row (t = 0.5) at x = 0, in the car's coordinates: its front end at
        // z = -2 gives z = -2 - 0.55 + 0.17 sin(pi / 2) - 0.14 / 4. Across the rows the face
        // rises by 0.19 and leans back by 0.035 per row pair; across the columns it sweeps back
        // by tan(0.42) per unit of x.
        const Vec3 local{0, 0.44f, -2 - 0.55f + 0.17f - 0.035f};
        const float sweep = std::tan(0.42f);
        Vec3 n{0.19f * sweep, -0.035f, -0.19f};  // (0, 0.19, -0.035) x (1, 0, sweep)
        const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = {n.x / l, n.y / l, n.z / l};
        const auto toWorld = [&](Vec3 v, float w) {
            const auto row = [&](int r) {
                return world.at(r, 0) * v.x + world.at(r, 1) * v.y + world.at(r, 2) * v.z + world.at(r, 3) * w;
            };
            return Vec3{row(0), row(1), row(2)};
        };
        blade = toWorld(local, 1);
        bladeNormal = toWorld(n, 0);
    }
    test::Picture lookDown(const Vec3& at, const std::string& name) { return test::lookDown(h, at.x, at.z, name); }
    // Two frames from 5 units ahead of the plow, a little above its blade: the blade fills the
    // middle of the picture and the car's roof hides the flashing light bar, so frames repeat.
    test::Picture lookAtBlade(const std::string& name) {
        h.orbit(blade, 5, -3);
        ++render::gWaitForPipelines;
        test::Picture p;
        for (int i = 0; i < 2; ++i) p = h.frame(name);
        --render::gWaitForPipelines;
        return p;
    }
    // "blade r,g,b want r,g,b" of the middle of the blade, at the middle of the picture. The face
    // curves, so its shade changes by about 1/20 per pixel upwards: the mean of the four pixels
    // around the projected point is compared, not one pixel half a pixel away from it.
    std::string bladeReport(const std::string& device) {
        const test::Picture p = lookAtBlade("sim_plow_" + device);
        int x = 0, y = 0;
        if (p.rgba.empty() || !h.pixelOf(blade, x, y) || std::abs(x - kSdWidth / 2) > 1 || std::abs(y - kSdHeight / 2) > 1)
            return "blade not in the middle of the picture";
        std::vector<int> got(3, 0);
        for (int dy = -1; dy <= 0; ++dy)
            for (int dx = -1; dx <= 0; ++dx)
                for (int c = 0; c < 3; ++c) got[std::size_t(c)] += p.rgb(kSdWidth / 2 + dx, kSdHeight / 2 + dy)[std::size_t(c)];
        for (int& c : got) c = (c + 2) / 4;
        const std::vector<int> want = test::litColour(h, kSdBladeOrange, blade, bladeNormal);
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(got[std::size_t(c)] - want[std::size_t(c)]) <= 2;
        char line[160];
        std::snprintf(line, sizeof line, "blade %s (%d,%d,%d want %d,%d,%d)", near ? "ok" : "off", got[0], got[1], got[2],
                      want[0], want[1], want[2]);
        return line;
    }
    // "name r,g,b want r,g,b" of the centre pixel of a picture over `at`.
    std::string centre(const Vec3& at, std::uint32_t colour, const char* what, const std::string& device) {
        const test::Picture p = lookDown(at, std::string("sim_") + what + "_" + device);
        if (p.rgba.empty()) return std::string(what) + " no picture";
        const std::vector<int> got = p.rgb(kSdWidth / 2, kSdHeight / 2), want = test::litColour(h, colour, at);
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(got[std::size_t(c)] - want[std::size_t(c)]) <= 2;
        char line[160];
        std::snprintf(line, sizeof line, "%s %s (%d,%d,%d want %d,%d,%d)", what, near ? "ok" : "off", got[0], got[1], got[2],
                      want[0], want[1], want[2]);
        return line;
    }
    std::string report(const std::string& device) {
        return centre(bus, kSdBus, "bus", device) + "\n" + centre(walker, kSdWalker, "walker", device) + "\n" +
               centre(path, kSdPath, "path", device) + "\n" + bladeReport(device) + "\n";
    }
};

class LiveSimDraw : public ::testing::Test {};

TEST_F(LiveSimDraw, BusWalkerPathAndPlowShowTheirColoursAndFramesRepeat) {
    test::Picture first, firstPlow;
    {
        SdScene s;
        ASSERT_TRUE(s.h.opened()) << s.h.error;
        ASSERT_NE(s.grid, nullptr);
        const std::string r = s.report("gl");
        for (const char* what : {"bus ok", "walker ok", "path ok", "blade ok"})
            EXPECT_NE(r.find(what), std::string::npos) << r;
        first = s.lookDown(s.bus, "sim_bus_first");
        firstPlow = s.lookAtBlade("sim_plow_first");
    }
    // A new display: the plow's mesh is built again for it.
    SdScene again;
    ASSERT_TRUE(again.h.opened()) << again.h.error;
    const test::Picture second = again.lookDown(again.bus, "sim_bus_again");
    EXPECT_TRUE(second.rgba == first.rgba) << "a second run draws another picture";
    const test::Picture secondPlow = again.lookAtBlade("sim_plow_again");
    EXPECT_FALSE(firstPlow.rgba.empty());
    EXPECT_TRUE(secondPlow.rgba == firstPlow.rgba) << "a second run draws another plow";
}

// The same on Vulkan with the validation layer: run by VulkanSimDrawWithoutValidationMessages.
TEST_F(LiveSimDraw, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    SdScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    std::printf("backend %s\n%s", render::gpu::dev()->backendName(), s.report("vulkan").c_str());
}

TEST_F(LiveSimDraw, VulkanSimDrawWithoutValidationMessages) {
    const test::ChildResult r = test::runTestInChild("LiveSimDraw.DISABLED_VulkanChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"backend Vulkan\n", "bus ok", "walker ok", "path ok", "blade ok"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
