// The combiner's GLSL on outside peers: every variant of the shader family, translated to GLSL
// 3.30, compiles with glslangValidator; and the night-light code draws on llvmpipe as described
// (windows switch on with the night level, lamp light reaches its band below the lamp head).
#include "engine/scene/shading/combiner.h"

#include "render/glsl_translate.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/gpu/vulkan.h"
#include "render/png_decode.h"
#include "render/png_write.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/glslang_peer.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {
namespace {

namespace gpu = render::gpu;

std::unique_ptr<test::ScriptedGame> familyGame() {
    test::ShaderFiles files = test::shaderFamily();
    files.erase("metro/scripts/init.script");
    return std::make_unique<test::ScriptedGame>(
        "", std::vector<std::pair<std::string, std::string>>(files.begin(), files.end()));
}

TEST(NightShaderGlsl, TranslatedVariantsCompileWithGlslang) {
    auto game = familyGame();
    struct Case {
        const char16_t* shader;
        std::uint32_t mat, mesh, env;
    };
    const Case cases[] = {
        {u"", 0x4000, 0, 0x1001},   {u"", 0x4000, 0x100, 0x23111}, {u"", 0, 0, 0x1000},
        {u"", 0x4080, 0, 0x1000},   {u"", 0x4003, 0, 0x4},         {u"", 0x4000, 0, 0xa},
        {u"shaders/default/base.shader", 0x4001, 0, 0x1000},      {u"shaders/water/water.shader", 0, 0, 0x1000},
        {u"shaders/trees/tree.shader", 0, 0, 0x1000},             {u"shaders/terrain/terrain.shader", 0, 0, 0x1000},
    };
    for (const Case& c : cases) {
        const std::string name = utf16ToUtf8(c.shader) + " mat " + std::to_string(c.mat) + " env " +
                                 std::to_string(c.env);
        CombinerVariant* v = combinerVariant(game->vm(), getCombiner(game->vm(), c.shader), c.mat, c.mesh, c.env);
        ASSERT_NE(v, nullptr) << name;
        ASSERT_FALSE(v->failed) << name;
        std::string error;
        const std::string vertex = render::translateGlsl110(v->vertex, false, &error, false, 0);
        ASSERT_FALSE(vertex.empty()) << name << ": " << error;
        const std::string fragment = render::translateGlsl110(v->fragment, true, &error, false, 0);
        ASSERT_FALSE(fragment.empty()) << name << ": " << error;
        EXPECT_EQ(test::glslangOpenGl(vertex, "vert"), "") << name;
        EXPECT_EQ(test::glslangOpenGl(fragment, "frag"), "") << name;
    }
}

constexpr int kSize = 64;

// Where the live tests below save what they draw, as <name>-gl.png and <name>-vulkan.png.
std::filesystem::path nightPictures() { return std::filesystem::path(VESK_BINARY_DIR) / "test-output" / "night-shader"; }

// Draws the default shader's lit fragment stage (translated) over the whole target with a vertex
// stage of its own: world height from `bottomY` at the bottom row to `topY` at the top, the left
// half with one per-vertex seed and the right half with another.
class LiveNightShader : public test::LiveWindowTest {
protected:
    void SetUp() override {
        std::string error;
        const char* renderer = std::getenv("VESK_RENDERER");
        vulkan = renderer && std::string(renderer) == "vulkan";
        platform::WindowDesc d = desc(kSize, kSize);
        d.useGl = !vulkan;
        window = openWindow(d);
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::installLiveDevice(*window, vulkan));

