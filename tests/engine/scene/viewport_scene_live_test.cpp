// The viewport scene pass drawn for real through the display's frame: a ground plane and a box
// lit by a sun, on OpenGL (llvmpipe) and, in a child process, on Vulkan (lavapipe) with the
// validation layer. Pictures are saved below the test temporary folder.
#include "engine/scene/camera.h"
#include "engine/scene/lights.h"
#include "engine/scene/viewport_scene.h"
#include "render/gpu/device.h"
#include "render/png_decode.h"
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/scene_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;
using test::MaterialRecord;
using test::ModelVertex;

MaterialRecord paint(const char* name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    MaterialRecord m;
    m.name = name;
    const std::uint8_t c[4] = {r, g, b, 255};
    std::copy(c, c + 4, m.ambient);
    std::copy(c, c + 4, m.diffuse);
    return m;
}

// One part: the quads given by their four corners and normal, counter-clockwise seen from outside.
std::string quadsModel(const std::vector<std::vector<render::Vec3>>& quads, const std::vector<render::Vec3>& normals,
                       const MaterialRecord& material) {
    test::ModelObject o;
    for (std::size_t q = 0; q < quads.size(); ++q) {
        const auto base = static_cast<std::uint32_t>(o.mesh.vertices.size());
        for (const render::Vec3& p : quads[q]) {
            ModelVertex v;
            v.pos[0] = p.x;
            v.pos[1] = p.y;
            v.pos[2] = p.z;
            v.normal[0] = normals[q].x;
            v.normal[1] = normals[q].y;
            v.normal[2] = normals[q].z;
            o.mesh.vertices.push_back(v);
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) o.mesh.indices.push_back(base + i);
    }
    MaterialRecord m = material;
    m.counts[0] = 0;
    m.counts[1] = static_cast<std::uint32_t>(o.mesh.vertices.size());
    m.counts[2] = 0;
    m.counts[3] = static_cast<std::uint32_t>(o.mesh.indices.size());
    o.mesh.parts = {m};
    return test::asText(test::objectFile(o));
}

// A square of side 2h at y = 0, facing up.
std::string groundModel(float h) {
    return quadsModel({{{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}}}, {{0, 1, 0}}, paint("ground", 150, 150, 150));
}

// A cube from (-1, 0, -1) to (1, 2, 1).
std::string boxModel() {
    const float a = -1, b = 1, lo = 0, hi = 2;
    return quadsModel({{{a, hi, b}, {b, hi, b}, {b, hi, a}, {a, hi, a}},
                       {{a, lo, b}, {b, lo, b}, {b, hi, b}, {a, hi, b}},
                       {{b, lo, a}, {a, lo, a}, {a, hi, a}, {b, hi, a}},
                       {{b, lo, b}, {b, lo, a}, {b, hi, a}, {b, hi, b}},
                       {{a, lo, a}, {a, lo, b}, {a, hi, b}, {a, hi, a}}},
                      {{0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}}, paint("box", 200, 60, 40));
}

// A default shader whose main pass darkens what the shadow map hides; its caster variant draws
// depth only. Both apply the trapezoid warp the same way.
const char kShadowShader[] = R"(this.matMask = 0;
this.meshMask = 0;
this.envMask = 0xFFFFF;
this.vertexComponent = "shadowed.vertex";
this.fragmentComponent = "shadowed.fragment";
)";
const char kShadowVertex[] = R"(#$shadowed = bool($envFlags & 2);
#$caster = bool($envFlags & 4);
uniform mat4 shadowTransform;
uniform mat4 shadowWarp;
varying vec4 shadowCoord;
void main() {
  vec4 eyePos = gl_ModelViewMatrix * gl_Vertex;
  shadowCoord = vec4(0.0);
  #if ($shadowed) {
  shadowCoord = shadowWarp * (shadowTransform * eyePos);
  #}
  #if ($caster) {
  gl_Position = shadowWarp * (gl_ProjectionMatrix * eyePos);
  #} else {
  gl_Position = gl_ProjectionMatrix * eyePos;
  #}
}
)";
const char kShadowFragment[] = R"(#$shadowed = bool($envFlags & 2);
varying vec4 shadowCoord;
#if ($shadowed) {
uniform sampler2DShadow texture7;
#}
void main() {
  float lit = 1.0;
  #if ($shadowed) {
  vec3 c = shadowCoord.xyz / shadowCoord.w * 0.5 + 0.5;
  c.z -= 0.002;
  lit = shadow2D(texture7, c).r;
  #}
  gl_FragColor = vec4(vec3(0.8) * (0.4 + 0.6 * lit), 1.0);
}
)";

using Files = std::vector<std::pair<std::string, std::string>>;

