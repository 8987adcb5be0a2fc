// The curve-road tool's globals as a game's start script reaches them under `vesk-tool run`, each
// run a process of its own (VESK_TEST_CURVE_BRIDGE is read once per process).
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace vesk;
using testing::HasSubstr;
using testing::Not;

// Packs the script as the init script of a throwaway game folder and runs that folder in a child
// process, with a temporary user folder beside it. Both folders are locals, so they last until the
// child's result has been collected and are gone when the caller checks it.
test::ChildResult runCurveToolScript(const std::string& script, const test::ChildOptions& options) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive().stored("scripts/init.script", script));
    test::TempDir user;
    return test::runTool({"run", game.root().string(), "1", user.path().string()}, options);
}

TEST(CurveToolNativesRun, SettingsClampAndReadBack) {
    test::ChildOptions options;
    // The switch is removed from the child's environment, not just left alone, because a value
    // inherited from the shell would change the "bridge at start 0" line expected below.
    options.env["VESK_TEST_CURVE_BRIDGE"] = std::nullopt;
    options.env["VESK_CURVE_NUMBER_SET"] = "1.5";
    options.env["VESK_CURVE_NUMBER_EMPTY"] = "";
    options.env["VESK_CURVE_NUMBER_UNSET"] = std::nullopt;
    const test::ChildResult r = runCurveToolScript(
        "$i = veskCurveToolInfo();\n"
        "print(\"info \", #$i, \": \", $i[0], \" \", $i[1], \" \", $i[2], \" \", $i[3], \" \", $i[4]);\n"
        "print(\"bridge at start \", veskCurveToolBridge());\n"
        "print(\"mode \", veskCurveToolMode(7), \" \", veskCurveToolMode(-3), \" \", veskCurveToolMode(), \" step \", veskCurveToolInfo()[0]);\n"
        "print(\"kind \", veskCurveToolKind(-1), \" \", veskCurveToolKind(99), \" \", veskCurveToolKind());\n"
        "print(\"oneway \", veskCurveToolOneWay(5), \" \", veskCurveToolOneWay());\n"
        "print(\"bridge \", veskCurveToolBridge(true), \" \", veskCurveToolBridge(2), \" \", veskCurveToolBridge(2.0), \" \", veskCurveToolBridge(-1));\n"
        "print(\"env \", veskEnvNumber(\"VESK_CURVE_NUMBER_UNSET\", 3), \" \", veskEnvNumber(\"VESK_CURVE_NUMBER_EMPTY\", 3), \" \", "
        "veskEnvNumber(\"VESK_CURVE_NUMBER_SET\", 3), \" \", veskEnvNumber(\"VESK_CURVE_NUMBER_UNSET\"), \" \", "
        "veskEnvNumber(\"VESK_CURVE_NUMBER_UNSET\", \"text\"));\n"
        "print(\"busy \", veskToolBusy(), \" \", veskToolBusy(7));\n"
        "$g = new_grid(this);\n$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
        "print(\"busy view \", veskToolBusy($mv));\n"
        "print(\"constant \", VESK_GRIDMODE_CURVE_ROAD);\n"
        "print(\"async \", veskAsyncWrites(true), \" \", veskAsyncWrites(), \" \", veskAsyncWrites(false), \" \", veskAsyncWrites());\n",
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The info array has five entries. The second and third are floating-point values and print
    // with three decimals, so a change of their type would show up here as well.
    EXPECT_THAT(r.out, HasSubstr("info 5: 0 0.000 0.000 0 0\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("bridge at start 0\n"));
    // Arguments are clamped, not rejected: 7 becomes 5 and -3 becomes 0. The call without an
    // argument only reads, so it repeats the 0 left by the call before it.
    EXPECT_THAT(r.out, HasSubstr("mode 5 0 0 step 0\n"));
    EXPECT_THAT(r.out, HasSubstr("kind 0 9 9\n"));
    EXPECT_THAT(r.out, HasSubstr("oneway 2 2\n"));
    // The number's type matters: integer 2 selects elevation 2, while 2.0 counts merely as true
    // and gives 1. A negative integer is clamped to 0.
    EXPECT_THAT(r.out, HasSubstr("bridge 1 2 1 0\n"));
    // An unset variable yields the fallback exactly as passed, even a string, and 0.000 when there
    // is no fallback.
    EXPECT_THAT(r.out, HasSubstr("env 3 3 1.500 0.000 text\n"));
    EXPECT_THAT(r.out, HasSubstr("busy false false\n"));
    EXPECT_THAT(r.out, HasSubstr("busy view false\n"));
    EXPECT_THAT(r.out, HasSubstr("constant 66\n"));
    EXPECT_THAT(r.out, HasSubstr("async true true false false\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("native vesk"))) << "every global is bound";
}

// The script only reads the setting, so what it prints is the value in force before any script has
// changed it.
TEST(CurveToolNativesRun, TestBridgeSwitchSetsTheStartingElevation) {
    const struct {
        const char* value;
        // "2" is the one value here that selects elevation 2. Text that is no number still
        // switches the bridge on, as 1.
        const char* expected;
    } cases[] = {{"2", "bridge at start 2\n"}, {"x", "bridge at start 1\n"}, {"", "bridge at start 1\n"}};
    for (const auto& c : cases) {
        test::ChildOptions options;
        options.env["VESK_TEST_CURVE_BRIDGE"] = c.value;
        const test::ChildResult r = runCurveToolScript("print(\"bridge at start \", veskCurveToolBridge());\n", options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.expected)) << "VESK_TEST_CURVE_BRIDGE=\"" << c.value << "\"";
    }
}

} // namespace
