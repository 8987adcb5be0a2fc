// The README's recipe for importing a real-world area, followed as written: its start script and
// its services file (the port made the loopback server's) and its `vesk-tool run` command line.
// The map data answers after 2 s, as a slow server would, and the script shows the import's steps
// as they come; an error page instead of the data makes the script print the import's reason; a
// server that never answers leaves the import running until the script's frames run out.
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/map_tiles.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

std::string readmeText() {
    std::ifstream in(fs::path(VESK_SOURCE_DIR) / "README.md", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The indented block of the README's import section that begins with `first`, unindented.
std::string readmeBlock(const std::string& readme, const std::string& first) {
    const std::size_t section = readme.find("## Importing a real-world area");
    const std::size_t at = readme.find("\n    " + first, section);
    if (section == std::string::npos || at == std::string::npos) return {};
    std::string block;
    for (std::size_t line = at + 1; line < readme.size();) {
        std::size_t end = readme.find('\n', line);
        if (end == std::string::npos) end = readme.size();
        const std::string text = readme.substr(line, end - line);
        if (text.rfind("    ", 0) != 0) break;
        block += text.substr(4) + "\n";
        line = end + 1;
    }
    return block;
}

struct RecipeRun {
    ChildResult result;
    fs::path user;
};

// `waitFrames`, when not 0, replaces the script's frame count (and the run's, by as many again).
RecipeRun followRecipe(const TileServer& server, const TempDir& dir, int waitFrames = 0) {
    const std::string readme = readmeText();
    std::string script = readmeBlock(readme, "init_userdata(");
    if (waitFrames) {
        const std::regex frames(R"(\$frames = \d+;)");
        EXPECT_TRUE(std::regex_search(script, frames)) << "the README's script has no frame count";
        script = std::regex_replace(script, frames, "$$frames = " + std::to_string(waitFrames) + ";");
    }
    std::string services = readmeBlock(readme, "street http://127.0.0.1:8080");
    EXPECT_FALSE(script.empty()) << "the README has no import script";
    EXPECT_FALSE(services.empty()) << "the README has no services file";
    services = std::regex_replace(services, std::regex("http://127\\.0\\.0\\.1:8080"), server.base());

    GameFolder game;
    GsArchive metro;
    metro.stored("scripts/init.script", script);
    game.archive("metro.gs", metro);
    const fs::path servicesFile = dir.write("services.txt", services);
    RecipeRun run;
    run.user = dir / "user";
    ChildOptions o;
    o.timeoutSeconds = 300;
    o.env["VESK_OSM_SERVICES"] = servicesFile.string();
    std::smatch command;
    EXPECT_TRUE(std::regex_search(readme, command, std::regex(R"(VESK_OSM_SERVICES=services\.txt vesk-tool run <game> (\d+) <user folder>)")))
        << "the README has no command for the recipe";
    const std::string runFrames = waitFrames ? std::to_string(2 * waitFrames) : command[1].str();
    run.result = runTool({"run", game.root().string(), runFrames, run.user.string()}, o);
    return run;
}

// The template harvest ran (its closing line is logged) without a warning: the recipe's start
// script makes no level, which is no error of the scripts.
void expectNoHarvestWarning(const ChildResult& r) {
    const std::string both = r.out + r.err;
    EXPECT_THAT(both, testing::HasSubstr(" yard templates from the game's maps in ")) << both;
    EXPECT_THAT(both, testing::Not(testing::HasSubstr("osm: templates:"))) << both;
}

TEST(ReadmeImportRecipe, ImportsAppliesSavesAndReadsBackFromASlowServer) {
    TileServer server;
    ASSERT_TRUE(server.running());
    server.put("/interpreter", {'{', '"', 'e', 'l', 'e', 'm', 'e', 'n', 't', 's', '"', ':', '[', ']', '}'});
    server.delay("/interpreter", 2.0);
    server.setDefault(magickTile("png", 256, {128, 0, 0}));  // terrarium tiles of 0 m
    TempDir dir;
    const RecipeRun run = followRecipe(server, dir);
    const ChildResult& r = run.result;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"[script] import true\n", "[script] imported 2\n", "[script] applied 5\n",
                             "[script] saved true\n", "[script] loaded true\n"})
        EXPECT_THAT(r.out, testing::HasSubstr(line)) << r.out << r.err;
    EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("refused write"))) << r.err;
    // The step of the map data while its server takes 2 s (its progress once the answer is read
    // lasts only until the next step, which a frame on a busy machine may not see).
    EXPECT_THAT(r.out, testing::HasSubstr("[script] import at step 2, progress 0.000\n")) << r.out;
    EXPECT_LT(r.out.find("[script] import at step 2"), r.out.find("[script] imported 2")) << r.out;
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("still running"))) << r.out;
    expectNoHarvestWarning(r);
    EXPECT_GT(server.hits("/interpreter"), 0);
    const fs::path saved = run.user / "Velmoor" / "import.grid";
    EXPECT_GT(fs::exists(saved) ? fs::file_size(saved) : 0, 32u) << saved;
}

TEST(ReadmeImportRecipe, PrintsTheReasonWhenTheServerAnswersAnErrorPage) {
    TileServer server;
    ASSERT_TRUE(server.running());
    const std::string page = "<html><body><p>runtime error: the server is too busy</p></body></html>";
    server.put("/interpreter", std::vector<std::uint8_t>(page.begin(), page.end()));
    server.setDefault(magickTile("png", 256, {128, 0, 0}));
    TempDir dir;
    const RecipeRun run = followRecipe(server, dir);
    const ChildResult& r = run.result;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("[script] imported 3\n")) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\[script\] import failed: (.*)\n)"))) << r.out;
    EXPECT_FALSE(m[1].str().empty()) << r.out;
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("[script] applied"))) << r.out;
    EXPECT_FALSE(fs::exists(run.user / "Velmoor" / "import.grid"));
}

TEST(ReadmeImportRecipe, SaysSoWhenItsFramesRunOutWithTheImportStillRunning) {
    TileServer server;
    ASSERT_TRUE(server.running());
    server.put("/interpreter", {'{', '}'});
    server.delay("/interpreter", 3600.0);  // accepts, and never answers within the run
    server.setDefault(magickTile("png", 256, {128, 0, 0}));
    TempDir dir;
    const RecipeRun run = followRecipe(server, dir, 300'000);
    const ChildResult& r = run.result;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("[script] import at step 2, progress 0.000\n")) << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr("[script] import still running at step 2, progress 0.000\n")) << r.out;
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("[script] imported"))) << r.out;
    EXPECT_GT(server.hits("/interpreter"), 0);
    EXPECT_FALSE(fs::exists(run.user / "Velmoor" / "import.grid"));
}

} // namespace
} // namespace vesk::test
