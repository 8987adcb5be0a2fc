#pragma once
// Vertex, triangle and part writing shared by the generated curve and junction meshes and the
// particle code. Every vertex gets a position, a normal and the same UV pair in both UV sets.
#include "engine/runtime/vec3_ops.h"
#include "render/records.h"

#include <cstddef>
#include <cstdint>

namespace vesk::engine {


constexpr render::Vec3 kUp{0.0f, 1.0f, 0.0f};
// The last value of every generated part: a white colorize, no tint.
constexpr std::uint32_t kNoTint = 0xFFFFFFFFu;

inline std::uint32_t vertexCount(const render::MeshData& mesh) {
    return static_cast<std::uint32_t>(mesh.positions.size() / 3);
}

// Pads the target's normals and UV sets to its vertex count with the values a missing entry
// stands for (entries past the vertex count mean nothing and go), so that appended vertices line
// up with their positions.
inline void alignVertexArrays(render::MeshData& mesh) {
    const std::size_t n = mesh.positions.size() / 3;
    mesh.positions.resize(3 * n);
    if (mesh.normals.size() > 3 * n) mesh.normals.resize(3 * n);
    if (mesh.uv1.size() > 2 * n) mesh.uv1.resize(2 * n);
    for (std::size_t k = mesh.normals.size() / 3; k < n; ++k) {
        mesh.normals.resize(3 * k);
        mesh.normals.insert(mesh.normals.end(), {0.0f, 1.0f, 0.0f});
    }
    mesh.uv0.resize(2 * n, 0.0f);
    for (std::size_t k = mesh.uv1.size() / 2; k < n; ++k) {
        mesh.uv1.resize(2 * k);
        mesh.uv1.insert(mesh.uv1.end(), {mesh.uv0[2 * k], mesh.uv0[2 * k + 1]});
    }
}

// Appends one vertex and returns its number; the mesh's arrays must be aligned (alignVertexArrays).
inline std::uint32_t appendVertex(render::MeshData& mesh, render::Vec3 p, render::Vec3 n, float u, float v) {
    const std::uint32_t index = vertexCount(mesh);
    mesh.positions.insert(mesh.positions.end(), {p.x, p.y, p.z});
    mesh.normals.insert(mesh.normals.end(), {n.x, n.y, n.z});
    mesh.uv0.insert(mesh.uv0.end(), {u, v});
    mesh.uv1.insert(mesh.uv1.end(), {u, v});
    return index;
}

inline render::Vec3 vertexPosition(const render::MeshData& mesh, std::uint32_t i) {
    return {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
}

// Appends (a, b, c), or (a, c, b) when (b - a) x (c - a) points against `reference`.
inline void appendWound(render::MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                        render::Vec3 reference) {
    const render::Vec3 pa = vertexPosition(mesh, a);
    const render::Vec3 n = cross(sub(vertexPosition(mesh, b), pa), sub(vertexPosition(mesh, c), pa));
    if (dot(n, reference) < 0.0f) mesh.indices.insert(mesh.indices.end(), {a, c, b});
    else mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

// A part opened at the mesh's current counts; close() records it only when it received indices.
struct OpenMeshPart {
    std::uint32_t firstVertex = 0;
    std::uint32_t firstIndex = 0;
    std::int32_t material = 0;

    static OpenMeshPart open(const render::MeshData& mesh, std::int32_t material) {
        return {vertexCount(mesh), static_cast<std::uint32_t>(mesh.indices.size()), material};
    }
    void close(render::MeshData& mesh) const {
        const auto indexCount = static_cast<std::uint32_t>(mesh.indices.size()) - firstIndex;
        if (indexCount == 0) return;
        mesh.parts.push_back({firstVertex, vertexCount(mesh) - firstVertex, firstIndex, indexCount, material, kNoTint});
    }
};

} // namespace vesk::engine
