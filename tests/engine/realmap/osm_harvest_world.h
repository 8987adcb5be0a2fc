#pragma once
// The game's city maps for the template harvest: a map built cell by cell and item by item and
// served from the test world's game folder, where the harvest reads it, and the berlin map whose
// square and yard the harvest and yard tests share.
#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/engine.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "engine/realmap/build/harvest.h"
#include "script/vm.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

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
    explicit HarvestWorld(int width = 64, int length = 48,
                          const std::string& treeSource = "$v = [\"tree1\", \"bush1\", \"treehouse\", \"cherry-tree\"];")
        : OsmBuildingWorld("$lists = map[\"residential\", [\"house\"]];", OsmGround::Flat, width, length) {
        engine::osmAreaTemplates() = {};
        for (const char* name : {"house", "bench", "lamp-01", "sign-01", "tree1", "bush1", "cherry-tree", "swing"}) thing(name);
        thing("giant", 100000, 100000);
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
// names; a 5 x 4 yard walled by houses but for two fence cells, with 4 props and a paved 3 x 3 corner.
inline HarvestSourceMap harvestBerlin() {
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
    m.paint(16, 16, 19, 19, 3);
    m.item("swing", 19, 17, 1);
    m.item("bench", 17, 18);
    m.item("bush1", 20, 19);
    m.item("bush1", 16, 19);
    // Loose fences in the open: the rest of the map, joined to the square through its gap, has
    // too few house walls to be a yard.
    for (const auto& [x, z] : {std::pair{24, 3}, {24, 6}, {24, 9}, {26, 12}, {3, 24}, {6, 24}, {9, 24}, {12, 26}}) m.item("fence", x, z);
    return m;
}

} // namespace vesk::test
