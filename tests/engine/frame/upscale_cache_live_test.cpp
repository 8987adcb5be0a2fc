// Upscaled copies from the real cache on the real device: a texture with a current copy in the
// cache loads at twice its size and shows the copy; a copy made from other source bytes is
// ignored.
#include "engine/display.h"

#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "engine/night/texture_upscale.h"
#include "render/gpu/device.h"
#include "tests/engine/gui_world.h"
#include "tests/platform/live_window.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace vesk;

namespace {

// A 4x4 opaque texture of one colour, and the cache copy of it at 8x8 in another colour.
std::vector<std::uint8_t> liveSolidDds(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    test::DdsShape s;
    s.width = s.height = 4;
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    return test::buildDdsRgba(s, rgba);
}

// Pixels are given here as blue, green, red, alpha, unlike the source texture's red-first order.
// Two levels are filled, 8 x 8 = 64 and 4 x 4 = 16 pixels, 80 in all. The stamp ties the copy to
// the source bytes it claims to be made from.
std::vector<std::uint8_t> liveCopyDds(std::uint64_t stamp, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    test::DdsShape big;
    big.width = big.height = 8;
    big.mipCount = 2;
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < 64 + 16; ++i) bgra.insert(bgra.end(), {b, g, r, 255});
    return test::buildCacheDds(big, bgra, stamp);
}

// The display is held by pointer so that TearDown can destroy it at a chosen point, after the
// global device has been unset.
class LiveUpscaleCache : public test::LiveWindowTest {
protected:
    void TearDown() override {
        render::gpu::setDevice(nullptr);
        display.reset();
        // host() outlives the test, so the folder is cleared to keep later tests from looking in
        // this one's temporary directory.
        engine::host().dataFolder.clear();
    }
    std::unique_ptr<engine::Display> display = std::make_unique<engine::Display>();
    test::TempDir data;
};

} // namespace

TEST_F(LiveUpscaleCache, CurrentCopyLoadsDoubledAndStaleCopyIsIgnored) {
    std::string error;
    test::logOf([&] { ASSERT_TRUE(display->open(desc(256, 128), false, &error)) << error; });
    engine::host().dataFolder = data.path();
    display->upscaleOn = true;

    test::GuiWorld world;
    const auto fresh = liveSolidDds(255, 0, 0), stale = liveSolidDds(0, 0, 255);
    world.put("addons/objects/fresh.dds", fresh);
    world.put("addons/objects/stale.dds", stale);
    // The copy lies under texture-cache/x2 at the same relative path as its source. It is green
    // over a red source, so the pixels tell which of the two was loaded.
    data.write("texture-cache/x2/addons/objects/fresh.dds", [&] {
        const auto b = liveCopyDds(test::cacheSourceStamp(fresh), 0, 255, 0);
        return std::string(b.begin(), b.end());
    }());
    std::vector<std::uint8_t> older = stale;
    // One flipped byte gives a stamp that does not match the real source. The yellow of this copy
    // would show on screen if it were used by mistake.
    older.back() ^= 0xFF;
    data.write("texture-cache/x2/addons/objects/stale.dds", [&] {
        const auto b = liveCopyDds(test::cacheSourceStamp(older), 255, 255, 0);
        return std::string(b.begin(), b.end());
    }());

    std::vector<engine::TextureObj*> list{engine::getTexture(*world.vm, u"addons/objects/fresh.dds").get(),
                                          engine::getTexture(*world.vm, u"addons/objects/stale.dds").get()};
    // The data folder, the upscale switch and both cache files have to be in place before this
    // call, which does the loading.
    display->uploadTextures(*world.vm, list);
    ASSERT_NE(list[0]->deviceTexture, 0u);
    ASSERT_NE(list[1]->deviceTexture, 0u);
    EXPECT_TRUE(list[0]->upscaled);
    EXPECT_FALSE(list[1]->upscaled);
    // 8x8 and the source's 4x4 level behind it; the stale one is the source alone.
    EXPECT_EQ(display->textureBytes.at(list[0]->deviceTexture), 8 * 8 * 4 + 4 * 4 * 4);
    // 4 x 4 x 4 = 64 bytes, against 256 + 64 = 320 for the doubled texture.
    EXPECT_EQ(display->textureBytes.at(list[1]->deviceTexture), 4 * 4 * 4);

    render::Renderer2D& r = display->renderer2d;
    r.beginFrame(256, 128, 0x000000, true);
    r.setProjection(0, 0, 256, 128, 256, 128);
    // Draws the whole texture 64 pixels square at the top of the frame, so the two quads cover x 0
    // to 63 and 64 to 127.
    auto quad = [&](unsigned texture, float x) {
        const render::GuiVertex v[4] = {{x, 0, 0, 0}, {x + 64, 0, 1, 0}, {x + 64, 64, 1, 1}, {x, 64, 0, 1}};
        r.draw(texture, render::Prim::Quads, v, 4);
    };
    quad(list[0]->deviceTexture, 0);
    quad(list[1]->deviceTexture, 64);
    r.endFrame();
    const std::vector<std::uint8_t> rgba = r.readPixels();
    ASSERT_EQ(rgba.size(), std::size_t(256) * 128 * 4);
    const std::string png = (std::filesystem::path(::testing::TempDir()) / "upscale_cache_live.png").string();
    // The picture is only an aid for looking into a failure; the checks go on if it cannot be
    // written.
    if (FILE* f = std::fopen(png.c_str(), "wb")) {
        const std::vector<std::uint8_t> bytes = test::encodePngRgba(256, 128, rgba);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Packs a pixel with red in the highest byte and alpha in the lowest, so opaque green reads
    // 0x00FF00FF.
    auto at = [&](int x, int y) {
        const std::uint8_t* p = rgba.data() + (std::size_t(y) * 256 + std::size_t(x)) * 4;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    // The fresh texture shows its green copy; the stale one its own blue.
    for (auto [x, y] : {std::pair{1, 1}, {32, 32}, {62, 62}}) EXPECT_EQ(at(x, y), 0x00FF00FFu) << x << "," << y << " " << png;
    // The samples stay at least one pixel inside the quad, away from its edges.
    for (auto [x, y] : {std::pair{65, 1}, {96, 32}, {126, 62}}) EXPECT_EQ(at(x, y), 0x0000FFFFu) << x << "," << y << " " << png;
    // Outside both quads the black clear colour remains, with full alpha.
    EXPECT_EQ(at(200, 100), 0x000000FFu) << png;
}