Files sceneFiles(bool shadowShader) {
    Files files = {{"models/ground.object", groundModel(20)}, {"models/wide_ground.object", groundModel(300)},
                   {"models/box.object", boxModel()}};
    if (shadowShader) {
        files.emplace_back("shaders/default/default.shader", kShadowShader);
        files.emplace_back("shaders/default/shadowed.vertex", kShadowVertex);
        files.emplace_back("shaders/default/shadowed.fragment", kShadowFragment);
    }
    return files;
}

constexpr int kWidth = 320, kHeight = 240;  // the smallest game window

// The horizontal direction the sun's shadows fall in (unit length) and the sun's height over
// its horizontal distance.
void shadowDirection(test::SceneHarness& h, float& dx, float& dz, float& slope) {
    render::SceneLight sun;
    ASSERT_TRUE(sunLight(h.vm(), h.sun.get(), sun));
    const render::Vec3 s = sun.position;
    const float flat = std::sqrt(s.x * s.x + s.z * s.z);
    ASSERT_GT(flat, 0);
    ASSERT_GT(s.y, 0);
    dx = -s.x / flat;
    dz = -s.z / flat;
    slope = s.y / flat;
}

// The camera 25 units from the box's centre looking `pitch` degrees down from the side the box's
// shadow falls to, or from `turn` degrees round from there.
void lookAtBox(test::SceneHarness& h, float pitch, float turn = 0) {
    float dx = 0, dz = 0, slope = 0;
    shadowDirection(h, dx, dz, slope);
    h.orbit({0, 1, 0}, 25, pitch, std::atan2(dx, dz) * 57.29578f + turn);
}

// The box (and the ground), the sun white with a dim ambient, the camera looking 60° down.
void buildScene(test::SceneHarness& h, bool ground = true, const char* groundModelPath = "models/ground.object") {
    if (ground) h.addModel(groundModelPath);
    h.addModel("models/box.object");
    h.sunColours(0xFF202020u, 0xFFFFFFFFu);
    lookAtBox(h, -60);
}

// The window pixel that shows the world point p through the harness's camera.
void project(test::SceneHarness& h, render::Vec3 p, int& x, int& y) { h.pixelOf(p, x, y); }

int brightness(const test::Picture& p, int x, int y) { return p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2]; }

// The ground point beside the box on its shadow's side, halfway out to where the shadow of the
// top's centre falls (2 / slope from the centre).
render::Vec3 besideTheBox(test::SceneHarness& h) {
    float dx = 0, dz = 0, slope = 0;
    shadowDirection(h, dx, dz, slope);
    const float beside = 1.45f + (2 / slope - 1.45f) / 2;
    return {beside * dx, 0, beside * dz};
}

// The ground beside the box seen from one pitch across the shadow's direction, on ground reaching
// past the view, without and with a shadow effect that covers the view's footprint on a plane 10
// below the camera's target (clipYPlane), and whether the top middle of the frame shows the clear
// colour (the sky).
struct ClippedShadowProbe {
    float pitch;
    int plain = -1, shadowed = -1;
    bool skyInView = false;
};

// Draws the probes on the harness's device, `frames` frames each, the pictures named after it.
std::vector<ClippedShadowProbe> probeClippedShadows(test::SceneHarness& h, int frames) {
    std::vector<ClippedShadowProbe> probes = {{-50}, {-20}};
    buildScene(h, true, "models/wide_ground.object");
    const std::string device = render::gpu::dev()->backendName();
    const auto look = [&](ClippedShadowProbe& probe, int& out, const std::string& what) {
        lookAtBox(h, probe.pitch, 90);
        test::Picture p;
        for (int i = 0; i < frames; ++i) p = h.frame("clipped_" + what + "_" + std::to_string(static_cast<int>(-probe.pitch)) + "_" + device);
        if (p.width != kWidth || p.height != kHeight) return;
        probe.skyInView = p.rgb(kWidth / 2, 0) == std::vector<int>{0x20, 0x30, 0x40};
        int x = 0, y = 0;
        project(h, besideTheBox(h), x, y);
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) out = brightness(p, x, y);
    };
    for (ClippedShadowProbe& probe : probes) look(probe, probe.plain, "plain");
    script::Ref<script::Object> effect = h.shadowEffect();
    if (!effect) return probes;
    h.set(effect.get(), u"maxDistance", Value::number(60));
    h.set(effect.get(), u"clipYPlane", Value::boolean(true));
    h.set(effect.get(), u"yPlane", Value::number(-10));
    for (ClippedShadowProbe& probe : probes) look(probe, probe.shadowed, "shadowed");
    return probes;
}

