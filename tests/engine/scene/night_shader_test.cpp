// The combiner's GLSL on outside peers: every variant of the shader family, translated to GLSL
// 3.30, compiles with glslangValidator; and the night-light code draws on llvmpipe as described
// (windows switch on with the night level, lamp light reaches its band below the lamp head).
#include "engine/scene/shader_combiner.h"

#include "render/glsl_translate.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/png_write.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/glslang_peer.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {
namespace {

namespace gpu = render::gpu;

// Copies the shader family into the list of pairs that the game takes, without the family's init
// script.
std::unique_ptr<test::ScriptedGame> familyGame() {
    test::ShaderFiles files = test::shaderFamily();
    files.erase("metro/scripts/init.script");
    return std::make_unique<test::ScriptedGame>(
        "", std::vector<std::pair<std::string, std::string>>(files.begin(), files.end()));
}

// Takes each variant through the whole path: the combiner builds the vertex and fragment source,
// the translator rewrites them, and glslang, which shares no code with either, compiles the
// result. An empty answer from glslang means that it had nothing to report.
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
        // The flags are printed in decimal, so a failure that names mat 16384 env 4097 is the row
        // with 0x4000 and 0x1001.
        const std::string name = utf16ToUtf8(c.shader) + " mat " + std::to_string(c.mat) + " env " +
                                 std::to_string(c.env);
        CombinerVariant* v = combinerVariant(game->vm(), getCombiner(game->vm(), c.shader), c.mat, c.mesh, c.env);
        ASSERT_NE(v, nullptr) << name;
        // A variant can be returned and still be marked as failed, so the null check alone is not
        // enough before its sources are read.
        ASSERT_FALSE(v->failed) << name;
        std::string error;
        // An empty result means that the translation failed, and `error` then says why.
        const std::string vertex = render::translateGlsl110(v->vertex, false, &error, false, 0);
        ASSERT_FALSE(vertex.empty()) << name << ": " << error;
        const std::string fragment = render::translateGlsl110(v->fragment, true, &error, false, 0);
        ASSERT_FALSE(fragment.empty()) << name << ": " << error;
        EXPECT_EQ(test::glslangOpenGl(vertex, "vert"), "") << name;
        EXPECT_EQ(test::glslangOpenGl(fragment, "frag"), "") << name;
    }
}

// The side of the square target in pixels. The tests pick fixed rows and columns, such as row 32
// and column 48, that assume this size.
constexpr int kSize = 64;

// Draws the default shader's lit fragment stage (translated) over the whole target with a vertex
// stage of its own: world height from `bottomY` at the bottom row to `topY` at the top, the left
// half with one per-vertex seed and the right half with another.
class LiveNightShader : public test::LiveWindowTest {
protected:
    // The order matters: the device needs the window's context, and the program, texture and
    // framebuffer below are made through the device.
    void SetUp() override {
        window = openWindow(desc(kSize, kSize));
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::installGlDevice(*window));
        std::string error;

        game = familyGame();
        CombinerVariant* v = combinerVariant(game->vm(), getCombiner(game->vm(), u""), 0x4000, 0, 0x1001);
        ASSERT_TRUE(v && !v->failed);
        const std::string fragment = render::translateGlsl110(v->fragment, true, &error, false, 0);
        ASSERT_FALSE(fragment.empty()) << error;
        // The output names must match the inputs of the translated fragment stage, because the two
        // stages are linked by name. World x and z and the texture coordinate are fixed at 0.5,
        // which leaves height, seed and colour as the inputs a test can vary.
        static const char* vertex = "#version 330 core\n"
                                    "in vec4 pos;\n"  // x, y on screen; z world height; w seed
                                    "uniform vec4 probeColor;\n"
                                    "out vec4 vesk_FrontColor;\nout vec3 vesk_WorldPos;\nout float vesk_Seed;\n"
                                    "out vec3 vesk_ModelPos;\nout vec2 v_texCoord;\n"
                                    "void main() {\n  gl_Position = vec4(pos.xy, 0.0, 1.0);\n"
                                    "  vesk_FrontColor = probeColor;\n  vesk_WorldPos = vec3(0.5, pos.z, 0.5);\n"
                                    "  vesk_Seed = pos.w;\n  vesk_ModelPos = vec3(0.0);\n  v_texCoord = vec2(0.5);\n}\n";
        // "pos" is bound to location 0, the location that draw() gives its vertex attribute.
        program = gpu::dev()->buildProgram(vertex, fragment, {{0, "pos"}}, &error);
        ASSERT_NE(program, 0u) << error;

