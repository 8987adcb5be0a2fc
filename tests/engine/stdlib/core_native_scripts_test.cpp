// The standard library as the game's scripts reach it: each script of tests/engine/scripts is the
// start script of a fixture game folder, run headless by "vesk-tool run" in its own process (so
// the C library's generator starts unseeded), and everything it prints before the run summary
// must equal its .expected file byte for byte. Quaternion results are also read back from a VM
// and compared to 1e-6.
#include "engine/registrations.h"
#include "script/binding.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/script_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using vesk::test::ChildOptions;
using vesk::test::ChildResult;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::readFile;
using vesk::test::runTool;
using vesk::test::ScriptRun;
using vesk::test::TempDir;

namespace {

const std::string kScriptDir = std::string(VESK_SOURCE_DIR) + "/tests/engine/scripts/";

// The script's own output: the run prints its summary line last, after every script line.
std::string scriptOutput(const std::string& out) {
    const std::size_t summary = out.rfind("init ok; ");
    return summary == std::string::npos ? out : out.substr(0, summary);
}

TEST(CoreNativeScripts, PrintedOutputMatchesTheExpectedFile) {
    struct Case {
        const char* name;  // <name>.script and <name>.expected
        int frames;        // enough for every thread of the script to finish or fail
    } const cases[] = {
        {"math_natives", 2},
        {"vector_natives", 2},
        {"date_natives", 60},
        {"string_natives", 2},
        {"array_natives", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder game;
        game.archive("metro.gs", GsArchive().stored("scripts/init.script", readFile(kScriptDir + c.name + ".script")));
        TempDir user;
        ChildOptions opts;
        opts.env["VESK_SCRIPT_GREETING"] = "gr\xC3\xBC\xC3\x9F" "e";
        opts.env["VESK_SURELY_UNSET_VARIABLE"] = std::nullopt;
        const ChildResult r =
            runTool({"run", game.root().string(), std::to_string(c.frames), (user / "user folder").string()}, opts);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("init ok; " + std::to_string(c.frames) + " frames in "), std::string::npos) << r.out;
        EXPECT_EQ(scriptOutput(r.out), readFile(kScriptDir + c.name + ".expected"));
    }
}

// Quaternion components, which print with three decimals only, read back as floats.
TEST(CoreNativeScripts, QuaternionResultsToOneMillionth) {
    const float h = std::sqrt(0.5f);
    const float third = std::sqrt(1.0f / 3.0f) * std::sin(1.0471976f);
    struct Case {
        const char* expr;
        float x, y, z, w;
    } const cases[] = {
        {"quat()", 0, 0, 0, 1},
        {"quat(0, vector(1, 0, 0))", 0, 0, 0, 1},
        {"quat(3.1415927, vector(0, 2, 0))", 0, 1, 0, 0},
        {"quat(1.5707964, vector(0, 0, 3))", 0, 0, h, h},
        {"quat(-1.5707964, vector(4, 0, 0))", -h, 0, 0, h},
        {"quat(2.0943952, vector(1, 1, 1))", third, third, third, 0.5f},
        {"quat(1, 5)", 0, 0, 0, std::cos(0.5f)},
        {"quat(1, vector())", 0, 0, 0, std::cos(0.5f)},
        {"quat(\"2\", vector(0, 1, 0))", 0, std::sin(1.0f), 0, std::cos(1.0f)},
        {"quat(1, 2, 3, 4)", 1, 2, 3, 4},
        {"quat(vector(1, 2, 3))", 0, 0, 0, 1},
        {"quat(quat(0.1, 0.2, 0.3, 0.4))", 0.1f, 0.2f, 0.3f, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        ScriptRun run;
        vesk::engine::registerGeneratedApi(run.vm());
        vesk::engine::registerCoreNatives(run.vm());
        ASSERT_EQ(run.start(std::string("$q = ").append(c.expr).append(";").c_str()), "");
        EXPECT_EQ(run.reported(), "");
        const vesk::script::Value q = run.var(u"q");
        ASSERT_TRUE(q.is(vesk::script::Tag::Quat)) << run.varText(u"q");
        EXPECT_NEAR(q.component(0), c.x, 1e-6);
        EXPECT_NEAR(q.component(1), c.y, 1e-6);
        EXPECT_NEAR(q.component(2), c.z, 1e-6);
        EXPECT_NEAR(q.component(3), c.w, 1e-6);
    }
}

} // namespace
