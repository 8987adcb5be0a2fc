// Night masks on the OpenGL device (llvmpipe) and the Vulkan device (lavapipe, validation layer on)
// under the test X server: the textures that the window and sign masks become, read back level by
// level, hold the images computed on the CPU.
#include "engine/display.h"
#include "engine/night/passenger_atlas.h"
#include "engine/night/vehicle_lamps.h"
#include "engine/night/window_masks.h"
#include "render/gpu/device.h"
#include "render/gpu/vulkan.h"
#include "render/model_files.h"
#include "render/png_write.h"
#include "tests/engine/night/citizen_fixture.h"
#include "tests/engine/night/fixture.h"
#include "tests/engine/night/live_device.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;

// Shop windows low on the wall, windows of the three classes above them.
std::string liveWindowSpecular() {
    // The pattern repeats every 8 texels and its middle 4x4 is white, so 64x32 holds 8 by 4 panes.
    // Texels 2 to 5 of each tile are glass, and a dark margin keeps neighbouring panes apart.
    return bytesText(nightDdsBytes(64, 32, [](int x, int y) {
        const bool glass = (x % 8) >= 2 && (x % 8) < 6 && (y % 8) >= 2 && (y % 8) < 6;
        return glass ? Rgb{255, 255, 255} : Rgb{30, 30, 30};
    }));
}

// A wall 8 high whose lower half (v < 0.5) lies below shop height.
render::MeshData liveWall() {
    NightMesh m;
    m.part(0, {uprightQuad(0, 0, 16, 8, 0)});
    return m.mesh;
}

// Each test builds a mask through the engine and again with the CPU function on the same input,
// then compares the two with expectSameLevels or, for the atlas, with readLevel directly. Only the
// 2D renderer is started, because reading a level back needs nothing more than one textured quad.
class NightMaskTextures : public NightLiveDevice {
protected:
    // A failed assertion inside openDevice returns only from that function, but GoogleTest counts
    // it as a fatal failure of SetUp and skips the test body. TearDown still runs, which is why it
    // tests for a device first.
    void SetUp() override { openDevice(false); }

