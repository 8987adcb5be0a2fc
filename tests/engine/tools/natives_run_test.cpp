// The tool natives as a game's start script reaches them under `vesk-tool run`.
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace vesk;
using testing::HasSubstr;
using testing::Not;

// Runs the tool in a child process on a game whose start script prints what each native returns,
// so the checks read the child's output instead of calling the natives directly. With no tool used
// yet, both tool calls are expected to give true.
TEST(ToolNativesRun, AFreshMapViewReportsNothingPending) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive().stored("scripts/init.script",
                                                      "$g = new_grid(this);\n$g.setSize(16, 16);\n"
                                                      "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
                                                      "print(\"canApplyTool \", $mv.canApplyTool());\n"
                                                      "print(\"applyTool \", $mv.applyTool());\n"
                                                      "print(\"getNewItems [\", $mv.getNewItems(), \"]\");\n"
                                                      "print(\"veskGetUpgradedItems [\", $mv.veskGetUpgradedItems(), \"]\");\n"));
    test::TempDir user;
    const test::ChildResult r = test::runTool({"run", game.root().string(), "2", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("canApplyTool true\n"));
    EXPECT_THAT(r.out, HasSubstr("applyTool true\n"));
    EXPECT_THAT(r.out, HasSubstr("getNewItems []\n"));
    EXPECT_THAT(r.out, HasSubstr("veskGetUpgradedItems []\n"));
    // The script itself never writes this name, so finding it in the output would mean the tool
    // had printed it.
    EXPECT_THAT(r.out, Not(HasSubstr("gsGridPlayer"))) << r.out;
}

} // namespace
