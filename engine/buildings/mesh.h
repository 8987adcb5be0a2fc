#pragma once
// The procedural building mesh builder: one building record turned into triangles in 66
// material slots and appended to a mesh, one part per non-empty slot. Deterministic: every
// varied choice comes from a hash of the building's first outline corner. Main thread only.
#include "engine/map/grid.h"
#include "render/records.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::engine {

struct ProcBuildingBuilder;

// Buildings beyond these bounds build nothing (one warning per build): a huge outline would
// give millions of bays, and every wall tests its side against the whole outline (n² work).
constexpr float kMaxBuildingSpan = 2000.0f;
constexpr float kMaxBuildingHeight = 1000.0f;
constexpr std::size_t kMaxBuildingCorners = 4096;

// Appends the building's positions, normals, first UVs and indices to `out`, and one part per
// non-empty material slot in increasing slot order (material = slot, colour 0xFFFFFFFF).
// Nothing for fewer than 3 corners or a building out of bounds. Reuses a per-thread builder.
void buildProcBuildingMesh(const GridData::ProcBuilding& building, render::MeshData& out);
// The same with the caller's builder, whose slot meshes keep their capacity between buildings.
void buildProcBuildingMesh(const GridData::ProcBuilding& building, render::MeshData& out,
                           ProcBuildingBuilder& builder);

// The assembly step: every slot mesh with at least one index appended to `out` in slot order,
// its indices moved past what `out` held, with one part each.
void appendSlotMeshes(const std::array<render::MeshData, 66>& meshes, render::MeshData& out);

// The look hash H with its corner hashes, from the first corner of the counter-clockwise outline.
struct LookHashes {
    std::uint32_t hash = 0, cornerHash = 0, cornerMix = 0;
};
LookHashes lookHashesFor(float x0, float z0);

} // namespace vesk::engine
