// The light-map texture on the OpenGL device (llvmpipe) and the Vulkan device (lavapipe, validation
// layer on) under the test X server: the vehicles' pass lights a disc of the lower half and nothing
// else, and the lamp map's rows read back as the CPU painted them.
#include "engine/display.h"
#include "engine/night/light_map.h"
#include "render/gpu/device.h"
#include "render/png_write.h"
#include "render/records.h"
#include "tests/engine/night/live_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;

class NightLightMap : public NightLiveDevice {
protected:
    void SetUp() override { openDevice(true); }

    // The red channel of the whole light-map texture, row 0 first; rows `from`..`to` also saved
    // as a grey PNG (red x `gain`, rows from the top) to look at.
    std::vector<float> readRed(unsigned texture, int from, int to, float gain, const std::string& name) {
        std::vector<float> red(static_cast<std::size_t>(engine::kLightMapWidth) * engine::kLightMapHeight);
        gpu::dev()->readTexture(texture, engine::kLightMapWidth, engine::kLightMapHeight, red.data());
        const int rows = to - from + 1;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(engine::kLightMapWidth) * rows * 4, 255);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < engine::kLightMapWidth; ++j) {
                const float v = red[static_cast<std::size_t>(from + i) * engine::kLightMapWidth + j] * gain;
                const auto b = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
                std::uint8_t* p = &rgba[(static_cast<std::size_t>(rows - 1 - i) * engine::kLightMapWidth + j) * 4];
                p[0] = p[1] = p[2] = b;
            }
        const Bytes png = render::encodePng(rgba.data(), engine::kLightMapWidth, rows);
        const auto path = std::filesystem::path(::testing::TempDir()) / (name + "-" + GetParam() + ".png");
        if (FILE* file = std::fopen(path.string().c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
        return red;
    }

};

TEST_P(NightLightMap, ADiscLightLightsItsRadiusAndNothingElse) {
    // A window from (-470, -460); the disc at its centre texel's corner plus a quarter texel.
    const float originX = -470, originZ = -460;
    const float cx = originX + 480.1171875f, cz = originZ + 480.1171875f;
    engine::LightShape disc;
    disc.originX = cx;
    disc.originZ = cz;
    disc.w0 = 3.2f;
    disc.intensity = 1;
    disc.height = 8;
    render::SceneView view;
    ASSERT_TRUE(engine::renderVehicleLights(*display, {disc}, originX, originZ, view));
    render::RenderTarget* target = engine::lightMapTarget(*display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(view.carMap, target->color);
    const std::vector<float> red = readRed(target->color, 1000, 1050, 1.0f, "vehicle-light-disc");
    int lit = 0;
    for (int i = 0; i < engine::kLampMapFirstRow; ++i)
        for (int j = 0; j < engine::kLightMapWidth; ++j) {
            const float x = originX + (static_cast<float>(j) + 0.5f) * engine::kCarMapTexel;
            const float z = originZ + (static_cast<float>(i) + 0.5f) * engine::kCarMapTexel;
            const float d = std::hypot(x - cx, z - cz);
            const float r = red[static_cast<std::size_t>(i) * engine::kLightMapWidth + j];
            if (d < 3.0f) {
                ASSERT_GT(r, 0.0f) << j << ", " << i;
                // The fragment stage's weight, within half-float precision.
                ASSERT_NEAR(r, engine::lightShapeWeight(disc, x - cx, z - cz), 2e-3f) << j << ", " << i;
                ++lit;
            } else if (d > 3.4f) {
                ASSERT_EQ(r, 0.0f) << j << ", " << i;
            }
        }
    EXPECT_GT(lit, 100);
}

TEST_P(NightLightMap, LampMapRowsHoldTheCpuPixels) {
    engine::LampMapState s;
    s.lights = {{-20, 6, -10, 0}, {-19, 7, -10, 1}, {30, 5, 25, 2}};
    engine::layoutLampMap(s, 64, 48, 3.0f, 16);
    engine::paintLampMap(s, 0, 0, s.width - 1, s.height - 1);
    engine::uploadLampMap(*display, s, {0, 0, s.width - 1, s.height - 1}, true);
    render::RenderTarget* target = engine::lightMapTarget(*display);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(s.texture, target->color);
    std::vector<float> red =
        readRed(target->color, engine::kLampMapFirstRow, engine::kLampMapFirstRow + s.height - 1, 1.0f, "lamp-map");
    auto expectRows = [&](const char* when) {
        for (int i = 0; i < engine::kLampMapFirstRow; ++i)
            for (int j = 0; j < engine::kLightMapWidth; ++j) {
                const float r = red[static_cast<std::size_t>(engine::kLampMapFirstRow + i) * engine::kLightMapWidth + j];
                const int cpu = i < s.height && j < s.width ? s.pixels[(static_cast<std::size_t>(i) * s.width + j) * 4 + 2] : 0;
                ASSERT_EQ(std::lround(r * 255.0f), cpu) << when << ": " << j << ", " << i;
            }
    };
    expectRows("all");

    // One lamp moved: only its rows are sent again, and the texture holds the new picture.
    const std::vector<engine::LampLight> before = s.lights;
    s.lights[2].x = 10;
    const engine::TexelArea area = engine::lampMapDirtyArea(s, engine::changedLampLights(before, s.lights));
    engine::paintLampMap(s, area.c0, area.r0, area.c1, area.r1);
    engine::uploadLampMap(*display, s, area, false);
    red = readRed(target->color, engine::kLampMapFirstRow, engine::kLampMapFirstRow + s.height - 1, 1.0f,
                  "lamp-map-area");
    expectRows("area");
}

INSTANTIATE_TEST_SUITE_P(LiveDevices, NightLightMap, ::testing::Values("gl", "vulkan"));

} // namespace
} // namespace vesk::test
