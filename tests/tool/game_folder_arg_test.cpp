// Every command that takes a game folder refuses a path that is not a folder: a missing one and a
// regular file in its place each end with "<path>: not a folder", exit code 1 and nothing written,
// instead of running on an empty game and reporting success.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace vesk::test;

namespace {

// The command line after the command word; "{game}" stands for the game folder argument and
// "{out}" for the folder where the command would write.
struct Case {
    std::vector<std::string> args;
};

const Case kCases[] = {
    {{"vfs", "{game}", "stats"}},
    {{"vfs", "{game}", "cat", "metro/a.txt", "{out}/a.txt"}},
    {{"run", "{game}", "1"}},  // default user folder: "sandbox" below the working folder {out}
    {{"run", "{game}", "1", "{out}/user"}},
    {{"parse-all", "{game}"}},
    {{"shader", "{game}", "shaders/default/default.shader", "0", "0", "0"}},
    {{"shaders", "{game}", "--dump", "{out}/dump.txt", "--no-compile"}},
    {{"skintest", "{game}", "a.object", "a.skeleton", "a.animation"}},
    {{"passengers", "{game}", "{out}/atlas.pgm"}},
    {{"sound", "{game}", "metro/sounds/bell.wav", "capture={out}/bell.wav"}},
    {{"texpng", "{game}", "metro/a.dds", "{out}/a.png"}},
    {{"materials", "{game}"}},
    {{"windowmask", "{game}", "metro/a.material", "{out}/mask.png"}},
    {{"lamps", "{game}", "metro/a.object"}},  // VESK_LAMP_VIEW names {out}
    {{"vehiclelamps", "{game}", "{out}/lamps", "metro/a.object"}},
    {{"upscale-textures", "{game}", "{out}/cache"}},
    {{"upscale-compare", "{game}", "metro/a.dds", "{out}/compare.png"}},
    {{"upscale-check", "{game}", "{out}/cache"}},
};

std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& game, const std::string& out) {
    std::vector<std::string> result;
    for (std::string a : args) {
        if (a == "{game}") a = game;
        if (const auto at = a.find("{out}"); at != std::string::npos) a.replace(at, 5, out);
        result.push_back(a);
    }
    return result;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

} // namespace

TEST(GameFolderArg, NotAFolderFailsAndWritesNothing) {
    TempDir inputs;
    const std::string missing = (inputs / "no-such-game").string();
    const std::string file = inputs.write("game.txt", "a file where the game folder should be").string();
    for (const std::string& game : {missing, file}) {
        for (const Case& c : kCases) {
            TempDir out;
            const std::vector<std::string> args = expand(c.args, game, out.path().string());
            ChildOptions opts;
            opts.cwd = out.path().string();
            opts.env["TMPDIR"] = out.path().string();  // where `shader` and `shaders` make their user folder
            opts.env["VESK_LAMP_VIEW"] = out.path().string();
            const ChildResult r = runTool(args, opts);
            const std::string name = joined(args);
            EXPECT_EQ(r.exitCode, 1) << name << "\n" << r.out << r.err;
            EXPECT_EQ(r.err, game + ": not a folder\n") << name;
            EXPECT_EQ(r.out, "") << name;
            EXPECT_TRUE(std::filesystem::is_empty(out.path())) << name << ": wrote "
                                                               << std::filesystem::directory_iterator(out.path())->path();
        }
    }
}

TEST(GameFolderArg, UsageErrorsComeFirst) {
    // A wrong command line stays a usage error (2) whatever the folder.
    const std::vector<std::vector<std::string>> cases = {
        {"vfs", "/no/such/game", "nonsense"},
        {"vfs", "/no/such/game", "cat"},
        {"upscale-textures", "/no/such/game", "cache", "--nonsense"},
        {"skintest", "/no/such/game", "a.object"},
    };
    for (const auto& args : cases) {
        const ChildResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 2) << joined(args);
        EXPECT_EQ(r.err.rfind("usage:\n", 0), 0u) << joined(args) << ": " << r.err;
    }
}

TEST(GameFolderArg, AnEmptyFolderIsStillAGame) {
    // A folder without archives is a game with nothing in it, not an error.
    TempDir game;
    const ChildResult r = runTool({"vfs", game.path().string(), "verify"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "verified 0 entries (0 bytes), 0 failures\n");
    EXPECT_EQ(r.err.find("not a folder"), std::string::npos) << r.err;
}