// What both devices must show: from -50° no sky, from -20° the sky, and from both the ground
// beside the box clearly darker with the effect.
void expectClippedShadows(const std::vector<ClippedShadowProbe>& probes, const std::string& device) {
    ASSERT_EQ(probes.size(), 2u) << device;
    for (const ClippedShadowProbe& p : probes) {
        EXPECT_EQ(p.skyInView, p.pitch > -30) << device << " at pitch " << p.pitch;
        ASSERT_GE(p.plain, 0) << device << " at pitch " << p.pitch;
        EXPECT_LT(p.shadowed + 60, p.plain) << device << " at pitch " << p.pitch << ": no shadow beside the box";
    }
}

// A frame of the shadowed scene of the Vulkan child, drawn again here on OpenGL.
test::Picture shadowedSceneFrame(test::SceneHarness& h, const std::string& name) {
    buildScene(h);
    EXPECT_TRUE(h.shadowEffect(512, 512));
    test::Picture p;
    for (int i = 0; i < 3; ++i) p = h.frame(name);
    return p;
}

class LiveViewportScene : public ::testing::Test {};

TEST_F(LiveViewportScene, BoxAtTheCentreClearColourAtTheCorners) {
    test::SceneHarness h(kWidth, kHeight, sceneFiles(false));
    ASSERT_TRUE(h.opened()) << h.error;
    buildScene(h, false);
    const test::Picture p = h.frame("viewport_box");
    ASSERT_EQ(p.width, kWidth);
    ASSERT_EQ(p.height, kHeight);

    // The built-in program on the box's top face: the material's emission, ambient from the
    // scene's and the sun's ambient colours, diffuse by the angle to the sun.
    auto* box = dynamic_cast<ObjectObj*>(h.scene->children.back().get());
    ASSERT_TRUE(box && box->materials && !box->materials->empty());
    const render::GpuMaterial& m = box->materials->front();
    render::SceneLight sun;
    ASSERT_TRUE(sunLight(h.vm(), h.sun.get(), sun));
    const render::Vec3 top{0, 2, 0};
    render::Vec3 l{sun.position.x - top.x, sun.position.y - top.y, sun.position.z - top.z};
    const float cosine = std::max(0.0f, l.y / std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z));
    std::vector<int> want;
    for (int c = 0; c < 3; ++c) {
        const float v = m.emission[c] + (0.1f + sun.ambient[c]) * m.ambient[c] + cosine * sun.diffuse[c] * m.diffuse[c];
        want.push_back(static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
    }
    const std::vector<int> centre = p.rgb(kWidth / 2, kHeight / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], want[c], 2) << "channel " << c;

    for (auto [cx, cy] : {std::pair{0, 0}, std::pair{kWidth - 1, 0}, std::pair{0, kHeight - 1},
                          std::pair{kWidth - 1, kHeight - 1}})
        EXPECT_EQ(p.rgb(cx, cy), (std::vector<int>{0x20, 0x30, 0x40})) << cx << "," << cy;
    EXPECT_EQ(render::gpu::dev()->backendName(), std::string("OpenGL"));
}

TEST_F(LiveViewportScene, ShadowEffectDarkensTheGroundBesideTheBox) {
    test::SceneHarness h(kWidth, kHeight, sceneFiles(true));
    ASSERT_TRUE(h.opened()) << h.error;
    buildScene(h);
    const test::Picture plain = h.frame("viewport_unshadowed");

    script::Ref<script::Object> effect = h.shadowEffect();
    ASSERT_TRUE(effect);
    h.set(effect.get(), u"maxDistance", Value::number(60));
    const test::Picture shadowed = h.frame("viewport_shadowed");
    EXPECT_TRUE(lastViewportPass().casterPass);
    EXPECT_EQ(lastViewportPass().passKey & 2u, 2u);

    // The ground just past the box on the shadow's side is in the shadow; ground on the sun's
    // side stays lit.
    float dx = 0, dz = 0, slope = 0;
    shadowDirection(h, dx, dz, slope);
    ASSERT_GT(2 / slope, 1.6f);
    int x = 0, y = 0;
    project(h, besideTheBox(h), x, y);
    ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << x << "," << y;
    EXPECT_LT(brightness(shadowed, x, y) + 60, brightness(plain, x, y)) << "at " << x << "," << y;
    project(h, {-4 * dx, 0, -4 * dz}, x, y);
    ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << x << "," << y;
    EXPECT_NEAR(brightness(shadowed, x, y), brightness(plain, x, y), 6) << "at " << x << "," << y;
}

// A shadow effect clipped to the ground plane keeps its shadows when the view reaches the
// horizon: corner rays above it must not meet the plane behind the eye.
TEST_F(LiveViewportScene, GroundClippedShadowsStayWithTheSkyInView) {
    test::SceneHarness h(kWidth, kHeight, sceneFiles(true));
    ASSERT_TRUE(h.opened()) << h.error;
    expectClippedShadows(probeClippedShadows(h, 1), "OpenGL");
}

