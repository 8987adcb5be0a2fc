// Building textures on a real display (OpenGL on llvmpipe): a drawn sign board uploaded as the
// render cache uploads it, and the same board cut from a game texture through the current
// display, both drawn 1:1 by the 2D renderer and read back.
#include "engine/buildings/textures.h"
#include "engine/buildings/game_texture_cuts.h"
#include "engine/display.h"

#include "render/gpu/device.h"
#include "tests/engine/gui_world.h"
#include "tests/platform/live_window.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

class LiveBuildingTextures : public test::LiveWindowTest {
protected:
    void TearDown() override {
        // The device goes while its window's context still exists.
        render::gpu::setDevice(nullptr);
        installDisplay(nullptr);
    }
};

TEST_F(LiveBuildingTextures, ASignBoardReadsBackItsOwnColours) {
    {
        auto d = std::make_unique<Display>();
        std::string error;
        bool opened = false;
        test::logOf([&] { opened = d->open(desc(640, 480), false, &error); });
        ASSERT_TRUE(opened) << error;
        installDisplay(std::move(d));
    }
    Display& d = *display();
    const DrawnTexture sign = drawSignboardTexture({0.7f, 0.12f, 0.1f});
    const unsigned drawn = d.renderer2d.createTextureMipmapped(sign.data(), 256, 256, true, false, 0);
    ASSERT_NE(drawn, 0u);

    // The same board as a game texture: stored blue, green, red, alpha; cut whole.
    std::vector<std::uint8_t> bgra(sign.size());
    for (std::size_t i = 0; i < sign.size(); i += 4) {
        bgra[i] = sign[i + 2], bgra[i + 1] = sign[i + 1], bgra[i + 2] = sign[i], bgra[i + 3] = sign[i + 3];
    }
    test::DdsShape shape;
    shape.width = shape.height = 256;
    test::GuiWorld world(false);
    world.put("test/live/sign.dds", test::buildDds(shape, bgra));
    const std::uint32_t cut = loadGameTextureCut(*world.vm, "test/live/sign.dds", 0, 0, 0, 0, 1, 1, false);
    ASSERT_NE(cut, 0u);

    render::Renderer2D& r = d.renderer2d;
    r.beginFrame(640, 480, 0x000000, true);
    r.setProjection(0, 0, 640, 480, 640, 480);
    auto quad = [&](unsigned texture, float x) {
        const render::GuiVertex v[4] = {{x, 0, 0, 0}, {x + 256, 0, 1, 0}, {x + 256, 256, 1, 1}, {x, 256, 0, 1}};
        r.draw(texture, render::Prim::Quads, v, 4);
    };
    quad(drawn, 0);
    quad(cut, 300);
    r.endFrame();
    const std::vector<std::uint8_t> rgba = r.readPixels();
    ASSERT_EQ(rgba.size(), std::size_t(640) * 480 * 4);
    const std::string png = (std::filesystem::path(::testing::TempDir()) / "building_sign_board.png").string();
    if (FILE* f = std::fopen(png.c_str(), "wb")) {
        const std::vector<std::uint8_t> bytes = test::encodePngRgba(640, 480, rgba);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Texel centres land on pixel centres: every pixel is its texel exactly. The cut is stored
    // bottom row first, so it shows the board upside down.
    std::size_t drawnWrong = 0, cutWrong = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t* want = sign.data() + (std::size_t(y) * 256 + std::size_t(x)) * 4;
            const std::uint8_t* flipped = sign.data() + (std::size_t(255 - y) * 256 + std::size_t(x)) * 4;
            const std::uint8_t* a = rgba.data() + (std::size_t(y) * 640 + std::size_t(x)) * 4;
            const std::uint8_t* b = rgba.data() + (std::size_t(y) * 640 + std::size_t(x + 300)) * 4;
            drawnWrong += !std::equal(want, want + 3, a);
            cutWrong += !std::equal(flipped, flipped + 3, b);
        }
    }
    EXPECT_EQ(drawnWrong, 0u) << png;
    EXPECT_EQ(cutWrong, 0u) << png;
    // Red stays red: the board's own colour, not its red and blue exchanged.
    const std::uint8_t* board = rgba.data() + (std::size_t(100) * 640 + 40) * 4;
    EXPECT_EQ((std::vector<int>{board[0], board[1], board[2]}), (std::vector<int>{178, 30, 25})) << png;
}

} // namespace
} // namespace vesk::engine
