#pragma once
// A W x L map of cell size 3 as the real-world map import builds on it: flat, sloped or without
// terrain, with an optional column of water, item templates by name, an apply state whose
// cell-class map fits the map, a "gsGridTimeline" on the grid ($t), and the engine's log.
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/realmap/apply_state.h"
#include "tests/engine/item_game.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

enum class OsmGround {
    Flat,    // every height 0
    Sloped,  // 8x + 3z - 100: rising along both axes, negative near the corner
    None,    // an empty height list: a map without terrain
};

struct OsmWorldShape {
    int width = 24;
    int length = 20;
    OsmGround ground = OsmGround::Flat;
    int waterColumn = -1;  // a column of water cells (class Water, water flag), -1 none
};

// The terrain height of the sloped ground at cell (x, z).
inline int osmSlopeHeight(int x, int z) { return 8 * x + 3 * z - 100; }

struct OsmApplyWorld : ItemGame {
    OsmWorldShape shape;
    engine::OsmApplyState state;

    // `files`: more game files (archive/path, content), such as the models of templates.
    explicit OsmApplyWorld(OsmWorldShape s = {}, std::vector<std::pair<std::string, std::string>> files = {})
        : ItemGame("$g = new_grid(this);\n$g.setSize(" + std::to_string(s.width) + ", " + std::to_string(s.length) +
                       ");\n$t = new_gridTimeline(this);\n$t.grid = $g;\n",
                   std::move(files)),
          shape(s) {
        engine::GridData& m = map();
        m.cellSize = 3.0f;
        if (s.ground == OsmGround::None) m.heights.clear();
        for (int z = 0; z < s.length && s.ground != OsmGround::None; ++z)
            for (int x = 0; x < s.width; ++x)
                m.heights[static_cast<std::size_t>(z * s.width + x)] =
                    static_cast<std::int16_t>(s.ground == OsmGround::Sloped ? osmSlopeHeight(x, z) : 0);
        state.cells.assign(static_cast<std::size_t>(s.width * s.length), 0);
        state.cellArea.assign(static_cast<std::size_t>(s.width * s.length), -1);
        if (s.waterColumn >= 0)
            for (int z = 0; z < s.length; ++z) {
                state.cells[static_cast<std::size_t>(z * s.width + s.waterColumn)] = static_cast<std::uint8_t>(engine::OsmCellClass::Water);
                m.cellFlags[static_cast<std::size_t>(z * s.width + s.waterColumn)] |= 0x2000;
            }
        state.timeline = script::Ref<script::Object>(var(u"t"));
        engine::osmPlacedCounts().clear();
    }
    ~OsmApplyWorld() { engine::osmPlacedCounts().clear(); }

    // An item template of `width` x `length` cells (no terrain levelling).
    void thing(const std::string& name, int width = 1, int length = 1) { tpl(name, Tpl{width, length}); }

    std::uint8_t& cell(int x, int z) { return state.cells[static_cast<std::size_t>(z * shape.width + x)]; }
    // The cells of class `cls`, as "x,z" in row order.
    std::vector<std::string> cellsOf(std::uint8_t cls) const {
        std::vector<std::string> out;
        for (int z = 0; z < shape.length; ++z)
            for (int x = 0; x < shape.width; ++x)
                if (state.cells[static_cast<std::size_t>(z * shape.width + x)] == cls)
                    out.push_back(std::to_string(x) + "," + std::to_string(z));
        return out;
    }
    const Item& item(std::int32_t index) { return map().items.at(static_cast<std::size_t>(index)); }
    // An item's height in terrain units.
    int itemHeight(std::int32_t index) { return engine::mapHeightOf(map(), item(index).height); }

    // Runs `fn` inside one edit batch of the grid, as the applier does.
    template <typename Fn>
    auto edit(Fn fn) {
        engine::GridEditBatch batch(vm(), grid());
        return fn();
    }

    // Everything a placement may change, as text: the items with all their fields (floats by
    // their bits), the apply state's items and cell classes, and the placement tally.
    std::string snapshot() {
        std::string out;
        char line[256];
        for (const Item& i : map().items) {
            std::snprintf(line, sizeof line, "item %u %u %d %d %d %u %u %u %d %a %a %a %a\n", i.templateIndex, i.rotation,
                          i.x, i.height, i.z, i.link, i.aux, i.flags, i.removed ? 1 : 0, i.angle, i.offsetX, i.offsetZ, i.scale);
            out += line;
        }
        out += "placed";
        for (std::int32_t index : state.items) out += " " + std::to_string(index);
        out += "\ntally";
        for (const auto& [name, count] : engine::osmPlacedCounts()) out += " " + name + "=" + std::to_string(count);
        out += "\ncells ";
        for (std::uint8_t c : state.cells) out += static_cast<char>('0' + c);
        return out + "\n";
    }
};

} // namespace vesk::test
