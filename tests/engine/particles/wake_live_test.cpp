// A boat's wake drawn for real through the scene pass, seen from straight above: on llvmpipe
// (OpenGL) and on lavapipe (Vulkan, validation layer on), each in a child with the plain test
// material switched on.
#include "engine/map/grid_object.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "render/gpu/device.h"
#include "tests/engine/lane_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scene_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vesk::engine {
namespace {

using script::Value;

constexpr int kWakeW = 320, kWakeH = 240;
constexpr float kWakeHalfWidth = 2;

bool clearPixel(const test::Picture& p, int x, int y) { return p.rgb(x, y) == std::vector<int>{0x20, 0x30, 0x40}; }

// A boat that sails 8 ticks along +x over the origin, leaving 8 points from x = -14 to 14, then a
// frame from 60 units above the origin. Prints what the parent checks: the backend, whether the
// centre is covered, the covered run along the centre row and column, and the clear pixels found
// three half-widths off the strip's centre line.
void drawWakeAndReport(const std::string& name) {
    test::SceneHarness h(kWakeW, kWakeH, {});
    ASSERT_TRUE(h.opened()) << h.error;
    script::Ref<script::Object> engine = h.make("gsParticleEngine", h.scene.get());
    h.set(h.scene.get(), u"particleEngine", Value::object(engine.get()));
    script::Ref<script::Object> grid = h.make("gsGrid", h.scene.get());
    script::Ref<script::Object> boat = h.make("gsObject", nullptr);
    script::Ref<script::Object> contrail = h.make("gsBoatContrain", boat.get());
    h.set(contrail.get(), u"autoemit", Value::boolean(true));
    h.set(contrail.get(), u"density", Value::number(10));
    h.set(contrail.get(), u"planeSize", Value::number(kWakeHalfWidth));

    auto state = std::make_shared<SimState>();
    GridObj* g = asGrid(grid.get());
    ASSERT_TRUE(g);
    state->grid = g;
    state->vm = &h.vm();
    g->simulation = state;
    state->graph = test::emptyGraph(64, 64);
    const int lane = test::addLane(state->graph, test::straightLane({-20, 0, 0}, {20, 0, 0}, kLaneWater));
    state->nodeRt.resize(state->graph.nodes.size());
    sim::UnitModel model;
    model.frontOffset = model.rearOffset = 4;
    model.templateObject = dynamic_cast<ObjectObj*>(boat.get());
    state->models.push_back(model);
    const int m = sim::newMover(*state);
    sim::Mover& mover = state->movers[static_cast<std::size_t>(m)];
    mover.state = sim::MoverState::Active;
    mover.units = {sim::Unit{0}};
    mover.track.nodes = {lane};
    mover.track.starts = {0};
    state->viewPos = {0, 60, 0};
    state->viewPosKnown = true;
    for (int k = 0; k < 8; ++k) {
        mover.pos = 2.0f + 4.0f * static_cast<float>(k);
        simParticlesTick(h.vm(), g, *state, 0.1001f);
    }
    std::printf("points %d\n", state->particles->wakes.at(static_cast<std::size_t>(m)).count);

    h.orbit({0, 0, 0}, 60, -90);
    test::Picture p;
    for (int i = 0; i < 2; ++i) p = h.frame(name);
    ASSERT_EQ(p.width, kWakeW);
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    const int cx = kWakeW / 2, cy = kWakeH / 2;
    std::printf("centre %s\n", clearPixel(p, cx, cy) ? "clear" : "covered");
    int row = 0, column = 0;
    for (int x = 0; x < kWakeW; ++x) row += !clearPixel(p, x, cy);
    for (int y = 0; y < kWakeH; ++y) column += !clearPixel(p, cx, y);
    std::printf("row %d column %d\n", row, column);
    // The strip is 28 long and 2H wide: pixels per unit from the row, then 3H off the centre line.
    const float perUnit = static_cast<float>(row) / 28.0f;
    const int off = static_cast<int>(3 * kWakeHalfWidth * perUnit + 0.5f);
    int clearOff = 0;
    for (int x = cx - row / 4; x <= cx + row / 4; x += 4)
        for (const int y : {cy - off, cy + off}) clearOff += clearPixel(p, x, y) ? 1 : 0;
    std::printf("off %d of %d clear\n", clearOff, 2 * (2 * (row / 4) / 4 + 1));
}

class LiveWakes : public ::testing::Test {};

// Run by the two tests below, one per device.
TEST_F(LiveWakes, DISABLED_WakeChild) {
    if (!test::isChildProcess()) return;
    drawWakeAndReport(std::getenv("VESK_RENDERER") ? "wake_vulkan" : "wake_gl");
}

void expectWakeDrawn(const test::ChildResult& r, const char* backend) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("points 8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("backend ") + backend + "\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("centre covered\n"), std::string::npos) << r.out;
    int row = 0, column = 0, clear = 0, of = 0;
    const std::size_t at = r.out.find("row ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "row %d column %d\noff %d of %d", &row, &column, &clear, &of), 4) << r.out;
    // 28 long and 4 wide: the covered column is a seventh of the row (a pixel's rounding each side).
    EXPECT_GT(row, 40) << r.out;
    EXPECT_NEAR(static_cast<float>(column), static_cast<float>(row) * 4 / 28, 2.5f) << r.out;
    EXPECT_EQ(clear, of) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

TEST_F(LiveWakes, AWakeCoversItsStripOnOpenGL) {
    test::ChildOptions o;
    o.env["VESK_TEST_WAKE_PLAIN"] = "1";
    expectWakeDrawn(test::runTestInChild("LiveWakes.DISABLED_WakeChild", o), "OpenGL");
}

TEST_F(LiveWakes, AWakeCoversItsStripOnVulkan) {
    test::ChildOptions o = test::vulkanValidated();
    o.env["VESK_TEST_WAKE_PLAIN"] = "1";
    expectWakeDrawn(test::runTestInChild("LiveWakes.DISABLED_WakeChild", o), "Vulkan");
}

} // namespace
} // namespace vesk::engine
