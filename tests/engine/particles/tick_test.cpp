// The particle engine's tick: sub-steps, drag and wind, life and landing, the purge of destroyed
// emitters, the trails and bursts of emitting emitters, and hostile values from the scripts that
// must end in bounded time with the engine's particles finite.
#include "engine/particles/particles.h"
#include "tests/engine/particles/game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace vesk::engine {
namespace {

using script::Value;

struct SubStepCase {
    float timeSpeed;
    float dt;
    float y;   // after one tick, from rest under gravity (0, -10, 0) without drag
    float vy;
};

// Semi-implicit steps: after n steps of h from rest, y = -10 h^2 n(n - 1) / 2 and vy = -10 n h.
TEST(ParticleMotion, SubStepsFollowTheTotalTime) {
    const SubStepCase cases[] = {
        {1, 1, -4.0f, -10.0f},           // five steps of 0.2
        {1, 0.2f, 0.0f, -2.0f},          // one step
        {1, 0.21f, -0.11025f, -2.1f},    // two steps of 0.105
        {2, 0.5f, -4.0f, -10.0f},        // the time speed scales the total
        {0, 1, 0.0f, 0.0f},              // frozen
        {1, 0, 0.0f, 0.0f},              // no time
        {-1, 1, 0.0f, 0.0f},             // a negative total moves nothing
    };
    for (const SubStepCase& c : cases) {
        test::ParticleGame g(test::stillEmitter("e") + "$e.gravitation = vector(0, -10, 0);\n$e.instantEmit();\n");
        g.set(u"engine", u"timeSpeed", Value::number(c.timeSpeed));
        g.tickEngine(c.dt);
        ASSERT_EQ(g.engine().particles.size(), 1u);
        const Particle& p = g.engine().particles[0];
        EXPECT_NEAR(p.position.y, c.y, 1e-5) << c.timeSpeed << " x " << c.dt;
        EXPECT_NEAR(p.velocity.y, c.vy, 1e-5) << c.timeSpeed << " x " << c.dt;
        EXPECT_NEAR(p.age, std::max(c.timeSpeed * c.dt, 0.0f), 1e-6) << c.timeSpeed << " x " << c.dt;
    }
}

TEST(ParticleMotion, DragPullsTheVelocityTowardsWindPlusGravityOverDrag) {
    test::ParticleGame g(test::stillEmitter("e") + "$e.gravitation = vector(0, -1, 0);\n$e.particleAirResist = 0.5;\n"
                         "$e.minParticleSpeed = 9; $e.maxParticleSpeed = 9;\n$e.instantEmit();\n"
                         "$engine.windVelocity = vector(2, 0, 0);\n");
    for (int i = 0; i < 200; ++i) g.tickEngine(0.2f);
    const Particle& p = g.engine().particles.at(0);
    EXPECT_NEAR(p.velocity.x, 2.0f, 1e-3);
    EXPECT_NEAR(p.velocity.y, -2.0f, 1e-3);
    EXPECT_NEAR(p.velocity.z, 0.0f, 1e-3);

    test::ParticleGame still(test::stillEmitter("e") + "$e.minParticleSpeed = 3; $e.maxParticleSpeed = 3;\n"
                             "$e.maxParticleAngle = 0;\n$e.instantEmit();\n");
    for (int i = 0; i < 10; ++i) still.tickEngine(0.5f);
    EXPECT_EQ(still.engine().particles.at(0).velocity.y, 3.0f);  // no drag, no gravity: unchanged
}

// At steps of exactly 1/8 s a particle of life 5 is there after 39 ticks and gone in the 40th.
TEST(ParticleMotion, AParticleIsRemovedInTheStepItsAgeReachesItsLife) {
    test::ParticleGame g(test::stillEmitter("e", "$scene", "new_particleEmitter", 5) + "$e.instantEmit();\n");
    for (int i = 0; i < 39; ++i) g.tickEngine(0.125f);
    ASSERT_EQ(g.engine().particles.size(), 1u);
    EXPECT_EQ(g.engine().particles[0].age, 4.875f);
    g.tickEngine(0.125f);
    EXPECT_TRUE(g.engine().particles.empty());
}

// Flutter moves a particle sideways by its formula; with flutter 0 it does not.
TEST(ParticleMotion, FlutterSwaysAParticleAndTurnsItsSprite) {
    test::ParticleGame g(test::stillEmitter("e") + "$e.veskFlutter = 2;\n$e.instantEmit();\n");
    const Particle before = g.engine().particles.at(0);
    g.tickEngine(0.1f);
    const Particle& p = g.engine().particles[0];
    const float t = 0.1f + before.phase;
    EXPECT_FLOAT_EQ(p.position.x, std::cos(2.3f * t + before.phase) * 2 * 0.1f);
    EXPECT_FLOAT_EQ(p.position.z, std::sin(1.7f * t) * 2 * 0.1f);
    EXPECT_FLOAT_EQ(p.orient, before.orient + 2 * std::sin(1.3f * t) * 0.1f);
}

// A particle that reaches its ground height lies there for its rest time with the colour of
// that moment, then goes. The ground height stands in for what the simulation gives tree
// particles.
TEST(ParticleMotion, ALandedParticleRestsWithAFrozenColourThenGoes) {
    test::ParticleGame g(test::stillEmitter("e", "$scene", "new_particleEmitter", 4) +
                         "$e.gravitation = vector(0, -10, 0);\n$e.position = vector(0, 5, 0);\n$e.veskLand = 2;\n"
                         "$e.addColorRange(0xFF000000, 0x00FF0000);\n$e.instantEmit();\n");
    g.engine().particles[0].groundY = 0;
    float fell = 0;
    while (!g.engine().particles.at(0).landed) {
        g.tickEngine(0.125f);
        fell += 0.125f;
        ASSERT_LT(fell, 4.0f);
    }
    const Particle landed = g.engine().particles[0];
    EXPECT_EQ(landed.position.y, 0.0f);
    EXPECT_EQ(landed.age, 0.0f);
    EXPECT_EQ(landed.life, 2.0f);
    EXPECT_EQ(landed.birthColor, landed.deathColor);
    EXPECT_EQ(landed.birthColor, mixParticleColor(0xFF000000u, 0x00FF0000u, fell / 4));
    for (int i = 0; i < 15; ++i) g.tickEngine(0.125f);
    ASSERT_EQ(g.engine().particles.size(), 1u);
    EXPECT_EQ(g.engine().particles[0].position.x, landed.position.x);
    EXPECT_EQ(g.engine().particles[0].position.y, 0.0f);
    EXPECT_EQ(g.engine().particles[0].birthColor, landed.birthColor);
    g.tickEngine(0.125f);
    EXPECT_TRUE(g.engine().particles.empty());
}

// Destroying an emitter drops its particles at the next tick, even a frozen one; the others keep
// their order and are renumbered to the rebuilt table.
TEST(ParticleMotion, ThePurgeDropsADestroyedEmittersParticlesAndRenumbers) {
    test::ParticleGame g(test::stillEmitter("a") + test::stillEmitter("b") + test::stillEmitter("c") +
                         "$a.position = vector(1, 0, 0); $b.position = vector(2, 0, 0); $c.position = vector(3, 0, 0);\n"
                         "$a.instantEmit(2); $b.instantEmit(2); $c.instantEmit(2); $a.instantEmit();\n"
                         "$engine.timeSpeed = 0;\n");
    ASSERT_EQ(g.engine().particles.size(), 7u);
    g.vm().destroy(g.object(u"b"));
    EXPECT_EQ(g.engine().particles.size(), 7u);  // not before the tick
    g.tickEngine(1.0f / 60);
    std::vector<std::pair<float, std::uint32_t>> got;
    for (const Particle& p : g.engine().particles) got.emplace_back(p.position.x, p.emitter);
    const std::vector<std::pair<float, std::uint32_t>> want = {{1, 0}, {1, 0}, {3, 1}, {3, 1}, {1, 0}};
    EXPECT_EQ(got, want);
    ASSERT_EQ(g.engine().emitters.size(), 2u);
    EXPECT_EQ(g.engine().emitters[1].get(), &g.emitter(u"c"));
    EXPECT_EQ(g.engine().emitterIndex.size(), 2u);
    EXPECT_EQ(g.engine().emitterIndex.at(&g.emitter(u"c")), 1u);
    g.call(u"c", u"instantEmit");
    EXPECT_EQ(g.engine().particles.back().emitter, 1u);
}

struct BurstCase {
    const char* density;
    std::size_t children;
};

// A particle of an emitting emitter that dies gives a burst of trunc(density) particles of each
// child without autoemit, where it died and with its velocity; a full engine stops the burst.
TEST(ParticleMotion, ADyingParticleBurstsItsChildren) {
    const BurstCase cases[] = {{"2.9", 2}, {"0", 0}, {"-3", 0}, {"1e12", kMaxParticles - 1}};  // the dying parent holds a slot during its burst
    for (const BurstCase& c : cases) {
        test::ParticleGame g(test::stillEmitter("p", "$scene", "new_emittingParticleEmitter", 0.5f) +
                             "$p.position = vector(4, 0, 0);\n" + test::stillEmitter("k", "$p") + "$k.density = " +
                             c.density + ";\n$p.instantEmit();\n");
        const auto start = std::chrono::steady_clock::now();
        g.tickEngine(0.75f);  // four steps: the parent dies in the third
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.density;
        EXPECT_EQ(g.engine().particles.size(), c.children) << c.density;
        for (const Particle& p : g.engine().particles) {
            EXPECT_EQ(p.position.x, 4.0f);
            EXPECT_EQ(p.fromEmitting, 0);
        }
    }
}

// Trails: each live particle of an emitting emitter drives its autoemitting children at their
// rate; particles born during the walk are aged in the same sub-step.
TEST(ParticleMotion, LiveParticlesDriveTheirTrailChildren) {
    test::ParticleGame g(test::stillEmitter("p", "$scene", "new_emittingParticleEmitter") +
                         test::stillEmitter("t", "$p") + "$t.autoemit = true; $t.density = 8;\n"
                         "$p.instantEmit(2);\n");
    g.tickEngine(0.125f);  // one sub-step: each parent gives one
    ASSERT_EQ(g.engine().particles.size(), 4u);
    EXPECT_EQ(g.engine().particles[2].age, 0.125f);
    EXPECT_EQ(g.engine().particles[3].age, 0.125f);
    EXPECT_EQ(g.engine().particles[0].emitAccum, 0.0f);
    g.tickEngine(0.0625f);  // half a period: nothing yet
    EXPECT_EQ(g.engine().particles.size(), 4u);
    EXPECT_EQ(g.engine().particles[0].emitAccum, 0.0625f);
}

// Hostile values end in bounded time with every particle finite.
TEST(ParticleMotion, HostileValuesEndInBoundedTimeWithFiniteParticles) {
    struct HostileCase {
        const char* name;
        std::string setup;
        float dt;
        bool nanGravitation = false;  // set on $e through its member, then 50 emitted
    };
    const HostileCase cases[] = {
        {"a trail child of density 1e12",
         test::stillEmitter("p", "$scene", "new_emittingParticleEmitter") + test::stillEmitter("t", "$p") +
             "$t.autoemit = true; $t.density = 1e12;\n$p.instantEmit(3);\n",
         1.0f / 60},
        {"time speed 1e30", "$e = new_particleEmitter($scene);\n$e.instantEmit(50);\n$engine.timeSpeed = 1e30;\n",
         1.0f / 60},
        {"a huge frame time", "$e = new_particleEmitter($scene);\n$e.instantEmit(50);\n", 1e30f},
        {"an infinite frame time", "$e = new_particleEmitter($scene);\n$e.instantEmit(50);\n",
         std::numeric_limits<float>::infinity()},
        {"a NaN gravitation", "$e = new_particleEmitter($scene);\n", 1.0f / 60, true},
    };
    for (const HostileCase& c : cases) {
        test::ParticleGame g(c.setup);
        ASSERT_TRUE(g.game.errors.empty()) << c.name << ": " << g.game.errors.front();
        if (c.nanGravitation) {
            g.set(u"e", u"gravitation", Value::vector(0, std::numeric_limits<float>::quiet_NaN(), 0));
            g.call(u"e", u"instantEmit", {Value::integer(50)});
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) g.tickEngine(c.dt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
        EXPECT_LE(g.engine().particles.size(), kMaxParticles) << c.name;
        for (const Particle& p : g.engine().particles) {
            ASSERT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z))
                << c.name;
            ASSERT_TRUE(std::isfinite(p.velocity.x) && std::isfinite(p.velocity.y) && std::isfinite(p.velocity.z))
                << c.name;
        }
    }
}

// A NaN reaching an emitter through the scripts' vectors (its gravitation) is copied into its
// particles; the engine drops them at the first tick instead of drawing and sorting NaNs.
TEST(ParticleMotion, ParticlesMadeNonFiniteByAScriptVectorAreRemoved) {
    test::ParticleGame g(test::stillEmitter("bad") + test::stillEmitter("good") + "$good.instantEmit(2);\n");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    g.set(u"bad", u"gravitation", Value::vector(0, nan, 0));
    g.call(u"bad", u"instantEmit", {Value::integer(3)});
    g.call(u"good", u"instantEmit");
    ASSERT_EQ(g.engine().particles.size(), 6u);
    g.tickEngine(0.1f);
    ASSERT_EQ(g.engine().particles.size(), 3u);
    for (const Particle& p : g.engine().particles) EXPECT_EQ(g.engine().emitters[p.emitter].get(), &g.emitter(u"good"));
}

} // namespace
} // namespace vesk::engine
