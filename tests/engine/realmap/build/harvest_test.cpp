// The harvest of square and yard templates from the game's city maps, read from a game folder as
// the import reads them: cell classes from the items, regions walled in by buildings, the props
// on them and the lines logged.
#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/engine.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "engine/realmap/build/harvest.h"
#include "script/heap.h"
#include "script/vm.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"
#include "tests/engine/realmap/osm_harvest_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

TEST(OsmHarvest, SquareAndYardOfOneMap) {
    HarvestWorld w;
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    w.harvest();
    EXPECT_EQ(w.logCount("osm: templates from berlin.grid: 1 squares, 1 yards"), 1) << w.log();
    EXPECT_EQ(w.logCount("osm: 1 square and 1 yard templates from the game's maps in "), 1) << w.log();
    EXPECT_EQ(w.logCount("amsterdam"), 0);  // maps that are not there are passed over silently
    EXPECT_EQ(w.logCount("no prop lists"), 0);

    const auto& store = engine::osmAreaTemplates();
    ASSERT_EQ(store.squares.size(), 1u);
    ASSERT_EQ(store.yards.size(), 1u);
    const engine::OsmAreaTemplate& sq = store.squares[0];
    EXPECT_EQ(sq.cells.size(), 64u);
    EXPECT_TRUE(sq.paved.empty());
    EXPECT_DOUBLE_EQ(sq.centroid.x, 7.0);
    EXPECT_DOUBLE_EQ(sq.centroid.z, 7.0);
    EXPECT_EQ(sq.sourceMap, "berlin.grid");
    ASSERT_EQ(sq.things.size(), 5u);
    // Things in the order of the cells reached from the seed, each prop's centre less the centroid.
    EXPECT_EQ(sq.things[0].name, "bench");
    EXPECT_DOUBLE_EQ(sq.things[0].offset.x, -2.5);
    EXPECT_DOUBLE_EQ(sq.things[0].offset.z, -2.5);
    EXPECT_DOUBLE_EQ(sq.things[0].facing.z, 1.0);

    const engine::OsmAreaTemplate& yard = store.yards[0];
    EXPECT_EQ(yard.cells.size(), 20u);
    EXPECT_EQ(yard.paved.size(), 9u);
    EXPECT_EQ(yard.paved.at({16, 16}), 4);  // one plus the paint kind
    EXPECT_EQ(yard.things.size(), 4u);
    EXPECT_NEAR(std::sin(yard.angle), 0.0, 1e-9);  // the long side runs along x
    bool turned = false;
    for (const auto& t : yard.things) turned = turned || (t.name == "swing" && t.facing.x == 1.0 && t.facing.z == 0.0);
    EXPECT_TRUE(turned);

    // Once per process: a second call reads nothing and logs nothing.
    const std::string before = w.log();
    w.harvest();
    EXPECT_EQ(w.log(), before);
    EXPECT_EQ(engine::osmAreaTemplates().squares.size(), 1u);
}

TEST(OsmHarvest, HolesInTheTreeListAreLeftOut) {
    // An element the script left undefined cannot be read as a name: it is passed over instead of
    // ending the harvest, and the names around it still count.
    HarvestWorld w(64, 48, "$v = [\"tree1\", $nothing, \"bush1\"];");
    ASSERT_EQ(w.trees.arrayObj()->elements.size(), 3u);
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    EXPECT_NO_THROW(w.harvest());
    EXPECT_EQ(engine::osmAreaTemplates().squares.size(), 1u);
    EXPECT_EQ(engine::osmAreaTemplates().yards.size(), 1u);
}

TEST(OsmHarvest, PropListsOfTheLevel) {
    struct Case {
        const char* what;
        const char* level;  // the source of MAIN's $level object; null: no MAIN at all
        int squares;  // the 5-prop square of berlin: bench x2, lamp-01, tree1 x2
    };
    const Case cases[] = {
        {"level props and trees", "$props = map[\"park\", [\"bench\"], \"road\", [\"lamp-01\"]];", 1},
        // A "road" name without "light" or "lamp" is no prop: the square keeps 4 things of 2 names.
        {"road names need a lamp", "$props = map[\"park\", [\"bench\"], \"road\", [\"sign-01\"]];", 1},
        // Other keys add nothing: only the two trees are left, too few for a square.
        {"unknown key", "$props = map[\"garden\", [\"bench\", \"lamp-01\"]];", 0},
        {"no MAIN: trees and bushes only", nullptr, 0},
        {"$props not a map", "$props = 5;", 0},
    };
    for (const Case& c : cases) {
        HarvestWorld w;
        w.serve("metro/maps/berlin.grid", harvestBerlin());
        if (c.level)
            w.setLevelProps(c.level);
        else
            w.vm().globals.erase(u"MAIN");
        w.harvest();
        EXPECT_EQ(engine::osmAreaTemplates().squares.size(), static_cast<std::size_t>(c.squares)) << c.what;
        EXPECT_EQ(w.logCount("osm: templates: no prop lists"), 0) << c.what;
    }
}

