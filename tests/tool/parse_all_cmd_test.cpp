/*
 * Runs parse-all as a child process on folders of archives and loose files, and compares its
 * census of failures and its exit code. Failures are grouped by message, with a count and some
 * locations under each, and a summary line closes the output. The code is 1 when a file failed, 0
 * when none did and 2 without a folder.
 */
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::runTool;

namespace {

// The output with the summary's milliseconds replaced by "T".
std::string withoutTime(const std::string& out) {
    // The elapsed time differs between runs. The pattern takes in the words around it, so the file
    // and byte counts beside it are still compared exactly.
    return std::regex_replace(out, std::regex(" in [0-9]+ ms: "), " in T ms: ");
}

} // namespace

TEST(ParseAllCommand, CensusOfArchivesAndLooseFiles) {
    GameFolder game;
    game.archive("pack.gs", GsArchive()
                                .stored("scripts/good.script", "$x = 1;")
                                .deflated("scripts/bad.strings", "\n$x = ;")
                                .stored("scripts/note.txt", "not a script ("));
    // A file whose data cannot be read still counts among the 7 files and the 5 failures, but adds
    // no source bytes: the other six give 7 + 7 + 6 + 34 + 8 + 7 = 69.
    game.corrupt("broken.gs", GsArchive().deflated("x.script", "echo 1; echo 2; echo 3;"));
    game.loose("maps/one.scenario", "break;");
    game.loose("maps/two.campaign", "function f() { }\n\nfunction f() { }");
    game.loose("maps/three.keys", "\n\nbreak;");
    game.loose("maps/ok.shader", "echo 1;");
    game.loose(".keys", "(");       // no name before the extension: not a script file
    game.loose("maps/x.Script", "(");  // extensions are case-sensitive
    game.loose("readme.txt", "(");
    const auto r = runTool({"parse-all", game.root().string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Groups follow the order of their message text, not of their counts. A syntax error has line
    // and column, such as 2:6 for the ';', a compile error the line alone.
    EXPECT_EQ(withoutTime(r.out),
              "    1  <read error>\n"
              "         broken/x.script\n"
              "    2  compile: 'break' outside a loop\n"
              "         maps/one.scenario:1\n"
              "         maps/three.keys:3\n"
              "    1  compile: Dublicate function definition \"f\"!\n"
              "         maps/two.campaign:3\n"
              "    1  expected expression (at ';')\n"
              "         pack/scripts/bad.strings:2:6\n"
              "parsed and compiled 7 files (69 bytes source, 19 bytes bytecode) in T ms: 5 failed\n");
}

TEST(ParseAllCommand, MaximumOfShownLocations) {
    GameFolder game;
    for (int i = 1; i <= 4; ++i) {
        game.loose("a" + std::to_string(i) + ".script", "break;");
        game.loose("b" + std::to_string(i) + ".script", "continue;");
    }
    struct Case {
        const char* maxShown;  // nullptr: the default
        const char* census;
    };
    // Two limits work together: 3 locations per message, and maxShown over all messages. With 5,
    // the break group takes 3 and leaves 2 for continue; with 1, the second group gets none. The
    // counts stay at 4 throughout.
    const Case cases[] = {
        {nullptr,
         "    4  compile: 'break' outside a loop\n         a1.script:1\n         a2.script:1\n         a3.script:1\n"
         "    4  compile: 'continue' outside a loop\n         b1.script:1\n         b2.script:1\n         b3.script:1\n"},
        {"5",
         "    4  compile: 'break' outside a loop\n         a1.script:1\n         a2.script:1\n         a3.script:1\n"
         "    4  compile: 'continue' outside a loop\n         b1.script:1\n         b2.script:1\n"},
        {"1", "    4  compile: 'break' outside a loop\n         a1.script:1\n    4  compile: 'continue' outside a loop\n"},
        {"0", "    4  compile: 'break' outside a loop\n    4  compile: 'continue' outside a loop\n"},
        {"-3", "    4  compile: 'break' outside a loop\n    4  compile: 'continue' outside a loop\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"parse-all", game.root().string()};
        if (c.maxShown) args.push_back(c.maxShown);
        const auto r = runTool(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(withoutTime(r.out), std::string(c.census) +
                                          "parsed and compiled 8 files (60 bytes source, 0 bytes bytecode) in T ms: 8 failed\n")
            << (c.maxShown ? c.maxShown : "default");
    }
}

TEST(ParseAllCommand, SucceedsWhenEverythingCompiles) {
    GameFolder game;
    game.archive("pack.gs", GsArchive().stored("a.script", "$x = 1;"));
    // An empty file compiles and counts as a file, adding nothing to the 7 source bytes.
    game.loose("b.strings", "");
    auto r = runTool({"parse-all", game.root().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTime(r.out), "parsed and compiled 2 files (7 bytes source, 13 bytes bytecode) in T ms: 0 failed\n");

    // A folder without script files is a success, not an error.
    GameFolder empty;
    empty.loose("readme.txt", "x");
    r = runTool({"parse-all", empty.root().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTime(r.out), "parsed and compiled 0 files (0 bytes source, 0 bytes bytecode) in T ms: 0 failed\n");
}

TEST(ParseAllCommand, NeedsAGameFolder) {
    const auto r = runTool({"parse-all"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}
