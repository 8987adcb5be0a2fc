// The "gsGridTimeline" natives as a start script calls them under `vesk-tool run`.
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace vesk::test;
using testing::HasSubstr;

namespace {

// Days 2 and 5; day 5 holds, newest first, a group "%5" (a create and a water change), a round
// paint stroke (kind 0x41) and a create. `dx` moves every cell as veskShift(dx, 0) does.
std::string timelineFixture(int dx) {
    // Integer promotion makes each sum with d an int, hence the casts back to 16 bits where a cell
    // is passed on. Only x moves; z stays the same for every dx.
    const auto d = static_cast<std::int16_t>(dx);
    const std::string create = gridChunk(0x07081020, timelineSnapshot("house", static_cast<std::uint16_t>(1 + d), 0, 1, 0, 0));
    // The two records inside the group are joined without a separator, because each carries its
    // own length. The group still counts and lists as one action, "%5".
    const std::string group = timelineGroup(
        "%5", gridChunk(0x07081020, timelineSnapshot("house", static_cast<std::uint16_t>(6 + d), 0, 6, 1, 0)) +
                  timelineWater(static_cast<std::uint16_t>(3 + d), 4, true));
    // Points of a round stroke are in eighths of a cell, so a shift by one cell adds 8: with dx =
    // 1 the stroke runs from 88 to 104 instead of from 80 to 96.
    const std::string round = timelineBrush(0x41, 1, 2, {{80 + 8 * d, 80}, {96 + 8 * d, 80}});
    // A square brush stores whole cells, so the same shift adds only 1 here: x = 3 becomes 4.
    const std::string square = timelineBrush(20, 1, 40, {{static_cast<std::int16_t>(3 + d), 3}});
    // The first number is one past the last day, 6 for day 5; the second is the current day. The
    // records of day 5 are joined in the order in which getActions lists them.
    return timelineFile(6, 5, timelineDay(2, square) + timelineDay(5, group + round + create));
}

// A script that reports what the natives answer, line by line.
const char* const kScript =
    "function show($a) {\n"
    "  $s = \"[\";\n  $i = 0;\n"
    "  while ($i < #$a) { if ($i > 0) $s = $s + \", \"; $s = $s + $a[$i]; $i++; }\n"
    "  return $s + \"]\";\n"
    "}\n"
    "$g = new_grid(this);\n$g.setSize(16, 16);\n"
    "$t = new_gridTimeline(this);\n$t.grid = $g;\n$n = 0;\n"
    "event $t.onChange :: () { $n = $n + 1; }\n"
    "print(\"load \" + $t.loadFromFile(\"maps/a.timeline\") + \" events \" + $n + \" day \" + $t.currentDay);\n"
    "print(\"save \" + $t.saveToFile(\"userdata/a.timeline\"));\n"
    "print(\"check \" + $t.checkDay(0) + \" \" + $t.checkDay(2) + \" \" + $t.checkDay(3) + \" \" + $t.checkDay(6) + \" \" +\n"
    "      $t.checkDay(-1) + \" \" + $t.checkDay(3, 4) + \" \" + $t.checkDay(3, 9) + \" \" + $t.checkDay(0, 10) + \" \" +\n"
    "      $t.checkDay(6, 9) + \" \" + $t.checkDay(1, 2) + \" \" + $t.checkDay(-4, 1));\n"
    "print(\"actions \" + show($t.getActions()));\n"
    "$t.veskShift(1, 0);\n"
    "print(\"shifted events \" + $n + \" save \" + $t.saveToFile(\"userdata/b.timeline\"));\n"
    "$t.veskShift(-1, 0);\n"
    "$t.removeRedundantActions();\n"
    "print(\"map file \" + $t.loadFromFile(\"maps/a.grid\") + \" missing \" + $t.loadFromFile(\"maps/none.timeline\") +\n"
    "      \" events \" + $n + \" \" + show($t.getActions()));\n"
    "$t.removeLastAction();\n"
    "print(\"undo \" + show($t.getActions()) + \" events \" + $n);\n"
    "$t.removeAction(5);\n$t.removeAction(-1);\n"
    "$t.removeAction(1);\n"
    "print(\"removed \" + show($t.getActions()) + \" events \" + $n);\n"
    "$t.currentDay = 2;\n$t.removeDay();\n"
    "print(\"day 2 \" + $t.checkDay(2) + \" events \" + $n);\n"
    "$t.currentDay = 5;\n$t.clear();\n"
    "print(\"cleared \" + $t.checkDay(5) + \" events \" + $n);\n";

// The script's steps build on each other: $n is never reset, so each printed count includes all
// events before it, and each action list is what the previous removals left. Adding or moving a
// call shifts every later expectation.
TEST(TimelineNatives, AStartScriptLoadsSavesInspectsAndUndoes) {
    GameFolder game;
    TempDir user;
    const std::string fixture = timelineFixture(0);
    // A well-formed map, so that loading it as a timeline fails because of the kind of file and
    // not because the file is absent or broken.
    const std::string map = gridFile({.width = 1, .height = 1}, {gridTerrain({{512, 0}})});
    // Entries of maps.gs are reached under "maps/", so "a.timeline" here is "maps/a.timeline" in
    // the script.
    game.archive("maps.gs", GsArchive().stored("a.timeline", fixture).stored("a.grid", map));
    // init_userdata has to run before the script saves: it ties "userdata/" to the temporary
    // folder from which the files are read back below.
    game.archive("metro.gs", GsArchive().stored("scripts/init.script",
                                                "init_userdata(\"" + user.path().string() + "\");\n" + kScript));
    const ChildResult r = runTool({"run", game.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // checkDay(0) is true although the fixture has no day 0, yet the range -4 to 1 is false. A
    // range includes its end: 1 to 2 finds day 2. The failed loads and the removals at indices 5
    // and -1 change neither the list nor the event count. From [%!13, %!11], removing index 1
    // drops the older action, the create.
    EXPECT_THAT(r.out, HasSubstr("[script] load true events 1 day 5\n"
                                 "[script] save true\n"
                                 "[script] check true true false false false false true true false true false\n"
                                 "[script] actions [%5, %!13, %!11]\n"
                                 "[script] shifted events 2 save true\n"
                                 "[script] map file false missing false events 3 [%5, %!13, %!11]\n"
                                 "[script] undo [%!13, %!11] events 4\n"
                                 "[script] removed [%!13] events 5\n"
                                 "[script] day 2 false events 6\n"
                                 "[script] cleared false events 7\n"))
        << r.out << r.err;
    // The 4 actions are the square brush of day 2 and the group, stroke and create of day 5.
    EXPECT_THAT(r.err, HasSubstr("timeline maps/a.timeline: 2 days with 4 actions, current day 5\n"));
    // Comparing whole files shows that loading and saving keep every byte, including the order of
    // the records and the nesting of the group.
    EXPECT_EQ(readFile(user / "a.timeline"), fixture);
    // This file was saved between the two shifts. It must match in day 2 as well, although day 5
    // was current: the shift reaches every day, not just the current one.
    EXPECT_EQ(readFile(user / "b.timeline"), timelineFixture(1));
}

// The day as the scripts' "$currentDay" variable: what loading sets, what the natives and saving
// read. The file holds day 4 (one create) and day 9 (a paint stroke and a create), current day 4.
TEST(TimelineNatives, TheCurrentDayIsTheTimelinesVariable) {
    const std::string create = gridChunk(0x07081020, timelineSnapshot("house", 1, 0, 1, 0, 0));
    const std::string round = timelineBrush(0x41, 1, 2, {{80, 80}, {96, 80}});
    // The two days differ in their actions, so a list with the stroke %!13 can only come from day
    // 9, while loading alone leaves day 4 current.
    const std::string file = timelineFile(10, 4, timelineDay(4, create) + timelineDay(9, round + create));
    const struct {
        const char* what;
        const char* script;
        const char* printed;
    } cases[] = {
        {"loading sets the variable", "print(\"day \" + $t.$currentDay + \" \" + $t.currentDay);", "day 4 4"},
        {"the natives read the variable", "$t.$currentDay = 9; print(show($t.getActions()));", "[%!13, %!11]"},
        {"the field writes the variable", "$t.currentDay = 9; print(show($t.getActions()) + \" \" + $t.$currentDay);",
         "[%!13, %!11] 9"},
        {"saving reads the variable", "$t.$currentDay = -1; print(\"saved \" + $t.saveToFile(\"userdata/c.timeline\"));",
         "saved true"},
    };
    // Each case gets a new game and loads the file again, so a day set by one case can't leak into
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGame g(std::string("function show($a) {\n"
                                   "  $s = \"[\";\n  $i = 0;\n"
                                   "  while ($i < #$a) { if ($i > 0) $s = $s + \", \"; $s = $s + $a[$i]; $i++; }\n"
                                   "  return $s + \"]\";\n"
                                   "}\n"
                                   "$g = new_grid(this);\n$g.setSize(16, 16);\n"
                                   "$t = new_gridTimeline(this);\n$t.grid = $g;\n"
                                   "$t.loadFromFile(\"maps/a.timeline\");\n") +
                           c.script + "\n",
                       {{"maps/a.timeline", file}});
        for (const std::string& e : g.errors) ADD_FAILURE() << e;
        // This must stop the test on failure, since printed[0] is read next and would not exist if
        // the script had printed nothing.
        ASSERT_EQ(g.printed.size(), 1u) << g.log();
        EXPECT_EQ(g.printed[0], c.printed);
    }
    // -1 is written as its 32-bit pattern, and the days stay as they were.
    ScriptedGame g("$t = new_gridTimeline(this);\n$t.loadFromFile(\"maps/a.timeline\");\n"
                   "$t.$currentDay = -1;\n$t.saveToFile(\"userdata/c.timeline\");\n",
                   {{"maps/a.timeline", file}});
    const std::string saved = readFile(g.user / "c.timeline");
    // Equal sizes are required first, because the checks below cut the file at fixed offsets.
    ASSERT_EQ(saved.size(), file.size()) << g.log();
    // Bytes 12 to 15 hold the current day, and -1 is 0xFFFFFFFF, the same four bytes in either
    // byte order.
    EXPECT_EQ(saved.substr(12, 4), std::string(4, '\xff'));
    EXPECT_EQ(saved.substr(16), file.substr(16));
}

} // namespace

namespace {

// Damaged timelines still load as far as they hold, with one warning that names the fault; a
// sound file, the empty one included, loads without a word.
TEST(TimelineNatives, DamagedFilesLoadWithAWarningNamingTheFault) {
    const std::string fixture = timelineFixture(0);
    const std::string create = gridChunk(0x07081020, timelineSnapshot("house", 1, 0, 1, 0, 0));
    std::string firstChunkOne = fixture;
    // Bytes 20 to 23 are the length of the first day chunk, low byte first. The chunk itself
    // starts at byte 16, the offset named in the warning.
    firstChunkOne[20] = 1, firstChunkOne[21] = firstChunkOne[22] = firstChunkOne[23] = 0;
    // The day chunk starts at byte 16 and its first record at byte 32, with the length four bytes
    // later, at 36. The intact file ends at byte 84, which leaves 84 - 32 - 8 = 44 bytes for the
    // record's contents.
    std::string recordPast = timelineFile(1, 0, timelineDay(0, create));
    recordPast[36] = 100;  // the create's length: 100 bytes in a day that holds 44
    // Two cases have a length of 0 in the header. The warning then speaks of 8 bytes, because the
    // size it gives includes the 8 bytes of the header's own id and length.
    struct Case {
        const char* name;
        std::string file;
        std::string fault;  // empty: no warning
    } cases[] = {
        {"sound", fixture, ""},
        {"empty", timelineFile(0, 0, ""), ""},
        {"cut at 36 bytes", fixture.substr(0, 36),
         "cut short: the header gives " + std::to_string(fixture.size()) + " bytes, the file holds 36"},
        {"head word 0", timelineFile(6, 5, fixture.substr(16), 0),
         "the header gives 8 bytes, the file holds " + std::to_string(fixture.size())},
        {"magic then zeros", std::string("\0\0\x08\x07", 4) + std::string(60, '\0'), "the header gives 8 bytes, the file holds 64"},
        {"first chunk length 1", firstChunkOne, "day chunk at byte 16 holds 1 bytes, too few for its day"},
        {"record past its day", recordPast, "record 0x07081020 at byte 32 runs past the end of its day"},
        {"short record", timelineFile(1, 0, timelineDay(0, gridChunk(0x07081040, std::string(10, 'x')))),
         "record 0x07081040 at byte 32 holds 10 bytes, too few for its fields"},
        {"stray bytes", timelineFile(1, 0, timelineDay(0, create) + "xyz"), "3 stray bytes at byte 84"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGame g("$t = new_gridTimeline(this);\nprint(\"load \" + $t.loadFromFile(\"maps/a.timeline\"));\n",
                       {{"maps/a.timeline", c.file}});
        // Damaged files answer true as well, so a script can't tell them from sound ones by the
        // result; only the log shows the difference.
        ASSERT_EQ(g.printed, std::vector<std::string>{"load true"}) << g.log();
        const std::string log = g.log();
        if (c.fault.empty()) {
            EXPECT_THAT(log, testing::Not(HasSubstr("damaged"))) << log;
        } else {
            // The newline at the end makes the fault match to its last character, so a longer
            // message with the same beginning would fail.
            EXPECT_THAT(log, HasSubstr("[warn] timeline maps/a.timeline: damaged file, " + c.fault + "\n")) << log;
        }
        // The summary line is expected in every case, whether the file is sound, empty or damaged.
        EXPECT_THAT(log, HasSubstr("[info] timeline maps/a.timeline: ")) << log;
    }
}

} // namespace
