#pragma once
// Reading back what the procedural building pieces appended to a slot mesh: vertices, quads
// and triangles, and a check that every triangle faces its vertices' normal.
#include "engine/buildings/mesh_pieces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

namespace vesk::test {

using render::Vec3;

inline std::size_t vertexCount(const render::MeshData& m) { return m.positions.size() / 3; }
inline Vec3 positionAt(const render::MeshData& m, std::size_t v) {
    return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
}
inline Vec3 normalAt(const render::MeshData& m, std::size_t v) {
    return {m.normals[3 * v], m.normals[3 * v + 1], m.normals[3 * v + 2]};
}
inline std::array<float, 2> uvAt(const render::MeshData& m, std::size_t v) { return {m.uv0[2 * v], m.uv0[2 * v + 1]}; }

inline void expectNear(Vec3 got, Vec3 want, const std::string& what, float tol = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The quad whose first vertex is `first`: its corners in order, one normal, and the UV rectangle
// (uStart, vStart) to (uEnd, vEnd) spread over the corners as the quad emitter does.
struct QuadWant {
    std::array<Vec3, 4> corners;
    Vec3 normal;
    float uStart, vStart, uEnd, vEnd;
};

inline void expectQuadAt(const render::MeshData& m, std::size_t first, const QuadWant& q, const std::string& what) {
    ASSERT_GE(vertexCount(m), first + 4) << what;
    const std::array<std::array<float, 2>, 4> uvs{
        {{q.uStart, q.vStart}, {q.uEnd, q.vStart}, {q.uEnd, q.vEnd}, {q.uStart, q.vEnd}}};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::string at = what + " corner " + std::to_string(k);
        expectNear(positionAt(m, first + k), q.corners[k], at);
        expectNear(normalAt(m, first + k), q.normal, at);
        EXPECT_NEAR(uvAt(m, first + k)[0], uvs[k][0], 1e-5f) << at << " u";
        EXPECT_NEAR(uvAt(m, first + k)[1], uvs[k][1], 1e-5f) << at << " v";
    }
}

// Every triangle with a non-zero area has (p1 - p0) x (p2 - p0) along its first vertex's normal.
inline void expectTrianglesFaceNormals(const render::MeshData& m, const std::string& what) {
    ASSERT_EQ(m.indices.size() % 3, 0u) << what;
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        const Vec3 a = positionAt(m, m.indices[t]), b = positionAt(m, m.indices[t + 1]),
                   c = positionAt(m, m.indices[t + 2]);
        const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const Vec3 want = normalAt(m, m.indices[t]);
        const float area2 = n.x * n.x + n.y * n.y + n.z * n.z;
        if (area2 < 1e-12f) continue;
        EXPECT_GE(n.x * want.x + n.y * want.y + n.z * want.z, 0.0f) << what << " triangle " << t / 3;
    }
}

} // namespace vesk::test
