// One additive sprite drawn for real through the scene pass: on llvmpipe (OpenGL) in this
// process, on lavapipe (Vulkan, validation layer on) in a child.
#include "engine/particles/particles.h"
#include "render/gpu/device.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/scene_harness.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;

constexpr int kSpriteW = 320, kSpriteH = 240;  // the smallest game window
constexpr std::uint32_t kSpriteColor = 0xFF606060u;  // added to the clear colour 0x203040

std::vector<std::pair<std::string, std::string>> spriteFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [path, text] : test::particleShaders()) files.emplace_back(path, text);
    // A white sprite texture: the shader multiplies the sprite's colour by it.
    test::DdsShape white;
    white.width = white.height = 4;
    const std::vector<std::uint8_t> texels = test::buildDdsRgba(white, std::vector<std::uint8_t>(4 * 4 * 4, 255));
    files.emplace_back("textures/white.dds", std::string(texels.begin(), texels.end()));
    return files;
}

// A scene with an engine and one emitter that puts one still sprite of size 1 at the origin,
// seen from 10 units away.
test::Picture drawOneSprite(test::SceneHarness& h, const std::string& name) {
    script::Ref<script::Object> engine = h.make("gsParticleEngine", h.scene.get());
    h.set(h.scene.get(), u"particleEngine", Value::object(engine.get()));
    script::Ref<script::Object> emitter = h.make("gsParticleEmitter", h.scene.get());
    for (const char16_t* zero : {u"minParticleSpeed", u"maxParticleSpeed"}) h.set(emitter.get(), zero, Value::number(0));
    h.set(emitter.get(), u"particleBlend", Value::integer(2));
    h.vm().call(h.vm().getMember(Value::object(emitter.get()), u"addColorRange"),
                {Value::integer(static_cast<std::int32_t>(kSpriteColor)), Value::integer(static_cast<std::int32_t>(kSpriteColor))});
    h.vm().call(h.vm().getMember(Value::object(emitter.get()), u"setTexture"), {Value::string(u"textures/white.dds")});
    h.vm().call(h.vm().getMember(Value::object(emitter.get()), u"instantEmit"), {});
    h.orbit({0, 0, 0}, 10, 0);
    test::Picture p;
    for (int i = 0; i < 2; ++i) p = h.frame(name);
    return p;
}

// One sprite of each way of drawing, alone at the origin: alpha blended (1), added (2) and added by
// its alpha (4), in three colours; the added one stretched along +x by its velocity (0.001 units a
// second times 2000), none turned. What each draws: its centre pixel and the lengths of the lit runs
// through it across and down.
struct BlendCase {
    const char* name;
    std::int32_t blend;
    std::uint32_t color;
    float stretch;
};
const BlendCase kBlendCases[] = {
    {"alpha", 1, 0xFFC04020u, 0},
    {"added", 2, 0xFF206020u, 2000},
    {"alpha-added", 4, 0x802080C0u, 0},
};

std::string blendOutcome(const BlendCase& c, const std::string& suffix) {
    test::SceneHarness h(kSpriteW, kSpriteH, spriteFiles());
    if (!h.opened()) return "not opened: " + h.error;
    script::Ref<script::Object> engine = h.make("gsParticleEngine", h.scene.get());
    h.set(h.scene.get(), u"particleEngine", Value::object(engine.get()));
    script::Ref<script::Object> emitter = h.make("gsParticleEmitter", h.scene.get());
    const float speed = c.stretch != 0 ? 0.001f : 0.0f;
    for (const char16_t* name : {u"minParticleSpeed", u"maxParticleSpeed"}) h.set(emitter.get(), name, Value::number(speed));
    for (const char16_t* name : {u"minParticleAngle", u"maxParticleAngle", u"minParticleOrient", u"maxParticleOrient"})
        h.set(emitter.get(), name, Value::number(0));
    h.set(emitter.get(), u"direction", Value::vector(1, 0, 0));
    h.set(emitter.get(), u"veskStretch", Value::number(c.stretch));
    h.set(emitter.get(), u"particleBlend", Value::integer(c.blend));
    h.vm().call(h.vm().getMember(Value::object(emitter.get()), u"addColorRange"),
                {Value::integer(static_cast<std::int32_t>(c.color)), Value::integer(static_cast<std::int32_t>(c.color))});
    h.vm().call(h.vm().getMember(Value::object(emitter.get()), u"setTexture"), {Value::string(u"textures/white.dds")});
    h.vm().call(h.vm().getMember(Value::object(emitter.get()), u"instantEmit"), {});
    h.orbit({0, 0, 0}, 10, 0);
    test::Picture p;
    for (int i = 0; i < 2; ++i) p = h.frame(std::string("particle_blend_") + c.name + suffix);
    const int cx = kSpriteW / 2, cy = kSpriteH / 2;
    const std::vector<int> background{0x20, 0x30, 0x40};
    int across = 0, down = 0;
    for (int x = 0; x < kSpriteW; ++x) across += p.rgb(x, cy) != background;
    for (int y = 0; y < kSpriteH; ++y) down += p.rgb(cx, y) != background;
    char text[96];
    std::snprintf(text, sizeof text, "%s centre %d %d %d across %d down %d", c.name, p.at(cx, cy)[0], p.at(cx, cy)[1],
                  p.at(cx, cy)[2], across, down);
    return text;
}

