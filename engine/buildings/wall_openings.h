#pragma once
// A wall cell with one rectangular opening: the wall around it, the reveals, the recessed pane,
// glazing bars and an optional sill.
#include "engine/buildings/mesh_pieces.h"

namespace vesk::engine {

// The cell spans s0..s0 + width and y0..y0 + height in the frame's facade coordinates; the
// opening spans left..right and bottom..top measured from the cell's corner. The wall texture is
// in world units: u = s/texW, v = (y - texV0)/texH. Appends in this order: wall pieces (left,
// right, below, above; pieces thinner than 0.001 are left out), reveals (jamb at the left, jamb at
// the right, head, bottom), pane, mullions, transoms, sill top, sill front.
void appendWallOpening(SlotMeshes& meshes, const FacadeFrame& frame, int wallSlot, int paneSlot, int revealSlot,
                       bool withSill, float texW, float texH, float texV0, float s0, float width, float y0,
                       float height, float left, float right, float bottom, float top, float revealDepth,
                       int mullions, int transoms, float paneU, float paneV);

namespace detail {
// A plain wall quad from (sa, ya) to (sb, yc) at d = 0 with world-scaled wall UVs.
void appendWallPiece(SlotMeshes& meshes, const FacadeFrame& frame, int wallSlot, float texW, float texH,
                     float texV0, float sa, float ya, float sb, float yc);
} // namespace detail

} // namespace vesk::engine
