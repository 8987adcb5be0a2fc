#pragma once
// The import's street curves on their way into the map: level crossings of double tracks and
// small streets settled on the street-curve list, the list committed into the grid with shaped
// terrain and stamped into the cell-class map, the crossing pieces placed into the gaps, and the
// rails debug picture. Positions are world units unless a name says cells. Main thread, inside
// one call of the applier.
#include "engine/map/grid.h"
#include "render/math.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
struct ImportData;
struct OsmApplyState;

using OsmCurveList = std::vector<GridData::CurveRoad>;

// --- Committing the street curves -----------------------------------------------------------

// Adds every curve of the list to the map in one edit batch, blends the terrain toward the new
// street surfaces (shore points and item-held cells keep theirs), levels under curves and inside
// junctions, and marks the whole map changed as a curve edit does. With a timeline: one curve
// record per curve, then one whole-map terrain patch so that a replay gets the same heights.
void osmCommitStreetCurves(script::VM& vm, GridObj* grid, script::Object* timeline, const OsmCurveList& curves);
// The commit's blend alone: every height point within 9 units of the edge of a ground-level
// curve of the list takes the height of the nearest edge's street (0.25 below its centre line)
// fully within 3 units and fading out to 9; shore points and item-held cells keep theirs.
// Nothing on a map without terrain.
void osmBlendTerrainTowardStreets(GridData& map, const OsmCurveList& curves);
// Stamps the cells under the curves [first, end) as street or rail; a street cell stays street.
// Nothing when the cell-class map does not fit the map.
void osmMarkCurveCells(const GridData& map, const GridData::CurveRoad* first, const GridData::CurveRoad* end,
                       std::vector<std::uint8_t>& cells);
// The largest rise of the terrain above a street surface of the list (world units) and the
// curve where it occurs; -1e9 and -1 when nothing was measured.
float osmGroundAboveCurves(const GridData& map, const OsmCurveList& curves, int& curveIndex);

// A terrain height from a computed value: rounded half away from zero and held at +-32767, so a
// value beyond the 16-bit range never wraps to the other sign.
std::int16_t osmClampedHeight(double value);
// Records the heights and the flag words (AND 0x20BF) of the cells [x0, x1] x [z0, z1] as one
// terrain patch on the timeline; nothing without a timeline or terrain.
void osmRecordTerrainPatch(script::VM& vm, script::Object* timeline, const GridData& map, int x0, int z0, int x1, int z1);

// --- Room for a crossing on one side of a street ----------------------------------------------

// What both sides of one crossing share (filled by osmPlaceLevelCrossings).
struct OsmCrossingContext {
    render::Vec3 end1;  // C + 6n, where the street stops on side 1
    render::Vec3 end0;  // C - 6n, on side 0
    float streetLength = 0;
    float streetArc = 0;  // the street's arc of the crossing
    GridData::CurveRoad street;
    const OsmCurveList* curves = nullptr;
    int streetIndex = -1;
    float bend = 0;      // radians between the street and the rails' normal
    float railHeight = 0;
    render::Vec3 normal;  // the rails' unit normal (y 0), along the street's travel
    render::Vec3 crossing;
};

struct OsmMovedStreet {
    std::int32_t index = -1;
    GridData::CurveRoad curve;
};

// The way one side of the street reaches the crossing; on failure `reason` says why.
struct OsmCrossingSide {
    bool success = false;
    bool hasPiece = false;
    GridData::CurveRoad piece;  // the part of the street kept on this side
    OsmCurveList added;         // a connector, a stub or a rebuilt street end
    std::vector<OsmMovedStreet> moved;
    std::string reason;
};

// Side 0 is the street before the crossing (its far end the street's start), side 1 after it.
void osmClearCrossingSide(OsmCrossingSide& result, const OsmCrossingContext& context, int side);
// The (curve index, end) pairs of the other streets (kinds 0, 1, 2, 8, 9) whose start (end 0)
// or end (end 1) lies within 0.2 of the street's start (side 0) or end (side 1).
std::vector<std::pair<int, int>> osmStreetsAtEnd(const GridData::CurveRoad& street, const OsmCurveList& curves,
                                                 int streetIndex, int side);

// --- Level crossings ----------------------------------------------------------------------------

// A barrier crossing for the piece placement: point, rail height, unit rail direction (y 0).
struct OsmLevelCrossing {
    float x = 0, y = 0, z = 0;
    float dirX = 0, dirY = 0, dirZ = 0;
};

// A place where a ground double track crosses a ground small road, large road or avenue.
struct OsmCurveCrossing {
    int rail = -1;
    int street = -1;
    double x = 0, z = 0;
    float railArc = 0, streetArc = 0;
};
// Every such crossing of the list as one pass of osmPlaceLevelCrossings finds them (1-unit
// samples, each quarter-unit point once), in its scan order.
std::vector<OsmCurveCrossing> osmCurveCrossings(const OsmCurveList& curves);

// Settles every crossing of a ground double track with a ground street of the list: barriers,
// rails let into the road, or left. Changes curves in place or appends them; no index moves.
// Always logs the summary line.
void osmPlaceLevelCrossings(std::vector<OsmLevelCrossing>& crossings, OsmCurveList& curves);
// Places "track_double_cross_small" into each crossing's gap, turned to the rails, with the
// terrain shaped to the rail height and one timeline patch for all crossings.
void osmPlaceCrossingPieces(script::VM& vm, GridObj* grid, OsmApplyState& state,
                            const std::vector<OsmLevelCrossing>& crossings);

// --- Rails debug picture ------------------------------------------------------------------------

// The RGBA pixels (one per map cell) of water, imported railways, map curves and stations.
std::vector<std::uint8_t> osmRailsDebugPixels(const GridData& map, const ImportData& data);
// Writes them as a PNG file at `path`; a path that cannot be written gives no file and no message.
void osmWriteRailsDebugImage(const GridData& map, const ImportData& data, const std::string& path);

} // namespace vesk::engine
