#pragma once
// Live drawing tests that look straight down on a mesh: a window with the OpenGL device (llvmpipe
// under Xvfb), the built-in program drawing every material as a flat colour, an orthographic
// camera over a square of the ground, the pixels read back and saved as a PNG to look at.
#include "core/bytes.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/png_write.h"
#include "render/renderer_3d.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

using Rgb = std::array<int, 3>;

// A material the built-in program draws as `rgb` exactly: unlit, its emission only.
inline render::GpuMaterial flatMaterial(const Rgb& rgb) {
    render::GpuMaterial m;
    for (int c = 0; c < 3; ++c) {
        m.emission[c] = static_cast<float>(rgb[static_cast<std::size_t>(c)]) / 255.0f;
        m.ambient[c] = m.diffuse[c] = 0.0f;
    }
    return m;
}

class LiveTopDown : public LiveWindowTest {
protected:
    explicit LiveTopDown(int size) : size_(size) {}

    void SetUp() override {
        window = openWindow(desc(size_, size_));
        ASSERT_TRUE(window);
        ASSERT_TRUE(installGlDevice(*window));
        std::string error;
        ASSERT_TRUE(r3.init(&error)) << error;
        ASSERT_TRUE(r3.makeTarget(target, size_, size_, render::TargetFormat::Rgba8, true, true));
    }
    void TearDown() override {
        r3.destroy(mesh);
        r3.destroyTarget(target);
        render::gpu::setDevice(nullptr);
        window.reset();
    }

    // Draws `data` straight down from 10 above (world +x to the right, -z up the screen) over
    // centre ± half, the view moved by `shift` units towards -x and +z (half a pixel puts pixel
    // centres on a lattice), cleared to `clear`. Pixels rows from the bottom, also saved as
    // <name>.png (top row first), whose path is then in pngPath.
    std::vector<std::uint8_t> drawTopDown(const render::MeshData& data, const std::vector<render::GpuMaterial>& materials,
                                          float centreX, float centreZ, float half, float shift, const Rgb& clear,
                                          const std::string& name) {
        mesh = r3.upload(data, {});
        render::DrawItem item;
        item.mesh = &mesh;
        item.materials = &materials;

        render::SceneView view;
        float* v = view.view.m;
        for (int k = 0; k < 16; ++k) v[k] = 0;
        v[0] = 1, v[6] = 1, v[9] = -1, v[15] = 1;
        v[12] = -centreX, v[13] = centreZ, v[14] = -10;
        const float l = -half - shift, r = half - shift, n = 1, f = 20;
        float* p = view.proj.m;
        for (int k = 0; k < 16; ++k) p[k] = 0;
        p[0] = p[5] = 2 / (r - l);
        p[12] = p[13] = -(r + l) / (r - l);
        p[10] = -2 / (f - n);
        p[14] = -(f + n) / (f - n);
        p[15] = 1;
        view.eye = {centreX, 10, centreZ};

        const std::uint32_t rgb = std::uint32_t(clear[0]) << 16 | std::uint32_t(clear[1]) << 8 | std::uint32_t(clear[2]);
        r3.begin(&target, 0, 0, size_, size_, rgb, true, 0, size_);
        r3.draw(view, {item});
        r3.end(size_, size_);
        const auto rowBytes = static_cast<std::size_t>(size_) * 4;
        std::vector<std::uint8_t> px(rowBytes * static_cast<std::size_t>(size_)), top(px.size());
        render::gpu::dev()->readPixels(target.framebuffer, 0, 0, size_, size_, px.data());
        for (std::size_t y = 0; y < static_cast<std::size_t>(size_); ++y)
            std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes,
                        top.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(size_) - 1 - y) * rowBytes));
        const Bytes png = render::encodePng(top.data(), size_, size_);
        pngPath = (std::filesystem::path(::testing::TempDir()) / (name + ".png")).string();
        if (FILE* file = std::fopen(pngPath.c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
        return px;
    }

    std::unique_ptr<platform::Window> window;
    render::Renderer3D r3;
    render::RenderTarget target;
    render::GpuMesh mesh;
    std::string pngPath;

private:
    int size_;
};

} // namespace vesk::test
