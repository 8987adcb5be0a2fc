// A traffic light of the map glowing for real through the viewport scene pass: the lit lamp's
// sprite adds its colour where the lamp projects, a light behind the camera adds nothing, on
// OpenGL (llvmpipe) in this process and on Vulkan (lavapipe, validation layer on) in a child.
// Pictures are saved below the test temporary folder.
#include "engine/map/grid_object.h"
#include "engine/maprender/traffic_lights.h"
#include "engine/night/lights.h"
#include "render/gpu/device.h"
#include "tests/engine/map_live_scene.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/scene_harness.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;

constexpr int kGlowW = 320, kGlowH = 240;
constexpr std::uint32_t kGlowGround = 0xFF404040u;
// The 64 x 64 map of 3-unit cells spans -96 .. 96. The light in view stands at cell (32, 31)
// facing +z (quarter turn 1), its lamps 0.43 towards +z of the pole; the camera looks at it along
// -z from 14 units. Its junction offset puts it 0.125 s into green when the first lamp is drawn,
// so for the first 15 seconds only the green lamp is lit. The light behind the camera stands 14
// units behind the eye and 6 to the side, facing the eye.
constexpr int kLightCellX = 32, kLightCellZ = 31;
constexpr float kViewDistance = 14;

std::vector<std::pair<std::string, std::string>> glowFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [path, text] : test::particleShaders()) files.emplace_back(path, text);
    test::MaterialRecord pole;
    pole.name = "pole";
    const std::uint8_t grey[4] = {90, 90, 90, 255};
    std::copy(grey, grey + 4, pole.ambient);
    std::copy(grey, grey + 4, pole.diffuse);
    files.emplace_back("models/traffic-lights/signal.object", test::asText(test::quadsObjectFile({pole})));
    return files;
}

struct GlowScene {
    test::SceneHarness h{kGlowW, kGlowH, glowFiles()};
    GridObj* grid = nullptr;

    // `behind`: also the light behind the camera. `night`: MAIN's "sky" runs the day-night cycle,
    // stopped at midnight.
    explicit GlowScene(bool behind, bool night = false) {
        if (!h.opened()) return;
        if (night) nightSky();
        grid = test::makeGrid(h, kGlowGround);
        if (!grid) return;
        // As the game's scripts load item templates: the model path names what the item is.
        h.vm().call(h.vm().getMember(Value::object(grid), u"loadGridObject"),
                    {Value::string(u"signal"), Value::string(u"/models/traffic-lights/signal.object")});
        auto map = std::make_shared<GridData>(test::flatMap(64, 64, 4));
        map->templateNames = {"signal"};
        map->items = {test::mapItem(0, kLightCellX, kLightCellZ, 1)};
        // 14 units behind the eye is about 9.3 cells further along +z; 6 units is 2 cells aside.
        if (behind) map->items.push_back(test::mapItem(0, kLightCellX + 2, kLightCellZ + 9, 3));
        grid->data = map;
        ++grid->mapGeneration;
        h.sunColours(0xFF202020u, 0xFF808080u);
    }

    // As the game's scripts set it up: a "gsSky" in the scene as MAIN's "sky", the harness's sun
    // as MAIN's "sun" and a stopped clock at 00:00 as MAIN's "sceneClock"; the sky's tick starts
    // the cycle (on by default in the settings) at that hour.
    void nightSky() {
        script::VM& vm = h.vm();
        script::Object* main = h.game->engine->root.get();
        const script::Ref<script::Object> sky = h.make("gsSky", h.scene.get());
        const Value clock = vm.call(*vm.findGlobal(u"clock"), {});
        ASSERT_TRUE(clock.is(script::Tag::Object));
        vm.setMember(clock, u"paused", Value::boolean(true));
        vm.setMember(clock, u"time", Value::integer(0));
        main->var(u"sky") = Value::object(sky.get());
        main->var(u"sun") = Value::object(h.sun.get());
        main->var(u"sceneClock") = clock;
        vm.call(vm.getMember(Value::object(sky.get()), u"tick"), {Value::number(0)});
    }

    // Two frames looking along -z at the lamps of the light in view, the second one.
    test::Picture look(const std::string& name) {
        const render::Vec3 lamps = lampsInView();
        h.orbit({lamps.x, lamps.y, lamps.z}, kViewDistance, -5);
        ++render::gWaitForPipelines;
        test::Picture p;
        for (int i = 0; i < 2; ++i) p = h.frame(name);
        --render::gWaitForPipelines;
        return p;
    }

