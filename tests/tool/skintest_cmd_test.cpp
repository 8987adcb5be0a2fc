/*
 * Drives the tool's skintest command on small archives built for the test and compares the boxes,
 * counts and messages it prints. SkinGame holds the shared archive, and its run method puts the
 * command name and the game folder before the object, skeleton and animation a test names. The two
 * damage tests build their own folders, since they need files that SkinGame does not hold. The
 * last of them also loads the same files through a generated script under the run command and
 * expects the same warnings from both.
 */
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using vesk::test::runTool;
using vesk::test::str;

namespace {

// The skinned quad of twoBoneFixture in an archive mounted as "chars/".
struct SkinGame {
    vesk::test::GameFolder game;
    SkinGame() {
        const vesk::test::SkinnedFixture f = vesk::test::twoBoneFixture(1.0f);
        // The key puts "top" at x 3, y 1. That y leaves the box at its bind height of 0.00..2.00,
        // so just the x shift shows in the output.
        vesk::test::AnimationKey shifted;
        shifted.translation[0] = 3;
        shifted.translation[1] = 1;
        // "top" twice (the first wins) and a track for no bone.
        const auto extra = vesk::test::animationFile(
            2.0f, {{"ghost", {shifted}}, {"top", {shifted}}, {"top", {vesk::test::AnimationKey{}}}});
        game.archive("chars.gs", vesk::test::GsArchive()
                                     .stored("man.object", str(f.object))
                                     .stored("man.skeleton", str(f.skeleton))
                                     .deflated("walk.animation", str(f.animation))
                                     .stored("extra.animation", str(extra))
                                     .stored("bad.animation", "not an animation at all, long enough to pass 48 bytes"));
    }
    vesk::test::ChildResult run(std::vector<std::string> more) const {
        std::vector<std::string> args{"skintest", game.root().string()};
        args.insert(args.end(), more.begin(), more.end());
        return runTool(args);
    }
};

} // namespace

