#pragma once
// The imported roads as a planar street graph (nodes, legs, border slots) in world units centred
// on the map, and the operations that fit its legs to their junctions. The applier builds one
// graph per apply on the main thread and owns it; nothing is ever erased, dead nodes and legs
// are only flagged, so indices stay valid for the whole street phase.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vesk::engine {

struct GridData;

struct OsmStreetNode {
    double x = 0;  // world units, centred on the map
    double z = 0;
    float height = 0;  // filled in by the applier
    std::uint8_t footpath = 0;
    std::int32_t slot = -1;  // index into OsmStreetGraph::slots, -1 when not at the border
    std::uint8_t junction = 0;
    std::uint8_t pinned = 0;  // on a roundabout ring: never moves
    std::uint8_t rail = 0;
    std::uint8_t live = 1;
    std::uint8_t noBridge = 0;  // never becomes the end of a bridge made over a low bank
};

struct OsmStreetLeg {
    std::int32_t nodeA = 0;  // runs from nodeA to nodeB in the road's direction
    std::int32_t nodeB = 0;
    std::int32_t kind = 0;    // curve kind 0..9
    std::uint8_t flags = 0;   // curve flag bits: 0x20 one-way, 0x40 single lane, 0x80 roundabout
    std::uint8_t live = 1;
    std::uint8_t endsGiven = 0;  // dirA / dirB hold the end directions (roundabout arcs)
    std::uint8_t bridge = 0;       // carried on a bridge (also set for a leg that only crosses water)
    std::uint8_t bridgePiece = 0;  // made from a bridge piece
    double dirA[2] = {0, 0};
    double dirB[2] = {0, 0};
    double handle = 0;
};

struct OsmBorderSlot {
    std::int32_t side = 0;  // 0 x-minimum, 1 x-maximum, 2 z-minimum, 3 z-maximum
    std::int32_t innerX = 0;
    std::int32_t innerZ = 0;
    std::int32_t borderX = 0;
    std::int32_t borderZ = 0;
    std::int32_t roadType = 0;  // 2 small road, 5 large road
    double x = 0;  // world position of the road's end node
    double z = 0;
    double dx = 0;  // unit direction into the map
    double dz = 0;
    std::int32_t node = -1;  // -1 once that node has died
};

struct OsmStreetGraph {
    std::vector<OsmStreetNode> nodes;
    std::vector<OsmStreetLeg> legs;
    std::vector<OsmBorderSlot> slots;
    std::int32_t legsDropped = 0;
    std::int32_t legsMerged = 0;
    std::int32_t bendsMadeJunctions = 0;
    // The grid the graph was built for (cells) and its cell size (world units), for the slots.
    std::int32_t width = 0;
    std::int32_t length = 0;
    float cellSize = 3.0f;
};

// Clears `graph` and builds it from the import's roads. `water` holds one byte per cell (index
// x + width * z, non-zero water; any other length reads as no water); `heights` are the grid's
// terrain heights (index z * width + x) and may be empty. `cellSize` must be positive.
void osmBuildStreetGraph(OsmStreetGraph& graph, const std::vector<OsmRoad>& roads, std::int32_t width,
                         std::int32_t length, const std::vector<std::uint8_t>& water,
                         const std::vector<std::int16_t>& heights, float cellSize);

// Gives the road end `node` leaving through border `side` a slot on the border raster and moves
// the node there; small and large roads only, and only when the raster place is free.
void osmPlaceBorderSlot(OsmStreetGraph& graph, std::int32_t node, std::int32_t side, std::int32_t kind);

// For every node (dead ones included), the live legs touching it, in leg order.
using OsmNodeLegs = std::vector<std::vector<std::int32_t>>;

struct OsmNodeArms {
    std::map<std::int32_t, std::pair<double, double>> directions;  // leg -> unit direction (x, z)
    double radius = 1.0;  // how far from the node the arms are clear of each other
};

// What osmLegEndDirection reads: the applier's arms per node and the current node legs.
struct OsmLegDirectionContext {
    const OsmStreetGraph& graph;
    std::int32_t leg;
    const std::map<std::int32_t, OsmNodeArms>& arms;
    const OsmNodeLegs& nodeLegs;
};

OsmNodeLegs osmNodeLegs(const OsmStreetGraph& graph);
// A two-leg node of one kind, not held (junction, slot, pinned), whose legs meet at over 120 degrees.
bool osmNodeIsStraight(const std::vector<OsmStreetNode>& nodes, const std::vector<OsmStreetLeg>& legs,
                       const OsmNodeLegs& nodeLegs, std::int32_t node);
// The node's arm directions spread to at least 32 degrees apart, and the junction radius (<= 40).
OsmNodeArms osmSpreadNodeArms(const OsmStreetGraph& graph, const OsmNodeLegs& nodeLegs, std::int32_t node);
// The distance from `first` to `second`; (dx, dz) the vector between them, unit when longer than 1e-9.
double osmNodeDirection(const std::vector<OsmStreetNode>& nodes, std::int32_t first, std::int32_t second,
                        double& dx, double& dz);
// The direction in which the context's leg leaves `node` toward its other end.
double osmLegEndDirection(const OsmLegDirectionContext& context, std::int32_t node, double& dx, double& dz);
// Drops, merges or collapses every live leg too short for the junctions at its ends (at most 40
// sweeps), then marks nodes without live legs dead and unhooks their border slots.
void osmDropUnfitLegs(OsmStreetGraph& graph);

// The grid-road mode's raster at the border: E, F the grid's width and length minus 4.
struct OsmGridRaster {
    std::int32_t E = 0;
    std::int32_t F = 0;
    std::uint8_t coarse = 0;  // the 8-cell raster (wide tree-lined streets)
    std::uint8_t parity = 0;  // x + z a multiple of 8 (wide streets, motorways)
};

struct OsmCellPoint {
    std::int32_t x = 0;
    std::int32_t z = 0;
};

// The raster block of the point (x, z), in cells: the 8-cell raster when `coarse`; else the
// 4-cell one, where with `parity` a block whose indices add up to an odd number moves 4 cells
// toward the point along the axis where the point lies farther from the block's centre.
OsmCellPoint osmSnapToRaster(const OsmGridRaster& raster, double x, double z);

// Where the road from (x0, z0) inside to (x1, z1) outside leaves the usable box, snapped to the
// raster and put on the border it crossed.
OsmCellPoint osmSnapBorderCrossing(const OsmGridRaster& raster, double x0, double z0, double x1, double z1);

// Whether segment a-e and segment p-q cross properly: each one's ends lie strictly (beyond 1e-9
// of signed area) on both sides of the other's line.
bool osmSegmentsCrossProperly(double ax, double az, double ex, double ez, double px, double pz, double qx, double qz);

// The grid's terrain height in world units at world (x, z), bilinear between the four neighbouring
// cell samples (indices clamped to the grid); 0 when the map has no terrain.
double osmStreetGroundHeight(const GridData& map, double x, double z);

// Makes bridges over low banks: a live leg of at most 30 world units (not a footpath, ends not
// given) with an end node in a hollow by the water (`water`: one byte per cell, any other length
// reads as no water) becomes a bridge leg. The live bridge legs joined at their nodes form runs;
// the free nodes of a run rise to its deck height, at least its landing height. Returns the runs.
std::size_t osmRaiseStreetBridges(OsmStreetGraph& graph, const GridData& map, const std::vector<std::uint8_t>& water);

// Publishes the applier's step and progress (0..1) under the module's import lock (state 4).
void osmReportApplyProgress(std::int32_t step, float progress);

} // namespace vesk::engine