    // The centre of the light's lamps (the default layout: x 0.43, y 3.45 .. 4.19, z -0.16 in
    // model space) turned a quarter to +z, on its 6-unit item height.
    static render::Vec3 lampsInView() {
        const float x = (static_cast<float>(kLightCellX) + 0.5f) * 3 - 96, z = (static_cast<float>(kLightCellZ) + 0.5f) * 3 - 96;
        return {x + 0.16f, 6 + 3.82f, z + 0.43f};
    }
};

// How much a pixel's channels rose over the picture without lights: red, green, blue.
std::vector<int> rise(const test::Picture& lit, const test::Picture& plain, int x, int y) {
    std::vector<int> d;
    for (int c = 0; c < 3; ++c) d.push_back(int(lit.at(x, y)[c]) - int(plain.at(x, y)[c]));
    return d;
}

// What both devices print: how far the light's amber lamp lies from where the map places it, the
// rise at its green lamp's pixel and at its red lamp's, where the light behind the camera would
// land if it were drawn through the eye and the rise there, and how many pixels the glow changed.
void printGlow(GlowScene& s, const test::Picture& lit, const test::Picture& plain) {
    const std::vector<TrafficLamp>& lamps = s.grid->trafficLights->lamps;
    std::printf("lamps %zu\n", lamps.size());
    if (lamps.size() != 2) return;
    const TrafficLamp& inView = lamps[0].position.z < lamps[1].position.z ? lamps[0] : lamps[1];
    const TrafficLamp& behind = &inView == &lamps[0] ? lamps[1] : lamps[0];
    const render::Vec3 want = GlowScene::lampsInView();
    std::printf("placed %d\n", std::abs(inView.amber.x - want.x) < 1e-3f && std::abs(inView.amber.y - want.y) < 1e-3f &&
                                   std::abs(inView.amber.z - want.z) < 1e-3f);
    const auto show = [&](const char* what, render::Vec3 p) {
        int x = 0, y = 0;
        const bool inFront = s.h.pixelOf(p, x, y);
        if (x < 0 || x >= kGlowW || y < 0 || y >= kGlowH) {
            std::printf("%s off screen\n", what);
            return;
        }
        const std::vector<int> d = rise(lit, plain, x, y);
        std::printf("%s %d %d %d in front %d\n", what, d[0], d[1], d[2], inFront ? 1 : 0);
    };
    show("green", inView.green);
    show("red", inView.red);
    show("mirror", behind.amber);
    int changed = 0;
    for (int y = 0; y < kGlowH; ++y)
        for (int x = 0; x < kGlowW; ++x)
            if (lit.rgb(x, y) != plain.rgb(x, y)) ++changed;
    std::printf("changed %d\n", changed);
    std::printf("backend %s\n", render::gpu::dev()->backendName());
}

// The glow's pixels: within 24 pixels of where the light's amber lamp projects, those whose green
// rose by more than 40 over the picture without the light (the lit lamp is green, 0x28FF6E).
int glowPixels(GlowScene& s, const test::Picture& lit, const test::Picture& plain) {
    const std::vector<TrafficLamp>& lamps = s.grid->trafficLights->lamps;
    if (lamps.empty()) return -1;
    const TrafficLamp& inView = lamps[0].position.z < lamps.back().position.z ? lamps[0] : lamps.back();
    int cx = 0, cy = 0;
    s.h.pixelOf(inView.amber, cx, cy);
    int n = 0;
    for (int y = std::max(cy - 24, 0); y < std::min(cy + 25, kGlowH); ++y)
        for (int x = std::max(cx - 24, 0); x < std::min(cx + 25, kGlowW); ++x)
            n += rise(lit, plain, x, y)[1] > 40;
    return n;
}

// One child per device keeps the process-wide glow material and start time its own.
void drawGlow(const char* device) {
    test::Picture plain;
    {
        GlowScene s(false);
        ASSERT_TRUE(s.h.opened()) << s.h.error;
        s.grid->templateObjects.clear();  // no model, no traffic light: the ground and the sky only
        plain = s.look(std::string("traffic_plain_") + device);
    }
    GlowScene s(true);
    ASSERT_TRUE(s.h.opened()) << s.h.error;
    const test::Picture lit = s.look(std::string("traffic_glow_") + device);
    ASSERT_EQ(lit.width, kGlowW);
    ASSERT_EQ(plain.width, kGlowW);
    ASSERT_TRUE(s.grid->trafficLights);
    printGlow(s, lit, plain);
    // The same at midnight, after the day's pictures: the glow's size follows the night factor
    // that the previous frame's night-light pass left.
    test::Picture nightPlain;
    {
        GlowScene n(false, true);
        ASSERT_TRUE(n.h.opened()) << n.h.error;
        n.grid->templateObjects.clear();
        nightPlain = n.look(std::string("traffic_night_plain_") + device);
    }
    GlowScene n(true, true);
    ASSERT_TRUE(n.h.opened()) << n.h.error;
    const test::Picture nightLit = n.look(std::string("traffic_night_glow_") + device);
    std::printf("night factor %.2f\n", vehicleNight01());
    std::printf("glow day %d night %d\n", glowPixels(s, lit, plain), glowPixels(n, nightLit, nightPlain));
}

