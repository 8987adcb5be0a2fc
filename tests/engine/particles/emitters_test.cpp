// Emitters: the shared generator against a Python reference, the emission timing of continuous
// and on/off emitters, the engine's cap, and the shape of spawned particles, all on emitters the
// start script made and set up.
#include "engine/particles/particles.h"
#include "tests/engine/particles/game.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

namespace vesk::engine {
namespace {

using script::Value;

// The reference prints the draws first and then the generator states, so draw i is line i and its
// state is line kDraws + i. Both must match exactly, with no tolerance.
TEST(ParticleRandom, FirstDrawsFromTheSeedMatchThePythonReference) {
    constexpr int kDraws = 12;
    const test::ChildResult py = test::runChild(
        {VESK_PYTHON, std::string(VESK_SOURCE_DIR) + "/tests/engine/particles/random_reference.py",
         std::to_string(kDraws)});
    // A failed child stops the test here with its own error text, before its output is parsed.
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::istringstream lines(py.out);
    std::vector<std::string> ref;
    for (std::string line; std::getline(lines, line);) ref.push_back(line);
    // This has to be an assertion that stops the test: the loops below index ref up to 2 * kDraws
    // - 1 without checking.
    ASSERT_EQ(ref.size(), 2u * kDraws) << py.out;

    // The generator's state is shared by the whole process, so without this the draws would depend
    // on which tests ran before.
    resetParticleRandom();
    // Widening a float to double is exact, so equality here compares the very value drawn.
    for (int i = 0; i < kDraws; ++i)
        EXPECT_EQ(static_cast<double>(particleRandom()), std::strtod(ref[i].c_str(), nullptr)) << "draw " << i;
    // The loop above has already used twelve draws. Starting over makes state i belong to the same
    // draw i; otherwise these would be states 13 to 24.
    resetParticleRandom();
    // States are compared as decimal text, which avoids parsing the reference's integers.
    for (int i = 0; i < kDraws; ++i)
        EXPECT_EQ(std::to_string(particleRandomState()), ref[kDraws + i]) << "state " << i;
}

// The generator's largest states round up to 1 in float; no draw goes above.
TEST(ParticleRandom, DrawsStayInsideTheUnitInterval) {
    resetParticleRandom();
    for (int i = 0; i < 100000; ++i) {
        const float r = particleRandom();
        ASSERT_GE(r, 0.0f);
        ASSERT_LE(r, 1.0f);
    }
}

// One row of the timing table: how to set up the emitter, what to pass to emitterEmitCount, and
// what it must return and leave in the timer.
struct EmitCountCase {
    const char* name;
    std::string setup;  // script lines for the emitter $e
    bool nanDensity;    // then "density" set to NaN, as a script vector or macro could give
    // emitterEmitCount takes it by reference and updates it, so it carries over from one call of a
    // row to the next.
    float timer;        // the caller's timing state before the calls
    float dt;
    // The length also sets how many calls are made.
    std::vector<std::int32_t> counts;  // one per call
    float timerAfter;                  // NaN: not checked
};

TEST(ParticleEmitCount, CountsPerCallForEachTimingMode) {
    // NaN works as a marker because no row expects a NaN timer; the loop tests for it with isnan,
    // since NaN equals nothing, itself included.
    const float kAny = std::numeric_limits<float>::quiet_NaN();
    // Equal minimum and maximum times pin the random phase lengths. The timer's sign tells the
    // phase: -0.5 plus 0.2 leaves -0.3 of off time, while -0.1 plus 0.2 crosses zero and starts a
    // full on phase of 2, with the overshoot dropped. In the other direction, 0.1 of on time is
    // shorter than dt 0.25, so the timer becomes an off phase of 4, stored as -4. In the
    // continuous rows count is rate times dt: 20 per second over 0.1 gives 2.
    const EmitCountCase cases[] = {
        {"defaults emit 20 per second: one per call at dt 0.05", "$e.autoemit = true;", false, 0, 0.05f, {1, 1, 1, 1},
         kAny},
        {"without autoemit nothing comes", "", false, 0, 0.05f, {0, 0}, 0},
        {"density 0 leaves the timer alone", "$e.autoemit = true; $e.density = 0;", false, 0.3f, 1, {0, 0}, 0.3f},
        {"density terms add to the rate", "$e.autoemit = true; $e.density = 0; $e.addDensityTerm(2, \"2\");",
         false, 0, 0.5f, {2}, 0},
        {"a call never counts more than 100000", "$e.autoemit = true; $e.density = 1e12;", false, 0, 1,
         {100000, 100000}, kAny},
        {"minOnTime exactly -1 is continuous whatever the others",
         "$e.autoemit = true; $e.maxOnTime = 5; $e.minOffTime = 2; $e.maxOffTime = 3;", false, 0, 0.1f, {2, 2}, kAny},
        {"an off phase runs down without emitting", "$e.autoemit = true; $e.minOnTime = 1; $e.maxOnTime = 1;", false,
         -0.5f, 0.2f, {0}, -0.3f},
        {"the call that turns an off phase on emits nothing", "$e.autoemit = true; $e.minOnTime = 2; $e.maxOnTime = 2;",
         false, -0.1f, 0.2f, {0}, 2},
        {"an on phase emits what its rate passed", "$e.autoemit = true; $e.density = 10; $e.minOnTime = 1;", false, 1,
         0.25f, {3}, 0.75f},
        {"an on phase that ends starts an off phase",
         "$e.autoemit = true; $e.density = 10; $e.minOnTime = 1; $e.minOffTime = 4; $e.maxOffTime = 4;", false, 0.1f,
         0.25f, {2}, -4},
        {"an on phase without autoemit keeps its timer", "$e.minOnTime = 1;", false, 0.7f, 0.25f, {0}, 0.7f},
        {"an on phase of a huge rate is capped, not lost", "$e.autoemit = true; $e.density = 1e12; $e.minOnTime = 1;",
         false, 1, 0.5f, {100000}, 0.5f},
        {"a NaN rate emits nothing", "$e.autoemit = true;", true, 0, 1, {0}, kAny},
        {"a NaN rate in an on phase emits nothing", "$e.autoemit = true; $e.minOnTime = 1;", true, 1, 0.5f, {0}, kAny},
    };
    for (const EmitCountCase& c : cases) {
        // Each row gets its own game, which also resets the generator, so rows can't affect one
        // another.
        test::ParticleGame g("$e = new_particleEmitter($scene);\n" + c.setup + "\n");
        // The message is only built when the assertion fails, so front() is never called on an
        // empty list.
        ASSERT_TRUE(g.game.errors.empty()) << c.name << ": " << g.game.errors.front();
        // Set after the start script has run, so it replaces whatever density the setup lines
        // gave.
        if (c.nanDensity) g.set(u"e", u"density", Value::number(std::numeric_limits<float>::quiet_NaN()));
        float timer = c.timer;
        std::vector<std::int32_t> got;
        for (std::size_t i = 0; i < c.counts.size(); ++i)
            got.push_back(emitterEmitCount(g.vm(), g.emitter(u"e"), timer, c.dt));
        EXPECT_EQ(got, c.counts) << c.name;
        // The timer is compared with float tolerance because sums such as -0.5 + 0.2 are not
        // exact.
        if (!std::isnan(c.timerAfter)) {
            EXPECT_FLOAT_EQ(timer, c.timerAfter) << c.name;
        }
    }
}

// A fresh on/off emitter starts at a random point of its cycle: a negative timer is off time
// still to run (at most the longest off phase), a positive one on time.
TEST(ParticleEmitCount, AFreshCyclingEmitterStartsAtARandomPhase) {
    test::ParticleGame g("$e = new_particleEmitter($scene);\n$e.autoemit = true;\n"
                         "$e.minOnTime = 1; $e.maxOnTime = 2; $e.minOffTime = 3; $e.maxOffTime = 4;\n");
    bool sawOn = false, sawOff = false;
    // The game's constructor reset the generator, so these 50 starts are the same in every run and
    // the test can't fail by chance.
    for (int i = 0; i < 50; ++i) {
        // Zero is the state of an emitter that has not started its cycle, so every pass must set
        // it again to get a new random phase.
        float timer = 0;
        // With dt 0 no time is taken off the phase, and the timer shows the starting point itself.
        emitterEmitCount(g.vm(), g.emitter(u"e"), timer, 0);
        ASSERT_NE(timer, 0.0f);
        // The limits are maxOffTime 4, negated, and maxOnTime 2.
        EXPECT_GE(timer, -4.0f);
        EXPECT_LE(timer, 2.0f);
        (timer > 0 ? sawOn : sawOff) = true;
    }
    EXPECT_TRUE(sawOn && sawOff);
}

// The emitter's own tick at dt 0.05 puts one particle per frame into its scene's engine.
TEST(ParticleSpawn, AnAutoemittingEmitterFillsItsScenesEngine) {
    test::ParticleGame g("$e = new_particleEmitter($scene);\n$e.autoemit = true;\n$e.position = vector(1, 2, 3);\n");
    for (int frame = 1; frame <= 5; ++frame) {
        // Only the emitter is ticked, never the engine, so no particle ages, moves or dies: the
        // count just grows and the positions below can be compared exactly.
        g.emitter(u"e").tick(g.vm(), 0.05f);
        EXPECT_EQ(g.engine().particles.size(), static_cast<std::size_t>(frame));
    }
    for (const Particle& p : g.engine().particles) {
        EXPECT_EQ(p.position.x, 1.0f);
        EXPECT_EQ(p.position.y, 2.0f);
        EXPECT_EQ(p.position.z, 3.0f);
        // This is an index into the engine's emitters list, whose entry 0 is checked below to be
        // $e.
        EXPECT_EQ(p.emitter, 0u);
        EXPECT_EQ(p.groundY, -1e30f);
    }
    // Five ticks must enter the emitter once, not once per frame.
    ASSERT_EQ(g.engine().emitters.size(), 1u);
    // Comparing addresses shows that the engine refers to the script's own object and not to a
    // copy.
    EXPECT_EQ(g.engine().emitters[0].get(), &g.emitter(u"e"));
}

// The 24001st particle is refused and counted once; after the particles die, spawning works
// again and the count of refusals stays.
TEST(ParticleSpawn, TheCapRefusesAndCountsAndRecovers) {
    // The life of 1 second matters: with the helper's default of 1000 the particles would outlive
    // the tick below and the engine would stay full.
    test::ParticleGame g(test::stillEmitter("e", "$scene", "new_particleEmitter", 1) + "$e.instantEmit(24001);\n");
    EXPECT_EQ(g.engine().particles.size(), kMaxParticles);
    EXPECT_EQ(g.engine().dropped, 1u);
    // A step of 1.5 seconds is longer than every particle's life of 1, so one tick empties the
    // engine.
    g.tickEngine(1.5f);
    EXPECT_TRUE(g.engine().particles.empty());
    g.call(u"e", u"instantEmit", {Value::integer(2)});
    EXPECT_EQ(g.engine().particles.size(), 2u);
    EXPECT_EQ(g.engine().dropped, 1u);
}

// "instantEmit" of a huge count stops at the cap: one refusal, not two billion attempts per emit
// position. (1e12 becomes a negative count in the scripts' integer conversion: nothing.)
TEST(ParticleSpawn, AHugeInstantEmitEndsAtTheCap) {
    // Two emit positions are needed to show that reaching the cap ends the whole burst: going on
    // to the second position would count a second refusal.
    test::ParticleGame g("$e = new_particleEmitter($scene);\n$e.addEmitPosition(vector(0, 0, 0));\n"
                         "$e.addEmitPosition(vector(1, 0, 0));\n$e.instantEmit(1e12);\n");
    ASSERT_TRUE(g.game.errors.empty()) << g.game.errors.front();
    EXPECT_LE(g.engine().particles.size(), kMaxParticles);
    // This count still fits in 32 bits (the limit is 2147483647), and passing it as an integer
    // value avoids the script's conversion from a float.
    g.call(u"e", u"instantEmit", {Value::integer(2000000000)});
    EXPECT_EQ(g.engine().particles.size(), kMaxParticles);
    // The total covers both bursts, so the one in the start script must have refused nothing.
    EXPECT_EQ(g.engine().dropped, 1u);
}

// Both ways of emitting are tried, the burst in the script and the autoemit tick. The emitter must
// not even be entered in the engine's list.
TEST(ParticleSpawn, ABoatWakeEmitterNeverSpawnsNorCountsDrops) {
    test::ParticleGame g("$w = new_boatContrain($scene);\n$w.autoemit = true;\n$w.instantEmit(3);\n");
    g.emitter(u"w").tick(g.vm(), 1);
    EXPECT_TRUE(g.emitter(u"w").isContrail);
    EXPECT_TRUE(g.engine().particles.empty());
    EXPECT_TRUE(g.engine().emitters.empty());
    EXPECT_EQ(g.engine().dropped, 0u);
}

// One row of the shape table; check receives the engine's particles in the order they were
// spawned.
struct SpawnShapeCase {
    const char* name;
    std::string setup;  // lines after the emitter $e (under $scene, at (1, 2, 3)) was made
    // It is 2 times the number of emit positions, so three positions give 6.
    int expected;       // particles after "instantEmit(2)"
    std::function<void(const std::vector<Particle>&)> check;
};

TEST(ParticleSpawn, ShapeOfNewParticles) {
    const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-5f; };
    // Rows pin random values by giving equal minimum and maximum, and a maxParticleAngle of 0
    // removes the spread. Without a direction line particles go along +y, which is why the speed
    // row reads velocity.y: the drawn speed 1 plus the term 2 * 3 gives 7.
    const SpawnShapeCase cases[] = {
        {"angle 0 sends every particle exactly along the direction",
         "$e.maxParticleAngle = 0; $e.minParticleSpeed = 4; $e.maxParticleSpeed = 4; $e.direction = vector(0, 0, 2);",
         2,
         [&](const std::vector<Particle>& ps) {
             // The direction has length 2 but the speed stays 4, not 8: only where the vector
             // points counts.
             for (const Particle& p : ps) {
                 EXPECT_TRUE(near(p.velocity.x, 0) && near(p.velocity.y, 0) && near(p.velocity.z, 4))
                     << p.velocity.x << " " << p.velocity.y << " " << p.velocity.z;
             }
         }},
        {"a zero direction gives only the owner's velocity and no ring",
         "$e.direction = vector(0, 0, 0); $e.planeSize = 5;", 2,
         [](const std::vector<Particle>& ps) {
             // The emitter never moved, so the owner's velocity is zero too. A ring of size 5
             // would have shown up as an offset in x or z.
             for (const Particle& p : ps) {
                 EXPECT_EQ(p.velocity.x, 0.0f);
                 EXPECT_EQ(p.velocity.y, 0.0f);
                 EXPECT_EQ(p.velocity.z, 0.0f);
                 EXPECT_EQ(p.position.x, 1.0f);
                 EXPECT_EQ(p.position.z, 3.0f);
             }
         }},
        {"the ring puts particles on its circle across the direction",
         "$e.maxParticleAngle = 0; $e.planeSize = 2;", 2,
         [&](const std::vector<Particle>& ps) {
             // With the direction along y the circle lies flat at the emitter's height 2, around x
             // 1 and z 3, with planeSize as its radius.
             for (const Particle& p : ps) {
                 EXPECT_EQ(p.position.y, 2.0f);
                 EXPECT_TRUE(near(std::hypot(p.position.x - 1, p.position.z - 3), 2));
             }
         }},
        {"the box spreads particles inside its half-extents", "$e.veskEmitBox = vector(0.5, 0, 0);", 2,
         [](const std::vector<Particle>& ps) {
             // The extent 0.5 around x 1 allows 0.5 to 1.5, and a zero extent leaves y untouched.
             for (const Particle& p : ps) {
                 EXPECT_LE(std::fabs(p.position.x - 1), 0.5f);
                 EXPECT_EQ(p.position.y, 2.0f);
             }
             // Each particle draws its own offset; the fixed generator start makes this comparison
             // repeatable.
             EXPECT_NE(ps[0].position.x, ps[1].position.x);
         }},
        {"without colour ranges particles are white", "", 2,
         [](const std::vector<Particle>& ps) {
             EXPECT_EQ(ps[0].birthColor, 0xFFFFFFFFu);
             EXPECT_EQ(ps[0].deathColor, 0xFFFFFFFFu);
         }},
        {"one colour range gives every particle its pair", "$e.addColorRange(0x80102030, 0x00405060);", 2,
         [](const std::vector<Particle>& ps) {
             for (const Particle& p : ps) {
                 EXPECT_EQ(p.birthColor, 0x80102030u);
                 EXPECT_EQ(p.deathColor, 0x00405060u);
             }
         }},
        {"alpha terms summing to 0 clear both alphas", "$e.addColorRange(0xFF102030, 0x80405060); $e.addAlphaTerm(0, 1);",
         2,
         [](const std::vector<Particle>& ps) {
             // Alpha is the top byte, so 0xFF and 0x80 become 0 while the other three bytes stay
             // as they were.
             EXPECT_EQ(ps[0].birthColor, 0x00102030u);
             EXPECT_EQ(ps[0].deathColor, 0x00405060u);
         }},
        {"an alpha term scales and rounds both alphas", "$e.addColorRange(0xFF102030, 0x80405060); $e.addAlphaTerm(0.5, 1);",
         2,
         [](const std::vector<Particle>& ps) {
             EXPECT_EQ(ps[0].birthColor, 0x80102030u);  // 127.5 rounds up
             // Half of 0x80 (128) is exactly 64, or 0x40, so nothing is rounded here.
             EXPECT_EQ(ps[0].deathColor, 0x40405060u);
         }},
        {"a speed term adds to the drawn speed",
         "$e.maxParticleAngle = 0; $e.minParticleSpeed = 1; $e.maxParticleSpeed = 1; $e.addSpeedTerm(2, 3);",
         2, [&](const std::vector<Particle>& ps) { EXPECT_TRUE(near(ps[0].velocity.y, 7)) << ps[0].velocity.y; }},
        {"three emit positions give three particles per count",
         "$e.addEmitPosition(vector(1, 0, 0)); $e.addEmitPosition(vector(0, 1, 0), true);"
         "$e.addEmitPosition(vector(9, 9, 9), false);",
         6,
         [](const std::vector<Particle>& ps) {
             // Particles come grouped by position: indices 0 and 1 from the first, 2 and 3 from
             // the second, 4 and 5 from the third. By default, or with true, the position is added
             // to the emitter's origin (1 + 1 = 2, 2 + 1 = 3); with false it is taken as it
             // stands, hence 9.
             EXPECT_EQ(ps[0].position.x, 2.0f);
             EXPECT_EQ(ps[2].position.y, 3.0f);
             EXPECT_EQ(ps[4].position.x, 9.0f);
             EXPECT_EQ(ps[4].position.z, 9.0f);
         }},
        {"the particle copies the emitter's motion and size rules",
         "$e.gravitation = vector(0, -2, 0); $e.particleAirResist = 0.25; $e.particleSize = 3;"
         "$e.setParticleScale(0.5, 1, 4); $e.veskLand = 2; $e.veskFlutter = 0.5; $e.minParticleLife = 2;"
         "$e.maxParticleLife = 2; $e.minParticleOrient = 1; $e.maxParticleOrient = 1;",
         2,
         [](const std::vector<Particle>& ps) {
             const Particle& p = ps[0];
             EXPECT_EQ(p.gravitation.y, -2.0f);
             EXPECT_EQ(p.airResist, 0.25f);
             EXPECT_EQ(p.size, 3.0f);
             EXPECT_EQ(p.scaleRate, 0.5f);
             EXPECT_EQ(p.scaleStart, 1.0f);
             EXPECT_EQ(p.scaleEnd, 4.0f);
             EXPECT_EQ(p.land, 2.0f);
             EXPECT_EQ(p.flutter, 0.5f);
             EXPECT_EQ(p.life, 2.0f);
             EXPECT_EQ(p.orient, 1.0f);
             // The engine has not ticked since the burst, so the running values are still at their
             // start.
             EXPECT_EQ(p.age, 0.0f);
             EXPECT_EQ(p.emitAccum, 0.0f);
             EXPECT_EQ(p.landed, 0);
             EXPECT_GE(p.phase, 0.0f);
             EXPECT_LE(p.phase, 6.2831855f);
         }},
    };
    for (const SpawnShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The burst comes last because particles take their values when they spawn; setup lines
        // placed after it would come too late.
        test::ParticleGame g("$e = new_particleEmitter($scene);\n$e.position = vector(1, 2, 3);\n" + c.setup +
                             "\n$e.instantEmit(2);\n");
        ASSERT_TRUE(g.game.errors.empty()) << g.game.errors.front();
        // Stopping on a wrong count keeps the checks from indexing past the end of the list.
        ASSERT_EQ(g.engine().particles.size(), static_cast<std::size_t>(c.expected));
        c.check(g.engine().particles);
    }
}

// A burst reaches the engine of the nearest scene up the parents, from the origin that the
// parent chain gives: an emitter below an emitter adds both positions; an emitter outside any
// scene emits nothing.
TEST(ParticleSpawn, BurstsGoToTheNearestScenesEngineFromTheChainsOrigin) {
    // $a only serves as a parent and never emits. $lost hangs below the game object itself, so
    // there is no scene above it.
    test::ParticleGame g(test::stillEmitter("a") + "$a.position = vector(1, 0, 0);\n" + test::stillEmitter("b", "$a") +
                         "$b.position = vector(0, 2, 0);\n$b.instantEmit();\n" + test::stillEmitter("lost", "this") +
                         "$lost.instantEmit(3);\n");
    // The single particle is $b's, as a burst without an argument emits one; had $lost's three
    // arrived, there would be four.
    ASSERT_EQ(g.engine().particles.size(), 1u);
    // The x comes from $a and the y from $b, so both links of the chain were added.
    EXPECT_EQ(g.engine().particles[0].position.x, 1.0f);
    EXPECT_EQ(g.engine().particles[0].position.y, 2.0f);
    EXPECT_EQ(g.engine().emitters[0].get(), &g.emitter(u"b"));
}

} // namespace
} // namespace vesk::engine
