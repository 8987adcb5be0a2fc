#pragma once
// The working state of the procedural building mesh builder while it builds one building, and
// the pieces that read part of that state (the current frame, bay, wall texture, UV matrix, roof
// axes, outline and roof objects) at the time they are called.
#include "engine/buildings/mesh_pieces.h"
#include "engine/buildings/outline_geometry.h"

#include <array>
#include <span>
#include <vector>

namespace vesk::engine {

struct ProcBuildingBuilder {
    SlotMeshes meshes;  // emptied for every building

    FacadeFrame frame;  // the wall being built

    // The current bay of the current storey band, along the frame.
    float bayStart = 0, bayWidth = 0, floorY = 0, floorHeight = 0;

    // The wall texture of the building in world units: u = s/texW, v = (y - texV0)/texH.
    int wallSlot = 0;
    int revealSlot = 0;
    float texW = 1, texH = 1, texV0 = 0;

    int frameSlot = 0;  // slot of the frame band around arched panes

    // The storey band a pilaster runs through.
    float yBase = 0, yTop = 0;

    // UVs of outline fills: ((x·m0 + z·m1)/scale, (x·m2 + z·m3)/scale).
    std::array<float, 4> uvMatrix{1, 0, 0, 1};

    // Roof axes U and V in the ground plane, and the roof's extent in them.
    float ux = 1, uz = 0, vx = 0, vz = 1;
    float uMin = 0, uMax = 0, vMin = 0, vMax = 0;
    float roofY = 0;

    Outline outline;                      // counter-clockwise
    std::vector<RoofObject> roofObjects;  // what stands on the flat roof so far

    // A box standing out of the facade `frame` from s0 to s1 and y0 to y0 + height, depth deep:
    // front, top, bottom and both ends, no face against the wall.
    void appendFacadeBox(const FacadeFrame& frame, int frontSlot, int sideSlot, float uvLength, float s0, float s1,
                         float y0, float height, float depth);

    // An upright block with world-scaled UVs: sides in slot 38, the top as two triangles in slot 35.
    void appendRoofBlock(float centreX, float centreZ, float y0, float y1, float axisX, float axisZ, float halfLength,
                         float halfWidth);

    // A strip 0.14 out of the wall in slot 36 from yBase + 0.3 to yTop - 0.75; nothing when that is
    // less than 1 high.
    void appendPilaster(float s, float halfWidth);

    // The profile of (radius, height above baseY) pairs turned about the vertical axis through
    // (centreX, centreZ), in slot 39; a ring whose upper radius is below 0.001 closes in triangles.
    void appendLatheSurface(std::span<const std::pair<float, float>> profile, int segments, float centreX,
                            float centreZ, float baseY);

    // The current bay with an opening centred across it, or one plain wall quad when the opening
    // is wider than the bay less 0.3 or its top higher than the storey less 0.1.
    void fillBay(int mullions, int transoms, bool withSill, int paneSlot, float openingWidth, float openingBottom,
                 float openingTop, float revealDepth);

    // Two half-discs over an opening from s0 to s1 resting at springY: a frame band 0.13 wide in
    // frameSlot and the pane in paneSlot 0.015 in front of it; ten triangles each.
    void appendArchTop(const FacadeFrame& frame, int paneSlot, float s0, float s1, float springY);

    // Upward triangles of `outline` at height y in `slot`; nothing when it does not triangulate.
    void appendOutlineFill(const Outline& outline, int slot, float y, float texScale);

    // Whether the rectangle centred at (centreX, centreZ) with half-sizes along U and V, grown by
    // margin, has all four corners inside the builder's outline (even-odd rule).
    bool rectInsideOutline(float centreX, float centreZ, float halfU, float halfV, float margin) const;

    // Tilted panels on a grid over the flat roof, at most maxCount, clear of the roof objects;
    // every placed panel joins the roof objects.
    void placeRoofPanels(int maxCount);
};

} // namespace vesk::engine
