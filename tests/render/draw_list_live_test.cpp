// Draw lists on the OpenGL device (llvmpipe under the test X server): a cube lit through the
// built-in program, checked against the lighting formula at the centre pixel, and fog.
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/png_write.h"
#include "render/renderer_3d.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace gpu = vesk::render::gpu;
using vesk::render::DrawItem;
using vesk::render::GpuMaterial;
using vesk::render::GpuMesh;
using vesk::render::MeshData;
using vesk::render::RenderTarget;
using vesk::render::SceneLight;
using vesk::render::SceneView;
using vesk::render::TargetFormat;

namespace {

constexpr int kSize = 64;
constexpr double kHalfFov = M_PI / 6;  // 60 degrees vertically
constexpr double kEyeDistance = 5;

// A cube of side 2 around the origin, four vertices with the face's normal per face, wound
// counter-clockwise seen from outside.
MeshData cube() {
    MeshData m;
    // Normal, then u and v with u x v = normal.
    const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& f : faces) {
        const uint32_t base = static_cast<uint32_t>(m.positions.size() / 3);
        for (const auto& c : corners) {
            for (int k = 0; k < 3; ++k) m.positions.push_back(f[0][k] + c[0] * f[1][k] + c[1] * f[2][k]);
            m.normals.insert(m.normals.end(), f[0], f[0] + 3);
            m.uv0.insert(m.uv0.end(), {0, 0});
        }
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    m.parts = {{0, 24, 0, 36, 0, 0}};
    return m;
}

class LiveDrawListTest : public vesk::test::LiveWindowTest {
protected:
    void SetUp() override {
        window = openWindow(desc(kSize, kSize));
        ASSERT_TRUE(window);
        ASSERT_TRUE(vesk::test::installGlDevice(*window));
        std::string error;
        ASSERT_TRUE(r3.init(&error)) << error;
        ASSERT_TRUE(r3.makeTarget(target, kSize, kSize, TargetFormat::Rgba8, true, true));
        mesh = r3.upload(cube(), {});

        // Eye at (0, 0, 5) looking down -z; a perspective of 60 degrees, near 1, far 100.
        view.view.m[14] = -float(kEyeDistance);
        const float f = float(1 / std::tan(kHalfFov)), n = 1, fa = 100;
        view.proj = vesk::render::Mat4{};
        view.proj.m[0] = f;
        view.proj.m[5] = f;
        view.proj.m[10] = (fa + n) / (n - fa);
        view.proj.m[11] = -1;
        view.proj.m[14] = 2 * fa * n / (n - fa);
        view.proj.m[15] = 0;
        view.eye = {0, 0, float(kEyeDistance)};
        SceneLight light;
        light.position = {2, 3, 4};
        const float ambient[4] = {0.1f, 0.05f, 0.0f, 1}, diffuse[4] = {1, 0.5f, 0.25f, 1};
        std::copy(ambient, ambient + 4, light.ambient);
        std::copy(diffuse, diffuse + 4, light.diffuse);
        view.lights = {light};
        const float model[4] = {0.2f, 0.3f, 0.4f, 1};
        std::copy(model, model + 4, view.lightModelAmbient);

        materials.resize(1);
        item.mesh = &mesh;
        item.materials = &materials;
    }
    void TearDown() override {
        r3.destroy(mesh);
        r3.destroyTarget(target);
        gpu::setDevice(nullptr);
        window.reset();
    }

