#pragma once
// The steps every laying tool shares: the pieces already in a cell rectangle, fitting the heights
// of a planned run and choosing sloped variants, the conflict check of a preview, and the finish
// and cancel handlers of the laying tool modes. Main thread only; the LayContext operations run
// inside an edit batch of the context's grid.
#include "engine/tools/track_pieces.h"

#include <vector>

namespace vesk::engine {

class ControlObj;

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
// Appends the placements of the tool's preview items that are still on the map (items without a
// piece shape left out), so that a plan joins the preview made so far.
void reloadPreview(LayContext& ctx);

} // namespace vesk::engine
