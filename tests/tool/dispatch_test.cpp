/*
 * Runs the tool with command lines it cannot carry out and checks the exit code and which usage
 * text appears.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

using vesk::test::runTool;

namespace {
const std::string kUsage =
    "usage:\n"
    "  vesk-tool vfs <gameDir> stats|verify|list [prefix]|cat <path> [out]\n"
    "  vesk-tool parse-all <gameDir> [maxShown]\n"
    "  vesk-tool parse <file>\n";
}

TEST(Dispatch, UsageTextIsExact) {
    ASSERT_EQ(kUsage.size(), 145u);
    // No word at all, wrong case, known words with a tail and an empty word: a command has to
    // match exactly.
    const std::vector<std::vector<std::string>> cases = {{}, {"RUN"}, {"shader-x"}, {""}, {"vfs2"}};
    for (const auto& args : cases) {
        auto r = runTool(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "<none>" : args[0]);
        EXPECT_EQ(r.err, kUsage) << (args.empty() ? "<none>" : args[0]);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Dispatch, FailureWithoutUsageText) {
    // `cut` with too few arguments fails with 1: only its own line, never the general usage.
    auto r = runTool({"cut"});
    EXPECT_EQ(r.exitCode, 1);
    // The pattern spans the line break because the line cut prints starts with "usage:" too.
    EXPECT_EQ(r.err.find("usage:\n  vesk-tool vfs"), std::string::npos) << r.err;
}