        game = familyGame();
        CombinerVariant* v = combinerVariant(game->vm(), getCombiner(game->vm(), u""), 0x4000, 0, 0x1001);
        ASSERT_TRUE(v && !v->failed);
        const std::string fragment = render::translateGlsl110(v->fragment, true, &error, false, 0);
        ASSERT_FALSE(fragment.empty()) << error;
        // probeModel: x the model x of the whole target; y, z the model height at the bottom and top
        // rows; w the model z at the right edge (0 at the left). The texture coordinates run from
        // (0, 0) at the top left to (1, 1) at the bottom right, as a texture lies on a model.
        static const char* vertex = "#version 330 core\n"
                                    "in vec4 pos;\n"  // x, y on screen; z world height; w seed
                                    "uniform vec4 probeColor;\nuniform vec4 probeModel;\n"
                                    "out vec4 vesk_FrontColor;\nout vec3 vesk_WorldPos;\nout float vesk_Seed;\n"
                                    "out vec3 vesk_ModelPos;\nout vec2 v_texCoord;\n"
                                    "void main() {\n  gl_Position = vec4(pos.xy, 0.0, 1.0);\n"
                                    "  vec2 q = 0.5 * pos.xy + 0.5;\n"
                                    "  vesk_FrontColor = probeColor;\n  vesk_WorldPos = vec3(0.5, pos.z, 0.5);\n"
                                    "  vesk_Seed = pos.w;\n"
                                    "  vesk_ModelPos = vec3(probeModel.x, mix(probeModel.y, probeModel.z, q.y), probeModel.w * q.x);\n"
                                    "  v_texCoord = vec2(q.x, 1.0 - q.y);\n}\n";
        program = gpu::dev()->buildProgram(vertex, fragment, {{0, "pos"}}, &error);
        ASSERT_NE(program, 0u) << error;

        target = gpu::dev()->createTexture(false, 1);
        gpu::dev()->textureImage(target, 0, 0, gpu::Format::Rgba8, kSize, kSize, gpu::PixelLayout::Bgra8, nullptr, 0);
        framebuffer = gpu::dev()->createFramebuffer(target, 0);
        ASSERT_NE(framebuffer, 0u);
        white = texture(0xFFFFFFFFu);
    }
    void TearDown() override {
        game.reset();
        gpu::setDevice(nullptr);
        window.reset();
    }

    // A 1 x 1 texture of one BGRA pixel (bytes b, g, r, a from the low byte up).
    unsigned texture(std::uint32_t bgra) {
        const unsigned t = gpu::dev()->createTexture(false, 1);
        gpu::dev()->textureImage(t, 0, 0, gpu::Format::Rgba8, 1, 1, gpu::PixelLayout::Bgra8, &bgra, 4);
        return t;
    }

    void uniform(const char* name, float x, float y = 0, float z = 0, float w = 0) {
        const int at = gpu::dev()->uniformLocation(program, name);
        ASSERT_GE(at, 0) << name;
        gpu::dev()->uniform4f(at, x, y, z, w);
    }
    void uniform1(const char* name, float x) {
        const int at = gpu::dev()->uniformLocation(program, name);
        ASSERT_GE(at, 0) << name;
        gpu::dev()->uniform1f(at, x);
    }
    void sampler(const char* name, int unit, unsigned texture) {
        const int at = gpu::dev()->uniformLocation(program, name);
        ASSERT_GE(at, 0) << name;
        gpu::dev()->uniform1i(at, unit);
        gpu::dev()->bindTexture(unit, texture, false);
    }

