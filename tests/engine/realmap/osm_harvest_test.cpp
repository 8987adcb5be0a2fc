// The harvest of square and yard templates from the game's city maps, read from a game folder as
// the import reads them: cell classes from the items, regions walled in by buildings, the props
// on them and the lines logged.
#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/engine.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "engine/realmap/osm_harvest.h"
#include "script/vm.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

// A game map under construction: cells, paint and 1 x 1 items by template name.
struct HarvestSourceMap {
    engine::GridData map;
    HarvestSourceMap(int width, int length) {
        map.width = width;
        map.height = length;
        map.heights.assign(static_cast<std::size_t>(width * length), 0);
        map.cellFlags.assign(static_cast<std::size_t>(width * length), 0);
    }
    void item(const std::string& name, int x, int z, int rotation = 0) {
        std::size_t t = 0;
        while (t < map.templateNames.size() && map.templateNames[t] != name) ++t;
        if (t == map.templateNames.size()) map.templateNames.push_back(name);
        engine::GridData::Item i;
        i.templateIndex = static_cast<std::uint16_t>(t);
        i.x = static_cast<std::int16_t>(x);
        i.z = static_cast<std::int16_t>(z);
        i.rotation = static_cast<std::uint8_t>(rotation);
        i.height = 512;
        map.items.push_back(i);
    }
    // Paints [x0, x1) x [z0, z1) whole with paint kind `kind`.
    void paint(int x0, int z0, int x1, int z1, int kind = 2) {
        for (int z = z0; z < z1; ++z)
            for (int x = x0; x < x1; ++x) map.cellFlags[static_cast<std::size_t>(z * map.width + x)] |= static_cast<std::uint16_t>(8 | kind);
    }
    // A ring of `name` items just outside [x0, x1) x [z0, z1), leaving out the cells in `gaps`.
    void ring(const std::string& name, int x0, int z0, int x1, int z1, std::vector<std::pair<int, int>> gaps = {}) {
        for (int z = z0 - 1; z <= z1; ++z)
            for (int x = x0 - 1; x <= x1; ++x) {
                if (x >= x0 && x < x1 && z >= z0 && z < z1) continue;
                bool gap = false;
                for (const auto& g : gaps) gap = gap || (g.first == x && g.second == z);
                if (!gap) item(name, x, z);
            }
    }
};

// A world whose game folder serves the maps it is given by path.
struct HarvestWorld : OsmBuildingWorld {
    script::Value trees;
    explicit HarvestWorld(const std::string& treeSource = "$v = [\"tree1\", \"bush1\", \"treehouse\", \"cherry-tree\"];")
        : OsmBuildingWorld("$lists = map[\"residential\", [\"house\"]];") {
        engine::osmAreaTemplates() = {};
        for (const char* name : {"house", "bench", "lamp-01", "sign-01", "tree1", "bush1", "cherry-tree", "swing"}) thing(name);
        trees = osmScriptValue(*this, treeSource, u"v");
        engine->vfs.looseGameFiles = true;
        setLevelProps("$props = map[\"park\", [\"bench\", \"swing\"], \"road\", [\"lamp-01\", \"sign-01\"]];");
    }
    ~HarvestWorld() { engine::osmAreaTemplates() = {}; }

    void serve(const std::string& path, const HarvestSourceMap& m) {
        const Bytes bytes = engine::gridFileOf(m.map);
        game.loose(path, std::string(bytes.begin(), bytes.end()));
        engine->vfs.rescan();
    }
    // MAIN's $level becomes a script object made by `source`.
    void setLevelProps(const std::string& source) {
        const script::Ref<script::Code> code = vm().compileSource(utf8ToUtf16(source), u"level.script");
        ASSERT_TRUE(code);
        const script::Value level = vm().loadCompiled(code, u"level.script", {}, {});
        script::Value* main = vm().findGlobal(u"MAIN");
        ASSERT_TRUE(main && main->is(script::Tag::Object));
        main->objectPtr()->var(u"level") = level;
    }
    void harvest() { engine::osmHarvestMapTemplates(vm(), grid(), table, trees); }
    int logCount(const std::string& text) {
        const std::string all = log();
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

// The 30 x 30 berlin map: a painted 8 x 8 square ringed by houses with a gap, holding 5 props of 3
// names; a 5 x 4 yard walled by houses but for two fence cells, with 4 props and a paved corner.
HarvestSourceMap harvestBerlin() {
    HarvestSourceMap m(30, 30);
    m.paint(3, 3, 11, 11);
    m.ring("house", 3, 3, 11, 11, {{7, 11}});
    m.item("bench", 4, 4);
    m.item("bench", 8, 5, 1);
    m.item("lamp-01", 6, 8);
    m.item("tree1", 9, 9);
    m.item("tree1", 5, 9);
    m.ring("house", 16, 16, 21, 20);
    m.item("fence", 16, 15);
    m.item("fence", 17, 15);
    m.paint(16, 16, 18, 18, 3);
    m.item("swing", 19, 17, 1);
    m.item("bench", 17, 18);
    m.item("bush1", 20, 19);
    m.item("bush1", 16, 19);
    // Loose fences in the open: the rest of the map, joined to the square through its gap, has
    // too few house walls to be a yard.
    for (const auto& [x, z] : {std::pair{24, 3}, {24, 6}, {24, 9}, {26, 12}, {3, 24}, {6, 24}, {9, 24}, {12, 26}}) m.item("fence", x, z);
    return m;
}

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
    EXPECT_EQ(yard.paved.size(), 4u);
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

TEST(OsmHarvest, RaisingLevelGivesTheWarningAndGoesOn) {
    HarvestWorld w;
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    script::Value* main = w.vm().findGlobal(u"MAIN");
    ASSERT_TRUE(main);
    main->objectPtr()->var(u"level") = script::Value::integer(5);  // "$props" of a number raises
    w.harvest();
    const std::string log = w.log();
    EXPECT_NE(log.find("[warn] osm: templates: no prop lists (Undefined member name \"$props\"!)"), std::string::npos) << log;
    // Trees still count: the yard's bushes and the square's trees alone make no template, and the
    // per-map line is written.
    EXPECT_EQ(w.logCount("osm: templates from berlin.grid:"), 1);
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
    HarvestSourceMap square2500(52, 52), square2501(53, 52), narrow(2, 30);
    square2500.paint(1, 1, 51, 51);
    square2501.paint(1, 1, 51, 51);
    square2501.paint(51, 1, 52, 2);
    for (HarvestSourceMap* m : {&square2500, &square2501}) {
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
