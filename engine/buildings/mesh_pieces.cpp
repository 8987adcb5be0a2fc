/*
 * Every piece here ends up as triangles in one slot's mesh: the block and the prism only compute
 * corners and normals and hand them to the quad and triangle appenders. Those take the slot mesh's
 * vertex count as their base index, push the vertices, and choose the index order that makes the
 * face look along the given normal. Nothing is kept between calls except what is already in the
 * caller's slot meshes, so pieces can be appended in any order.
 */
#include "engine/buildings/mesh_pieces.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <cstdint>

namespace vesk::engine {

namespace {

using render::Vec3;

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Appends one vertex and returns nothing; the first vertex index is taken before the appends.
void pushVertex(render::MeshData& m, Vec3 p, Vec3 n, UvPair uv) {
    m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
    m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
    m.uv0.insert(m.uv0.end(), {uv.first, uv.second});
}

render::MeshData& slotMesh(SlotMeshes& meshes, int slot) {
    assert(slot >= 0 && slot < kBuildingSlotCount);
    return meshes[static_cast<std::size_t>(slot)];
}

// True when (p1 - p0) x (p2 - p0) points along the normal; false for 0 and NaN too.
bool facesNormal(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 normal) {
    // Corners (0,0,0), (1,0,0), (0,0,1) give the cross product (0,-1,0). Against an upward normal
    // the dot product is -1, so the callers reverse the index order.
    return dot(cross(sub(p1, p0), sub(p2, p0)), normal) > 0;
}

} // namespace

namespace detail {

Vec3 normalisedOrSelf(Vec3 v) {
    const float len = std::sqrt(dot(v, v));
    if (len > 0) return {v.x / len, v.y / len, v.z / len};
    return v;
}

std::array<Vec3, 4> blockCorners(float centreX, float centreZ, float axisX, float axisZ, float halfLength,
                                 float halfWidth) {
    // a = the axis, p = (axisZ, -axisX) its perpendicular.
    const float ax = axisX * halfLength, az = axisZ * halfLength;
    // With centre 0, axis (1, 0), half length 2 and half width 1 the corners are (-2,-1), (2,-1),
    // (2,1), (-2,1). Neighbours in the array share an edge, which appendBlock relies on when it
    // pairs c[e] with c[e + 1].
    const float px = axisZ * halfWidth, pz = -axisX * halfWidth;
    return {{
        {centreX - ax + px, 0, centreZ - az + pz},
        {centreX + ax + px, 0, centreZ + az + pz},
        {centreX + ax - px, 0, centreZ + az - pz},
        {centreX - ax - px, 0, centreZ - az - pz},
    }};
}

Vec3 blockSideNormal(float centreX, float centreZ, Vec3 p, Vec3 q) {
    return normalisedOrSelf({(p.x + q.x) * 0.5f - centreX, 0, (p.z + q.z) * 0.5f - centreZ});
}

} // namespace detail

void appendQuad(SlotMeshes& meshes, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 normal, float uStart,
                float vStart, float uEnd, float vEnd) {
    render::MeshData& m = slotMesh(meshes, slot);
    // Taken before the pushes, so it is the index of p0. Positions hold three floats per vertex,
    // hence the division.
    const auto b = static_cast<std::uint32_t>(m.positions.size() / 3);
    pushVertex(m, p0, normal, {uStart, vStart});
    pushVertex(m, p1, normal, {uEnd, vStart});
    pushVertex(m, p2, normal, {uEnd, vEnd});
    pushVertex(m, p3, normal, {uStart, vEnd});
    // The test on p0, p1, p2 decides for both triangles, so the four corners must be given in ring
    // order around a flat, convex face.
    if (facesNormal(p0, p1, p2, normal))
        m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    else
        m.indices.insert(m.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
}

void appendTriangle(SlotMeshes& meshes, int slot, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 normal, UvPair uv0, UvPair uv1,
                    UvPair uv2) {
    render::MeshData& m = slotMesh(meshes, slot);
    const auto b = static_cast<std::uint32_t>(m.positions.size() / 3);
    pushVertex(m, p0, normal, uv0);
    pushVertex(m, p1, normal, uv1);
    pushVertex(m, p2, normal, uv2);
    if (facesNormal(p0, p1, p2, normal))
        m.indices.insert(m.indices.end(), {b, b + 1, b + 2});
    else
        m.indices.insert(m.indices.end(), {b, b + 2, b + 1});
}

Vec3 upwardNormal(Vec3 p0, Vec3 p1, Vec3 p2) {
    Vec3 n = detail::normalisedOrSelf(cross(sub(p1, p0), sub(p2, p0)));
    // A vertical triangle has n.y = 0 and keeps the direction its corner order gives.
    if (n.y < 0) n = {-n.x, -n.y, -n.z};
    return n;
}

void appendBlock(SlotMeshes& meshes, int sideSlot, int topSlot, float centreX, float centreZ, float y0, float y1,
                 float axisX, float axisZ, float halfLength, float halfWidth) {
    const auto c = detail::blockCorners(centreX, centreZ, axisX, axisZ, halfLength, halfWidth);
    for (int e = 0; e < 4; ++e) {
        const Vec3 p = c[e], q = c[(e + 1) % 4];
        // The corners run along the bottom edge and back along the top, so u follows the edge and
        // v rises from 0 to 0.3 whatever the size of the block.
        appendQuad(meshes, sideSlot, {p.x, y0, p.z}, {q.x, y0, q.z}, {q.x, y1, q.z}, {p.x, y1, p.z},
                   detail::blockSideNormal(centreX, centreZ, p, q), 0, 0, 1, 0.3f);
    }
    appendQuad(meshes, topSlot, {c[0].x, y1, c[0].z}, {c[1].x, y1, c[1].z}, {c[2].x, y1, c[2].z},
               {c[3].x, y1, c[3].z}, {0, 1, 0}, 0, 0, 1, 1);
}

void appendPrism(SlotMeshes& meshes, int sideSlot, int capSlot, float centreX, float centreZ, float radius, int sides,
                 float y0, float y1) {
    // Fewer than three sides enclose no area; leaving here also keeps the division below away from
    // 0.
    if (sides < 3) return;
    const float step = 2 * std::numbers::pi_v<float> / static_cast<float>(sides);
    // The chord between two rim corners: six sides of radius 1 give 2 · sin(30°) = 1.
    const float side = 2 * radius * std::sin(step / 2);
    auto rim = [&](int j, float y) {
        const float a = static_cast<float>(j) * step;
        return Vec3{centreX + radius * std::cos(a), y, centreZ + radius * std::sin(a)};
    };
    for (int j = 0; j < sides; ++j) {
        // The angle halfway between the two corners gives one flat normal for the whole side.
        const float m = (static_cast<float>(j) + 0.5f) * step;
        // The texture advances by half a unit per unit of wall in both directions. As v comes from
        // the absolute height, prisms stacked on each other continue the same pattern.
        const float u0 = static_cast<float>(j) * side / 2;
        appendQuad(meshes, sideSlot, rim(j, y0), rim(j + 1, y0), rim(j + 1, y1), rim(j, y1),
                   {std::cos(m), 0, std::sin(m)}, u0, y0 / 2, u0 + side / 2, y1 / 2);
    }
    if (capSlot < 0) return;
    const Vec3 centre{centreX, y1, centreZ};
    for (int j = 0; j < sides; ++j) {
        const float a = static_cast<float>(j) * step, b = static_cast<float>(j + 1) * step;
        // The cap maps the rim to a circle of radius 0.5 about (0.5, 0.5), so the texture
        // stretches with the prism's radius.
        appendTriangle(meshes, capSlot, centre, rim(j, y1), rim(j + 1, y1), {0, 1, 0}, {0.5f, 0.5f},
                       {0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)},
                       {0.5f + 0.5f * std::cos(b), 0.5f + 0.5f * std::sin(b)});
    }
}

} // namespace vesk::engine