    // Draws the item into the target cleared to 0x102030 and returns its pixels, rows from the
    // bottom; also saved as <name>.png (top row first) to look at.
    std::vector<uint8_t> render(const std::string& name) {
        r3.begin(&target, 0, 0, kSize, kSize, 0x102030, true, 0, kSize);
        r3.draw(view, {item});
        r3.end(kSize, kSize);
        std::vector<uint8_t> px(kSize * kSize * 4), top(px.size());
        gpu::dev()->readPixels(target.framebuffer, 0, 0, kSize, kSize, px.data());
        for (int y = 0; y < kSize; ++y)
            std::copy_n(px.begin() + y * kSize * 4, kSize * 4, top.begin() + (kSize - 1 - y) * kSize * 4);
        const vesk::Bytes png = vesk::render::encodePng(top.data(), kSize, kSize);
        const auto path = std::filesystem::path(::testing::TempDir()) / (name + ".png");
        if (FILE* file = std::fopen(path.string().c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
        return px;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[size_t(y * kSize + x) * 4]; }

    std::unique_ptr<vesk::platform::Window> window;
    vesk::render::Renderer3D r3;
    RenderTarget target;
    GpuMesh mesh;
    SceneView view;
    std::vector<GpuMaterial> materials;
    DrawItem item;
};

} // namespace

TEST_F(LiveDrawListTest, LitCubeCentreFollowsTheBuiltinLighting) {
    const auto px = render("lit-cube");
    // The centre pixel (32, 32) samples at (32.5, 32.5): the point of the front face (z = 1) seen
    // there, in eye space.
    const double ndc = (32.5 / kSize) * 2 - 1, depth = kEyeDistance - 1;
    const double p[3] = {ndc * depth * std::tan(kHalfFov), ndc * depth * std::tan(kHalfFov), -depth};
    const double lightEye[3] = {2, 3, 4 - kEyeDistance};
    double l[3], length = 0;
    for (int k = 0; k < 3; ++k) {
        l[k] = lightEye[k] - p[k];
        length += l[k] * l[k];
    }
    const double lambert = std::clamp(l[2] / std::sqrt(length), 0.0, 1.0);  // the face normal is +z
    const GpuMaterial& m = materials[0];
    const SceneLight& light = view.lights[0];
    for (int c = 0; c < 3; ++c) {
        const double colour = m.emission[c] + view.lightModelAmbient[c] * m.ambient[c] + light.ambient[c] * m.ambient[c] +
                              lambert * light.diffuse[c] * m.diffuse[c];
        EXPECT_NEAR(at(px, 32, 32)[c], std::clamp(colour, 0.0, 1.0) * 255, 2.0) << "channel " << c;
    }
    EXPECT_EQ(at(px, 32, 32)[3], 255);
    // Beside the cube, the clear colour (alpha 0).
    EXPECT_EQ(std::vector<uint8_t>(at(px, 1, 1), at(px, 1, 1) + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0}));
    // The front face reaches 0.433 of the half-width out: pixels 18 to 45.
    EXPECT_NE(at(px, 32, 44)[0], 0x10);
    EXPECT_EQ(at(px, 32, 47)[0], 0x10);
    EXPECT_NE(at(px, 19, 32)[0], 0x10);
    EXPECT_EQ(at(px, 17, 32)[0], 0x10);
}

TEST_F(LiveDrawListTest, CubePastTheFogEndTakesTheFogColour) {
    view.fog = 1;
    view.fogStart = 1;
    view.fogEnd = 3;
    const float fog[4] = {0.2f, 0.4f, 0.6f, 1};
    std::copy(fog, fog + 4, view.fogColor);
    const auto px = render("fogged-cube");
    EXPECT_NEAR(at(px, 32, 32)[0], 51, 1);
    EXPECT_NEAR(at(px, 32, 32)[1], 102, 1);
    EXPECT_NEAR(at(px, 32, 32)[2], 153, 1);
    EXPECT_EQ(at(px, 1, 1)[0], 0x10) << "fog applies to drawn surfaces only";
}

TEST_F(LiveDrawListTest, HalfTransparentItemBlendsOverTheClearColour) {
    item.alpha = 0.5f;
    materials[0].flags = 0x1;  // ALPHABLEND: the built-in program scales alpha by the material's ambient alpha
    materials[0].ambient[3] = 0.5f;
    view.lights.clear();
    const float white[4] = {1, 1, 1, 1};
    std::copy(white, white + 4, materials[0].emission);
    const auto px = render("blended-cube");
    // Emission 1 at alpha 0.5 over 0x10: 0.5 x 255 + 0.5 x 16.
    EXPECT_NEAR(at(px, 32, 32)[0], 0.5 * 255 + 0.5 * 0x10, 2.0);
    EXPECT_NEAR(at(px, 32, 32)[2], 0.5 * 255 + 0.5 * 0x30, 2.0);
}

TEST_F(LiveDrawListTest, SceneProgramDrawsWithTheScaledMaterial) {
    std::string error;
    const unsigned program = r3.buildProgram(
        "varying vec4 shade;\nvoid main() { shade = gl_Color; gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }",
        "varying vec4 shade;\nvoid main() { gl_FragColor = shade * gl_FrontMaterial.diffuse; }", &error, false, 0);
    ASSERT_NE(program, 0u) << error;
    GpuMaterial& m = materials[0];
    m.programs[0] = {0, program};
    const float diffuse[4] = {1, 0.6f, 0.2f, 1};
    std::copy(diffuse, diffuse + 4, m.diffuse);
    view.lightScale = 0.5f;
    const auto px = render("scene-program-cube");
    EXPECT_NEAR(at(px, 32, 32)[0], 127.5, 1.0);
    EXPECT_NEAR(at(px, 32, 32)[1], 76.5, 1.0);
    EXPECT_NEAR(at(px, 32, 32)[2], 25.5, 1.0);
    EXPECT_EQ(at(px, 32, 32)[3], 255);
    EXPECT_EQ(at(px, 1, 1)[0], 0x10);
}
