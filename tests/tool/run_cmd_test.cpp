// The run and script commands on fixture game folders: output lines, exit codes, the quit flag
// and the user folder.
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

using vesk::test::ChildOptions;
using vesk::test::ChildResult;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::runTool;
using vesk::test::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

// A game folder whose start script is `source`, packed the way the game ships it (loose files
// in sub-folders of the game folder are not indexed by run).
void withInitScript(const GameFolder& g, const std::string& source) {
    g.archive("metro.gs", GsArchive().stored("scripts/init.script", source));
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

const std::regex kSummary(R"(init (ok|FAILED); (-?\d+) frames in \d+ ms; \d+ instructions; (\d+) live threads\n)");

TEST(RunCommand, HelloScriptPrintsItsLineTheSummaryAndTheUnimplementedNative) {
    GameFolder g;
    withInitScript(g, "print(\"hello\");\nstart_precise_timer();\n");
    TempDir user;
    const ChildResult r = runTool({"run", g.root().string(), "5", (user / "u").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("[script] hello\n"), 0u) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kSummary)) << r.out;
    EXPECT_EQ(m[1], "ok");
    EXPECT_EQ(m[2], "5");
    EXPECT_EQ(m[3], "0");
    EXPECT_THAT(r.out, HasSubstr("state machine $system: <missing>\nstate machine $main: <missing>\n"
                                 "1 distinct unimplemented natives / unresolved names:\n"
                                 "       1  native start_precise_timer\n"));
    EXPECT_TRUE(std::filesystem::is_directory(user / "u"));
}

// Calls of declared natives without a body are listed by count, the most called first.
TEST(RunCommand, UnimplementedNativesAreListedMostCalledFirst) {
    GameFolder g;
    withInitScript(g, "max_anisotropy(1);\n"
                      "$i = 0; while ($i < 3) { start_precise_timer(); $i = $i + 1; }\n"
                      "latinToRussian(\"a\"); latinToRussian(\"b\");\n");
    TempDir user;
    const ChildResult r = runTool({"run", g.root().string(), "0", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("3 distinct unimplemented natives / unresolved names:\n"
                                 "       3  native start_precise_timer\n"
                                 "       2  native latinToRussian\n"
                                 "       1  native max_anisotropy\n"));
}

// "run" is headless: sounds stay off, the device list is "Default" alone and the speaker layouts
// come in their order.
TEST(RunCommand, SoundsStayOffHeadless) {
    GameFolder g;
    withInitScript(g, "enable_sounds();\nprint(audio_devices());\nprint(audio_speakers());\n");
    TempDir user;
    const ChildResult r = runTool({"run", g.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("audio: headless, sounds stay off"));
    // print joins an array's elements.
    EXPECT_EQ(r.out.find("[script] Default\n[script] DefaultMonoStereoQuadSurround5p17p1PrologicHeadphones\n"), 0u)
        << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("native enable_sounds")));
}