        target = gpu::dev()->createTexture(false, 1);
        // Null data reserves the storage without filling it; draw() clears the target before it
        // draws.
        gpu::dev()->textureImage(target, 0, 0, gpu::Format::Rgba8, kSize, kSize, gpu::PixelLayout::Bgra8, nullptr, 0);
        framebuffer = gpu::dev()->createFramebuffer(target, 0);
        ASSERT_NE(framebuffer, 0u);
        white = texture(0xFFFFFFFFu);
    }
    // Goes backwards through the setup. The game is dropped while the device is still set, and the
    // window comes last because the device works on its context.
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

    // Sets a value on the program in use, so useProgram must come first. A GLSL linker may drop a
    // uniform that has no effect, so finding the location also shows that the shader really uses
    // it. A failed assertion leaves just this helper, not the test.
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
    // The shader is given the number of the texture unit, not the texture; the texture is then
    // bound to that unit.
    void sampler(const char* name, int unit, unsigned texture) {
        const int at = gpu::dev()->uniformLocation(program, name);
        ASSERT_GE(at, 0) << name;
        gpu::dev()->uniform1i(at, unit);
        gpu::dev()->bindTexture(unit, texture, false);
    }

    // Draws and returns the RGBA bytes of every pixel, rows from the bottom; saved as a PNG.
    std::vector<std::uint8_t> draw(float bottomY, float topY, float leftSeed, float rightSeed, const char* png) {
        const float l = leftSeed, r = rightSeed;
        // Two rectangles of two triangles each, 12 vertices in all. The left one spans x from -1
        // to 0 and the right one from 0 to 1. Both corners of an edge have the same seed, so it
        // stays constant across its half, while the height runs from bottom to top.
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
        // Four floats of 4 bytes for each vertex.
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
        // The picture is there for a person to look at; the checks use the bytes that are
        // returned.
        const std::filesystem::path out = std::filesystem::path(VESK_BINARY_DIR) / "test-output";
        std::filesystem::create_directories(out);
        const Bytes file = render::encodePng(rgba.data(), kSize, kSize);
        std::ofstream((out / png).string(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                    static_cast<std::streamsize>(file.size()));
        return rgba;
    }

    std::unique_ptr<platform::Window> window;
    std::unique_ptr<test::ScriptedGame> game;
    unsigned program = 0, target = 0, framebuffer = 0, white = 0;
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
    // Level 0.73 lies between the two switching points of 0.66 and 0.80, so just the left half
    // lights up; 0.60 is below both and 0.87 above both. The red mask leaves the other window
    // channels at zero, so these rows depend on the red windows alone.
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
        const std::string png = "night-windows-" + std::to_string(n++) + ".png";
        // Bottom and top have the same height, so the seed is the one thing that differs between
        // the halves.
        const std::vector<std::uint8_t> px = draw(0, 0, kSeedEarly, kSeedLate, png.c_str());
        // Row 32 with columns 16 and 48 is the middle of each half, away from the seam. There are
        // 4 bytes to a pixel, and the first is red.
        const std::uint8_t left = px[(32 * kSize + 16) * 4], right = px[(32 * kSize + 48) * 4];
        EXPECT_EQ(left > 20, c.leftLit) << c.name << ": " << int(left);
        EXPECT_EQ(right > 20, c.rightLit) << c.name << ": " << int(right);
        // A dark window must be exactly 0. The threshold of 20 alone would let a faint glow of,
        // say, 5 pass as unlit.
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
    // A grey of 0.25 leaves room for the light: full lamp light brings it to 0.75, below the point
    // where the output would be clipped.
    uniform("probeColor", 0.25f, 0.25f, 0.25f, 1);
    sampler("texture0", 0, white);
    sampler("vesk_LampMap", 2, white);
    uniform("vesk_Night", 0, 0, 2.0f, 0);           // lamp strength 2
    uniform("vesk_LampMapXf", 0, 0, 1, 1);           // the probe's x and z (0.5) lie inside the map
    const float head = 30.0f;
    uniform("vesk_LampHeight", head, 0, 1, 1);       // alpha adds nothing: the head is at 30
    // The drawn heights run from 10 to 32, a little past both ends of the band from 12 to 30.5, so
    // that unlit rows are checked on either side.
    const float bottom = head - 20.0f, top = head + 2.0f;
    const std::vector<std::uint8_t> px = draw(bottom, top, 0, 0, "night-lamp.png");
    int inside = 0;
    for (int row = 0; row < kSize; ++row) {
        // The height at the middle of the pixel row. Each row covers 22 / 64, about 0.34, so row 0
        // lies at about 10.17.
        const float y = bottom + (row + 0.5f) * (top - bottom) / kSize;
        // The light rises from height 12 to 19, is full up to 29 and fades out by 30.5, just above
        // the lamp head.
        const float lamp = smooth(head + 0.5f, head - 1.0f, y) * smooth(head - 18.0f, head - 11.0f, y);
        // The base colour plus the same colour times strength 2 and the band's share. That is 255
        // * 0.25, about 64, without light and 255 * 0.75, about 191, in full light.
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
    // The full part is 10 high, about 29 rows. This makes sure that the check above really ran on
    // a good number of them.
    EXPECT_GT(inside, 20);
}

} // namespace
} // namespace vesk::engine
