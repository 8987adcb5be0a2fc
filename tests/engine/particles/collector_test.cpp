// Collecting a scene's particles into the draw list on the recording device: culling, fading,
// colours, styles by texture and blend, the far-to-near order, the statistics, and the program
// cache of the styles' materials.
#include "engine/particles/collector.h"
#include "engine/particles/particles.h"
#include "tests/engine/particles/game.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace vesk::engine {
namespace {

using render::ParticleDrawList;
using script::Value;

// A scene with its engine on an installed display over the recording device; the camera sits at
// the origin looking along +z, the view-projection is the identity and viewTan is 1.
struct CollectWorld {
    test::ParticleRngReset reset;
    test::SceneWorld world;

    explicit CollectWorld(const std::string& lines,
                          const std::vector<std::pair<std::string, std::string>>& files = {})
        : world("$scene = new_scene(this);\n$engine = new_particleEngine($scene);\n"
                "$scene.particleEngine = $engine;\n" + lines,
                files) {}

    script::Object* scene() { return world.game.var(u"scene"); }
    ParticleEngineObj& engine() { return *dynamic_cast<ParticleEngineObj*>(world.game.var(u"engine")); }
    ParticleDrawList collect(float viewTan = 1, render::Vec3 look = {0, 0, 1}) {
        ParticleDrawList list;
        collectParticles(*world.display, world.vm(), scene(), {0, 0, 0}, look, render::Mat4::identity(), viewTan, list);
        return list;
    }
};

// A visible emitter $name of `size` with particles that stay where they are born; "put" lines
// place and emit them.
std::string visibleEmitter(const std::string& name, float size = 1, const std::string& more = "") {
    return test::stillEmitter(name) + "$" + name + ".visible = true; $" + name +
           ".particleSize = " + std::to_string(size) + ";\n" + more + "\n";
}
std::string putParticle(const std::string& name, float x, float y, float z) {
    return "$" + name + ".position = vector(" + std::to_string(x) + ", " + std::to_string(y) + ", " +
           std::to_string(z) + "); $" + name + ".instantEmit();\n";
}

struct CollectCase {
    const char* name;
    std::string emitterLines;  // extra lines for $e (visible, size 1)
    render::Vec3 at;
    int alpha;                 // of the one sprite; -1: no sprite
};

TEST(ParticleCollect, CullingAndFadingOfOneParticle) {
    const CollectCase cases[] = {
        {"size 1 at distance 1 covers too much of the view", "", {0, 0, 1}, -1},
        {"size 1 at distance 4 is drawn unfaded", "", {0, 0, 4}, 255},
        {"size 1 at distance 2.5 fades in", "", {0, 0, 2.5f}, 143},  // 0.25 x 6.25 - 1 = 0.5625
        {"behind the camera", "", {0, 0, -4}, -1},
        {"exactly beside the camera plane", "", {4, 0, 0}, -1},
        {"outside the guard band", "", {40, 0, 10}, -1},
        {"inside the guard band", "", {2, 0, 10}, 255},
        {"maxDistance 100: fully drawn at 90", "$e.maxDistance = 100;", {0, 0, 90}, 255},
        {"maxDistance 100: half faded at 95", "$e.maxDistance = 100;", {0, 0, 95}, 128},
        {"maxDistance 100: gone at 100", "$e.maxDistance = 100;", {0, 0, 100}, -1},
        {"maxDistance 100: gone beyond", "$e.maxDistance = 100;", {0, 0, 150}, -1},
        {"colours whose alpha is 0 make no sprite", "$e.addColorRange(0x00FFFFFF, 0x00FFFFFF);", {0, 0, 10}, -1},
        {"the birth colour at age 0", "$e.addColorRange(0x80102030, 0x00000000);", {0, 0, 10}, 0x80},
        {"an alpha term scales the alpha", "$e.addColorRange(0xFFFFFFFF, 0xFFFFFFFF); $e.addAlphaTerm(0.25, 1);",
         {0, 0, 10}, 64},
        {"a grown size is tested against the view: 2 at 4 is too near",
         "$e.setParticleScale(1, -1, 1000);", {0, 0, 4}, -1},  // size 2 at birth: 0.25 x 16 <= 4
        {"a grown size fades by its own square", "$e.setParticleScale(1, -1, 1000);", {0, 0, 5}, 143},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.name);
        CollectWorld w(visibleEmitter("e", 1, c.emitterLines) + putParticle("e", c.at.x, c.at.y, c.at.z));
        ASSERT_TRUE(w.world.game.errors.empty()) << w.world.game.errors.front();
        ASSERT_EQ(w.engine().particles.size(), 1u);
        const ParticleDrawList list = w.collect();
        if (c.alpha < 0) {
            EXPECT_TRUE(list.particles.empty());
            continue;
        }
        ASSERT_EQ(list.particles.size(), 1u);
        EXPECT_EQ(static_cast<int>(list.particles[0].color >> 24), c.alpha);
        EXPECT_EQ(list.particles[0].position.z, c.at.z);
    }
}

