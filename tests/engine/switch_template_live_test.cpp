// A generated tram switch drawn for real (OpenGL on llvmpipe): the main piece (a strip along z)
// and the branch piece (a strip along x, moved by the footprint offset) in flat colours, seen
// straight down through an orthographic camera by the built-in program.
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/png_write.h"
#include "render/renderer_3d.h"
#include "tests/engine/derived_pieces.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using namespace test_pieces;
namespace gpu = render::gpu;
using Rgb = std::array<int, 3>;

// 128 pixels over 16 units: pixel (i, j), rows from the bottom, shows world x = -8 + (i + 0.5) / 8,
// z = 8 - (j + 0.5) / 8.
constexpr int kSize = 128;
constexpr float kHalf = 8.0f;
constexpr Rgb kMain = {0xCC, 0x22, 0x11}, kBranch = {0x11, 0xAA, 0x44}, kClear = {0x10, 0x20, 0x30};

render::GpuMaterial flat(const Rgb& rgb) {
    render::GpuMaterial m;
    for (int c = 0; c < 3; ++c) {
        m.emission[c] = static_cast<float>(rgb[static_cast<std::size_t>(c)]) / 255.0f;
        m.ambient[c] = m.diffuse[c] = 0.0f;
    }
    return m;
}

// Two triangles covering x0..x1 by z0..z1 at height 0, facing up.
std::vector<std::array<Vec3, 3>> strip(float x0, float x1, float z0, float z1) {
    return {tri({x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}), tri({x0, 0, z0}, {x1, 0, z1}, {x1, 0, z0})};
}

class LiveSwitchTemplate : public test::LiveWindowTest {
protected:
    void SetUp() override {
        window = openWindow(desc(kSize, kSize));
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::installGlDevice(*window));
        std::string error;
        ASSERT_TRUE(r3.init(&error)) << error;
        ASSERT_TRUE(r3.makeTarget(target, kSize, kSize, render::TargetFormat::Rgba8, true, true));
    }
    void TearDown() override {
        r3.destroy(mesh);
        r3.destroyTarget(target);
        gpu::setDevice(nullptr);
        window.reset();
    }

    std::vector<std::uint8_t> drawTopDown(const render::MeshData& data, const std::vector<render::GpuMaterial>& materials) {
        mesh = r3.upload(data, {});
        render::DrawItem item;
        item.mesh = &mesh;
        item.materials = &materials;
        render::SceneView view;
        float* v = view.view.m;
        for (int k = 0; k < 16; ++k) v[k] = 0;
        v[0] = 1, v[6] = 1, v[9] = -1, v[15] = 1, v[14] = -10;  // eye 10 above, -z up the screen
        float* p = view.proj.m;
        for (int k = 0; k < 16; ++k) p[k] = 0;
        p[0] = p[5] = 1 / kHalf;
        p[10] = -2.0f / 19;
        p[14] = -21.0f / 19;
        p[15] = 1;
        view.eye = {0, 10, 0};
        const std::uint32_t clear = std::uint32_t(kClear[0]) << 16 | std::uint32_t(kClear[1]) << 8 | std::uint32_t(kClear[2]);
        r3.begin(&target, 0, 0, kSize, kSize, clear, true, 0, kSize);
        r3.draw(view, {item});
        r3.end(kSize, kSize);
        std::vector<std::uint8_t> px(kSize * kSize * 4), top(px.size());
        gpu::dev()->readPixels(target.framebuffer, 0, 0, kSize, kSize, px.data());
        for (int y = 0; y < kSize; ++y)
            std::copy_n(px.begin() + y * kSize * 4, kSize * 4, top.begin() + (kSize - 1 - y) * kSize * 4);
        const Bytes png = render::encodePng(top.data(), kSize, kSize);
        const std::string file = (std::filesystem::path(::testing::TempDir()) / "tram_switch.png").string();
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
        return px;
    }

    // The colour around world (x, z).
    static Rgb colourAt(const std::vector<std::uint8_t>& px, float x, float z) {
        const int i = static_cast<int>((x + kHalf) * kSize / (2 * kHalf));
        const int j = static_cast<int>((kHalf - z) * kSize / (2 * kHalf));
        const std::uint8_t* at = &px[(static_cast<std::size_t>(j) * kSize + static_cast<std::size_t>(i)) * 4];
        return {at[0], at[1], at[2]};
    }

    std::unique_ptr<platform::Window> window;
    render::Renderer3D r3;
    render::RenderTarget target;
    render::GpuMesh mesh;
};

TEST_F(LiveSwitchTemplate, TheSwitchModelCoversBothPieces) {
    Pieces p;
    const std::vector<std::pair<const char16_t*, int>> oneByOne = {{u"offsetx", 0}, {u"width", 1}, {u"offsetz", 0}, {u"length", 1}};
    std::vector<std::pair<const char16_t*, int>> oneByTwo = oneByOne;
    oneByTwo[3].second = 2;
    p.add("tram_small_basic", "m/basic.object", model(strip(-6, 6, -1, 1)), oneByOne);
    p.add("tram_small_turn45l", "m/turn45l.object", model(strip(-1, 1, -6, 6)), oneByTwo);
    p.add("tram_small_turn45r", "m/turn45r.object", model(strip(-1, 1, -6, 6)), oneByOne);
    p.add("tram_small_diag", "m/diag.object", model(strip(-1, 1, -6, 6)), oneByOne);
    p.port("tram_small_basic");
    ObjectObj* s = p.find("tram_small_switch45l");
    ASSERT_TRUE(s && s->model);
    ASSERT_EQ(s->model->mesh.parts.size(), 2u);

    const std::vector<std::uint8_t> px = drawTopDown(s->model->mesh, {flat(kMain), flat(kBranch)});
    // The main strip along z; the branch strip along x, moved by 1.5 towards +z (drawn over the main
    // one where they cross).
    EXPECT_EQ(colourAt(px, 0, -4), kMain);
    EXPECT_EQ(colourAt(px, 0, 5), kMain);
    EXPECT_EQ(colourAt(px, -4, 1.5f), kBranch);
    EXPECT_EQ(colourAt(px, 4, 2.25f), kBranch);
    EXPECT_EQ(colourAt(px, 4, 0.25f), kClear);  // where the branch lay before its move
    EXPECT_EQ(colourAt(px, -4, -4), kClear);
    EXPECT_EQ(colourAt(px, 7, 1.5f), kClear);
}

} // namespace
} // namespace vesk::engine
