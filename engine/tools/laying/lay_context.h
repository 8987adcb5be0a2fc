#pragma once
// The steps every laying tool shares: the pieces already in a cell rectangle, fitting the heights
// of a planned run and choosing sloped variants, the conflict check of a preview, and the finish
// and cancel handlers of the laying tool modes. Main thread only; the LayContext operations run
// inside an edit batch of the context's grid.
#include "engine/tools/laying/track_pieces.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

class ControlObj;
class GridObj;

// The placements of the items (previews included) that cover a cell of the rectangle of w
// columns and l rows at (x, z); items whose template has no piece shape are left out.
std::vector<PiecePlacement> piecesInRect(LayContext& ctx, int x, int z, int w, int l);
// Fits the heights of the context's placements (at most maxStep between neighbours) and turns
// placements on a slope into their sloped variants. A replacing placement whose height had to
// change takes the no-piece bit.
void fitSlopes(LayContext& ctx, int maxStep);
// Whether a preview item conflicts with the map (the replaced items aside) or with the preview
// item before it. Marks conflicting non-obstacle previews (0x200000) with kItemHidden.
bool checkLayConflicts(LayContext& ctx);
// Plans the road, alley, bridge or tunnel block whose corner cell is (x, z): its own piece for
// `connections` (already in the type's byte), replacements of the pieces it joins (their items go
// to the replaced set) and a level crossing over a track. With `end` the block's piece goes before
// the joins it made; quadrant -1 for none; height kAutoHeight for automatic.
void layRoadBlock(LayContext& ctx, int x, int z, std::uint32_t connections, bool start, bool end, int quadrant,
                  int height);
// Finish handler of the laying modes: without a drag it only takes the hover highlight off;
// otherwise the tool commit, softening the ground around each new piece without a parent unless
// the grid's "showMarkers" is true. Always true.
bool finishLaying(script::VM& vm, ControlObj* control, GridObj* grid);
// Cancel handler of the laying modes: removes the preview (without a grid: empties the lists).
void cancelLaying(script::VM& vm, ControlObj* control, GridObj* grid);
// Plans the track block whose corner cell is (x, z) with the wanted connections (byte 3): merged
// with a piece already in the block, joined to dead ends around it (start and end blocks only),
// across a road or alley as a level crossing. Type 0 lets the tool mode choose (9, 13, 14, 15).
// Returns 0, or the turned wanted mask when a start block turned the run onto an existing bend.
std::uint32_t layTrackCell(LayContext& ctx, int x, int z, std::uint32_t mask, bool start, bool end, int type, int height);
// Plans the tram-track block at (x, z) on road item roadItem (-1: none): type 10, 11 on a type-5
// road and 12 on a type-6 road (the mask moves into that type's byte), joined to the tram pieces
// around it, parented to the road, following its crossing or slope.
void layTramCell(LayContext& ctx, int x, int z, std::uint32_t mask, bool start, bool end, int roadItem);
// New type-9 placements over a type-5 road that tracks may cross leave the plan; where two cells
// of one stick out, a crossing piece takes their place. Parent indices are renumbered.
void placeLevelCrossings(LayContext& ctx);
// With VESK_DEBUG_TOOLS=2: one info line per planned placement.
void logPieces(LayContext& ctx);
// Fires "onPlace" on the template of placement `index` and plans the companions its handler
// lists: pieces by template name, road and track blocks by type. A handler that throws is logged;
// a listed value that does not convert raises the VM's error (the context's tool mode and type
// are given back either way).
void firePlaceEvent(LayContext& ctx, std::size_t index);
// Rebuilds the road preview from the press cell to (x, z) in one edit batch and fires the view's
// "onHoverConstruct". With the pointer up, (x, z) becomes the press cell.
void previewRoad(LayContext& ctx, int x, int z, int height, int quadrant);

// One press, drag and release of the road (editMode 5) or alley (18) tool from cell (x0, z0) to
// (x1, z1) with the given tool mode; true when the run was complete, free of conflicts and
// committed. The view's tool variables and the tool state are given back as they were, also when
// a script error leaves the call. The entry point of the real-world map import.
bool toolLayRoad(script::VM& vm, ControlObj* control, GridObj* grid, int editMode, int toolMode, int x0, int z0, int x1,
                 int z1);
// The same for a straight (or 45 degree) line of track blocks, tram-track blocks with editMode 17.
bool toolLayLine(script::VM& vm, ControlObj* control, GridObj* grid, int editMode, int toolMode, int x0, int z0, int x1,
                 int z1);

// The direction bit (byte 0) of a step by the signs (sx, sz), each -1, 0 or 1; 0 for no step.
std::uint32_t stepBit(int sx, int sz);
// The byte of a connection mask that a piece type uses: 1, 2, 3 for roads of types 5, 6, 7; 3 for
// tracks (9, 13 to 15); 0 for every other type.
int pieceTypeByte(int type);

// Which clearance a raised run keeps: a raised road clears everything under it whose height reaches
// up to its top; a raised track clears only what its own height span overlaps, and stands at least
// 512 over water cells.
enum class ElevatedRule { Road, Track };
// Raised runs: bridge placements stand clear of what lies under them and of the ground, and
// neighbours step down at most 128 from them in both directions.
void raiseElevatedRun(LayContext& ctx, ElevatedRule rule = ElevatedRule::Road);
// Fires the place event of every placement, companions planned on the way included, and commits.
void placeAndCommit(LayContext& ctx);

// Appends the placements of the tool's preview items that are still on the map (items without a
// piece shape left out), so that a plan joins the preview made so far.
void reloadPreview(LayContext& ctx);

} // namespace vesk::engine
