#pragma once
// The working state of the procedural building mesh builder while it builds one building, and
// the pieces that read part of that state (the current frame, bay, wall texture, UV matrix, roof
// axes, outline and roof objects) at the time they are called.
#include "engine/buildings/mesh_pieces.h"
#include "engine/buildings/outline_geometry.h"
#include "engine/map/grid.h"

#include <cmath>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::engine {

// The nearest whole number, halves away from zero; past the int range it saturates and a NaN
// gives 0 (a repeat count of a degenerate facade, say a storey of height 0, must not trap).
inline int roundHalfAway(float v) {
    const float r = std::round(v);
    if (!(r == r)) return 0;
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return static_cast<int>(r);
}

// The 32-bit mixers of the building look: tail(h) and mix(h) = tail(h ^ (h >> 16)).
inline std::uint32_t lookTail(std::uint32_t h) {
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return h ^ (h >> 16);
}
inline std::uint32_t lookMix(std::uint32_t h) { return lookTail(h ^ (h >> 16)); }

// Which material slots and tile sizes one building uses, settled from its type and look hash.
struct BuildingLook {
    std::uint32_t hash = 0;        // H: every varied choice of the building comes from it
    std::uint32_t cornerHash = 0;  // P0, mix of the first corner before its last step
    std::uint32_t cornerMix = 0;   // H0 = mix of the first corner
    int wallSlot = 0;              // W: top band and every storey band but the first
    int lowerSlot = 0;             // L: foundation and first storey band
    int frameSlot = 0;             // R: reveals and frames of windows and doors
    bool cutFacade = false;        // F: one game-texture cut per storey and wall
    int groundCut = 0, upperCut = 0;
    float tileU = 1, tileV = 1;  // world size of one repeat of the wall texture
    float bayWidth = 1;          // B
};

// One outline edge after the walls: its ends, unit direction (0 when at most 1e-4 long) and
// outward normal.
struct BuildingEdge {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    float length = 0;
    float dirX = 0, dirZ = 0;
    float normalX = 0, normalZ = 0;
};

// A storey band of the walls: world bottom and height.
struct StoreyBand {
    float bottom = 0, height = 0;
};

// Width over height of a slot's game-texture cut; 1 without one (or with a height below 1).
float slotCutAspect(int slot);

struct ProcBuildingBuilder {
    SlotMeshes meshes;  // emptied for every building

    // --- the building, settled before the walls ---
    const GridData::ProcBuilding* building = nullptr;
    BuildingLook look;
    std::vector<StoreyBand> storeys;  // at most 60, bottom up
    float base = 0, top = 0, eaves = 0;  // `base`, T = base + height, E = top of the last band
    bool hasFront = false;
    float frontX = 0, frontZ = 0;  // unit, when hasFront
    std::uint32_t windowCounter = 0;  // c: advanced by every pane choice, in build order
    std::vector<BuildingEdge> edges;  // one per outline edge, after the walls
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;  // the outline's bounding rectangle

    // The pane slot of the next window with this salt: 16, or 17..19; advances the counter.
    int nextPane(std::uint32_t salt);
    // Whether a wall whose outward normal is (nx, nz) faces the building's front.
    bool facesFront(float nx, float nz) const;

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

    // A church's nave (set by the nave-axis step): axis a = (cos angle, sin angle), its left
    // perpendicular q, the ridge offset c and half width w across it, the extent along a, and the
    // front sign f (+1: the front end lies at uMax).
    struct Nave {
        float angle = 0, ax = 1, az = 0, qx = 0, qz = 1;
        float ridge = 0, halfWidth = 0, uMin = 0, uMax = 0;
        int frontSign = 1;
    } nave;

    // What the tower pieces read: the square's unit axes U and V, the angle of U, the tower style
    // (0 arches and pyramid, 1 spire, 2 onion dome, 3 and others flat top with a cross) and the
    // slot of the shaft's cap.
    float towerUx = 1, towerUz = 0, towerVx = 0, towerVz = 1, towerAngle = 0;
    int towerStyle = 0, towerTopSlot = 35;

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

    // --- towers ---

    // A square shaft of half-size h about (cx, cz) on the tower axes, from y0 to y1: four walls in
    // wallSlot, two windows a face in slot 15 (arched unless style 1; none in style 3), a clock a
    // face when it is more than 12 high, and the cap at y1 in towerTopSlot.
    void appendTowerBody(float cx, float cz, float h, float y0, float y1);
    // The tower's roof standing on height y, in the style's shape: a hipped pyramid (slot 37), an
    // octagonal spire (slot 39 when (H >> 12) mod 3 = 0, else 37) with a finial, a drum with an
    // onion dome and a lantern, or a cross on a flat top (slot 14).
    void appendTowerRoof(float cx, float cz, float h, float y);

    // --- facades and roofs of the ordinary types ---

    // Bays, openings and decorations of the current wall `frame` of the given length: halls,
    // offices without cuts, low shops, castles and types 8 and above.
    void appendFacade(int edgeIndex, float length, bool front);
    // Two slopes over the long sides of a four-cornered outline, gables, roof windows, panels and
    // chimneys.
    void appendPitchedRoof();
    // The outline filled flat with a parapet and the objects on it; false (nothing appended) when
    // the outline does not triangulate.
    bool appendOutlineRoof();
    // Glazed ridges across a hall's flat roof, every 9 along the second roof axis.
    void appendRooflightStrips();
};

} // namespace vesk::engine