    // Level `level` of a mask texture drawn 1:1 with nearest sampling of exactly that level,
    // as bytes blue, green, red, alpha from the top row, like the mask image; saved as PNG.
    Bytes readLevel(unsigned texture, int width, int height, int level, const std::string& name) {
        gpu::Device* d = gpu::dev();
        gpu::SamplingState nearest;
        nearest.minFilter = 3;  // nearest texel of the nearest level
        nearest.magFilter = 0;
        nearest.wrapS = nearest.wrapT = 1;
        d->textureSampling(texture, &nearest);
        // A level halves each side until it reaches 1. For a 32x16 mask level 5 is 1x1, since 16
        // >> 5 gives 0 and is raised to 1.
        const int w = std::max(1, width >> level), h = std::max(1, height >> level);
        const unsigned colour = d->createTexture(false, 1);
        // The target is exactly as large as the level, which is what makes the sampler choose it.
        // For the 352x184 atlas at level 2 the target is 88x46, one pixel steps over 4 texels of
        // level 0, and log2(4) = 2.
        d->textureImage(colour, 0, 0, gpu::Format::Rgba8, w, h, gpu::PixelLayout::FromFormat, nullptr, 0);
        const unsigned framebuffer = d->createFramebuffer(colour, 0);
        // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_NE(framebuffer, 0u);
        render::Renderer2D& r = display->renderer2d;
        d->bindFramebuffer(framebuffer);
        r.beginTarget(w, h);
        d->clear(true, false, 0, 0, 0, 0, 1);
        // The mask's alpha is compared too. With blending on, it could weight the colours against
        // the cleared background instead of arriving unchanged.
        d->setBlend(false);
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        const render::GuiVertex quad[4] = {{0, 0, 0, 0}, {fw, 0, 1, 0}, {fw, fh, 1, 1}, {0, fh, 0, 1}};
        r.draw(texture, render::Prim::Quads, quad, 4);
        r.endTarget();
        // Device and level are part of the name, as in "night-sign-gl-level0", so the runs on the
        // two devices do not overwrite each other's pictures. The pixels must be read before the
        // framebuffer is destroyed below.
        const std::vector<std::uint8_t> px = readTargetSaved(framebuffer, w, h, name + "-" + GetParam() + "-level" + std::to_string(level));
        d->bindFramebuffer(0);
        d->destroyFramebuffer(framebuffer);
        d->destroyTexture(colour);
        Bytes bgra(px.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The target's rows come back bottom first, so row y is taken from h - 1 - y: with
                // h = 16, output row 0 is read from row 15.
                const std::uint8_t* p = &px[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
                std::uint8_t* q = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
                // Swaps red and blue, turning the target's red, green, blue, alpha into the byte
                // order of the CPU image.
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
            }
        return bgra;
    }

    void expectSameLevels(unsigned texture, const render::Image& cpu, const std::string& name) {
        // With a single level the loop would say nothing about the smaller ones. A failure here
        // leaves only this helper, and the calling test goes on.
        ASSERT_GT(cpu.mipCount, 1);
        for (int level = 0; level < cpu.mipCount; ++level)
            EXPECT_EQ(readLevel(texture, cpu.width, cpu.height, level, name), cpu.levels[static_cast<std::size_t>(level)])
                << name << " level " << level;
    }

};

TEST_P(NightMaskTextures, MaskTexturesHoldTheCpuImagesAtEveryLevel) {
    NightMesh board;
    board.part(0, {uprightQuad(0, 0, 2, 1, 0, {0.1f, 0.2f, 0.8f, 0.7f})});
    // The window-mask cache knows maps by path for the whole process: each device gets its own.
    const std::string specularPath = "metro/n/shine-" + std::string(GetParam()) + ".dds";
    ScriptedGame game("", {{"metro/n/diffuse.dds", bytesText(nightDdsBytes(4, 4, [](int, int) { return Rgb{}; }))},
                           {specularPath, liveWindowSpecular()},
                           {"metro/n/board.dds", bytesText(nightDdsBytes(32, 16, [](int, int) { return Rgb{}; }))},
                           {"metro/objects/buildings/live.object",
                            nightObjectFile(liveWall(), {nightMaterial("Wall", "/metro/n/diffuse.dds", "/" + specularPath)})},
                           {"metro/objects/ad-props/live.object",
                            nightObjectFile(board.mesh, {nightMaterial("Board", "/metro/n/board.dds")})}});
    const render::ObjectData& building = keptNightModel(game.vm(), "metro/objects/buildings/live.object");
    const render::ObjectData& sign = keptNightModel(game.vm(), "metro/objects/ad-props/live.object");
    // The call below indexes materials[0], so a model without a material has to stop the test
    // here.
    ASSERT_EQ(building.materials.size(), 1u);

    engine::prepareWindowMasks(*display, game.vm(), {{&building, "metro/objects/buildings/live.object"}});
    const int windows = engine::buildingWindowMask(*display, game.vm(), building.materials[0],
                                                   "metro/objects/buildings/live.object", &building.mesh, 0);
    ASSERT_NE(windows, 0);
    const std::string specularFile = liveWindowSpecular();
    const render::Image specular = nightImage(std::vector<std::uint8_t>(specularFile.begin(), specularFile.end()));
    render::Image cpuWindows;
    engine::WindowMaskInfo info;
    ASSERT_TRUE(engine::makeWindowMask(specular, nullptr, cpuWindows, &info, &building.mesh, 0));
    // Two masks without windows would also compare equal. These counts make sure that the wall
    // yields both shop windows and others before the textures are compared.
    EXPECT_GT(info.shop, 0);
    EXPECT_GT(info.windows, info.shop);
    expectSameLevels(static_cast<unsigned>(windows), cpuWindows, "night-windows");

    const int signTexture = engine::signMask(*display, game.vm(), sign, 0, "metro/objects/ad-props/live.object");
    ASSERT_NE(signTexture, 0);
    render::Image cpuSign;
    // 32 and 16 repeat the size of board.dds above and have to change with it, or the CPU levels
    // no longer match the texture's in size.
    ASSERT_TRUE(engine::makeSignMask(sign.mesh, 0, 32, 16, cpuSign, nullptr));
    expectSameLevels(static_cast<unsigned>(signTexture), cpuSign, "night-sign");
}

TEST_P(NightMaskTextures, VehicleLampMaskHoldsTheCpuImageAtEveryLevel) {
    // The box bus with a head lamp, a tail lamp and a band of side windows.
    const std::string diffuse = bytesText(nightDdsBytes(128, 64, [](int x, int y) {
        // Adding 0.5 measures from the texel's centre. The lamp is a disc of radius 3 around (8,
        // 21): texel (5, 20) is 2.5 and 0.5 away, 6.5 <= 9, and belongs to it, while (5, 18) gives
        // 12.5 and does not.
        const float dx = static_cast<float>(x) + 0.5f - 8, dy = static_cast<float>(y) + 0.5f - 21;
        if (dx * dx + dy * dy <= 9) return Rgb{240, 240, 240};
        if (x >= 40 && x < 45 && y >= 18 && y < 23) return Rgb{200, 30, 30};
        return Rgb{70, 90, 110};
    }));
    const std::string specular = bytesText(nightDdsBytes(128, 64, [](int x, int y) {
        // One unbroken band, 108 texels wide and 10 high, which is why a single window area is
        // expected below.
        return x >= 10 && x < 118 && y >= 46 && y < 56 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }));
    ScriptedGame game("", {{"metro/v/bus.dds", diffuse},
                           {"metro/v/bus_shine.dds", specular},
                           {"metro/objects/vehicles/live/bus.object",
                            nightObjectFile(busMesh(), {nightMaterial("Body", "/metro/v/bus.dds", "/metro/v/bus_shine.dds")})}});
    const render::ObjectData& bus = keptNightModel(game.vm(), "metro/objects/vehicles/live/bus.object");
    engine::VehicleLampInfo info;
    const std::uint32_t id = engine::vehicleLampMask(*display, game.vm(), bus, 0, &info);
    ASSERT_NE(id, 0u);
    // The drawn disc, red square and band must each be found exactly once, so that the comparison
    // further down covers a mask with all three in it.
    EXPECT_EQ(info.front, 1);
    EXPECT_EQ(info.rear, 1);
    EXPECT_EQ(info.windows, 1);
    render::Image cpu;
    const render::Image diffuseImage = nightImage(std::vector<std::uint8_t>(diffuse.begin(), diffuse.end()));
    const render::Image specularImage = nightImage(std::vector<std::uint8_t>(specular.begin(), specular.end()));
    ASSERT_TRUE(engine::makeVehicleLampMask(bus.mesh, 0, diffuseImage, &specularImage, cpu, nullptr, false, "metro/v/bus.dds"));
    expectSameLevels(id, cpu, "night-vehicle-lamps");
}

// The atlas texture is made once per process: each device builds it in a child of its own.
TEST_P(NightMaskTextures, DISABLED_PassengerAtlasChild) {
    // The DISABLED_ prefix keeps this out of ordinary runs. If disabled tests are switched on in
    // the parent process, it returns here and leaves the once-only atlas texture unmade.
    if (!isChildProcess()) return;
    CitizenGame game;
    game.citizen("people/a", "a");
    game.citizen("people/b", "b", "", {{20.2f, 40.3f, 150.6f, 300.7f, 1}, {-0.3f, -0.3f, 4.2f, 3.9f}});
    engine::PassengerAtlas cpu;
    ASSERT_TRUE(engine::buildPassengerAtlas(game.vfs, cpu));
    float info[4] = {};
    const std::uint32_t id = engine::passengerAtlasTexture(game.vfs, info);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(info[0], 2.0f);
    const std::vector<std::vector<std::uint8_t>> levels = atlasLevelsOf(cpu.texels, 2);
    for (int level = 0; level < 3; ++level) {
        const Bytes bgra = readLevel(id, 352, 184, level, "night-passenger-atlas");
        std::vector<std::uint8_t> red(bgra.size() / 4);
        // The CPU levels hold one byte per texel, so only red is compared. It is byte 2 of each
        // group of four that readLevel returns.
        for (std::size_t t = 0; t < red.size(); ++t) red[t] = bgra[4 * t + 2];
        EXPECT_EQ(red, levels[static_cast<std::size_t>(level)]) << "level " << level;
    }
}

TEST_P(NightMaskTextures, PassengerAtlasHoldsTheCpuLevels) {
    // GoogleTest names the instances by their position in the Values list at the end of the file,
    // so "0" is "gl" and "1" is "vulkan".
    const std::string index = std::string(GetParam()) == "gl" ? "0" : "1";
    const ChildResult r = runTestInChild("LiveDevices/NightMaskTextures.DISABLED_PassengerAtlasChild/" + index);
    // The child's messages (the validation layer's among them) reach this test's output.
    std::fputs(r.err.c_str(), stderr);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A filter that matches no test also exits with 0 by default. Looking for one passed test in
    // the output catches a child test that was renamed without changing the name above.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The order of the values and the prefix LiveDevices are both built into the child test's name in
// PassengerAtlasHoldsTheCpuLevels. Swapping the two values would make each child run on the other
// device.
INSTANTIATE_TEST_SUITE_P(LiveDevices, NightMaskTextures, ::testing::Values("gl", "vulkan"));

} // namespace
} // namespace vesk::test