// The drawn size grows at its rate from its start age to its end age.
TEST(ParticleCollect, TheSizeGrowsWithAgeBetweenItsStartAndEnd) {
    CollectWorld w(visibleEmitter("e", 1, "$e.setParticleScale(0.5, 1, 3);") + putParticle("e", 0, 0, 20));
    struct AgeCase {
        int ticks;  // of 1/8 s since the last case
        float size;
    };
    float age = 0;
    for (const AgeCase& c : {AgeCase{4, 1}, AgeCase{4, 1}, AgeCase{8, 1.5f}, AgeCase{8, 2}, AgeCase{56, 2}}) {
        for (int i = 0; i < c.ticks; ++i) w.engine().tick(w.world.vm(), 0.125f);
        age += 0.125f * static_cast<float>(c.ticks);
        const ParticleDrawList list = w.collect();
        ASSERT_EQ(list.particles.size(), 1u) << age;
        EXPECT_FLOAT_EQ(list.particles[0].size, c.size) << age;
    }
}

TEST(ParticleCollect, SpritesComeFarthestFirstWithTheirEmittersLook) {
    CollectWorld w(visibleEmitter("e", 0.5f, "$e.minParticleOrient = 0.25; $e.maxParticleOrient = 0.25;") +
                   putParticle("e", 0, 0, 5) + putParticle("e", 0, 0, 20) + putParticle("e", 1, 0, 10) +
                   putParticle("e", 0, 0, 7));
    const ParticleDrawList list = w.collect();
    std::vector<float> z;
    for (const render::ParticleSprite& s : list.particles) {
        z.push_back(s.position.z);
        EXPECT_EQ(s.size, 0.5f);
        EXPECT_EQ(s.rotation, 0.25f);
        EXPECT_EQ(s.style, 0);
        EXPECT_EQ(s.color, 0xFFFFFFFFu);
        EXPECT_EQ(s.stretch.x, 0.0f);
    }
    EXPECT_EQ(z, (std::vector<float>{20, 10, 7, 5}));
}

TEST(ParticleCollect, AStretchedEmitterGivesItsSpritesTheVelocityTimesStretch) {
    CollectWorld w(visibleEmitter("e", 1, "$e.veskStretch = 0.5; $e.minParticleSpeed = 4; $e.maxParticleSpeed = 4;"
                                          "$e.maxParticleAngle = 0; $e.direction = vector(1, 0, 0);") +
                   putParticle("e", 0, 0, 10));
    const ParticleDrawList list = w.collect();
    ASSERT_EQ(list.particles.size(), 1u);
    EXPECT_FLOAT_EQ(list.particles[0].stretch.x, 2.0f);
    EXPECT_FLOAT_EQ(list.particles[0].stretch.y, 0.0f);
}

std::string smallDds() {
    test::DdsShape shape;
    shape.width = shape.height = 2;
    return test::bytesText(test::buildDds(shape, std::vector<uint8_t>(16, 0xFF)));
}

