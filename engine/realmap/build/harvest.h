#pragma once
// Square and yard templates harvested from the game's own city maps: open areas enclosed by
// buildings that carry street furniture, garden and play things, each kept with its cells, its
// paved cells and its things. The harvest runs once per process and serves every later import.
// Main thread only; process-wide state, no locks.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
class Value;
}

namespace vesk::engine {

class GridObj;

// One thing standing on a harvested area.
struct OsmAreaThing {
    std::string name;
    OsmPoint offset;  // its centre minus the area's centroid, cells
    OsmPoint facing;  // unit, from the item's quarter turn: 0 (0, 1), 1 (1, 0), 2 (0, -1), 3 (-1, 0)
};

// One harvested area in the cells of the map it came from.
struct OsmAreaTemplate {
    std::set<std::pair<std::int32_t, std::int32_t>> cells;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint8_t> paved;  // yards only: paint kind 1..8
    OsmPoint centroid;   // mean of the cell centres
    double angle = 0;    // radians, the long side of the cells' smallest rectangle; 0 without one
    std::vector<OsmAreaThing> things;
    std::string sourceMap;  // file name of the map
};

// The process-wide store, in the order the areas were found.
struct OsmAreaTemplateStore {
    bool harvested = false;  // set by the first harvest, never cleared by the import
    std::vector<OsmAreaTemplate> squares;
    std::vector<OsmAreaTemplate> yards;
};
OsmAreaTemplateStore& osmAreaTemplates();

// The first call reads the game's city maps through the VM's file system and fills the store;
// every later call returns at once. `buildingLists` (category -> array of names) gives the
// building templates, `treeList` (array) the trees and bushes; the level's prop lists come from
// "MAIN"'s "$level"."$props". Logs one line per map read and a closing line with the totals.
void osmHarvestMapTemplates(script::VM& vm, GridObj* grid, const script::Value& buildingLists,
                            const script::Value& treeList);

} // namespace vesk::engine
