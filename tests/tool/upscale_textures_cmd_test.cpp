// upscale-textures as the user runs it: a synthetic game, a cache folder, the options, and the
// external upscaler played by a bash script over ImageMagick (tests/tool/stand_in_upscaler.sh).
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upscale_game.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <regex>

using namespace vesk;
using test::runTool;

namespace {

namespace fs = std::filesystem;

std::string utSummary(const std::string& out) {
    std::smatch m;
    static const std::regex line("(^|\n)([0-9]+ textures: [^\n]*)\n");
    return std::regex_search(out, m, line) ? m[2].str() : "no summary in: " + out;
}

// The summary's counts, without the time and sizes.
std::string utCounts(const std::string& out) {
    const std::string s = utSummary(out);
    return s.substr(0, s.find(" in "));
}

// The template that runs the stand-in with its mode and arguments.
std::string utStandIn(const std::string& modeAndArgs) {
    return "bash '" + std::string(VESK_SOURCE_DIR) + "/tests/tool/stand_in_upscaler.sh' " + modeAndArgs + " {in} {out}";
}

// Byte 49 of a cache file and the B, G, R of the top level's pixel (x, y) of a 32-bit copy of
// width w.
struct UtCopy {
    std::string bytes;
    int external() const { return bytes.size() > 49 ? bytes[49] & 1 : -1; }
    int channel(int w, int x, int y, int c) const {
        return static_cast<std::uint8_t>(bytes.at(128 + (static_cast<std::size_t>(y) * w + x) * 4 + c));
    }
};

} // namespace