// Values of the wrong kind where the level's prop lists should be are no lists, without a word
// (a game's start script that never made a level, as the README's import recipe, is one); an
// error the scripts raise while the lists are read is reported with its text. Either way the
// trees still count and the per-map line is written.
TEST(OsmHarvest, WrongKindsAreNoListsButRaisedErrorsWarn) {
    struct Case {
        const char* what;
        std::function<void(HarvestWorld&)> level;
        const char* warning;  // null: none
        std::size_t squares = 0;  // the trees alone make none
    };
    const auto levelVar = [](HarvestWorld& w) -> script::Value& {
        return w.vm().findGlobal(u"MAIN")->objectPtr()->var(u"level");
    };
    const Case cases[] = {
        {"a MAIN without $level", [](HarvestWorld& w) { w.vm().findGlobal(u"MAIN")->objectPtr()->removeVar(u"level"); }, nullptr},
        {"a level that is a number", [&](HarvestWorld& w) { levelVar(w) = script::Value::integer(5); }, nullptr},
        {"a level that is a list", [&](HarvestWorld& w) { levelVar(w) = osmScriptValue(w, "$v = [1, 2];", u"v"); }, nullptr},
        {"a level without $props", [](HarvestWorld& w) { w.setLevelProps("$other = 1;"); }, nullptr},
        {"$props undefined", [](HarvestWorld& w) { w.setLevelProps("$props = $nothing;"); }, nullptr},
        {"a level deleted", [](HarvestWorld& w) { w.setLevelProps("$props = map[\"park\", [\"bench\"]]; delete this;"); },
         "[warn] osm: templates: no prop lists (Trying to use destroyed object!)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HarvestWorld w;
        w.serve("metro/maps/berlin.grid", harvestBerlin());
        ASSERT_TRUE(w.vm().findGlobal(u"MAIN"));
        c.level(w);
        w.harvest();
        const std::string log = w.log();
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
            EXPECT_EQ(w.logCount("osm: templates: no prop lists"), 1) << log;
        } else {
            EXPECT_EQ(w.logCount("osm: templates: no prop lists"), 0) << log;
        }
        EXPECT_EQ(engine::osmAreaTemplates().squares.size(), c.squares);
        EXPECT_EQ(w.logCount("osm: templates from berlin.grid:"), 1);
    }
}

// A 6 x 4 open area walled on its 20 sides by `buildings` houses and the rest fences, with
// 4 props of the names given.
HarvestSourceMap harvestWalledYard(int buildings, std::vector<std::string> props = {"bench", "swing", "bench", "swing"}) {
    HarvestSourceMap m(14, 12);
    int placed = 0;
    for (int z = 3; z <= 8; ++z)
        for (int x = 3; x <= 10; ++x) {
            const bool inside = x >= 4 && x < 10 && z >= 4 && z < 8;
            if (inside) continue;
            const bool corner = (x == 3 || x == 10) && (z == 3 || z == 8);
            if (!corner && placed < buildings) {
                m.item("house", x, z);
                ++placed;
            } else {
                m.item("fence", x, z);
            }
        }
    int k = 0;
    for (const std::string& p : props) m.item(p, 4 + k++, 5);
    return m;
}

TEST(OsmHarvest, RegionRules) {
    struct Case {
        const char* what;
        HarvestSourceMap map;
        int squares, yards;
    };
    HarvestSourceMap square2500(52, 52), square2501(53, 52), narrow(2, 30), giant(52, 52);
    square2500.paint(1, 1, 51, 51);
    square2501.paint(1, 1, 51, 51);
    square2501.paint(51, 1, 52, 2);
    giant.paint(1, 1, 51, 51);
    giant.item("giant", 0, 0);  // its size comes from the catalogue: only the map's cells are covered
    for (HarvestSourceMap* m : {&square2500, &square2501, &giant}) {
        m->item("bench", 10, 10);
        m->item("bench", 20, 20);
        m->item("swing", 30, 30);
        m->item("lamp-01", 40, 40);
    }
    const Case cases[] = {
        {"2500 painted cells make a square", square2500, 1, 0},
        {"2501 do not", square2501, 0, 0},
        {"9 of 20 wall contacts are houses", harvestWalledYard(9), 0, 1},
        {"8 of 20 are not enough", harvestWalledYard(8), 0, 0},
        {"one name only", harvestWalledYard(20, {"bench", "bench", "bench", "bench"}), 0, 0},
        {"a map 2 cells wide", narrow, 0, 0},
        {"a house larger than the map", giant, 0, 0},
    };
    for (const Case& c : cases) {
        HarvestWorld w;
        w.serve("metro/maps/vienna.grid", c.map);
        w.harvest();
        const std::string line = "osm: templates from vienna.grid: " + std::to_string(c.squares) + " squares, " +
                                 std::to_string(c.yards) + " yards";
        EXPECT_EQ(w.logCount(line), 1) << c.what << "\n" << w.log();
    }
}

} // namespace
} // namespace vesk::test
