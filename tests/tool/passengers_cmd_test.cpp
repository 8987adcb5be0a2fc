// vesk-tool passengers: the passenger atlas of a game's citizen models as a P5 PGM file, and the
// command's failures (too few arguments, no models, an output that cannot be opened or written).
#include "tests/engine/night/citizen_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vesk::test;
using testing::HasSubstr;

namespace {

// A game folder whose archive "metro.gs" holds `models` citizen models in its character folders.
void passengerModels(const GameFolder& game, int models) {
    const auto text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
    GsArchive archive;
    for (int i = 0; i < models; ++i) {
        const std::string f = "objects/characters/people/p" + std::to_string(i) + "/";
        archive.stored(f + "p.script", "function setup() {\n  loadSkeleton( \"body.skeleton\");\n"
                                       "  loadAnimation(\"idle\", \"idle.animation\");\n}\n")
            .stored(f + "p.object", text(citizenObject(kCoverageRects)))
            .stored(f + "body.skeleton", text(citizenSkeleton()))
            .stored(f + "idle.animation", text(citizenAnimation()));
    }
    game.archive("metro.gs", archive);
}

TEST(PassengersCmd, WritesTheAtlasAsPgm) {
    struct Case {
        int models;
        const char* size;
    };
    for (const Case c : {Case{1, "352 92"}, Case{3, "352 276"}}) {
        GameFolder game;
        passengerModels(game, c.models);
        TempDir out;
        const std::string pgm = (out / "atlas.pgm").string();
        const ChildResult r = runTool({"passengers", game.root().string(), pgm});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("row 0: metro/objects/characters/people/p0/p.object\n"));
        EXPECT_THAT(r.out, HasSubstr("352x" + std::to_string(92 * c.models) + " texels\n"));
        const std::string file = readFile(pgm);
        const std::string header = std::string("P5\n") + c.size + "\n255\n";
        ASSERT_EQ(file.substr(0, header.size()), header);
        EXPECT_EQ(file.size(), header.size() + 352u * 92u * std::size_t(c.models));
        EXPECT_EQ(std::uint8_t(file[header.size()]), 255) << "the first texel is covered";
    }
}

TEST(PassengersCmd, Failures) {
    GameFolder empty;
    empty.folder("metro");
    TempDir out;
    const std::string pgm = (out / "atlas.pgm").string();
    ChildResult r = runTool({"passengers", empty.root().string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("usage"));
    r = runTool({"passengers", empty.root().string(), pgm});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "no citizen models found\n");
    EXPECT_FALSE(std::filesystem::exists(pgm));

    GameFolder game;
    passengerModels(game, 1);
    // An output that cannot be opened (its folder is a file): exit 1, nothing written, and an
    // older file of that name elsewhere is left whole.
    { std::ofstream(pgm) << "older atlas"; }
    r = runTool({"passengers", game.root().string(), pgm + "/atlas.pgm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "[info] vfs: 1 archives, 4 records\npassengers: cannot write " + pgm + "/atlas.pgm: Not a directory\n");
    EXPECT_EQ(readFile(pgm), "older atlas");
    // A file that exists but cannot be opened for writing, even by root, stays as it was.
    const std::string version = readFile("/proc/version");
    r = runTool({"passengers", game.root().string(), "/proc/version"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile("/proc/version"), version);
    // Every write fails.
    r = runTool({"passengers", game.root().string(), "/dev/full"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "[info] vfs: 1 archives, 4 records\npassengers: cannot write /dev/full: No space left on device\n");
    EXPECT_THAT(r.out, testing::Not(HasSubstr("texels")));
    // A file size limit of 0, its signal at the default action: the reason is the write's, and the
    // half-written file is removed.
    const std::string limited = (out / "limited.pgm").string();
    r = runChild({"/usr/bin/env", "--default-signal=XFSZ", "/usr/bin/prlimit", "--fsize=0", "--", VESK_TOOL_PATH,
                  "passengers", game.root().string(), limited});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "[info] vfs: 1 archives, 4 records\npassengers: cannot write " + limited + ": File too large\n");
    EXPECT_FALSE(std::filesystem::exists(limited));
}

} // namespace