// The child-list methods, show and hide are bound on "gsModule"; a module class that declares
// them again (the window's video object is one) keeps its counted placeholders.
TEST(RunCommand, RedeclaredModuleMethodsCountAsUnimplemented) {
    GameFolder g;
    withInitScript(g, "$w = new_window(0, 0);\n"
                      "print(\"window \", $w.getChildCount());\n"
                      "$w.hide(); $w.show(); print(\"visible \", $w.visible);\n"
                      "$n = $w.video.getChildCount(); $w.video.hide(); $w.video.hide();\n"
                      "print(\"video \", $n, \" \", $w.video.visible);\n");
    TempDir user;
    const ChildResult r = runTool({"run", g.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[script] window 1\n[script] visible true\n[script] video  false\n"));
    EXPECT_THAT(r.out, HasSubstr("2 distinct unimplemented natives / unresolved names:\n"
                                 "       2  native gsVideo.hide\n"
                                 "       1  native gsVideo.getChildCount\n"));
}

TEST(RunCommand, MissingStartScriptFailsButStillRunsTheFrames) {
    GameFolder g;
    g.archive("metro.gs", GsArchive().stored("scripts/other.script", "print(1);"));
    TempDir user;
    const ChildResult r = runTool({"run", g.root().string(), "3", user.path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("[error] "));
    EXPECT_THAT(r.out, HasSubstr("metro/scripts/init.script"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kSummary)) << r.out;
    EXPECT_EQ(m[1], "FAILED");
    EXPECT_EQ(m[2], "3");
}

// Scripts that parse but do not compile or link leave the root without code: a failure.
TEST(RunCommand, StartScriptThatDoesNotParseOrLinkFails) {
    for (const char* source : {"print(\"a\";", "undefinedThing();"}) {
        SCOPED_TRACE(source);
        GameFolder g;
        withInitScript(g, source);
        TempDir user;
        const ChildResult r = runTool({"run", g.root().string(), "1", user.path().string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.out, HasSubstr("[error] "));
        EXPECT_THAT(r.out, HasSubstr("init FAILED; 1 frames in "));
    }
}

TEST(RunCommand, QuitDuringFrameTenEndsTheLoopButTheSummaryKeepsTheAskedCount) {
    GameFolder g;
    withInitScript(g, "$n = 0;\n"
                      "thread :: { while (true) { $n = $n + 1; print(\"frame \", $n); if ($n == 10) quit(); skip_frame; } };\n");
    TempDir user;
    const ChildResult r = runTool({"run", g.root().string(), "100", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[script] frame 10\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("[script] frame 12\n")));
    EXPECT_THAT(r.out, HasSubstr("; 100 frames in "));
}

TEST(RunCommand, FrameCountsAndDefaults) {
    GameFolder g;
    // The thread first runs in the first frame, then once per frame.
    withInitScript(g, "print(\"start\");\nthread :: { while (true) { print(\"tick\"); skip_frame; } };\n");
    TempDir cwd;
    ChildOptions opts;
    opts.cwd = cwd.path().string();
    // Only the game folder: 60 frames, and "sandbox" made in the current folder.
    ChildResult r = runTool({"run", g.root().string()}, opts);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("; 60 frames in "));
    EXPECT_EQ(countOf(r.out, "[script] tick\n"), 60);
    EXPECT_TRUE(std::filesystem::is_directory(cwd / "sandbox"));
    EXPECT_THAT(r.out, HasSubstr("1 live threads\n"));
    // Zero, negative and non-numeric counts run the start script and no frame.
    for (const char* count : {"0", "-4", "many"}) {
        SCOPED_TRACE(count);
        r = runTool({"run", g.root().string(), count, (cwd / "s").string()});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(countOf(r.out, "[script] start\n"), 1) << r.out;
        EXPECT_EQ(countOf(r.out, "[script] tick\n"), 0) << r.out;
    }
    // The count asked for is printed as given.
    EXPECT_THAT(r.out, HasSubstr("; 0 frames in "));
}

TEST(RunCommand, UserFolderThatCannotBeCreatedIsAFailure) {
    GameFolder g;
    withInitScript(g, "print(1);");
    TempDir d;
    d.write("file", "x");
    const ChildResult r = runTool({"run", g.root().string(), "1", (d / "file" / "user").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("run: cannot create the user folder"));
    EXPECT_EQ(r.out, "");
}

TEST(RunCommand, NoGameFolderIsAUsageError) {
    const ChildResult r = runTool({"run"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST(ScriptCommand, RunsAFileWithTheParentOfItsFolderAsGameFolder) {
    TempDir root;
    root.write("tests/lib.script", "$libValue = 7;\n");
    root.write("tests/a.script",
               "$ticks = 0;\n$done = false;\nprint(\"running\");\n"
               "thread :: { while ($ticks < 10) { $ticks = $ticks + 1; skip_frame; } $done = true; };\n");
    const ChildResult r = runTool({"script", (root / "tests/a.script").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "[script] running\n"
              "after 1 s of frames (expect ticks 10 or 11, done true, fired 1105, grouped false):\n"
              "  $grouped = <unset>\n"
              "  $ticks = 10\n"
              "  $done = true\n"
              "  $fired = <unset>\n");
}

TEST(ScriptCommand, FailuresAndMissingArguments) {
    TempDir root;
    root.write("tests/bad.script", "print(\"a\";");
    ChildResult r = runTool({"script", (root / "tests/bad.script").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("[error] "));
    EXPECT_THAT(r.out, Not(HasSubstr("after 1 s")));
    r = runTool({"script", (root / "tests/missing.script").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("[error] "));
    r = runTool({"script"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST(ScriptCommand, ModThatIsNotAnObjectFiresNothing) {
    TempDir root;
    root.write("s/m.script", "$mod = 5;\n$grouped = false;\n");
    const ChildResult r = runTool({"script", (root / "s/m.script").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("  $grouped = false\n  $ticks = <unset>\n"));
}

// The events go to the object in "mod": one plain event with an argument, then a keyed event
// twice, each time only the handlers of its key (and unkeyed ones) run.
TEST(ScriptCommand, FiresTheEventsOnTheModObject) {
    TempDir root;
    root.write("s/mod.script", "$fired = 0;\n");
    root.write("s/main.script",
               "$mod = MAIN;\n$fired = 0;\n"
               "event $mod.onAddChild :: ($n) { $fired = $fired + $n * 100; };\n"
               "event $mod.keyDown :: [\"Esc\"] () { $fired = $fired + 1000; };\n"
               "event $mod.keyDown :: [\"Enter\"] () { $fired = $fired + 5; };\n"
               "event $mod.keyDown :: [\"Space\"] () { $fired = $fired + 7; };\n");
    const ChildResult r = runTool({"script", (root / "s/main.script").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("  $fired = 1505\n")) << r.out;
}

} // namespace