// The same scene on Vulkan with the validation layer: run by VulkanSceneWithoutValidationMessages.
TEST_F(LiveViewportScene, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    test::SceneHarness h(kWidth, kHeight, sceneFiles(true));
    ASSERT_TRUE(h.opened()) << h.error;
    const test::Picture p = shadowedSceneFrame(h, "viewport_vulkan");
    ASSERT_EQ(p.width, kWidth);
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    std::printf("rays %d key %x caster %d\n", render::gpu::dev()->rayQueries() ? 1 : 0, lastViewportPass().passKey,
                lastViewportPass().casterPass ? 1 : 0);
    std::printf("corner %d %d %d\n", p.at(0, 0)[0], p.at(0, 0)[1], p.at(0, 0)[2]);
    const int centre = brightness(p, kWidth / 2, kHeight / 2);
    std::printf("centre %d\n", centre);
}

TEST_F(LiveViewportScene, VulkanSceneWithoutValidationMessages) {
    test::ChildOptions options = test::vulkanValidated();
    options.env["VESK_RT_SHADOWS"] = "1";
    const test::ChildResult r = test::runTestInChild("LiveViewportScene.DISABLED_VulkanChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("backend Vulkan"), std::string::npos) << r.out << r.err;
    // lavapipe has no ray queries: the shadow map is drawn, the ray bits stay clear.
    EXPECT_NE(r.out.find("rays 0 key 1002 caster 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("corner 32 48 64"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;

    // The same scene on OpenGL: the two frames differ in few pixels (rasterisation and depth
    // comparison at the shadow's edges), and on both the shadowed ground is darker than the lit.
    const auto vulkanPng = std::filesystem::path(::testing::TempDir()) / "viewport_vulkan.png";
    std::ifstream in(vulkanPng, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes vulkanRgba;
    int w = 0, hgt = 0;
    ASSERT_TRUE(engine::texup::decodePng(asBytes(png), vulkanRgba, w, hgt))
        << vulkanPng;
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(hgt, kHeight);
    test::SceneHarness h(kWidth, kHeight, sceneFiles(true));
    ASSERT_TRUE(h.opened()) << h.error;
    const test::Picture gl = shadowedSceneFrame(h, "viewport_opengl");
    ASSERT_EQ(gl.width, kWidth);
    test::Picture vk;
    vk.width = w;
    vk.height = hgt;
    vk.rgba.assign(vulkanRgba.begin(), vulkanRgba.end());
    constexpr int kChannelSlack = 8, kPixelsAllowed = 40;  // of 76800; 1 differed when written
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(gl.at(x, y)[c] - vk.at(x, y)[c]) > kChannelSlack) {
                    ++differing;
                    break;
                }
    EXPECT_LE(differing, kPixelsAllowed) << "pixels differing by more than " << kChannelSlack << " in a channel";
    int x = 0, y = 0;
    project(h, besideTheBox(h), x, y);
    const render::Vec3 b = besideTheBox(h);
    int sx = 0, sy = 0;
    project(h, {-2 * b.x, 0, -2 * b.z}, sx, sy);  // as far out on the sun's side
    for (const test::Picture* p : {&gl, static_cast<const test::Picture*>(&vk)}) EXPECT_LT(brightness(*p, x, y) + 60, brightness(*p, sx, sy)) << (p == &gl ? "OpenGL" : "Vulkan");
}

// The ground clipped shadows on Vulkan: run by VulkanGroundClippedShadows.
TEST_F(LiveViewportScene, DISABLED_VulkanClippedChild) {
    if (!test::isChildProcess()) return;
    test::SceneHarness h(kWidth, kHeight, sceneFiles(true));
    ASSERT_TRUE(h.opened()) << h.error;
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    for (const ClippedShadowProbe& p : probeClippedShadows(h, 3))
        std::printf("clipped %d: plain %d shadowed %d sky %d\n", static_cast<int>(p.pitch), p.plain, p.shadowed, p.skyInView ? 1 : 0);
}

TEST_F(LiveViewportScene, VulkanGroundClippedShadows) {
    const test::ChildResult r = test::runTestInChild("LiveViewportScene.DISABLED_VulkanClippedChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("backend Vulkan"), std::string::npos) << r.out << r.err;
    std::vector<ClippedShadowProbe> probes;
    for (std::size_t at = r.out.find("clipped "); at != std::string::npos; at = r.out.find("clipped ", at + 1)) {
        ClippedShadowProbe p{0};
        int pitch = 0, sky = 0;
        if (std::sscanf(r.out.c_str() + at, "clipped %d: plain %d shadowed %d sky %d", &pitch, &p.plain, &p.shadowed, &sky) != 4) continue;
        p.pitch = static_cast<float>(pitch);
        p.skyInView = sky == 1;
        probes.push_back(p);
    }
    expectClippedShadows(probes, "Vulkan");
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
