// The particle classes as the scripts see them: defaults and members of the emitters and the
// engine, the methods, the emitter lists of "gsGrid" and the `run` command on a start script.
#include "engine/particles/particles.h"
#include "tests/engine/particles/game.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

using script::Tag;
using script::Value;
using testing::HasSubstr;

// Prints a vector's components with two decimals, as "(x, y, z)".
constexpr const char* kVectorText =
    "function v2($v) { return \"(\" + expandPattern(\"%fd.20\", vector_x($v)) + \", \" + expandPattern(\"%fd.20\", vector_y($v)) + "
    "\", \" + expandPattern(\"%fd.20\", vector_z($v)) + \")\"; }\n";

// Runs the tool's `run` command in a child process on a game folder whose archive holds one start
// script, then looks for the script's printed lines in the child's output. The script reads each
// member back through the script language, so setter, getter and text formatting are covered in
// one pass.
TEST(ParticleRunCommand, AStartScriptReadsTheEmitterMembersBack) {
    test::GameFolder game;
    // The definition of v2 is put in front of the script because every vector line below calls it;
    // numbers and vectors come out with fixed decimals, which lets the checks compare whole lines.
    game.archive("metro.gs",
                 test::GsArchive().stored(
                     "scripts/init.script",
                     std::string(kVectorText) +
                         "$scene = new_scene(this);\n$e = new_emittingParticleEmitter($scene);\n"
                         "print(\"defaults \", $e.density, \" \", $e.maxParticleLife, \" \", v2($e.gravitation), \" \", "
                         "$e.particleBlend, \" \", $e.autoemit);\n"
                         "$e.direction = vector(0, 0, 5);\nprint(\"direction \", v2($e.direction));\n"
                         "$trees = array[\"oak\", 3];\n$e.veskTrees = $trees;\n"
                         "print(\"trees same \", $e.veskTrees == $trees, \" \", $e.veskTrees[0], \" \", $e.veskTrees[1]);\n"));
    // The user folder is a second temporary directory, passed as the last argument, so the run
    // does not share a folder with the game's archive.
    test::TempDir user;
    const test::ChildResult r = test::runTool({"run", game.root().string(), "2", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[script] defaults 20.000 7.000 (0.00, -9.81, 0.00) 1 false\n")) << r.out;
    // The script set (0, 0, 5) and reads back length 1: the direction is normalised when it is
    // stored or read, and the length 5 is lost.
    EXPECT_THAT(r.out, HasSubstr("[script] direction (0.00, 0.00, 1.00)\n")) << r.out;
    // The `==` in the script compares the member with the array that was assigned, and the
    // elements keep their own types: the text oak and the number 3.
    EXPECT_THAT(r.out, HasSubstr("[script] trees same true oak 3\n")) << r.out;
}

// One row of EmitterMembers: the script lines run first, then `member` is read from whatever $e
// names by then, and the value goes to `check`.
struct MemberCase {
    const char* name;
    std::string lines;                // script lines after $e (an emitter under $scene) was made
    const char16_t* member;
    // Gets the whole game as well as the value read, so a check can compare the script's view with
    // the emitter's native fields.
    std::function<void(test::ParticleGame&, const Value&)> check;
};

TEST(ParticleNatives, EmitterMembers) {
    // Builds a check for an expected vector. The ASSERT on the tag leaves just the inner lambda,
    // before component() is called on a value of another kind. The comparison allows for float
    // rounding, which (3, 0, 4) / 5 = (0.6, 0, 0.8) needs.
    const auto vec = [](float x, float y, float z) {
        return [=](test::ParticleGame&, const Value& v) {
            ASSERT_TRUE(v.is(Tag::Vector));
            EXPECT_FLOAT_EQ(v.component(0), x);
            EXPECT_FLOAT_EQ(v.component(1), y);
            EXPECT_FLOAT_EQ(v.component(2), z);
        };
    };
    // The globalPos rows turn on the parent chain. With a parent at (5, 0, 0), setting globalPos
    // to (1, 2, 3) stores position (1 - 5, 2, 3) = (-4, 2, 3). Under the sun, whose globalPos was
    // set to (0, 7, 0), a position of (1, 0, 0) reads back as (1, 7, 0). Some rows assign $e
    // again, and the read then goes to the new emitter.
    const MemberCase cases[] = {
        {"a number as the direction reads back as zero", "$e.direction = 4;", u"direction", vec(0, 0, 0)},
        {"the direction is kept unit length", "$e.direction = vector(3, 0, 4);", u"direction", vec(0.6f, 0, 0.8f)},
        {"a new emitter aims up", "", u"direction", vec(0, 1, 0)},
        {"globalPos under a moved emitter chain reads back what was set",
         "$p = new_particleEmitter($scene); $p.position = vector(5, 0, 0); $q = new_particleEmitter($p);"
         "$q.position = vector(0, 1, 0); $e = new_particleEmitter($q); $e.globalPos = vector(1, 2, 3);",
         u"globalPos", vec(1, 2, 3)},
        {"globalPos sets the position relative to the chain",
         "$p = new_particleEmitter($scene); $p.position = vector(5, 0, 0); $e = new_particleEmitter($p);"
         "$e.globalPos = vector(1, 2, 3);",
         u"position", vec(-4, 2, 3)},
        {"a parent's stored globalPos is the origin",
         "$m = new_scene(this); $n = new_sun($m); $n.globalPos = vector(0, 7, 0); $e = new_particleEmitter($n);"
         "$e.position = vector(1, 0, 0);",
         u"globalPos", vec(1, 7, 0)},
        {"the emit box and gravitation take vectors only", "$e.veskEmitBox = vector(1, 2, 3); $e.gravitation = 5;",
         u"gravitation", vec(0, 0, 0)},
        {"veskTrees never set reads null", "", u"veskTrees",
         [](test::ParticleGame&, const Value& v) { EXPECT_TRUE(v.is(Tag::Null)); }},
        {"veskTrees keeps the text of each element", "$e.veskTrees = array[\"birch\", 3];", u"veskTrees",
         [](test::ParticleGame& g, const Value& v) {
             // The script value stays the array it was, while the native list holds texts: the
             // number 3 becomes "3".
             EXPECT_TRUE(v.is(Tag::Array));
             EXPECT_EQ(g.emitter(u"e").treeKinds, (std::vector<std::string>{"birch", "3"}));
         }},
        {"veskTrees set to a non-array clears the names", "$e.veskTrees = array[\"birch\"]; $e.veskTrees = 5;",
         u"veskTrees",
         [](test::ParticleGame& g, const Value& v) {
             // The member still reads back the 5 that was assigned; the names taken from the
             // earlier array are gone, so the two views differ here by design of the setter.
             EXPECT_EQ(v.toInt(), 5);
             EXPECT_TRUE(g.emitter(u"e").treeKinds.empty());
         }},
        {"particleBlend and conditions are ints", "$e.particleBlend = 2.7; $e.conditions = 65536;", u"particleBlend",
         [](test::ParticleGame& g, const Value& v) {
             // 2.7 is cut to 2, not rounded to 3, and 65536 arrives as the single bit 0x10000.
             EXPECT_EQ(v.toInt(), 2);
             EXPECT_EQ(g.emitter(u"e").conditions, 0x10000u);
         }},
        {"the engine-only members reach their fields", "$e.veskStretch = 0.5; $e.veskLand = 3; $e.veskFlutter = 1.5;",
         u"veskLand",
         [](test::ParticleGame& g, const Value& v) {
             // One member is read through the script and the other two straight from the native
             // object, which shows that each name reaches its own field.
             EXPECT_EQ(v.toFloat(), 3.0f);
             EXPECT_EQ(g.emitter(u"e").stretch, 0.5f);
             EXPECT_EQ(g.emitter(u"e").flutter, 1.5f);
         }},
        {"a one-argument colour range adds nothing", "$e.addEmitPosition(vector(1, 1, 1), false);", u"autoemit",
         [](test::ParticleGame& g, const Value& v) {
             // The call may throw or return; both are accepted. What counts is that a range
             // lacking its second colour leaves no half-made entry behind.
             try {
                 g.call(u"e", u"addColorRange", {Value::integer(1)});
             } catch (const std::exception&) {
             }
             EXPECT_TRUE(g.emitter(u"e").colorRanges.empty());
             // Must stop the check on a wrong size, because the next line indexes element 0. The
             // `false` given as second argument in the script is what makes the position not
             // relative.
             ASSERT_EQ(g.emitter(u"e").emitPositions.size(), 1u);
             EXPECT_FALSE(g.emitter(u"e").emitPositions[0].relative);
             EXPECT_FALSE(v.toBool());
         }},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a game of its own, so members set by one row cannot reach the next. The
        // row's lines come after $e is made and may use it or replace it.
        test::ParticleGame g("$e = new_particleEmitter($scene);\n" + c.lines + "\n");
        ASSERT_TRUE(g.game.errors.empty()) << g.game.errors.front();
        c.check(g, g.get(u"e", c.member));
    }
}

// Three script constructors yield the same native emitter type and differ in two flags: the plain
// one sets neither, the emitting one isEmitting, the contrail one isContrail.
TEST(ParticleNatives, EngineMembersAndClassFlags) {
    test::ParticleGame g("$engine.timeSpeed = 0.5;\n$engine.windVelocity = vector(1, 0, 2);\n"
                         "$a = new_particleEmitter($scene); $b = new_emittingParticleEmitter($scene);"
                         "$c = new_boatContrain($scene);\n");
    EXPECT_EQ(g.engine().timeSpeed, 0.5f);
    EXPECT_EQ(g.engine().windVelocity.z, 2.0f);
    EXPECT_EQ(g.get(u"engine", u"timeSpeed").toFloat(), 0.5f);
    EXPECT_FALSE(g.emitter(u"a").isEmitting || g.emitter(u"a").isContrail);
    EXPECT_TRUE(g.emitter(u"b").isEmitting);
    EXPECT_FALSE(g.emitter(u"b").isContrail);
    EXPECT_TRUE(g.emitter(u"c").isContrail);
    EXPECT_FALSE(g.object(u"a")->flags & script::Object::kVisible);  // drawn only once made visible
    EXPECT_TRUE(g.object(u"a")->enabled());
}

// "instantEmit" works whatever autoemit and simulation ownership say, one particle per emit
// position without an argument.
TEST(ParticleNatives, InstantEmitIgnoresAutoemitAndOwnership) {
    // The emitter has autoemit at its default and is claimed by the grid's list before instantEmit
    // is called. Two emit positions and no argument give 2 x 1 = 2 particles.
    test::ParticleGame g("$g = new_grid(this);\n$e = new_particleEmitter($scene);\n"
                         "$e.addEmitPosition(vector(0, 0, 0)); $e.addEmitPosition(vector(1, 0, 0));\n"
                         "$g.veskVehicleEmitters = array[$e];\n$e.instantEmit();\n");
    ASSERT_TRUE(g.game.errors.empty()) << g.game.errors.front();
    // Confirms that the grid really took the emitter; without it the particle count would say
    // nothing about ownership.
    EXPECT_TRUE(g.emitter(u"e").simOwned);
    EXPECT_EQ(g.engine().particles.size(), 2u);
}

// Once listed by a grid an emitter never emits by itself again, even after the list is replaced;
// other elements of the list are ignored.
TEST(ParticleNatives, GridListsTakeEmittersForGood) {
    // Both emitters have autoemit on and differ just in $e being listed, so $f serves as the
    // control. The number and the text in the list must raise no script error, and a list member
    // set to 7 reads back as 7.
    test::ParticleGame g("$g = new_grid(this);\n$e = new_particleEmitter($scene); $e.autoemit = true;\n"
                         "$f = new_particleEmitter($scene); $f.autoemit = true;\n"
                         "$list = array[$e, 3, \"x\"];\n$g.veskTreeEmitters = $list;\n$g.veskVehicleEmitters = 7;\n");
    ASSERT_TRUE(g.game.errors.empty()) << g.game.errors.front();
    EXPECT_EQ(g.get(u"g", u"veskVehicleEmitters").toInt(), 7);
    EXPECT_TRUE(g.get(u"g", u"veskTreeEmitters").is(Tag::Array));
    // Replaces the list that held $e with an empty one; the ticks that follow show that this does
    // not hand the emitter back to itself.
    g.set(u"g", u"veskTreeEmitters", Value::newArray());
    for (int i = 0; i < 20; ++i) g.emitter(u"e").tick(g.vm(), 0.05f);
    EXPECT_TRUE(g.engine().particles.empty());
    // 20 steps of 0.05 s make one second, in which the unlisted emitter makes 20 particles, one
    // per step.
    for (int i = 0; i < 20; ++i) g.emitter(u"f").tick(g.vm(), 0.05f);
    EXPECT_EQ(g.engine().particles.size(), 20u);
}

// VESK_NO_PARTICLES is read once per process: its own child.
TEST(ParticleNatives, DISABLED_NoParticlesChild) {
    // Returns at once when the disabled test is started by hand, since the environment the parent
    // prepares would be absent.
    if (!test::isChildProcess()) return;
    // Tries both ways of emitting, five particles on demand here and a whole second of autoemit
    // below, so a switch that stopped just one of them would leave a count above 0.
    test::ParticleGame g("$e = new_particleEmitter($scene); $e.autoemit = true;\n$e.instantEmit(5);\n");
    g.emitter(u"e").tick(g.vm(), 1);
    std::printf("particles %zu\n", g.engine().particles.size());
}

TEST(ParticleNatives, TheSwitchStopsEveryEmission) {
    test::ChildOptions options;
    options.env["VESK_NO_PARTICLES"] = "1";
    const test::ChildResult r = test::runTestInChild("ParticleNatives.DISABLED_NoParticlesChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The printed line is required besides the exit code: a child that returned early would also
    // exit with 0, but would print no count.
    EXPECT_THAT(r.out, HasSubstr("particles 0\n"));
}

} // namespace
} // namespace vesk::engine