class LiveParticles : public ::testing::Test {};

// Alpha blending puts the colour itself; adding puts the background plus the colour; adding by
// alpha the background plus the colour times 0x80 / 255. The stretched sprite is longer across
// than down, the others as long both ways. The outcomes are kept for the Vulkan child's.
std::vector<std::string>& openGlBlendOutcomes() {
    static std::vector<std::string> outcomes;
    return outcomes;
}

TEST_F(LiveParticles, EachBlendDrawsItsColourAndTheStretchedOneIsLongAcross) {
    const int want[3][3] = {{0xC0, 0x40, 0x20}, {0x20 + 0x20, 0x30 + 0x60, 0x40 + 0x20},
                            {0x20 + 0x20 * 0x80 / 255, 0x30 + 0x80 * 0x80 / 255, 0x40 + 0xC0 * 0x80 / 255}};
    openGlBlendOutcomes().clear();
    for (int k = 0; k < 3; ++k) {
        const BlendCase& c = kBlendCases[k];
        SCOPED_TRACE(c.name);
        const std::string out = blendOutcome(c, "_gl");
        openGlBlendOutcomes().push_back(out);
        int r = 0, g = 0, b = 0, across = 0, down = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + std::strlen(c.name), " centre %d %d %d across %d down %d", &r, &g, &b, &across, &down), 5)
            << out;
        EXPECT_NEAR(r, want[k][0], 2) << out;
        EXPECT_NEAR(g, want[k][1], 2) << out;
        EXPECT_NEAR(b, want[k][2], 2) << out;
        EXPECT_GT(down, 4) << out;
        if (c.stretch != 0) EXPECT_GT(across, 2 * down) << out;
        else EXPECT_NEAR(across, down, 2) << out;
    }
}

// Run by VulkanDrawsTheBlendsTheSame.
TEST_F(LiveParticles, DISABLED_VulkanBlendsChild) {
    if (!test::isChildProcess()) return;
    std::printf("backend %s\n", render::gpu::dev() ? render::gpu::dev()->backendName() : "none");
    for (const BlendCase& c : kBlendCases) std::printf("%s\n", blendOutcome(c, "_vulkan").c_str());
}

TEST_F(LiveParticles, VulkanDrawsTheBlendsTheSame) {
    if (openGlBlendOutcomes().empty())
        for (const BlendCase& c : kBlendCases) openGlBlendOutcomes().push_back(blendOutcome(c, "_gl"));
    const test::ChildResult r = test::runTestInChild("LiveParticles.DISABLED_VulkanBlendsChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& line : openGlBlendOutcomes()) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

TEST_F(LiveParticles, AnAdditiveSpriteAddsItsColourAtItsCentreOnly) {
    test::SceneHarness h(kSpriteW, kSpriteH, spriteFiles());
    ASSERT_TRUE(h.opened()) << h.error;
    const test::Picture p = drawOneSprite(h, "particle_sprite_gl");
    ASSERT_EQ(p.width, kSpriteW);
    const std::vector<int> centre = p.rgb(kSpriteW / 2, kSpriteH / 2);
    const std::vector<int> want = {0x20 + 0x60, 0x30 + 0x60, 0x40 + 0x60};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], want[c], 2) << "channel " << c;
    for (auto [x, y] : {std::pair{2, 2}, std::pair{kSpriteW - 3, kSpriteH / 2}, std::pair{kSpriteW / 2, 2}})
        EXPECT_EQ(p.rgb(x, y), (std::vector<int>{0x20, 0x30, 0x40})) << x << "," << y;
    EXPECT_EQ(render::gpu::dev()->backendName(), std::string("OpenGL"));
}

// Run by VulkanDrawsTheSamePixels.
TEST_F(LiveParticles, DISABLED_VulkanChild) {
    if (!test::isChildProcess()) return;
    test::SceneHarness h(kSpriteW, kSpriteH, spriteFiles());
    ASSERT_TRUE(h.opened()) << h.error;
    const test::Picture p = drawOneSprite(h, "particle_sprite_vulkan");
    ASSERT_EQ(p.width, kSpriteW);
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    const auto show = [&](const char* what, int x, int y) {
        std::printf("%s %d %d %d\n", what, p.at(x, y)[0], p.at(x, y)[1], p.at(x, y)[2]);
    };
    show("centre", kSpriteW / 2, kSpriteH / 2);
    show("corner", 2, 2);
    show("side", kSpriteW - 3, kSpriteH / 2);
}

TEST_F(LiveParticles, VulkanDrawsTheSamePixels) {
    const test::ChildResult r = test::runTestInChild("LiveParticles.DISABLED_VulkanChild", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("backend Vulkan"), std::string::npos) << r.out << r.err;
    int c[3] = {};
    const std::size_t at = r.out.find("centre ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "centre %d %d %d", &c[0], &c[1], &c[2]), 3);
    EXPECT_NEAR(c[0], 0x80, 2);
    EXPECT_NEAR(c[1], 0x90, 2);
    EXPECT_NEAR(c[2], 0xA0, 2);
    EXPECT_NE(r.out.find("corner 32 48 64\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("side 32 48 64\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