TEST(SkinTest, PrintsBindAndAnimatedBoxes) {
    SkinGame g;
    const auto r = g.run({"chars/man.object", "chars/man.skeleton", "chars/walk.animation"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The upper edge follows "top", which moves by +1 in x over the second.
    const std::string head = "4 vertices, skin yes, 2 bones, 2 tracks, duration 1.000 s\n"
                             "tracks bound to bones: 2\n"
                             "bind palette: max |skin - identity| = ";
    // This must hold before the number is read: strtod starts right after the head and stops at
    // the semicolon where the tail begins.
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const double bindError = std::strtod(r.out.c_str() + head.size(), nullptr);
    EXPECT_LT(bindError, 1e-6);
    // With no start or span given, the command covers the 1 s duration in eight steps of 0.125 s.
    // The right edge is 1 + t. A value halfway between two hundredths goes to the even digit when
    // printed, so 1.125 shows as 1.12 and 1.375 as 1.38.
    const std::string tail = "; bind box: x -1.00..1.00  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.000: x -1.00..1.00  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.125: x -1.00..1.12  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.250: x -1.00..1.25  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.375: x -1.00..1.38  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.500: x -1.00..1.50  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.625: x -1.00..1.62  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.750: x -1.00..1.75  y 0.00..2.00  z 0.00..0.00\n"
                             "t 0.875: x -1.00..1.88  y 0.00..2.00  z 0.00..0.00\n";
    // Without this guard a short output would make the subtraction below wrap round, and substr
    // would throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(SkinTest, StartSpanAndWrapPastTheLastKey) {
    SkinGame g;
    // Start 0.5 and span 1 give samples from 0.500 to 1.375 in steps of 0.125. At 1.125 the right
    // edge has come back to 2 - 0.125 = 1.875, printed as 1.88.
    const auto r = g.run({"chars/man.object", "chars/man.skeleton", "chars/walk.animation", "0.5", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Past the last key the upper key index wraps to the first: at 1.125 the blend runs from
    // key 1 back towards key 0.
    for (const char* line : {"t 0.500: x -1.00..1.50", "t 1.000: x -1.00..2.00", "t 1.125: x -1.00..1.88",
                             "t 1.375: x -1.00..1.62"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    // A span of half a second gives steps of 0.0625 s, so 0.250 is the fifth sample and the last
    // one lies at 0.4375.
    const auto spanOnly = g.run({"chars/man.object", "chars/man.skeleton", "chars/walk.animation", "0", "0.5"});
    EXPECT_NE(spanOnly.out.find("t 0.250: x -1.00..1.25"), std::string::npos) << spanOnly.out;
    EXPECT_EQ(spanOnly.out.find("t 0.500:"), std::string::npos) << "the end of the span is not sampled";
}

TEST(SkinTest, FirstTrackOfANameWins) {
    SkinGame g;
    const auto r = g.run({"chars/man.object", "chars/man.skeleton", "chars/extra.animation"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The header counts all three tracks in the file, but one binds: "ghost" has no bone, and the
    // second "top" comes too late.
    EXPECT_NE(r.out.find("2 bones, 3 tracks, duration 2.000 s\ntracks bound to bones: 1\n"), std::string::npos)
        << r.out;
    // The first "top" track moves the right edge from 1 to 1 + 3 = 4, while the left edge, which
    // does not follow that bone, stays at -1.
    EXPECT_NE(r.out.find("t 0.000: x -1.00..4.00  y 0.00..2.00"), std::string::npos) << r.out;
}

TEST(SkinTest, FailuresAndUsage) {
    SkinGame g;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out;
    };
    // Each load case puts a single wrong file in one place and keeps the other two good, so the
    // message can come from that file alone. The last case leaves out the animation and gets the
    // usage code 2; its output is not compared.
    const Case cases[] = {
        {{"chars/none.object", "chars/man.skeleton", "chars/walk.animation"}, 1, "load failed: file not found\n"},
        {{"chars/man.skeleton", "chars/man.skeleton", "chars/walk.animation"}, 1,
         "load failed: not an .object file\n"},
        {{"chars/man.object", "chars/walk.animation", "chars/walk.animation"}, 1,
         "load failed: not a .skeleton file\n"},
        {{"chars/man.object", "chars/man.skeleton", "chars/bad.animation"}, 1,
         "load failed: not an .animation file\n"},
        {{"chars/man.object", "chars/man.skeleton"}, 2, ""},
    };
    for (const Case& c : cases) {
        const auto r = g.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
        if (c.exitCode == 1) { EXPECT_EQ(r.out, c.out); }
    }
}

// A skeleton or animation cut short still loads, and skintest names its fault as the game's log
// does; the sound files give no such line.
TEST(SkinTest, NamesTheFaultOfADamagedSkeletonOrAnimation) {
    const vesk::test::SkinnedFixture f = vesk::test::twoBoneFixture(1.0f);
    const std::string skeleton = str(f.skeleton), animation = str(f.animation);
    vesk::test::GameFolder game;
    // Dropping the last 6 bytes leaves the start of the file intact, so the loader still takes it
    // for its kind.
    game.archive("chars.gs", vesk::test::GsArchive()
                                 .stored("man.object", str(f.object))
                                 .stored("man.skeleton", skeleton)
                                 .stored("cut.skeleton", skeleton.substr(0, skeleton.size() - 6))
                                 .stored("walk.animation", animation)
                                 .stored("cut.animation", animation.substr(0, animation.size() - 6)));
    const struct {
        const char* skeleton;
        const char* animation;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"chars/man.skeleton", "chars/walk.animation", nullptr},
        {"chars/cut.skeleton", "chars/walk.animation", "[warn] skeleton chars/cut.skeleton: damaged file, "},
        {"chars/man.skeleton", "chars/cut.animation", "[warn] animation chars/cut.animation: damaged file, "},
    };
    for (const auto& c : cases) {
        const auto r = runTool({"skintest", game.root().string(), "chars/man.object", c.skeleton, c.animation});
        EXPECT_EQ(r.exitCode, 0) << c.skeleton << " " << c.animation << "\n" << r.out << r.err;
        const std::string all = r.out + r.err;
        if (c.warning) EXPECT_NE(all.find(c.warning), std::string::npos) << c.warning << "\n" << all;
        else EXPECT_EQ(all.find("damaged file"), std::string::npos) << all;
    }
}

// Each case of the skeleton and animation loaders' table, loaded by skintest and by a script under
// run as the game loads it, names a damaged file's fault in one warning; a sound file gives none.
TEST(SkinTest, DamagedCasesOfTheLoaderTableAreNamedBySkintestAndRun) {
    const vesk::test::SkinnedFixture f = vesk::test::twoBoneFixture(1.0f);
    const std::vector<vesk::test::SkeletonAnimationCase> cases = vesk::test::skeletonAnimationCases();
    vesk::test::GsArchive chars;
    chars.stored("man.object", str(f.object)).stored("man.skeleton", str(f.skeleton)).stored("walk.animation", str(f.animation));
    // Two objects are needed: the skeletons of the table are loaded onto $other, so that $skel,
    // which belongs to $man, stays the sound skeleton the animations are loaded into.
    std::string script = "$man = new_object(this);\n$man.loadFromFile(\"/chars/man.object\");\n"
                         "$skel = $man.loadSkeleton(\"/chars/man.skeleton\");\n"
                         "$other = new_object(this);\n$other.loadFromFile(\"/chars/man.object\");\n";
    std::vector<std::string> paths, lines;  // per case: its virtual path and the line it must give
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string kind = c.skeleton ? "skeleton" : "animation";
        const std::string file = "case" + std::to_string(i) + "." + kind;
        paths.push_back("chars/" + file);
        // An empty fault marks a sound file and leaves an empty line here, which expectNamed reads
        // as no warning wanted. The newline at the end makes the match cover the whole fault text,
        // not just its beginning.
        lines.push_back(c.fault.empty() ? "" : "[warn] " + kind + " " + paths.back() + ": damaged file, " + c.fault + "\n");
        chars.stored(file, str(c.file));
        script += c.skeleton ? "$other.loadSkeleton(\"/" + paths.back() + "\");\n"
                             : "$skel.loadAnimation(\"case" + std::to_string(i) + "\", \"/" + paths.back() + "\");\n";
    }
    // The run part asserts on this print, since a script that stopped early would give no warnings
    // for the sound files either and so seem to pass them.
    script += "print(\"loaded\");\n";
    vesk::test::GameFolder game;
    game.archive("chars.gs", chars);
    game.archive("metro.gs", vesk::test::GsArchive().stored("scripts/init.script", script));

    auto expectNamed = [&](const std::string& all, std::size_t i, const char* through) {
        // A warning names its file as the path followed by a colon, so for a sound file that form
        // must be absent.
        if (!lines[i].empty()) EXPECT_NE(all.find(lines[i]), std::string::npos) << through << ": " << lines[i] << all;
        else EXPECT_EQ(all.find(paths[i] + ":"), std::string::npos) << through << ": " << cases[i].name << "\n" << all;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const bool skeleton = cases[i].skeleton;
        const auto r = runTool({"skintest", game.root().string(), "chars/man.object",
                                skeleton ? paths[i] : "chars/man.skeleton", skeleton ? "chars/walk.animation" : paths[i]});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        expectNamed(r.out + r.err, i, "skintest");
    }
    vesk::test::TempDir user;
    const auto r = runTool({"run", game.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    ASSERT_NE(all.find("[script] loaded\n"), std::string::npos) << all;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expectNamed(all, i, "run");
    }
}
