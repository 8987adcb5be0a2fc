#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <map>

using vesk::test::runTool;

namespace {

// The shader family in archives named by each path's first folder.
struct ShaderGame {
    vesk::test::GameFolder game;
    explicit ShaderGame(const vesk::test::ShaderFiles& files = vesk::test::shaderFamily()) {
        std::map<std::string, vesk::test::GsArchive> archives;
        for (const auto& [path, content] : files) {
            const std::size_t slash = path.find('/');
            archives[path.substr(0, slash)].stored(path.substr(slash + 1), content);
        }
        for (const auto& [name, archive] : archives) game.archive(name + ".gs", archive);
    }
    vesk::test::ChildResult shader(const std::string& path, const std::string& mat, const std::string& mesh,
                                   const std::string& env) const {
        return runTool({"shader", game.root().string(), path, mat, mesh, env});
    }
};

} // namespace

TEST(ShaderCmd, PrintsTheDefaultVariant) {
    ShaderGame g;
    const auto r = g.shader("shaders/default/default.shader", "0x4000", "0", "0x1001");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::printf("%s\n---ERR---\n%s\n", r.out.c_str(), r.err.c_str());
}
