// `vesk-tool run` on a game whose start script browses the map view until every tile is in,
// with the tile services named in VESK_OSM_SERVICES.
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/map_tiles.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk;
using testing::HasSubstr;
using testing::Not;

// The script itself decides when the run ends: it polls the view once per frame and calls quit
// only after the view reports nothing left to do, so the result line checked below proves that the
// loop finished.
TEST(OsmRun, BrowsingTheViewUntilItIsCompleteEndsCleanly) {
    test::TileServer server;
    ASSERT_TRUE(server.running());
    server.setDefault(test::magickTile("png", 256, {20, 120, 220}));
    test::TempDir work;
    // All three services point at the one local server, so its hit count covers every layer. The
    // street address ends in a slash and the other two do not.
    const std::filesystem::path services = test::writeFile(
        work / "services.txt", "# loopback tiles\nstreet " + server.base() + "/\naerial " + server.base() +
                                   "\nelevation " + server.base() + "\nconnect-timeout 5000\n");
    test::GameFolder game;
    // Zoom 3 divides the world into 8 x 8 tiles, so position 0, 0 is the corner where columns 3
    // and 4 meet rows 3 and 4.
    game.archive("metro.gs", test::GsArchive().stored(
                                 "scripts/init.script",
                                 "veskOsmLayer(0);\nveskOsmGoto(0, 0, 3);\n$t = veskOsmTexture();\n$n = 0;\n"
                                 "thread :: { while (veskOsmView($t, 64, 64)) { $n = $n + 1; skip_frame; }\n"
                                 "  print(\"view complete, same texture \", veskOsmTexture() == $t);\n"
                                 "  quit(); };\n"));
    test::TempDir user;
    test::ChildOptions o;
    o.env["VESK_OSM_SERVICES"] = services.string();
    // Bounds the run in case the view never completes and quit is never reached.
    o.timeoutSeconds = 120;
    const test::ChildResult r = test::runTool({"run", game.root().string(), "2000000", user.path().string()}, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[script] view complete, same texture true\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(r.out, Not(HasSubstr("Sanitizer")));
    // The four tiles around the world's centre at zoom 3, cached below the user folder.
    for (const char* tile : {"3/3/3.img", "3/4/3.img", "3/3/4.img", "3/4/4.img"})
        EXPECT_TRUE(std::filesystem::is_regular_file(user / "Velmoor/cache/osm/osm" / tile)) << tile;
    // One request per tile: fetching a tile again on a later frame, or asking another layer's
    // service, would raise the total above 4.
    EXPECT_EQ(server.totalHits(), 4);
}
