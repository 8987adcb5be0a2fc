#pragma once
// The primitives every procedural building is made of: quads and triangles appended to the
// builder's per-material slot meshes, with a winding that follows the given normal.
#include "render/math.h"
#include "render/records.h"

#include <array>
#include <utility>

namespace vesk::engine {

// Material slots of a procedural building; every face goes into the mesh of its slot.
constexpr int kBuildingSlotCount = 66;

// One scratch mesh per material slot 0..65. The pieces append positions, normals, the first UV
// set and indices (local to the slot mesh) and touch nothing else.
using SlotMeshes = std::array<render::MeshData, kBuildingSlotCount>;

// The frame of one facade edge. Facade coordinates (s, y, d) name the world point
// origin + dir·s + normal·d at height y: s along the wall, d out of the wall plane.
struct FacadeFrame {
    float originX = 0, originZ = 0;
    float dirX = 0, dirZ = 0;
    float normalX = 0, normalY = 0, normalZ = 0;

    render::Vec3 at(float s, float y, float d) const {
        return {originX + dirX * s + normalX * d, y, originZ + dirZ * s + normalZ * d};
    }
    render::Vec3 normal() const { return {normalX, normalY, normalZ}; }
    render::Vec3 alongWall() const { return {dirX, 0, dirZ}; }
    render::Vec3 againstWall() const { return {-dirX, 0, -dirZ}; }
};

using UvPair = std::pair<float, float>;

// Four corners with the UVs (uStart, vStart), (uEnd, vStart), (uEnd, vEnd), (uStart, vEnd), split
// along p0-p2; both triangles face the normal's side (reversed when the corners' cross product
// does not point along it, degenerate corners included).
void appendQuad(SlotMeshes& meshes, int slot, render::Vec3 p0, render::Vec3 p1, render::Vec3 p2, render::Vec3 p3,
                render::Vec3 normal, float uStart, float vStart, float uEnd, float vEnd);

// One triangle with the winding rule of appendQuad.
void appendTriangle(SlotMeshes& meshes, int slot, render::Vec3 p0, render::Vec3 p1, render::Vec3 p2,
                    render::Vec3 normal, UvPair uv0, UvPair uv1, UvPair uv2);

// The unit normal of a triangle turned to point up (y >= 0); a degenerate triangle gives zero.
render::Vec3 upwardNormal(render::Vec3 p0, render::Vec3 p1, render::Vec3 p2);

// An upright block on the ground-plane rectangle centred at (centreX, centreZ) with the unit
// axis (axisX, axisZ), from y0 to y1: four sides in sideSlot, the top in topSlot, no bottom.
void appendBlock(SlotMeshes& meshes, int sideSlot, int topSlot, float centreX, float centreZ, float y0, float y1,
                 float axisX, float axisZ, float halfLength, float halfWidth);

// An upright prism of `sides` sides about (centreX, centreZ) from y0 to y1: side quads in
// sideSlot facing out, and a cap of `sides` triangles in capSlot at y1 facing up (none when
// capSlot is negative). The first corner lies on the +x axis.
void appendPrism(SlotMeshes& meshes, int sideSlot, int capSlot, float centreX, float centreZ, float radius, int sides,
                 float y0, float y1);

namespace detail {
// The ground-plane corners A, B, C, D of a block, shared by the upright and the roof block.
std::array<render::Vec3, 4> blockCorners(float centreX, float centreZ, float axisX, float axisZ, float halfLength,
                                         float halfWidth);
// The outward side normal of a block edge: from the centre to the edge's midpoint, normalised
// when its length is above 0.
render::Vec3 blockSideNormal(float centreX, float centreZ, render::Vec3 p, render::Vec3 q);
// v scaled to unit length, or v itself when its length is 0.
render::Vec3 normalisedOrSelf(render::Vec3 v);
} // namespace detail

} // namespace vesk::engine