    // Draws and returns the RGBA bytes of every pixel, rows from the bottom; saved as a PNG.
    std::vector<std::uint8_t> draw(float bottomY, float topY, float leftSeed, float rightSeed, const std::string& png) {
        const float l = leftSeed, r = rightSeed;
        const std::vector<float> v = {-1, -1, bottomY, l, 0, -1, bottomY, l, 0, 1, topY, l,
                                      -1, -1, bottomY, l, 0, 1,  topY,    l, -1, 1, topY, l,
                                      0,  -1, bottomY, r, 1, -1, bottomY, r, 1, 1, topY, r,
                                      0,  -1, bottomY, r, 1, 1,  topY,    r, 0, 1, topY, r};
        const unsigned buffer = gpu::dev()->createBuffer();
        gpu::dev()->bufferData(buffer, v.size() * sizeof(float), v.data(), false);
        gpu::VertexAttribute a;
        a.location = 0;
        a.components = 4;
        a.buffer = buffer;
        a.stride = 16;
        const unsigned layout = gpu::dev()->createVertexLayout(&a, 1, 0);
        gpu::dev()->bindFramebuffer(framebuffer);
        gpu::dev()->viewport(0, 0, kSize, kSize);
        gpu::dev()->clear(true, false, 0, 0, 0, 1, 1);
        gpu::dev()->bindVertexLayout(layout);
        gpu::dev()->drawArrays(4, 0, 12);
        std::vector<std::uint8_t> rgba(kSize * kSize * 4);
        gpu::dev()->readPixels(framebuffer, 0, 0, kSize, kSize, rgba.data());
        gpu::dev()->destroyVertexLayout(layout);
        gpu::dev()->destroyBuffer(buffer);
        // Saved top row first, to look at.
        std::vector<std::uint8_t> top(rgba.size());
        const std::size_t row = kSize * 4;
        for (int y = 0; y < kSize; ++y)
            std::copy_n(rgba.begin() + std::ptrdiff_t(y * row), row, top.begin() + std::ptrdiff_t((kSize - 1 - y) * row));
        const std::filesystem::path out = nightPictures();
        std::filesystem::create_directories(out);
        const Bytes file = render::encodePng(top.data(), kSize, kSize);
        std::ofstream((out / (png + (vulkan ? "-vulkan.png" : "-gl.png"))).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return rgba;
    }

    std::unique_ptr<platform::Window> window;
    std::unique_ptr<test::ScriptedGame> game;
    unsigned program = 0, target = 0, framebuffer = 0, white = 0;
    bool vulkan = false;
};

// Seeds (as vertex alpha bytes) whose buildings switch their red-channel windows on at night
// levels of about 0.66 (seed 4) and 0.80 (seed 2); no window of either is lit below 0.05.
constexpr float kSeedEarly = 4.0f / 255.0f;
constexpr float kSeedLate = 2.0f / 255.0f;

TEST_F(LiveNightShader, WindowsFollowTheNightLevel) {
    gpu::dev()->useProgram(program);
    uniform("probeColor", 0, 0, 0, 1);  // no albedo: the output is the window glow alone
    uniform1("vesk_WindowOn", 1);
    struct Case {
        const char* name;
        std::uint32_t mask;  // BGRA
        float night;
        bool leftLit, rightLit;
    };
    const Case cases[] = {
        {"all windows at level 0", 0xFFFFFFFFu, 0.0f, false, false},
        {"all windows at level 1", 0xFFFFFFFFu, 1.0f, true, true},
        {"red windows at 0.73", 0x00FF0000u, 0.73f, true, false},
        {"red windows at 0.60", 0x00FF0000u, 0.60f, false, false},
        {"red windows at 0.87", 0x00FF0000u, 0.87f, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const unsigned mask = texture(c.mask);  // made through unit 0: bind the diffuse map again
        sampler("texture0", 0, white);
        sampler("vesk_WindowMask", 1, mask);
        uniform("vesk_Night", 0.1f, c.night, 0, 0);
        const std::vector<std::uint8_t> px = draw(0, 0, kSeedEarly, kSeedLate, "windows-" + std::to_string(n++));
        const std::uint8_t left = px[(32 * kSize + 16) * 4], right = px[(32 * kSize + 48) * 4];
        EXPECT_EQ(left > 20, c.leftLit) << c.name << ": " << int(left);
        EXPECT_EQ(right > 20, c.rightLit) << c.name << ": " << int(right);
        if (!c.leftLit) {
            EXPECT_EQ(left, 0) << c.name;
        }
        if (!c.rightLit) {
            EXPECT_EQ(right, 0) << c.name;
        }
        EXPECT_EQ(px[(32 * kSize + 16) * 4 + 3], 255) << c.name << ": the diffuse map's alpha";
        gpu::dev()->destroyTexture(mask);
    }
}

float smooth(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

TEST_F(LiveNightShader, LampLightReachesItsBand) {
    gpu::dev()->useProgram(program);
    uniform("probeColor", 0.25f, 0.25f, 0.25f, 1);
    sampler("texture0", 0, white);
    sampler("vesk_LampMap", 2, white);
    uniform("vesk_Night", 0, 0, 2.0f, 0);           // lamp strength 2
    uniform("vesk_LampMapXf", 0, 0, 1, 1);           // the probe's x and z (0.5) lie inside the map
    const float head = 30.0f;
    uniform("vesk_LampHeight", head, 0, 1, 1);       // alpha adds nothing: the head is at 30
    const float bottom = head - 20.0f, top = head + 2.0f;
    const std::vector<std::uint8_t> px = draw(bottom, top, 0, 0, "lamp");
    int inside = 0;
    for (int row = 0; row < kSize; ++row) {
        const float y = bottom + (row + 0.5f) * (top - bottom) / kSize;
        const float lamp = smooth(head + 0.5f, head - 1.0f, y) * smooth(head - 18.0f, head - 11.0f, y);
        const float want = 255.0f * (0.25f + 0.25f * 2.0f * lamp);
        const int got = px[(row * kSize + 20) * 4];
        EXPECT_NEAR(got, want, 2.0f) << "row " << row << " at height " << y;
        if (y < head - 18.0f || y > head + 0.5f) {
            EXPECT_NEAR(got, 64, 1) << "outside the band at " << y;
        }
        if (y > head - 11.0f && y < head - 1.0f) {
            EXPECT_NEAR(got, 191, 1) << "full light at " << y;
            ++inside;
        }
    }
    EXPECT_GT(inside, 20);
}


// The red, green and blue bytes of the pixel at column x, row y counted from the top.
std::vector<int> nightRgb(const std::vector<std::uint8_t>& px, int x, int yFromTop) {
    const std::uint8_t* p = &px[(std::size_t(kSize - 1 - yFromTop) * kSize + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

int unorm(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Vehicle light codes: 10 + 4 x front + rear (+ 100 with the cabin lit) + 0.9 x level. The front
// lamps show in the mask's red channel, the rear lamps in green and the cabin in blue. A black
// diffuse map, so the lamp factor is 0.75 and the cabin's 0.55.
TEST_F(LiveNightShader, VehicleLightsFollowTheirCode) {
    gpu::dev()->useProgram(program);
    uniform("probeColor", 0, 0, 0, 1);
    uniform("vesk_Cabin", 0, 0, 0, 0.5f);  // no passenger band; cabin light 0.5
    const unsigned black = texture(0xFF000000u);  // a black diffuse map: the light alone
    const float tail[3] = {1.5f, 0.1f, 0.05f}, cabin[3] = {0.78f, 0.7f, 0.56f};
    struct Case {
        const char* name;
        float code;
        std::uint32_t mask;   // BGRA
        const float* colour;  // what one unit of light gives
        float scale;          // times the colour
    };
    const float on5 = 0.5f / 0.9f;
    const Case cases[] = {
        {"front code 2 at level 0.5", 121.5f, 0x00FF0000u, tail, 0.75f * on5},
        {"rear code 3 at level 0.5", 121.5f, 0x0000FF00u, tail, 1.8f * 0.75f * on5},
        {"front code 2 at level 0.9", 121.9f, 0x00FF0000u, tail, 0.75f},
        {"rear code 3 at level 0.9", 121.9f, 0x0000FF00u, tail, 1.8f * 0.75f},
        {"lit cabin", 121.5f, 0x000000FFu, cabin, 0.55f * 0.5f},
        {"cabin without the inside bit", 21.5f, 0x000000FFu, cabin, 0.0f},
        {"lamps of a dark vehicle", 0.0f, 0x00FFFF00u, tail, 0.0f},
    };
    int n = 0;
    for (const Case& c : cases) {
        const unsigned mask = texture(c.mask);
        sampler("texture0", 0, black);
        sampler("vesk_WindowMask", 1, mask);
        uniform1("vesk_WindowOn", c.code);
        const std::vector<std::uint8_t> px = draw(0, 0, 0, 0, "vehicle-" + std::to_string(n++));
        const std::vector<int> got = nightRgb(px, 32, 32);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[std::size_t(k)], unorm(c.colour[k] * c.scale), 1) << c.name << " channel " << k;
        gpu::dev()->destroyTexture(mask);
    }
}

// A side window of a lit cabin, model z 0 to 13 from left to right (ten seats of 1.3 units on
// the side x < 0), model height 0 to 2 from the bottom row to the top: probes at the seats' bodies
// (height 0.3, seat centres) and at the standing places' bodies (height 1.1, between the seats).
TEST_F(LiveNightShader, CabinShowsSeatedThenStandingPassengers) {
    gpu::dev()->useProgram(program);
    uniform("probeColor", 0, 0, 0, 1);
    uniform("probeModel", -1, 0, 2, 13);
    uniform1("vesk_WindowOn", 110.9f);  // cabin lit, no lamps
    const unsigned mask = texture(0x000000FFu);
    const unsigned black = texture(0xFF000000u);  // a black diffuse map: the light alone
    sampler("texture0", 0, black);
    sampler("vesk_WindowMask", 1, mask);
    const int open = unorm(0.78f * 0.55f), hidden = unorm(0.78f * 0.55f * 0.15f);
    const auto column = [](float z) { return int(std::lround(z / 13.0f * kSize - 0.5f)); };
    const auto row = [](float y) { return kSize - 1 - int(std::lround(y / 2.0f * kSize - 0.5f)); };
    struct Case {
        float occupancy;
        bool seated, standing;
    };
    for (const Case c : {Case{0.0f, false, false}, Case{0.5f, true, false}, Case{1.0f, true, true}}) {
        uniform("vesk_Cabin", 0, 2, c.occupancy, 1);
        const std::string name = "cabin-" + std::to_string(int(c.occupancy * 100));
        const std::vector<std::uint8_t> px = draw(0, 0, 0, 0, name);
        for (int slot = 0; slot < 10; ++slot) {
            const int got = nightRgb(px, column((float(slot) + 0.5f) * 1.3f), row(0.3f))[0];
            EXPECT_NEAR(got, c.seated ? hidden : open, 1) << name << " seat " << slot;
        }
        for (int slot = 1; slot < 10; ++slot) {
            const int got = nightRgb(px, column(float(slot) * 1.3f), row(1.1f))[0];
            EXPECT_NEAR(got, c.standing ? hidden : open, 1) << name << " standing place " << slot;
        }
    }
    gpu::dev()->destroyTexture(mask);
}

// The sign's uniforms: one sign with these four vectors and text descriptors.
struct NightSign {
    float a[4], b[4], c[4], d[4];
    float t0[4] = {-1, 0, 0, 0}, t2[4] = {-1, 0, 0, 0};
};

// The 5 x 7 dot rows of the digit 7, from the top, bit 4 the leftmost dot.
constexpr int kSevenRows[7] = {31, 1, 2, 4, 8, 8, 8};

// A route number on a plate covering the whole texture (dark dots on amber): the digit's dot
// cells, centred, one dot at most 1/9 of the sign's height. A wide plate reaches that cap; a
// narrow one (aspect 0.5) fits six dot widths across.
TEST_F(LiveNightShader, RouteNumberOnAPlateIsOneCentredDigit) {
    gpu::dev()->useProgram(program);
    uniform("probeColor", 1, 1, 1, 1);
    sampler("texture0", 0, white);
    uniform("vesk_SignMeta", 1, 7, 0, 0);
    uniform("vesk_SignA0", 0, 0, 1, 1);
    uniform("vesk_SignC0", 1, 0.6f, 0.1f, 0);
    uniform("vesk_SignD0", 0, 0, 0, 0);
    uniform("vesk_SignT2", -1, 0, 0, 0);
    const std::vector<int> amber = {255, 153, 26}, dark = {15, 15, 18};
    for (const float aspect : {2.0f, 0.5f}) {
        uniform("vesk_SignB0", 0, 0, aspect, 2);  // style 2: a plate
        const std::string name = "route-7-aspect-" + std::to_string(int(aspect * 10));
        const std::vector<std::uint8_t> px = draw(0, 0, 0, 0, name);
        const float d = std::min(1.0f / 9.0f, aspect / 6.0f);
        EXPECT_LE(d, 1.0f / 9.0f);
        // Each dot cell's centre, in texture coordinates s (across) and t (down).
        for (int r = 0; r < 7; ++r)
            for (int cx = 0; cx < 5; ++cx) {
                const float s = (0.5f * (aspect - 5 * d) + (float(cx) + 0.5f) * d) / aspect;
                const float t = 0.5f * (1 - 7 * d) + (float(r) + 0.5f) * d;
                const bool lit = ((kSevenRows[r] >> (4 - cx)) & 1) != 0;
                const int x = int(s * kSize), y = int(t * kSize);
                const std::vector<int> got = nightRgb(px, x, y);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[std::size_t(k)], lit ? dark[std::size_t(k)] : amber[std::size_t(k)], 1)
                        << name << " row " << r << " column " << cx;
            }
        // The dark pixels' box: centred across and down, 5 by 7 dots of size d.
        int left = kSize, right = -1, top = kSize, bottom = -1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (nightRgb(px, x, y)[0] < 128) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << name << ": no digit";
        EXPECT_LE(std::abs(left - (kSize - 1 - right)), 1) << name << " across: " << left << ".." << right;
        EXPECT_LE(std::abs(top - (kSize - 1 - bottom)), 1) << name << " down: " << top << ".." << bottom;
        EXPECT_NEAR(float(right - left + 1), 5 * d / aspect * kSize, 1.5f) << name;
        EXPECT_NEAR(float(bottom - top + 1), 7 * d * kSize, 1.5f) << name;
    }
}

// A board of LED dots, 32 columns of two pixels, the number field (none here) at the end, so the
// text field holds the first 29 columns. The atlas's first entry is 40 columns wide, its second
// 20; each lights the columns and rows where (3 x column + row) is a multiple of 5.
TEST_F(LiveNightShader, BoardTextScrollsOnlyWhenWiderThanItsField) {
    gpu::dev()->useProgram(program);
    uniform("probeColor", 1, 1, 1, 1);
    sampler("texture0", 0, white);
    constexpr int kAtlasWidth = 512, kAtlasRows = 96;
    std::vector<std::uint8_t> texels(std::size_t(kAtlasWidth) * kAtlasRows, 0);
    for (int entry = 0; entry < 2; ++entry)
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < (entry == 0 ? 40 : 20); ++x)
                if ((3 * x + y) % 5 == 0) texels[std::size_t(entry * 48 + y) * kAtlasWidth + std::size_t(x)] = 255;
    // One red channel, sampled without filtering, as the engine's sign atlas.
    const unsigned atlas = gpu::dev()->createTexture(false, 1);
    gpu::SamplingState sampling;
    sampling.minFilter = sampling.magFilter = 1;
    sampling.wrapS = sampling.wrapT = sampling.wrapR = 1;
    gpu::dev()->textureSampling(atlas, &sampling);
    gpu::dev()->textureImage(atlas, 0, 0, gpu::Format::R8, kAtlasWidth, kAtlasRows, gpu::PixelLayout::R8,
                             texels.data(), texels.size());
    sampler("vesk_SignAtlas", 3, atlas);
    const float aspect = 64.0f / 28.0f;  // 32 LED columns of 2 pixels
    uniform("vesk_SignMeta", 1, 0, 0, 0);
    uniform("vesk_SignA0", 0, 0, 1, 1);
    uniform("vesk_SignB0", 0, 0, 0, 0);  // LED dots
    uniform("vesk_SignC0", 1, 0.6f, 0.1f, 0);
    uniform("vesk_SignD0", 0, 1, aspect, 1);  // a board over the whole width, the number at the end
    uniform("vesk_SignT2", -1, 0, 0, 0);
    struct Case {
        const char* name;
        float entry, width;
        bool scrolls;
    };
    for (const Case& c : {Case{"wide", 0, 40, true}, Case{"short", 1, 20, false}}) {
        uniform("vesk_SignT0", c.entry, c.width, 0, 0);
        uniform("vesk_PassengerAnim", 0, 0, 0, 0);
        const std::vector<std::uint8_t> still = draw(0, 0, 0, 0, std::string("board-") + c.name + "-0s");
        uniform("vesk_PassengerAnim", 1, 0, 0, 0);
        const std::vector<std::uint8_t> later = draw(0, 0, 0, 0, std::string("board-") + c.name + "-1s");
        int lit = 0;
        for (std::size_t i = 0; i < still.size(); i += 4) lit += still[i] > 128;
        EXPECT_GT(lit, 100) << c.name << ": the text shows";
        if (!c.scrolls) {
            EXPECT_TRUE(still == later) << c.name << " moved";
            continue;
        }
        EXPECT_FALSE(still == later) << c.name << " stood still";
        // One second later the field shows what stood 7 columns (14 pixels) to the right.
        int differ = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x + 14 < 29 * 2; ++x)
                differ += nightRgb(later, x, y) != nightRgb(still, x + 14, y);
        EXPECT_EQ(differ, 0) << c.name;
    }
    gpu::dev()->destroyTexture(atlas);
}

// Every live case above again in two child processes, one on OpenGL (llvmpipe) and one on Vulkan
// (lavapipe) with the validation layer: both pass, and the two draw the same pictures.
TEST_F(LiveNightShader, VulkanDrawsWhatOpenGlDraws) {
    if (test::isChildProcess()) return;
    std::filesystem::remove_all(nightPictures());
    const std::string others = "LiveNightShader.*-LiveNightShader.VulkanDrawsWhatOpenGlDraws";
    test::ChildOptions gl;
    gl.env["VESK_RENDERER"] = std::nullopt;
    gl.expectTests = 6;
    const test::ChildResult onGl = test::runTestInChild(others, gl);
    EXPECT_EQ(onGl.exitCode, 0) << onGl.out << onGl.err;
    test::ChildOptions vulkan = test::vulkanValidated();
    vulkan.expectTests = gl.expectTests;
    const test::ChildResult onVulkan = test::runTestInChild(others, vulkan);
    EXPECT_EQ(onVulkan.exitCode, 0) << onVulkan.out << onVulkan.err;
    EXPECT_EQ(onVulkan.out.find("Validation"), std::string::npos) << onVulkan.out;
    EXPECT_EQ(onVulkan.err.find("Validation"), std::string::npos) << onVulkan.err;
    int pairs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(nightPictures())) {
        const std::string file = entry.path().filename().string();
        const std::size_t at = file.rfind("-gl.png");
        if (at == std::string::npos || at + 7 != file.size()) continue;
        const std::filesystem::path other = entry.path().parent_path() / (file.substr(0, at) + "-vulkan.png");
        Bytes pictures[2];
        int width[2] = {}, height[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::ifstream in((i == 0 ? entry.path() : other).string(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(bytes.empty()) << "no picture " << (i == 0 ? entry.path() : other);
            ASSERT_TRUE(texup::decodePng(asBytes(bytes), pictures[i], width[i], height[i])) << file;
        }
        ASSERT_EQ(width[0], width[1]);
        ASSERT_EQ(height[0], height[1]);
        int differ = 0;
        for (std::size_t i = 0; i < pictures[0].size(); i += 4)
            differ += !std::equal(&pictures[0][i], &pictures[0][i] + 3, &pictures[1][i]);
        EXPECT_EQ(differ, 0) << file << ": pixels that differ between the devices";
        ++pairs;
    }
    EXPECT_EQ(pairs, 22) << "pictures of both devices";
}

} // namespace
} // namespace vesk::engine
