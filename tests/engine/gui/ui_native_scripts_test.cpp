// The control, module and window natives as the game's scripts reach them: the start script of a
// fixture game folder (with a small bitmap font) runs headless under "vesk-tool run", and what it
// prints before the run summary must equal tests/engine/scripts/ui_natives.expected byte for byte.
#include "tests/support/child_process.h"
#include "tests/support/font_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk;

namespace {

const std::string kScriptDir = std::string(VESK_SOURCE_DIR) + "/tests/engine/scripts/";

// One page of 64x64 texels and a line of 16: 'a' advances 8 texels (7 plus the reader's one
// extra texel), half a line.
std::string testFontFile() {
    test::BmChar a;
    a.id = 'a';
    a.width = 6;
    a.height = 12;
    a.xadvance = 7;
    const std::vector<std::uint8_t> bytes =
        test::BmFontFile().info().common(16, 64, 64).pages({"test.dds"}).chars({a}).bytes();
    return std::string(bytes.begin(), bytes.end());
}

TEST(UiNativeScripts, PrintedOutputMatchesTheExpectedFile) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive()
                                 .stored("scripts/init.script", test::readFile(kScriptDir + "ui_natives.script"))
                                 .stored("fonts/test/normal.fnt", testFontFile()));
    test::TempDir user;
    const test::ChildResult r = test::runTool({"run", game.root().string(), "2", (user / "user").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t summary = r.out.rfind("init ok; ");
    ASSERT_NE(summary, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, summary), test::readFile(kScriptDir + "ui_natives.expected"));
}

} // namespace
