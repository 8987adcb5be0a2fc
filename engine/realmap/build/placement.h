#pragma once
// How the import puts the game's objects on the map: template lookups in the grid's catalogue,
// footprints, adding an item and remembering it in the apply state, the front remap of quarter
// turns, the centred placement of loose furniture and the facing placement family. Positions
// are doubles in cells of the grid (x along its width, z along its length). A refused placement
// changes nothing: no item, no entry in the apply state, the tally or the cell classes. Main
// thread, inside the applier's edit batch.
#include "engine/realmap/import_data.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct OsmApplyState;

// --- Templates -----------------------------------------------------------------------------------

// True when the grid's template catalogue holds `name` byte for byte.
bool osmTemplateKnown(const GridObj* grid, const std::string& name);
// The first of `count` candidates that the catalogue knows, in list order; empty when none is.
std::string osmFirstKnownTemplate(const GridObj* grid, const char* const* names, std::size_t count);
// Every candidate that the catalogue knows, in list order (duplicates stay).
std::vector<std::string> osmKnownTemplates(const GridObj* grid, const char* const* names, std::size_t count);

// A template's cells along x and z at an even rotation: its "width" and "length", where a
// missing or undefined variable and any value below 2 count as 1.
struct OsmFootprint {
    std::int32_t width = 1;
    std::int32_t length = 1;
};
OsmFootprint osmTemplateFootprint(script::VM& vm, GridObj* grid, const std::string& name);

// --- Items ---------------------------------------------------------------------------------------

// Adds one item (no flags, no link) and appends its index to state.items. Returns the index, or
// a negative value when the grid has no map or does not know the template.
std::int32_t osmAddItem(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, std::int32_t x,
                        std::int32_t height, std::int32_t z, std::int32_t rotation);

// The item rotation for a quarter-turn facing (only its low two bits count). The table is
// (2, 1, 0, 3) unless VESK_OSM_FRONT, read once per process, is exactly four bytes: then entry i
// is byte i - '0', any byte, so entries may fall outside 0..3. The entry is returned as it is:
// the map stores it modulo 4 and the placements swap the footprint by its lowest bit.
std::int32_t osmFrontRemap(std::int32_t quarterTurn);

// What the centred placement and other whole-grid placements work on.
struct OsmPlaceContext {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
};

// Places the template unrotated, centred on (x, z), at the mean terrain height of its corner
// cell, with item flag 0x80000; no cell class is tested or written (the caller tests). False
// when the name is empty or unknown or the footprint would touch column 0, row 0 or the far
// edges.
bool osmPlaceCentred(const OsmPlaceContext& context, const std::string& name, double x, double z);

// --- Facing placements ---------------------------------------------------------------------------

// "No height given" for the junction signs: the terrain decides.
constexpr std::int32_t kOsmGroundHeight = -2147483647;

// One member of the facing family: the cell classes it may cover, the class it writes into the
// covered cells (street and rail cells keep theirs) and, when not kOsmGroundHeight, the height
// it stands at.
struct OsmFacingRule {
    std::bitset<256> accepts;
    std::uint8_t writes = 6;
    bool marks = true;
    std::int32_t height = kOsmGroundHeight;
};

// The facing placement: the template centred on (x, z), turned to face (dx, dz) with a quarter
// turn through the front remap plus a fine rotation, its covered cells tested against the rule
// and then marked; one more in the placement tally. Returns the item index or -1.
std::int32_t osmPlaceByRule(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmFacingRule& rule,
                            const std::string& name, double x, double z, double dx, double dz);

// The members, each with its own rule. The station buildings and platforms (building class):
std::int32_t osmPlaceFacing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                            double z, double dx, double dz);
// Terraced houses: free cells only.
std::int32_t osmPlaceRowHouse(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                              double z, double dx, double dz);
// The imported furniture points.
std::int32_t osmPlaceFurniture(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                               double z, double dx, double dz);
// A thing inside an area: first the four corners of its footprint must lie inside the outline
// (a closed ring); a zero direction faces -z.
std::int32_t osmPlaceAreaThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                               const std::string& name, double x, double z, double dx, double dz);
// Terrace table sets and umbrellas beside streets.
std::int32_t osmPlaceTerraceThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                                  double z, double dx, double dz);
// Square furnishing.
std::int32_t osmPlaceSquareThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                                 double z, double dx, double dz);
// Traffic lights and signs; `height` in terrain units, or kOsmGroundHeight.
std::int32_t osmPlaceJunctionSign(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name,
                                  std::int32_t height, double x, double z, double dx, double dz);
// Posters, billboards and advertising columns.
std::int32_t osmPlaceAdvert(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                            double z, double dx, double dz);
// Garden and yard things: free cells only.
std::int32_t osmPlaceYardThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                               double z, double dx, double dz);
// One piece of a fence walk (the walk makes its own obstacle test first).
std::int32_t osmPlaceFencePiece(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                                double z, double dx, double dz);

// --- Trees ---------------------------------------------------------------------------------------

// Plants `name` on cell (x, z) for the furnishing stages, turned and shifted by bits of `hash`
// (jitter 0.35 cell sizes), and marks the cell as a tree whatever its class was; the caller
// tests the class. False for an empty name, a cell on or beyond the outermost ring, or a
// refused add.
bool osmPlantTree(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, std::int32_t x,
                  std::int32_t z, std::uint32_t hash);

// One record of the imported tree list as the tree phase plants it on cell (x, z).
struct OsmTreeContext {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    std::int32_t x = 0;
    std::int32_t z = 0;
    OsmTree tree;
    float jitter = 0;  // world units
};
// Plants `name` on the context's cell; only kinds 0 and 1 get the fine rotation and offset. The
// cell's class is left to the caller.
bool osmPlantSlicedTree(const OsmTreeContext& context, const std::string& name, std::uint32_t hash);

} // namespace vesk::engine