TEST(UpscaleTextures, FillsTheCacheThenFindsItUpToDate) {
    test::GameFolder game;
    game.archive("metro.gs", test::upscaleThreeTextures());
    test::TempDir cache;
    const std::string root = game.root().string(), out = cache.path().string();

    test::ChildResult r = runTool({"upscale-textures", root, out});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("texture upscale: 3 textures, scanning materials\n"
                                  "texture upscale: 1 material textures (")) << r.out;
    EXPECT_TRUE(std::regex_match(utSummary(r.out),
                                 std::regex("3 textures: 3 made, 0 up to date, 0 skipped, 0 failed in [0-9]+\\.[0-9] s; "
                                            "GPU bytes of the made ones 0\\.0 MB -> 0\\.0 MB")))
        << r.out;
    EXPECT_EQ(r.out.find("\n  "), std::string::npos) << "a progress line in a short run: " << r.out;
    EXPECT_TRUE(std::regex_match(test::readFile(cache / "complete.txt"), std::regex("v3-r2-[0-9a-f]{16}\n3 textures\n")));
    EXPECT_EQ(test::readFile(cache / "metro/objects/b.dds").at(48), 3);  // normal map by its material
    EXPECT_EQ(test::readFile(cache / "metro/objects/a.dds").at(48), 1);

    r = runTool({"upscale-textures", root, out});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(utCounts(r.out), "3 textures: 0 made, 3 up to date, 0 skipped, 0 failed");
    r = runTool({"upscale-textures", root, out, "--threads", "2", "--force"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(utCounts(r.out), "3 textures: 3 made, 0 up to date, 0 skipped, 0 failed");

    // Only a prefix: no completion file. Worker counts that are no number or 0 mean automatic.
    test::TempDir partial;
    for (const char* threads : {"0", "many"}) {
        r = runTool({"upscale-textures", root, partial.path().string(), "--threads", threads, "--only", "metro/objects/a",
                     "--force"});
        EXPECT_EQ(r.exitCode, 0) << threads;
        EXPECT_EQ(utCounts(r.out), "1 textures: 1 made, 0 up to date, 0 skipped, 0 failed") << threads;
    }
    EXPECT_FALSE(fs::exists(partial / "complete.txt"));
}

TEST(UpscaleTextures, UsageErrorsComeBeforeAnyTexture) {
    test::GameFolder game;
    game.archive("metro.gs", test::upscaleThreeTextures());
    test::TempDir tmp;
    const std::string root = game.root().string(), out = (tmp / "cache").string();
    const std::vector<std::vector<std::string>> cases = {
        {root},
        {root, out, "--fast"},
        {root, out, "--threads"},
        {root, out, "--only"},
        {root, out, "--force", "--external"},
        {root, out, "--no-ui", "no-ui"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {"upscale-textures"};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::ChildResult r = runTool(argv);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_EQ(r.out.find("texture upscale"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(tmp / "cache")) << args.back();
    }
}

TEST(UpscaleTextures, InterfacePicturesSkippedWithNoUi) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive()
                                 .stored("ui/button.dds", test::upscaleTexture(16, 16, 0, 4, 9, 9))
                                 .stored("objects/a.dds", test::upscaleTexture(16, 16, 0, 4, 9, 9)));
    test::TempDir all, some;
    test::ChildResult r = runTool({"upscale-textures", game.root().string(), all.path().string()});
    EXPECT_EQ(utCounts(r.out), "2 textures: 2 made, 0 up to date, 0 skipped, 0 failed") << r.out;
    EXPECT_EQ(test::readFile(all / "metro/ui/button.dds").at(48), 5);
    r = runTool({"upscale-textures", game.root().string(), some.path().string(), "--no-ui"});
    EXPECT_EQ(utCounts(r.out), "2 textures: 1 made, 0 up to date, 1 skipped, 0 failed") << r.out;
    EXPECT_FALSE(fs::exists(some / "metro/ui/button.dds"));
}

TEST(UpscaleTextures, AFailedTextureExitsOneAndStillCompletes) {
    test::GameFolder game;
    game.archive("metro.gs", test::upscaleThreeTextures());
    test::TempDir cache;
    fs::create_directories(cache / "metro/objects/c.dds/in-the-way");
    const test::ChildResult r = runTool({"upscale-textures", game.root().string(), cache.path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("texture upscale: failed metro/objects/c.dds\n"), std::string::npos) << r.out;
    EXPECT_EQ(utCounts(r.out), "3 textures: 2 made, 0 up to date, 0 skipped, 1 failed");
    EXPECT_TRUE(std::regex_match(test::readFile(cache / "complete.txt"), std::regex("v3-r2-[0-9a-f]{16}\n2 textures\n")));
}

// One colour texture through the stand-in in each of its ways. The built-in result is 32 x 32
// and close to the source's colours: a ramp (red 100 + 3 per column, green 60, blue 30), or
// plain grey 128 where the result is ImageMagick's dither.
TEST(UpscaleTexturesExternal, ResultsAreFittedJudgedAndRetriedOnce) {
    struct Case {
        const char* name;
        std::string mode;
        bool greySource;
        int external;                            // byte 49 bit 0 of the cache file
        int runs;                                // runs of the external program
        std::vector<std::string> lines;          // expected in the output
        std::vector<std::array<int, 5>> pixels;  // x, y, expected red, green, blue
    };
    const std::string rejected = "texture upscale: 1 external results rejected, trying them once more";
    const std::vector<Case> cases = {
        {"ImageMagick's Lanczos at the reference size", "resize 200", false, 1, 1,
         {"texture upscale: external upscaler on 1 textures"}, {}},
        // 64 x 64 single black and white texels: each 2 x 2 block averages to 127.5, rounded up.
        {"twice the size, averaged", "dither 64x64", true, 1, 1, {}, {{0, 0, 128, 128, 128}, {31, 17, 128, 128, 128}}},
        // 48 x 48, red 100 + column: bilinear samples at 0.25, 1.75 and 46.75.
        {"1.5 times, resampled", "ramp 48x48", false, 1, 1, {},
         {{0, 5, 100, 60, 30}, {1, 5, 102, 60, 30}, {31, 5, 147, 60, 30}}},
        {"a third as wide, built-in after a retry", "fill 10x10 red", false, 0, 2, {rejected}, {}},
        {"nothing and exit 3", "nothing 3", false, 0, 2, {"texture upscale: external upscaler returned 3", rejected}, {}},
    };
    for (const Case& c : cases) {
        test::GameFolder game;
        const std::string source = c.greySource ? test::upscaleTexture(16, 16, 128, 0, 128, 128)
                                                : test::upscaleTexture(16, 16, 100, 3, 60, 30);
        game.archive("metro.gs", test::GsArchive().stored("objects/wall.dds", source));
        test::TempDir cache, tmp;
        test::ChildOptions o;
        o.env["STAND_IN_RUNS"] = (tmp / "runs").string();
        const test::ChildResult r = runTool(
            {"upscale-textures", game.root().string(), cache.path().string(), "--external", utStandIn(c.mode)}, o);
        EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
        EXPECT_EQ(utCounts(r.out), "1 textures: 1 made, 0 up to date, 0 skipped, 0 failed") << c.name;
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << c.name << r.out;
        const UtCopy copy{test::readFile(cache / "metro/objects/wall.dds")};
        EXPECT_EQ(copy.external(), c.external) << c.name;
        for (const auto& p : c.pixels) {
            EXPECT_EQ(copy.channel(32, p[0], p[1], 2), p[2]) << c.name << " red at " << p[0] << "," << p[1];
            EXPECT_EQ(copy.channel(32, p[0], p[1], 1), p[3]) << c.name << " green at " << p[0] << "," << p[1];
            EXPECT_EQ(copy.channel(32, p[0], p[1], 0), p[4]) << c.name << " blue at " << p[0] << "," << p[1];
        }
        EXPECT_EQ(test::readFile(tmp / "runs").size(), 4u * c.runs) << c.name;
        EXPECT_FALSE(fs::exists(cache / "_external")) << c.name;
    }
}

// The acceptance limit: a plain grey 100 texture against plain results 24 and 25 brighter.
TEST(UpscaleTexturesExternal, AMeanDifferenceOf24IsAccepted) {
    struct Case {
        const char* colour;
        int external, grey;
        bool warned;
    };
    const Case cases[] = {{"rgb(124,124,124)", 1, 124, false}, {"rgb(125,125,125)", 0, 100, true}};
    for (const Case& c : cases) {
        test::GameFolder game;
        game.archive("metro.gs",
                     test::GsArchive().stored("objects/wall.dds", test::upscaleTexture(16, 16, 100, 0, 100, 100)));
        test::TempDir cache;
        const test::ChildResult r = runTool({"upscale-textures", game.root().string(), cache.path().string(),
                                             "--external", utStandIn(std::string("fill 32x32 '") + c.colour + "'")});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const UtCopy copy{test::readFile(cache / "metro/objects/wall.dds")};
        EXPECT_EQ(copy.external(), c.external) << c.colour;
        EXPECT_EQ(copy.channel(32, 7, 9, 2), c.grey) << c.colour;
        EXPECT_EQ(r.out.find("texture upscale: external result for metro/objects/wall.dds differs too much (25/255 on "
                             "average), built-in used\n") != std::string::npos,
                  c.warned)
            << r.out;
    }
}

// Only interface pictures go out with --external-ui-only; a copy the built-in upscaler made is
// redone by a run with an external upscaler, and the external one is then up to date.
TEST(UpscaleTexturesExternal, UiOnlyAndTheExternalBitInLaterRuns) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive()
                                 .stored("ui/icon.dds", test::upscaleTexture(16, 16, 100, 0, 100, 100))
                                 .stored("objects/wall.dds", test::upscaleTexture(16, 16, 100, 0, 100, 100)));
    test::TempDir cache;
    const std::string root = game.root().string(), out = cache.path().string();
    test::ChildResult r = runTool({"upscale-textures", root, out, "--external", utStandIn("resize 200"), "--external-ui-only"});
    EXPECT_EQ(utCounts(r.out), "2 textures: 2 made, 0 up to date, 0 skipped, 0 failed") << r.out;
    EXPECT_EQ(UtCopy{test::readFile(cache / "metro/ui/icon.dds")}.external(), 1);
    EXPECT_EQ(UtCopy{test::readFile(cache / "metro/objects/wall.dds")}.external(), 0);

    r = runTool({"upscale-textures", root, out, "--external", utStandIn("resize 200")});
    EXPECT_EQ(utCounts(r.out), "2 textures: 1 made, 1 up to date, 0 skipped, 0 failed") << r.out;
    EXPECT_EQ(UtCopy{test::readFile(cache / "metro/objects/wall.dds")}.external(), 1);
    r = runTool({"upscale-textures", root, out, "--external", utStandIn("resize 200")});
    EXPECT_EQ(utCounts(r.out), "2 textures: 0 made, 2 up to date, 0 skipped, 0 failed") << r.out;
}

