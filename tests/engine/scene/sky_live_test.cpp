// The engine's sky drawn for real (OpenGL on llvmpipe): its shader, read from the engine's data
// folder as the file system's second root, expands through the combiner into a program that
// links, and the engine sky drawn around the eye shows a blue day above a lighter horizon and a
// dark night with the cycle's parameters.
#include "engine/display.h"
#include "engine/runtime/host.h"
#include "engine/scene/shading/programs.h"
#include "engine/scene/sky.h"
#include "render/gpu/device.h"
#include "render/png_write.h"
#include "render/renderer_3d.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

constexpr int kSkySize = 96;

class LiveEngineSky : public test::LiveWindowTest {
protected:
    void SetUp() override {
        host().builtinDataFolder = std::filesystem::path(VESK_SOURCE_DIR) / "data";
        game = std::make_unique<test::ScriptedGame>("");
        host().builtinDataFolder.clear();
        auto owned = std::make_unique<Display>();
        std::string error;
        ASSERT_TRUE(owned->open(desc(kSkySize, kSkySize), false, &error)) << error;
        installDisplay(std::move(owned));
        ASSERT_TRUE(display()->renderer3d.makeTarget(target, kSkySize, kSkySize, render::TargetFormat::Rgba8, true, true));
    }
    void TearDown() override {
        if (target.framebuffer && display()) display()->renderer3d.destroyTarget(target);
        installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
        game.reset();
    }

    // A camera at the origin looking along +z with 90° of view: the top row looks 45° up, the
    // bottom row 45° down.
    static render::SceneView forward() {
        render::SceneView view;
        view.view = render::Mat4{};
        view.view.at(0, 0) = -1;  // +x to the left of the screen when looking along +z
        view.view.at(2, 2) = -1;
        constexpr float n = 1, f = 1000;
        view.proj = render::Mat4{};
        view.proj.at(2, 2) = -(f + n) / (f - n);
        view.proj.at(2, 3) = -2 * f * n / (f - n);
        view.proj.at(3, 2) = -1;
        view.proj.at(3, 3) = 0;
        return view;
    }

    // Draws the items; pixels bottom row first, also saved as <name>.png (top row first).
    std::vector<std::uint8_t> draw(const std::vector<render::DrawItem>& items, const std::string& name) {
        Display& d = *display();
        prepareScenePrograms(d, game->vm(), items.data(), items.data() + items.size(), 0);
        d.renderer3d.begin(&target, 0, 0, kSkySize, kSkySize, 0xFF00FF, true, 0, kSkySize);
        d.renderer3d.draw(forward(), items);
        d.renderer3d.end(kSkySize, kSkySize);
        return test::readTargetSaved(target.framebuffer, kSkySize, kSkySize, name);
    }

    static const std::uint8_t* at(const std::vector<std::uint8_t>& px, int x, int row) {
        return &px[static_cast<std::size_t>(row * kSkySize + x) * 4];
    }

    std::unique_ptr<test::ScriptedGame> game;
    render::RenderTarget target;
};

TEST_F(LiveEngineSky, ShaderLinksAndDrawsDayAndNight) {
    script::VM& vm = game->vm();
    EXPECT_NE(combinerProgram(*display(), vm, "vesk/shaders/sky.shader", 0x4000000, 0), 0u);

    script::Ref<script::Object> sky = vm.newObject(vm.findClass("gsSky"), game->engine->root.get());
    game->engine->root->var(u"sky") = script::Value::object(sky.get());
    sky->flags &= ~script::Object::kVisible;
    auto* skyObj = dynamic_cast<SkyObj*>(sky.get());
    script::Ref<script::Object> sun = vm.newObject(vm.findClass("gsSun"), game->engine->root.get());
    skyObj->active = true;

    std::vector<render::DrawItem> items;
    skyObj->hour = 12;
    addPortSky(*display(), vm, sky.get(), {sun.get()}, {}, 500, nullptr, 0, 1, items);
    ASSERT_EQ(items.size(), 1u);
    const std::vector<std::uint8_t> day = draw(items, "engine_sky_day");
    ASSERT_NE(items[0].materials->at(0).programs[0].program, 0u);
    const int mid = kSkySize / 2;
    const std::uint8_t* zenithward = at(day, mid, kSkySize - 1);
    const std::uint8_t* horizon = at(day, mid, mid);
    // Every pixel is sky: nothing shows the clear colour.
    for (int i = 0; i < kSkySize * kSkySize; ++i)
        ASSERT_FALSE(day[i * 4] == 0xFF && day[i * 4 + 1] == 0 && day[i * 4 + 2] == 0xFF) << i;
    // Looking up the sky is a deeper blue than at the horizon.
    EXPECT_GT(zenithward[2], zenithward[0] + 60);
    EXPECT_GT(horizon[0], zenithward[0]);
    EXPECT_GE(horizon[2], 200);
    // Looking 45° down the dome is closed by the haze colour, here the horizon's: exactly the
    // clear day's (0.68, 0.79, 0.92).
    const std::uint8_t* below = at(day, mid, 0);
    EXPECT_EQ((std::vector<int>{below[0], below[1], below[2]}), (std::vector<int>{173, 201, 235}));
    EXPECT_TRUE(day == draw(items, "engine_sky_day_again"));

    items.clear();
    skyObj->hour = 0;
    addPortSky(*display(), vm, sky.get(), {sun.get()}, {}, 500, nullptr, 0, 1, items);
    const std::vector<std::uint8_t> night = draw(items, "engine_sky_night");
    const std::uint8_t* nightHorizon = at(night, mid, mid);
    EXPECT_LT(nightHorizon[0], 40);
    EXPECT_LT(nightHorizon[2], 40);
    EXPECT_LT(at(night, mid, kSkySize - 1)[2], zenithward[2]);
    const std::uint8_t* nightBelow = at(night, mid, 0);
    EXPECT_EQ((std::vector<int>{nightBelow[0], nightBelow[1], nightBelow[2]}), (std::vector<int>{8, 10, 19}));
}

} // namespace
} // namespace vesk::engine