// Styles by (texture, blend): the same texture with blends 1 and 2 makes two styles, two emitters
// of one texture and blend share one, another texture makes its own; the styles' materials carry
// the particle look.
TEST(ParticleCollect, StylesByTextureAndBlend) {
    CollectWorld w(visibleEmitter("a") + "$a.setTexture(\"textures/smoke.dds\");\n" + putParticle("a", 0, 0, 10) +
                       visibleEmitter("b") + "$b.setTexture(\"textures/smoke.dds\"); $b.particleBlend = 2;\n" +
                       putParticle("b", 0, 0, 11) + visibleEmitter("c") + "$c.setTexture(\"textures/smoke.dds\");\n" +
                       putParticle("c", 0, 0, 12) + visibleEmitter("d") +
                       "$d.setTexture(\"textures/fire.dds\"); $d.particleBlend = 4;\n" + putParticle("d", 0, 0, 13) +
                       visibleEmitter("n") + putParticle("n", 0, 0, 14),
                   {{"textures/smoke.dds", smallDds()}, {"textures/fire.dds", smallDds()}});
    ParticleDrawList list;
    list.styles.push_back({nullptr, 0x100});  // a producer before this one
    collectParticles(*w.world.display, w.world.vm(), w.scene(), {0, 0, 0}, {0, 0, 1}, render::Mat4::identity(), 1, list);
    ASSERT_EQ(list.styles.size(), 5u);
    ASSERT_EQ(list.particles.size(), 5u);
    // Farthest first: n, d, c, b, a.
    const std::vector<std::int32_t> styles = {list.particles[0].style, list.particles[1].style, list.particles[2].style,
                                              list.particles[3].style, list.particles[4].style};
    EXPECT_EQ(styles, (std::vector<std::int32_t>{4, 3, 1, 2, 1}));
    const render::GpuMaterial& plain = *list.styles[1].material;
    EXPECT_EQ(list.styles[1].flags, 0);
    EXPECT_EQ(plain.flags, 0x5200u);
    EXPECT_EQ(plain.shader, "shaders/particles/particles.shader");
    EXPECT_EQ(plain.ambient[0], 0.5f);
    EXPECT_EQ(plain.diffuse[1], 0.5f);
    EXPECT_EQ(plain.emission[0], 0.0f);
    ASSERT_EQ(plain.textures.size(), 1u);
    EXPECT_NE(plain.textures[0], 0u);
    const render::GpuMaterial& additive = *list.styles[2].material;
    EXPECT_EQ(list.styles[2].flags, 0x80);
    EXPECT_EQ(additive.flags, 0x5280u);
    EXPECT_EQ(additive.ambient[0], 0.0f);
    EXPECT_EQ(additive.emission[0], 1.0f);
    EXPECT_EQ(additive.textures, plain.textures);
    EXPECT_EQ(list.styles[3].flags, 0x100);
    EXPECT_EQ(list.styles[3].material->flags, 0x5300u);
    EXPECT_NE(list.styles[3].material->textures, plain.textures);
    ASSERT_EQ(list.styles[4].material->textures.size(), 1u);
    EXPECT_EQ(list.styles[4].material->textures[0], 0u);  // no texture
    for (std::size_t i = 1; i < 5; ++i)
        for (const auto& slot : list.styles[i].material->programs) EXPECT_EQ(slot.pass, -1);

    // The next pass reuses the cached materials.
    const ParticleDrawList again = w.collect();
    ASSERT_EQ(again.styles.size(), 4u);
    EXPECT_EQ(again.styles[0].material, list.styles[1].material);
}

// An emitter that is invisible or destroyed draws nothing, while it stays in the table until the
// engine's next tick.
TEST(ParticleCollect, InvisibleAndDestroyedEmittersDrawNothing) {
    CollectWorld w(visibleEmitter("a") + putParticle("a", 0, 0, 10) + visibleEmitter("b") +
                   putParticle("b", 0, 0, 12) + visibleEmitter("c") + putParticle("c", 0, 0, 14) +
                   "$b.visible = false;\n");
    w.world.vm().destroy(w.world.game.var(u"c"));
    const ParticleDrawList list = w.collect();
    ASSERT_EQ(list.particles.size(), 1u);
    EXPECT_EQ(list.particles[0].position.z, 10.0f);
    EXPECT_EQ(w.engine().emitters.size(), 3u);
}

// Without an engine with particles the list and the statistics stay as they were.
TEST(ParticleCollect, NoEngineLeavesListAndStatisticsAlone) {
    struct NoEngineCase {
        const char* name;
        std::string lines;
        bool destroyEngine = false;
    };
    const NoEngineCase cases[] = {
        {"no particleEngine member", "$e.instantEmit(); $scene.particleEngine = null;"},
        {"a member that is not an engine", "$e.instantEmit(); $scene.particleEngine = new_sun($scene);"},
        {"an engine without particles", ""},
        {"a destroyed engine", "$e.instantEmit();", true},
    };
    for (const NoEngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CollectWorld w(visibleEmitter("e") + putParticle("e", 0, 0, 10) + c.lines + "\n");
        if (c.lines.empty()) w.engine().tick(w.world.vm(), 2000);  // the particle dies
        if (c.destroyEngine) w.world.vm().destroy(w.world.game.var(u"engine"));
        const ParticleStats before = particleStats();
        ParticleDrawList list;
        list.styles.push_back({nullptr, 0});
        collectParticles(*w.world.display, w.world.vm(), w.scene(), {0, 0, 0}, {0, 0, 1}, render::Mat4::identity(), 1,
                         list);
        EXPECT_EQ(list.styles.size(), 1u);
        EXPECT_TRUE(list.particles.empty());
        EXPECT_EQ(particleStats().drawn, before.drawn);
        EXPECT_EQ(particleStats().collectMs, before.collectMs);
    }
    CollectWorld w(visibleEmitter("e") + putParticle("e", 0, 0, 10));
    ParticleDrawList list;
    collectParticles(*w.world.display, w.world.vm(), nullptr, {0, 0, 0}, {0, 0, 1}, render::Mat4::identity(), 1, list);
    EXPECT_TRUE(list.particles.empty() && list.styles.empty());
    const std::int32_t drawn = particleStats().drawn;
    w.collect();
    EXPECT_EQ(particleStats().drawn, drawn + 1);
}

