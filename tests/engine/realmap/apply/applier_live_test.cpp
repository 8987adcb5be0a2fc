// The import's aerial picture on the ground for real: a record applied through "veskOsmApply"
// hands its picture to the ground overlay, which the map renderer draws once the script shows it,
// on OpenGL (llvmpipe) and, in a child process, on Vulkan (lavapipe) with the validation layer.
// Pictures are saved below the test temporary folder.
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/realmap/ground_overlay.h"
#include "engine/realmap/apply/applier.h"
#include "render/gpu/device.h"
#include "tests/engine/map_live_scene.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"
#include "tests/support/scene_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;

constexpr int kApplySceneWidth = 160, kApplySceneHeight = 120;
constexpr std::uint32_t kApplySceneGround = 0xFF50A040u;

struct ApplyScene {
    test::SceneHarness h{kApplySceneWidth, kApplySceneHeight};
    GridObj* grid = nullptr;

    ApplyScene() {
        forgetGroundOverlay();
        groundOverlay() = GroundOverlay{};
        if (!h.opened()) return;
        grid = test::makeGrid(h, kApplySceneGround);
        if (!grid) return;
        grid->data = std::make_shared<GridData>(test::flatMap(64, 64));
        ++grid->mapGeneration;
        h.sunColours(0xFF202020u, 0xFFFFFFFFu);
    }
    ~ApplyScene() { forgetGroundOverlay(); }
    // One call as the import dialog makes it; the scene object stands in for the control (it has
    // no timeline), and no plants are offered.
    bool apply() {
        const Value done = h.vm().call(h.vm().getMember(Value::object(grid), u"veskOsmApply"),
                                       {Value::object(h.scene.get()), Value::newMap(), Value::newArray(), Value::number(10)});
        return h.vm().truthy(done);
    }
    void show(int on) { h.vm().call(*h.vm().findGlobal(u"veskOsmShowOverlay"), {Value::integer(on)}); }
    std::vector<int> centre(const std::string& name) {
        return test::lookDown(h, 0, 0, name).rgb(kApplySceneWidth / 2, kApplySceneHeight / 2);
    }
};

// The ground's centre before the import, after it with the picture hidden, and shown: "same" when
// hidden leaves the (green) ground exactly as it was, "picture" when the shown centre is exactly the
// picture's red.
std::string overlayOutcome(ApplyScene& s, const char* suffix) {
    const std::vector<int> before = s.centre(std::string("osm_apply_before") + suffix);
    engine::osmPublishImport(test::ImportRecordBuilder(64, 64).satellite(8, 8, 0, 0, 255).record);
    if (!s.apply()) return "not done";
    const std::vector<int> hidden = s.centre(std::string("osm_apply_hidden") + suffix);
    s.show(1);
    const std::vector<int> shown = s.centre(std::string("osm_apply_shown") + suffix);
    const std::vector<int> red{255, 0, 0};
    std::string out = before == red ? "red before" : hidden == before ? "same" : "changed while hidden";
    out += shown == red ? " picture" : " not the picture";
    char text[96];
    std::snprintf(text, sizeof text, " (%d %d %d -> %d %d %d)", before[0], before[1], before[2], shown[0], shown[1], shown[2]);
    return out + text;
}

// A picture of four colours applied and shown: the colour under the middle of each quarter of the
// map, north-west (x and z below the centre), north-east, south-west, south-east.
constexpr std::array<std::uint32_t, 4> kQuarterColours{0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u};

std::string quarterOutcome(ApplyScene& s, const char* suffix) {
    engine::osmPublishImport(test::ImportRecordBuilder(64, 64).satelliteQuarters(16, 16, kQuarterColours).record);
    if (!s.apply()) return "not done";
    s.show(1);
    std::string out;
    const char* const names[] = {"nw", "ne", "sw", "se"};
    for (int q = 0; q < 4; ++q) {
        const float x = q % 2 ? 48.0f : -48.0f, z = q / 2 ? 48.0f : -48.0f;
        const std::vector<int> c =
            test::lookDown(s.h, x, z, std::string("osm_apply_quarter_") + names[q] + suffix).rgb(kApplySceneWidth / 2, kApplySceneHeight / 2);
        char text[32];
        std::snprintf(text, sizeof text, "%s%s %02x%02x%02x", q ? " " : "", names[q], c[0], c[1], c[2]);
        out += text;
    }
    return out;
}

const char* const kQuarterOutcome = "nw ff0000 ne 00ff00 sw 0000ff se ffff00";

class LiveOsmApply : public ::testing::Test {};

TEST_F(LiveOsmApply, ThePicturesNorthWestLiesOnTheMapsNorthWest) {
    ApplyScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    ASSERT_NE(s.grid, nullptr);
    EXPECT_EQ(quarterOutcome(s, ""), kQuarterOutcome);
}

TEST_F(LiveOsmApply, DISABLED_VulkanQuartersChild) {
    if (!test::isChildProcess()) return;
    ApplyScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    std::printf("quarters %s\n", quarterOutcome(s, "_vulkan").c_str());
}

TEST_F(LiveOsmApply, VulkanLaysThePictureTheSameWay) {
    const test::ChildResult r = test::runTestInChild("LiveOsmApply.DISABLED_VulkanQuartersChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("backend Vulkan\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("quarters ") + kQuarterOutcome + "\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

TEST_F(LiveOsmApply, TheAppliedPictureLiesOnTheGroundOnceShown) {
    ApplyScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    ASSERT_NE(s.grid, nullptr);
    const std::string outcome = overlayOutcome(s, "");
    EXPECT_EQ(outcome.substr(0, outcome.find(" (")), "same picture") << outcome;
    EXPECT_EQ(render::gpu::dev()->backendName(), std::string("OpenGL"));
}

TEST_F(LiveOsmApply, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    ApplyScene s;
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    const std::string outcome = overlayOutcome(s, "_vulkan");
    std::printf("outcome %s\n", outcome.substr(0, outcome.find(" (")).c_str());
    std::printf("%s\n", outcome.c_str());
}

TEST_F(LiveOsmApply, VulkanShowsThePictureWithoutValidationMessages) {
    const test::ChildResult r = test::runTestInChild("LiveOsmApply.DISABLED_VulkanChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"backend Vulkan\n", "outcome same picture\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out << r.err;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