// The cache folder's name reaches the shell only as quoted words: command substitution, a
// backquote and a double quote in it run nothing and the external upscaler still works.
TEST(UpscaleTexturesExternal, ACacheFolderNameRunsNoCommand) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive().stored("objects/wall.dds", test::upscaleTexture(16, 16, 100, 3, 60, 30)));
    test::TempDir tmp;
    const fs::path cache = tmp / "c$(touch X)`touch Y` \"q' d";
    test::ChildOptions o;
    o.cwd = tmp.path().string();
    const test::ChildResult r =
        runTool({"upscale-textures", game.root().string(), cache.string(), "--external", utStandIn("resize 200")}, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
    EXPECT_EQ(UtCopy{test::readFile(cache / "metro/objects/wall.dds")}.external(), 1);
    EXPECT_FALSE(fs::exists(tmp / "X"));
    EXPECT_FALSE(fs::exists(tmp / "Y"));
    EXPECT_FALSE(fs::exists(cache / "_external"));
}

// Runs killed while they wrote leave their temporary files beside the copies; the next run
// removes those of writers that are gone and leaves the rest of the folder alone.
TEST(UpscaleTextures, TheNextRunRemovesTemporariesOfKilledRuns) {
    test::GameFolder game;
    game.archive("metro.gs", test::upscaleThreeTextures());
    test::TempDir cache;
    // The process id of a run that has ended.
    const test::ChildResult ended = test::runChild({"/bin/sh", "-c", "echo $$"});
    const std::string gone = ended.out.substr(0, ended.out.find('\n'));
    ASSERT_FALSE(gone.empty());
    const std::string leftovers[] = {
        "metro/objects/a.dds.vesk-" + gone + "-00000000000000a1.tmp",
        "metro/objects/c.dds.vesk-" + gone + "-00000000000000c1.tmp",
        "complete.txt.vesk-" + gone + "-0000000000000001.tmp",
    };
    for (const std::string& name : leftovers) cache.write(name, "cut short");
    cache.write("metro/objects/notes.tmp", "not a temporary of ours");

    const test::ChildResult r = runTool({"upscale-textures", game.root().string(), cache.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(cache / name)) << name;
    EXPECT_EQ(test::readFile(cache / "metro/objects/notes.tmp"), "not a temporary of ours");
    EXPECT_TRUE(fs::exists(cache / "metro/objects/a.dds"));
}
