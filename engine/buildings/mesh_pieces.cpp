#include "engine/buildings/mesh_pieces.h"

#include <cassert>
#include <cmath>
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
    const auto b = static_cast<std::uint32_t>(m.positions.size() / 3);
    pushVertex(m, p0, normal, {uStart, vStart});
    pushVertex(m, p1, normal, {uEnd, vStart});
    pushVertex(m, p2, normal, {uEnd, vEnd});
    pushVertex(m, p3, normal, {uStart, vEnd});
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
    if (n.y < 0) n = {-n.x, -n.y, -n.z};
    return n;
}

void appendBlock(SlotMeshes& meshes, int sideSlot, int topSlot, float centreX, float centreZ, float y0, float y1,
                 float axisX, float axisZ, float halfLength, float halfWidth) {
    const auto c = detail::blockCorners(centreX, centreZ, axisX, axisZ, halfLength, halfWidth);
    for (int e = 0; e < 4; ++e) {
        const Vec3 p = c[e], q = c[(e + 1) % 4];
        appendQuad(meshes, sideSlot, {p.x, y0, p.z}, {q.x, y0, q.z}, {q.x, y1, q.z}, {p.x, y1, p.z},
                   detail::blockSideNormal(centreX, centreZ, p, q), 0, 0, 1, 0.3f);
    }
    appendQuad(meshes, topSlot, {c[0].x, y1, c[0].z}, {c[1].x, y1, c[1].z}, {c[2].x, y1, c[2].z},
               {c[3].x, y1, c[3].z}, {0, 1, 0}, 0, 0, 1, 1);
}

} // namespace vesk::engine