class LiveTrafficLights : public ::testing::Test {};

TEST_F(LiveTrafficLights, DISABLED_OpenGlChild) {
    if (!test::isChildProcess()) return;
    drawGlow("gl");
}

TEST_F(LiveTrafficLights, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    drawGlow("vulkan");
}

// The lit green lamp adds green where it projects (the sprite's colour 0x28FF6E: green rises
// most, red least), the unlit red lamp above it adds none of red, and the light behind the
// camera, which faces the eye and would land on screen through it, adds nothing: the glow
// changes only a small patch around the lamp in view, the same pixels on both devices.
TEST_F(LiveTrafficLights, TheLitLampGlowsInItsColourOnBothDevices) {
    struct Device {
        const char* child;
        test::ChildOptions options;
        const char* backend;
    };
    std::vector<std::string> glows;  // what each device drew, from "green" to "changed"
    for (const Device& d : {Device{"LiveTrafficLights.DISABLED_OpenGlChild", {}, "backend OpenGL\n"},
                            Device{"LiveTrafficLights.DISABLED_VulkanChild", test::vulkanValidated(), "backend Vulkan\n"}}) {
        SCOPED_TRACE(d.child);
        const test::ChildResult r = test::runTestInChild(d.child, d.options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(d.backend), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("lamps 2\n"), std::string::npos) << r.out;
        const auto read = [&](const char* format, int n, int* a, int* b, int* c) {
            const std::size_t at = r.out.find(std::string(format).substr(0, std::string(format).find(' ') + 1));
            ASSERT_NE(at, std::string::npos) << format << r.out;
            ASSERT_EQ(std::sscanf(r.out.c_str() + at, format, a, b, c), n) << r.out;
        };
        int g[3] = {}, red[3] = {}, m[3] = {1, 1, 1}, changed = 0;
        read("green %d %d %d", 3, &g[0], &g[1], &g[2]);
        read("red %d %d %d", 3, &red[0], &red[1], &red[2]);
        read("mirror %d %d %d", 3, &m[0], &m[1], &m[2]);
        read("changed %d", 1, &changed, nullptr, nullptr);
        EXPECT_NE(r.out.find("placed 1\n"), std::string::npos) << r.out;
        EXPECT_GT(g[1], 60) << r.out;
        EXPECT_GT(g[1], g[2]) << r.out;
        EXPECT_GT(g[2], g[0]) << r.out;
        EXPECT_LE(red[0], red[1]) << "the red lamp is dark while green is lit\n" << r.out;
        EXPECT_NE(r.out.find(" in front 0\n"), std::string::npos) << "the second light stands behind the eye\n" << r.out;
        EXPECT_EQ(m[0] | m[1] | m[2], 0) << "nothing where the light behind the eye would land\n" << r.out;
        EXPECT_GT(changed, 0);
        EXPECT_LT(changed, 2000) << "only the patch around the lamp in view";
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
        // At midnight the glow's sprite is twice as large (scale 1.6 x (1 + night)).
        float night = 0;
        const std::size_t nightAt = r.out.find("night factor ");
        ASSERT_NE(nightAt, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + nightAt, "night factor %f", &night), 1) << r.out;
        EXPECT_GT(night, 0.9f) << r.out;
        int day = 0, dark = 0;
        const std::size_t glowAt = r.out.find("glow day ");
        ASSERT_NE(glowAt, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + glowAt, "glow day %d night %d", &day, &dark), 2) << r.out;
        EXPECT_GT(day, 0) << r.out;
        EXPECT_GT(dark, 2 * day) << "the glow covers more pixels at night (twice the radius)\n" << r.out;
        const std::size_t from = r.out.find("green "), to = r.out.find("backend ");
        if (from != std::string::npos && to != std::string::npos && to > from) glows.push_back(r.out.substr(from, to - from));
    }
    ASSERT_EQ(glows.size(), 2u);
    EXPECT_EQ(glows[0], glows[1]) << "both devices draw the same glow";
}

} // namespace
} // namespace vesk::engine
