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

class LiveOsmApply : public ::testing::Test {};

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
