#pragma once
// Procedural buildings for the builder's tests: rectangles, a build with its own builder (so a
// test can read the look and storeys it settled), and queries over the merged output by slot.
#include "engine/buildings/builder.h"
#include "engine/buildings/mesh.h"
#include "tests/engine/slot_mesh_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace vesk::test {

using Building = engine::GridData::ProcBuilding;
using render::MeshData;

inline Building rectangle(float x0, float z0, float width, float depth, int type, float height, int kind = 0) {
    Building b;
    b.corners = {{x0, z0}, {x0 + width, z0}, {x0 + width, z0 + depth}, {x0, z0 + depth}};
    b.type = static_cast<std::uint8_t>(type);
    b.height = height;
    b.kind = static_cast<std::uint8_t>(kind);
    return b;
}

// A builder of its own, so that a test can read what the build settled (look, storeys).
struct Built {
    std::unique_ptr<engine::ProcBuildingBuilder> builder = std::make_unique<engine::ProcBuildingBuilder>();
    MeshData mesh;
    explicit Built(const Building& b) { engine::buildProcBuildingMesh(b, mesh, *builder); }
};

struct Triangle {
    int slot;
    Vec3 a, b, c, normal;
};

inline std::vector<Triangle> trianglesOf(const MeshData& m) {
    std::vector<Triangle> out;
    for (const render::MeshPart& p : m.parts) {
        for (std::uint32_t i = p.firstIndex; i + 2 < p.firstIndex + p.indexCount; i += 3) {
            out.push_back({p.material, positionAt(m, m.indices[i]), positionAt(m, m.indices[i + 1]),
                           positionAt(m, m.indices[i + 2]), normalAt(m, m.indices[i])});
        }
    }
    return out;
}

inline bool near(float a, float b, float tol = 1e-3f) { return std::fabs(a - b) <= tol; }

// Slots of the upright wall triangles whose corners lie exactly at the heights y0 and y1 (both).
inline std::set<int> wallSlotsSpanning(const MeshData& m, float y0, float y1) {
    std::set<int> slots;
    for (const Triangle& t : trianglesOf(m)) {
        if (std::fabs(t.normal.y) > 1e-4f) continue;
        bool low = false, high = false, other = false;
        for (const Vec3& p : {t.a, t.b, t.c}) {
            if (near(p.y, y0)) low = true;
            else if (near(p.y, y1)) high = true;
            else other = true;
        }
        if (low && high && !other) slots.insert(t.slot);
    }
    return slots;
}

// Slots holding a vertex that satisfies `pred`.
inline std::set<int> slotsWith(const MeshData& m, const std::function<bool(const Vec3&)>& pred) {
    std::set<int> slots;
    for (const render::MeshPart& p : m.parts)
        for (std::uint32_t v = p.firstVertex; v < p.firstVertex + p.vertexCount; ++v)
            if (pred(positionAt(m, v))) slots.insert(p.material);
    return slots;
}

inline const render::MeshPart* partOf(const MeshData& m, int slot) {
    for (const render::MeshPart& p : m.parts)
        if (p.material == slot) return &p;
    return nullptr;
}

// The vertex positions of the mesh part drawn with material slot `slot` (none without one).
inline std::vector<Vec3> slotVerticesOf(const MeshData& m, int slot) {
    std::vector<Vec3> out;
    if (const render::MeshPart* p = partOf(m, slot))
        for (std::uint32_t v = p->firstVertex; v < p->firstVertex + p->vertexCount; ++v) out.push_back(positionAt(m, v));
    return out;
}

// The first x0 = k/16 whose look hash, for a first corner (x0, z0), satisfies `pred`.
inline float firstCornerWhere(float z0, const std::function<bool(std::uint32_t)>& pred) {
    for (int k = 0; k < 1 << 20; ++k) {
        const float x0 = static_cast<float>(k) / 16;
        if (pred(engine::lookHashesFor(x0, z0).hash)) return x0;
    }
    ADD_FAILURE() << "no first corner found";
    return 0;
}

} // namespace vesk::test
