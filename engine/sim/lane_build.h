#pragma once
// Building a map's lane graph from its items and water.
#include "engine/map/grid.h"
#include "render/math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct LaneGraph;
struct LaneNode;

// Rebuilds `graph` for the map: the water lattice on `waterFlags` (the map's own cell flags when
// null), then the lanes of every item's template paths, then the crossing pairs and tram extras.
void buildLaneGraph(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph,
                    const std::vector<std::uint16_t>* waterFlags);
// Adds the lanes of newly placed items (0-based) whose lanes are not there yet.
void addItemNodes(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph,
                  const std::vector<std::uint32_t>& items);
// Removes the lanes of one item; they stay as tombstones.
void removeItemNodes(LaneGraph& graph, std::uint32_t item);
// A generated node of these ends and directions: speed 6 and curve speed 20 until
// finishLaneNode, no item, links or cell.
LaneNode newLaneNode(std::uint32_t flags, render::Vec3 p0, render::Vec3 p1, render::Vec3 t0, render::Vec3 t1);
// Length, curve speed and speed cap of a node from its ends, tangents and type.
void finishLaneNode(LaneNode& node);
// VESK_DUMP_TEMPLATES: logs the named templates (comma-separated) with their lane paths.
void dumpTemplates(script::VM& vm, GridObj* grid);
// Height of an item's lanes in 1/256 cell above the map's zero (snapped for some items).
std::int32_t itemHeight(const GridData& map, const GridData::Item& item, std::uint32_t templateFlags,
                        std::int32_t templateType);
// The same for map item `item` (valid index), as the lane graph places its lanes.
std::int32_t simItemHeight(const GridData& map, std::uint32_t item, std::uint32_t templateFlags, std::int32_t templateType);
// The forward and reverse tram twins of a live railway node, appended and linked; their indices
// go to `twins`. Nothing for other nodes.
void addRailTwins(LaneGraph& graph, int node, std::vector<int>& scratch, std::vector<int>& twins);
// Remakes the tram connectors between tram and railway tracks and the turning loops at railway
// dead ends (graph.extraNodes); the previous ones become tombstones. Always takes a new version.
void addTramExtras(LaneGraph& graph);
// Records the pairs of nodes (one of them at `first` or later) whose courses cross; returns the
// number of pairs.
std::size_t findCrossingPairs(LaneGraph& graph, int first);

} // namespace vesk::engine
