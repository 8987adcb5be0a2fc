// Pass brackets and the full-screen quad on the recording device.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace gpu = vesk::render::gpu;
using vesk::render::Renderer3D;
using vesk::render::RenderTarget;
using vesk::test::RecordingDevice;

namespace {

// Each test gets a fresh recording device and a Renderer3D initialised on it. The device is
// reached through the plain pointer rec, which the fixture never deletes. TearDown unsets the
// device first, and r is destroyed after that, together with the fixture object.
class DrawPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = vesk::test::installRecordingDevice();
        std::string error;
        ASSERT_TRUE(r.init(&error)) << error;
        // Drops what init recorded, so a test's log starts with its own first call.
        rec->calls.clear();
    }
    void TearDown() override { gpu::setDevice(nullptr); }

    // Matches a whole recorded line anywhere in the log, so it proves neither order nor count.
    bool called(const std::string& line) const {
        return std::find(rec->calls.begin(), rec->calls.end(), line) != rec->calls.end();
    }
    // A uniform that was not recorded gives an empty vector, which keeps "never set" apart from
    // "set to zero".
    std::vector<float> uniform(const RecordingDevice::Draw& d, const std::string& name) const {
        auto it = d.uniforms.find(name);
        return it == d.uniforms.end() ? std::vector<float>{} : it->second;
    }

    RecordingDevice* rec = nullptr;
    Renderer3D r;
};

// Position (3 floats) and colour (4 floats) make the 7 floats, or 28 bytes, per vertex that the
// quad test reads back.
const char* const kQuadVertex =
    "#version 330 core\nlayout(location = 0) in vec3 p;\nlayout(location = 2) in vec4 c;\nout vec4 vc;\n"
    "uniform mat4 vesk_ModelViewProjectionMatrix;\nuniform mat4 matrix;\n"
    "void main() { vc = c; gl_Position = vesk_ModelViewProjectionMatrix * vec4(p, 1.0); }\n";
// Declares custom1 as well, so its absence from a draw comes from the null argument and not from a
// program without it.
const char* const kQuadFragment =
    "#version 330 core\nin vec4 vc;\nout vec4 o;\nuniform float vesk_AlphaRef;\nuniform vec4 custom0;\n"
    "uniform vec4 custom1;\nuniform sampler2D texture0;\nuniform sampler2D texture1;\n"
    "void main() { o = vc * custom0 * custom1 + texture(texture0, vc.xy) + texture(texture1, vc.xy) + vesk_AlphaRef; }\n";

} // namespace

TEST_F(DrawPassTest, BeginOnTheWindowCountsYFromTheTop) {
    // A null target means the window, where y is flipped: 600 - 0 - 100 = 500 is the expected
    // lower edge.
    r.begin(nullptr, 10, 0, 200, 100, 0x336699, true, 0, 600);
    EXPECT_TRUE(called("bindFramebuffer 0"));
    EXPECT_TRUE(called("viewport 10 500 200 100"));
    EXPECT_TRUE(called("scissor 10 500 200 100"));
    EXPECT_TRUE(called("setScissorTest 1"));
    const auto clear = std::find_if(rec->calls.begin(), rec->calls.end(),
                                    [](const std::string& c) { return c.rfind("clear", 0) == 0; });
    ASSERT_NE(clear, rec->calls.end());
    // 0x336699 splits into 51, 102 and 153, which over 255 print as 0.200000, 0.400000 and
    // 0.600000.
    EXPECT_EQ(*clear, "clear color depth " + std::to_string(0x33 / 255.0f) + " " + std::to_string(0x66 / 255.0f) + " " +
                          std::to_string(0x99 / 255.0f) + " " + std::to_string(0.0f) + " " + std::to_string(1.0f));
    r.end(800, 600);
    EXPECT_EQ(rec->calls.back(), "bindVertexLayout 0");
    EXPECT_TRUE(called("viewport 0 0 800 600"));
}

