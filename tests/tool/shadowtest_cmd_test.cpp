/*
 * Runs the tool's shadowtest command as a child process and pins the form of its output: 39 check
 * lines in a fixed order, then a summary line.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST(ShadowTestCmd, EveryCheckPassesAndTheSummarySaysSo) {
    const vesk::test::ChildResult r = vesk::test::runTool({"shadowtest"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 40u) << r.out;
    const char* labels[] = {"Z.x", "Z.y", "Z.z", "X(up).y", "X(up).z", "fov", "near", "far", "P0.x", "P0.y",
                            "P1.x", "P1.y", "P2.x", "P2.y", "P3.x", "P3.y", "E.x", "E.y", "P2'.x", "P3'.x"};
    for (size_t i = 0; i < 39; ++i) {
        // Entries 0 to 19 take their name from the table, 20 to 35 become warp[0] to warp[15], and
        // 36 to 38 are the three params.
        const std::string want = i < 20 ? labels[i] : i < 36 ? "warp[" + std::to_string(i - 20) + "]"
                                                    : std::vector<std::string>{"params.x", "params.y", "params.w"}[i - 36];
        EXPECT_EQ(lines[i].substr(0, want.size()), want) << lines[i];
        EXPECT_EQ(lines[i].find(' '), want.size()) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - 4), "  ok") << lines[i];
        EXPECT_EQ(lines[i].size(), 22u + 1 + 14 + 7 + 14 + 4) << lines[i];
    }
    // The two numbers differ by 0.000006 and the line still ends in ok, so the check allows a
    // tolerance.
    EXPECT_EQ(lines[5], "fov                          1.150654  want       1.150648  ok");
    EXPECT_EQ(lines[39], "fit ok, 0 differences");
}
