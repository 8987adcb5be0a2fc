// The 2D and 3D renderers on the OpenGL device (llvmpipe under the test X server): pixels of the
// 2D batcher and its sharp sampling, translated programs linking and drawing, render targets,
// window blits and red read-back.
#include "render/glsl_translate.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/png_write.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace gpu = vesk::render::gpu;
using vesk::render::GuiVertex;
using vesk::render::Prim;
using vesk::render::RenderTarget;
using vesk::render::TargetFormat;

namespace {

// Side of the square test window in pixels. It has to stay above 16, because the blit test fills
// the top 16 rows and expects row 16 and the last row to stay black.
constexpr int kSize = 64;

// Gives each test its own window, device and pair of renderers. Most tests draw into an offscreen
// target, read it back and compare single pixels, packed by at(), with exact values.
class LiveRendererTest : public vesk::test::LiveWindowTest {
protected:
    // The order matters: the device is installed on the open window, and the renderers are
    // initialised with that device in place. A failed ASSERT leaves SetUp at once; googletest then
    // skips the test body but still runs TearDown.
    void SetUp() override {
        auto d = desc(kSize, kSize);
        window = openWindow(d);
        ASSERT_TRUE(window);
        ASSERT_TRUE(vesk::test::installGlDevice(*window));
        std::string error;
        ASSERT_TRUE(r2.init(&error)) << error;
        ASSERT_TRUE(r3.init(&error)) << error;
    }
    // Takes the device away before its window closes. r2 and r3 are members, so they are destroyed
    // only after this, when no device is set any more.
    void TearDown() override {
        gpu::setDevice(nullptr);
        window.reset();
    }

    // An RGBA8 target bound for 2D drawing, cleared to opaque black.
    RenderTarget target2D(int w, int h) {
        RenderTarget t;
        // EXPECT instead of ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value; a failure is recorded and the helper carries on.
        EXPECT_TRUE(r3.makeTarget(t, w, h, TargetFormat::Rgba8, false, true));
        gpu::dev()->bindFramebuffer(t.framebuffer);
        r2.beginTarget(w, h);
        // Alpha is cleared to 1 as well, which is why untouched pixels read 0x000000FF in the
        // tests.
        gpu::dev()->clear(true, false, 0, 0, 0, 1, 1);
        return t;
    }