TEST_F(DrawPassTest, BeginOnATargetUsesItsMultisampledFramebufferAndClearsHookData) {
    RenderTarget t;
    ASSERT_TRUE(r.makeSceneTarget(t, 64, 32, 4, false, vesk::render::TargetFormat::Rgba8, true));
    rec->calls.clear();
    // The window rule would give 600 - 8 - 16 = 576 here; for a target, y has to stay 8. The false
    // argument leaves colour out of the clear.
    r.begin(&t, 0, 8, 64, 16, 0, false, 0, 600);
    ASSERT_NE(t.msaaFramebuffer, 0u);
    EXPECT_EQ(rec->calls.front(), "bindFramebuffer " + std::to_string(t.msaaFramebuffer));
    EXPECT_TRUE(called("viewport 0 8 64 16")) << "target coordinates are used as given";
    EXPECT_TRUE(called("clearAttachment " + std::to_string(t.msaaFramebuffer)));
    // The space in the prefix matters: without it the search could stop at a "clearAttachment"
    // line.
    const auto clear = std::find_if(rec->calls.begin(), rec->calls.end(),
                                    [](const std::string& c) { return c.rfind("clear ", 0) == 0; });
    ASSERT_NE(clear, rec->calls.end());
    EXPECT_EQ(clear->rfind("clear depth", 0), 0u) << *clear;
    r.destroyTarget(t);
}

TEST_F(DrawPassTest, QuadCornersRectUniformsAndMultiply) {
    std::string error;
    const unsigned program = r.linkProgram(kQuadVertex, kQuadFragment, &error);
    ASSERT_NE(program, 0u) << error;
    rec->calls.clear();
    r.drawQuad(0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_TRUE(rec->calls.empty()) << "program 0 draws nothing";

    // Only x varies in what is checked: the corner values travel in the colour attribute, and its
    // first component is compared below.
    const float corners[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
    // Fractions of the screen from the top left, mapped to clip space: x = 2 * 0.25 - 1 = -0.5 and
    // 2 * 0.75 - 1 = 0.5, y = 1 - 2 * 0.5 = 0 and 1 - 2 * 1 = -1.
    const float rect[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float custom0[4] = {1, 2, 3, 4};
    const unsigned textures[3] = {11, 12, 13};
    for (bool multiply : {false, true}) {
        // Only the draws are dropped. The call log keeps growing, so the search after the loop
        // also sees the calls of the multiply pass, which runs last.
        rec->draws.clear();
        r.drawQuad(program, textures, 2, custom0, corners, rect, nullptr, nullptr, multiply, nullptr);
        ASSERT_EQ(rec->draws.size(), 1u);
        const RecordingDevice::Draw& d = rec->draws[0];
        EXPECT_EQ(d.count, 6);
        EXPECT_FALSE(d.depthTest);
        EXPECT_FALSE(d.depthWrite);
        EXPECT_FALSE(d.culling);
        EXPECT_EQ(d.blend, multiply);
        if (multiply) {
            EXPECT_EQ(d.blendSrc, 4);
            EXPECT_EQ(d.blendDst, 0);
        }
        // Two triangles of three 28-byte vertices are 168 bytes, exactly the 42 floats copied
        // next.
        ASSERT_EQ(d.vertices.size(), 6u * 28u);
        float v[42];
        std::memcpy(v, d.vertices.data(), sizeof v);
        // (x, y, corner u) of each vertex: a = (-0.5, 0), b = (0.5, -1).
        const float want[6][3] = {{-0.5f, 0, 0}, {-0.5f, -1, 0}, {0.5f, 0, 1}, {0.5f, 0, 1}, {-0.5f, -1, 0}, {0.5f, -1, 1}};
        for (int i = 0; i < 6; ++i) {
            // Exact comparison works because the rect's quarters and halves, and the results, have
            // exact float values.
            EXPECT_EQ(v[i * 7], want[i][0]) << i;
            EXPECT_EQ(v[i * 7 + 1], want[i][1]) << i;
            EXPECT_EQ(v[i * 7 + 2], 0) << i;
            EXPECT_EQ(v[i * 7 + 3], want[i][2]) << i;
        }
        EXPECT_EQ(uniform(d, "custom0"), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(uniform(d, "vesk_AlphaRef"), std::vector<float>{-1});
        EXPECT_EQ(uniform(d, "texture1"), std::vector<float>{1});
        EXPECT_TRUE(uniform(d, "custom1").empty()) << "null arrays are not set";
        // The count argument is 2, so the third handle, 13, must not be bound.
        ASSERT_EQ(d.textures.size(), 2u);
        EXPECT_EQ(d.textures[1].unit, 1);
        EXPECT_EQ(d.textures[1].texture, 12u);
    }
    EXPECT_EQ(rec->calls.back(), "bindVertexLayout 0");
    const auto last = std::find(rec->calls.rbegin(), rec->calls.rend(), "blendFunc 2 3");
    EXPECT_NE(last, rec->calls.rend()) << "factors restored after multiply";
}