// Each style's material keeps the programs of its last four pass keys, newest first; additive
// styles always use key 0.
TEST(ParticleCollect, ProgramsAreCachedPerPassKeyFourDeep) {
    CollectWorld w(visibleEmitter("a") + putParticle("a", 0, 0, 10) + visibleEmitter("b") +
                   "$b.particleBlend = 2;\n" + putParticle("b", 0, 0, 12));
    const ParticleDrawList list = w.collect();
    ASSERT_EQ(list.styles.size(), 2u);
    const render::GpuMaterial& plain = *list.styles[0].material;
    const render::GpuMaterial& additive = *list.styles[1].material;
    const auto keys = [](const render::GpuMaterial& m) {
        std::vector<std::int32_t> out;
        for (const auto& slot : m.programs) out.push_back(slot.pass);
        return out;
    };
    for (std::uint32_t key : {1u, 1u, 2u, 3u, 4u}) prepareParticlePrograms(*w.world.display, w.world.vm(), list, key);
    EXPECT_EQ(keys(plain), (std::vector<std::int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(keys(additive), (std::vector<std::int32_t>{0, -1, -1, -1}));
    prepareParticlePrograms(*w.world.display, w.world.vm(), list, 5);
    EXPECT_EQ(keys(plain), (std::vector<std::int32_t>{5, 4, 3, 2}));
    prepareParticlePrograms(*w.world.display, w.world.vm(), list, 3);
    EXPECT_EQ(keys(plain), (std::vector<std::int32_t>{5, 4, 3, 2}));
}

// A particle made non-finite before the engine ticked again is not drawn, and the order of the
// others holds.
TEST(ParticleCollect, NonFiniteParticlesAreSkipped) {
    CollectWorld w(visibleEmitter("e") + putParticle("e", 0, 0, 5) + putParticle("e", 0, 0, 8));
    w.world.vm().setMember(Value::object(w.world.game.var(u"e")), u"position",
                           Value::vector(0, 0, std::numeric_limits<float>::infinity()));
    w.world.game.call(w.world.game.var(u"e"), u"instantEmit", {});
    const ParticleDrawList list = w.collect();
    ASSERT_EQ(list.particles.size(), 2u);
    EXPECT_EQ(list.particles[0].position.z, 8.0f);
}

// VESK_DEBUG_PARTICLES is read once per process: its own child, which prints what the log got.
TEST(ParticleCollect, DISABLED_DebugLinesChild) {
    if (!test::isChildProcess()) return;
    CollectWorld w(visibleEmitter("a") + putParticle("a", 0, 0, 1) + putParticle("a", 0, 0, 10) +
                   test::stillEmitter("hidden") + "$hidden.instantEmit(23998); $hidden.instantEmit(5);\n");
    particleStats() = {};
    particleStats().simMs = 600;
    particleStats().emittersNear = 900;
    std::string log = test::logOf([&] {
        for (int i = 0; i < 299; ++i) w.collect();
    });
    std::printf("before %zu\n", test::occurrences(log, "particles:"));
    const std::string lines = test::logOf([&] {
        ParticleDrawList list = w.collect();
        prepareParticlePrograms(*w.world.display, w.world.vm(), list, 7);
    });
    std::printf("%s", lines.c_str());
}

TEST(ParticleCollect, DebugLinesReportEvery300thCollection) {
    test::ChildOptions options;
    options.env["VESK_DEBUG_PARTICLES"] = "1";
    const test::ChildResult r = test::runTestInChild("ParticleCollect.DISABLED_DebugLinesChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(test::has(r.out, "before 0\n")) << r.out;
    // 24000 live of two emitters; only the visible one's particle at distance 10 is drawn; the
    // last burst stopped at its first refusal.
    EXPECT_TRUE(test::has(r.out, "[info] particles: 24000 live, 2 systems, 1 drawn/frame, 3 emitters near/frame, "
                                 "sim 2.000 ms, collect "))
        << r.out;
    EXPECT_TRUE(test::has(r.out, " ms, 1 dropped at the cap\n")) << r.out;
    EXPECT_TRUE(test::has(r.out, "[info] particles: material 0x5200 env 0x7: program ")) << r.out;
    EXPECT_TRUE(test::has(r.out, ", texture 0\n")) << r.out;
}

} // namespace
} // namespace vesk::engine