    // The top-down pixels of the bound target, also saved as a PNG to look at.
    std::vector<uint8_t> pixels(const std::string& name) {
        // Reads whatever framebuffer is bound, with its size taken from r2.targetWidth and
        // r2.targetHeight. A test that skips target2D has to set both itself.
        std::vector<uint8_t> px = r2.readPixels();
        const vesk::Bytes png = vesk::render::encodePng(px.data(), r2.targetWidth, r2.targetHeight);
        const auto path = std::filesystem::path(::testing::TempDir()) / (name + ".png");
        // The picture is only an aid: if the file cannot be opened, it is skipped and the test
        // result does not change.
        if (FILE* f = std::fopen(path.string().c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
        return px;
    }

    // Packs one RGBA pixel as 0xRRGGBBAA. With width 32, pixel (8, 8) starts at byte (8 * 32 + 8)
    // * 4 = 1056. Nothing is range-checked, so x and y must lie inside the picture.
    static uint32_t at(const std::vector<uint8_t>& px, int width, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return uint32_t{px[i]} << 24 | uint32_t{px[i + 1]} << 16 | uint32_t{px[i + 2]} << 8 | px[i + 3];
    }

    // Corners run around the rectangle from (x0, y0), the order Prim::Quads is given here. Texture
    // coordinates span 0 to 1, so a texture is stretched over the whole quad whatever its size.
    static std::vector<GuiVertex> quad(float x0, float y0, float x1, float y1, uint32_t color) {
        return {{x0, y0, 0, 0, color}, {x1, y0, 1, 0, color}, {x1, y1, 1, 1, color}, {x0, y1, 0, 1, color}};
    }

    std::unique_ptr<vesk::platform::Window> window;
    vesk::render::Renderer2D r2;
    vesk::render::Renderer3D r3;
};

TEST_F(LiveRendererTest, RedQuadReadsRedAtTheTopLeft) {
    r2.beginFrame(kSize, kSize, 0, false);
    RenderTarget t = target2D(32, 32);
    const auto q = quad(0, 0, 8, 8, 0xFF0000FF);
    r2.draw(0, Prim::Quads, q.data(), 4);
    r2.flush();
    const auto px = pixels("red-quad");
    // Pixel centres decide coverage: 7.5 lies inside the 0 to 8 quad and 8.5 outside. The black
    // pixel at (0, 31) also rules out a vertically flipped picture, which would be red there.
    EXPECT_EQ(at(px, 32, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(at(px, 32, 7, 7), 0xFF0000FFu);
    EXPECT_EQ(at(px, 32, 8, 8), 0x000000FFu);
    EXPECT_EQ(at(px, 32, 0, 31), 0x000000FFu);
    r2.endTarget();
    r3.destroyTarget(t);
}

TEST_F(LiveRendererTest, SharpScaleTwoCopiesEachTexelTwoByTwo) {
    // 4 x 4 texels, each its own colour (BGRA bytes).
    std::vector<uint8_t> bgra(4 * 4 * 4);
    // Texel 5, for example, gets blue 80, green 175 and red 200, so an exact copy reads back as
    // 0xC8AF50FF.
    for (int i = 0; i < 16; ++i) {
        bgra[static_cast<size_t>(i) * 4 + 0] = static_cast<uint8_t>(i * 16);
        bgra[static_cast<size_t>(i) * 4 + 1] = static_cast<uint8_t>(255 - i * 16);
        bgra[static_cast<size_t>(i) * 4 + 2] = static_cast<uint8_t>(i % 2 ? 200 : 40);
        bgra[static_cast<size_t>(i) * 4 + 3] = 255;
    }
    const unsigned texture = r2.createTextureBGRA(bgra.data(), 4, 4);
    // Scale 2 matches the real magnification, 4 texels over 8 pixels. The second pass with 0 is
    // the control that shows the exact copy comes from sharpScale.
    for (float scale : {2.0f, 0.0f}) {
        r2.sharpScale = scale;
        r2.beginFrame(kSize, kSize, 0, false);
        RenderTarget t = target2D(16, 16);
        const auto q = quad(0, 0, 8, 8, 0xFFFFFFFF);
        r2.draw(texture, Prim::Quads, q.data(), 4);
        r2.flush();
        const auto px = pixels(scale > 0 ? "sharp-2" : "sharp-off");
        int exact = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Integer division maps each 2 x 2 pixel block to one texel: pixel (3, 5) gives 2
                // * 4 + 1 = 9, byte offset 36.
                const size_t texel = static_cast<size_t>((y / 2) * 4 + x / 2) * 4;
                const uint32_t want = uint32_t{bgra[texel + 2]} << 24 | uint32_t{bgra[texel + 1]} << 16 |
                                      uint32_t{bgra[texel]} << 8 | 0xFF;
                if (at(px, 16, x, y) == want) ++exact;
                else if (scale > 0) ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << at(px, 16, x, y)
                                                  << " != " << want;
            }
        // Plain bilinear filtering blends the texels; the sharp sampling keeps them.
        if (scale > 0) EXPECT_EQ(exact, 64);
        else EXPECT_LT(exact, 64);
        r2.endTarget();
        r3.destroyTarget(t);
    }
    r2.destroyTexture(texture);
}

// Two hook files: a surface hook that also runs in shadow passes, and a post hook.
std::vector<vesk::render::ShaderHook> hookFiles() {
    // The sources call vesk_laneAt, vesk_shelterDepth and vesk_postData without defining them, so
    // the programs link only if the generated code supplies these functions.
    return {
        {"tint", "void tint(inout vec4 c, VeskSurface s) { float t; float l; vec2 d;\n"
                 "  if (vesk_laneAt(s.pos.xz, t, l, d)) c.rgb *= 0.5; c.rgb *= 1.0 - vesk_shelterDepth(s.pos) * 0.1; }\n",
         "m/tint.glsl", true, false},
        {"fade", "void fade(inout vec3 c, VeskPost p) { c *= 1.0 - 0.1 * vesk_postData(p.uv).a * (1.0 - p.sky); }\n",
         "m/fade.glsl", false, true},
    };
}

// Uses GLSL 1.10 built-ins such as gl_Color and gl_ModelViewProjectionMatrix, which the
// translation has to replace; the test later sets the matrix through a uniform location.
const char* const kGameVertex = R"(#version 110
varying vec4 shade;
void main()
{
  shade = gl_Color;
  gl_FrontColor = gl_Color;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";
// The fog factor is 0 while the window depth is at or below gl_Fog.start, which leaves colour
// times diffuse unchanged.
const char* const kGameFragment = R"(#version 110
varying vec4 shade;
uniform sampler2D texture0;
void main()
{
  float fog = smoothstep(gl_Fog.start, gl_Fog.end, gl_FragCoord.z);
  gl_FragColor = mix(shade * gl_FrontMaterial.diffuse, gl_Fog.color, fog);
}
)";

TEST_F(LiveRendererTest, TranslatedProgramsLinkAndDraw) {
    const std::vector<vesk::render::ShaderHook> none;
    const auto hooks = hookFiles();
    unsigned plain = 0;
    // Looping over pointers lets the address tell the passes apart. Each pass links a game program
    // and a post program; only the game program without hooks is kept for drawing.
    for (const auto* list : {&none, &hooks}) {
        std::string error;
        const std::string v = vesk::render::translateGlsl110(*list, kGameVertex, false, &error, true, 0);
        const std::string f = vesk::render::translateGlsl110(*list, kGameFragment, true, &error, true, 0);
        const unsigned p = r3.linkProgram(v, f, &error);
        EXPECT_NE(p, 0u) << error;
        if (list == &none) plain = p;
        const std::string postVertex = vesk::render::translateGlsl110(
            *list, "varying vec4 texCoord;\nvoid main() { texCoord = gl_MultiTexCoord0; gl_Position = gl_Vertex; }",
            false, &error, false, 0);
        EXPECT_NE(r3.linkProgram(postVertex, vesk::render::postHookFragment(*list), &error), 0u) << error;
    }

    // The plain pair draws a full-target triangle pair in its vertex colour times the material.
    RenderTarget t;
    ASSERT_TRUE(r3.makeTarget(t, 16, 16, TargetFormat::Rgba8, true, true));
    vesk::render::MeshData m;
    m.positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    m.colors = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};  // green, bytes r g b a
    m.indices = {0, 1, 2, 0, 2, 3};
    m.parts = {{0, 4, 0, 6, 0, 0}};
    vesk::render::GpuMesh mesh = r3.upload(m, {});
    gpu::Device* d = gpu::dev();
    d->bindFramebuffer(t.framebuffer);
    d->viewport(0, 0, 16, 16);
    // Leftover state could spoil the exact comparison: scissoring or culling could drop pixels,
    // and blending could mix the colour with the clear colour.
    d->setScissorTest(false);
    d->setBlend(false);
    d->setDepthTest(false);
    d->setCulling(false);
    d->clear(true, true, 0, 0, 0, 1, 1);
    d->useProgram(plain);
    vesk::render::SceneView view;
    // Runs before the two uniforms below are set, so that their values are the ones the draw uses.
    r3.setupProgram(view, plain);
    auto& locs = r3.locs(plain);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d->uniformMatrix4fv(locs.locations[vesk::render::loc::kModelViewProjection], 1, identity);
    // Scales green to 255 * 0.6 = 153, or 0x99, in the final check. Red and blue are multiplied by
    // 1 but are already 0 in the vertices.
    d->uniform4f(locs.locations[vesk::render::loc::kMaterialEmission + 2], 1, 0.6f, 1, 1);
    d->bindVertexLayout(mesh.layout);
    d->drawElements(0, 6, 0);
    std::vector<uint8_t> px(16 * 16 * 4);
    d->readPixels(0, 0, 0, 16, 16, px.data());
    EXPECT_EQ(at(px, 16, 8, 8), 0x009900FFu);  // green x 0.6 (fog at 1e30 stays off)
    d->bindVertexLayout(0);
    d->bindFramebuffer(0);
    r3.destroy(mesh);
    r3.destroyTarget(t);
}

TEST_F(LiveRendererTest, MultisampledTargetWithHookDataResolves) {
    RenderTarget t;
    ASSERT_TRUE(r3.makeSceneTarget(t, 32, 32, 4, false, TargetFormat::Rgba8, true));
    gpu::Device* d = gpu::dev();
    // The clear goes to the multisampled framebuffer while the read comes from t.framebuffer, so
    // blue can only arrive there through resolve(). Opposite corners show that the whole area was
    // covered.
    d->bindFramebuffer(t.msaaFramebuffer);
    d->viewport(0, 0, 32, 32);
    d->clear(true, true, 0, 0, 1, 1, 1);
    r3.resolve(t);
    d->bindFramebuffer(t.framebuffer);
    std::vector<uint8_t> px(32 * 32 * 4);
    d->readPixels(0, 0, 0, 32, 32, px.data());
    EXPECT_EQ(at(px, 32, 0, 0), 0x0000FFFFu);
    EXPECT_EQ(at(px, 32, 31, 31), 0x0000FFFFu);
    d->bindFramebuffer(0);
    r3.destroyTarget(t);
}

TEST_F(LiveRendererTest, BlitToBackAtTheTopFillsTheTopRows) {
    gpu::Device* d = gpu::dev();
    d->bindFramebuffer(0);
    d->viewport(0, 0, kSize, kSize);
    d->setScissorTest(false);
    // Black in the window's own framebuffer makes the rows outside the red strip distinguishable.
    d->clear(true, true, 0, 0, 0, 1, 1);
    RenderTarget t;
    ASSERT_TRUE(r3.makeTarget(t, kSize, 16, TargetFormat::Rgba8, false, true));
    d->bindFramebuffer(t.framebuffer);
    d->viewport(0, 0, kSize, 16);
    d->clear(true, false, 1, 0, 0, 1, 1);
    // OpenGL counts window rows from the bottom, so the top strip covers its rows 48 to 63 (64 -
    // 16 = 48).
    r3.blitToBack(t, 0, 0, kSize, 16, kSize);
    // No beginTarget ran in this test, so pixels() needs the window size set by hand.
    r2.targetWidth = kSize;
    r2.targetHeight = kSize;
    const auto px = pixels("blit-to-back");  // rows from the top
    EXPECT_EQ(at(px, kSize, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(at(px, kSize, kSize - 1, 15), 0xFF0000FFu);
    EXPECT_EQ(at(px, kSize, 0, 16), 0x000000FFu);
    EXPECT_EQ(at(px, kSize, 0, kSize - 1), 0x000000FFu);
    r3.destroyTarget(t);
}

TEST_F(LiveRendererTest, RedReadBackOfAHalfFloatTarget) {
    RenderTarget t;
    ASSERT_TRUE(r3.makeTarget(t, 8, 4, TargetFormat::Rgba16F, false, true));
    gpu::Device* d = gpu::dev();
    d->bindFramebuffer(t.framebuffer);
    d->viewport(0, 0, 8, 4);
    // 0.5 has an exact half-float form, so the read-backs can be compared for equality without a
    // tolerance.
    d->clear(true, false, 0.5f, 0, 0, 1, 1);
    d->bindFramebuffer(0);
    std::vector<float> red;
    r3.readRed(t.color, 8, 4, red);
    EXPECT_EQ(red, std::vector<float>(32, 0.5f));

    // Nothing is queued yet, so takeRed must return false. The 7 is a marker that the later result
    // has to replace.
    std::vector<float> taken{7};
    EXPECT_FALSE(r3.takeRed(t.color, taken));
    r3.queueRed(t.color, 8, 4);
    d->finish();
    bool done = false;
    // The queued read-back is polled, up to 200 tries with 5 ms pauses, so a result that never
    // comes fails the test after about a second instead of hanging it.
    for (int i = 0; i < 200 && !done; ++i) {
        done = r3.takeRed(t.color, taken);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(taken, std::vector<float>(32, 0.5f));
    r3.destroyTarget(t);
}

} // namespace
