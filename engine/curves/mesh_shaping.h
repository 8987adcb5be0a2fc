#pragma once
// Turning straight template pieces into curve geometry: slicing into slabs, bending along a
// curve, rigid placing, and keeping the right half. They touch positions, normals, both UV sets,
// indices and parts of a MeshData; missing normals count as (0, 1, 0), a missing first UV pair as
// (0, 0), a missing second pair as the first. Pure functions of their arguments; any thread.
#include "engine/curves/sampling.h"
#include "render/records.h"

#include <array>
#include <vector>

namespace vesk::engine {

// Position, normal, first UV pair, second UV pair.
using MeshVertexRecord = std::array<float, 10>;

// Cuts every triangle into slabs between the planes coordinate = k * step along `axis` (0 x,
// 1 y, 2 z); every source part gives exactly one output part. A triangle lying flat on a slab
// plane goes whole into the slab above it. Triangles spanning more than 100000 slabs, or with a
// coordinate that is not finite, and every triangle when step is not above 0, are kept uncut.
render::MeshData sliceMeshAlongX(const render::MeshData& mesh, float step, int axis);
// The polygon clipped to coordinate >= plane (keepAbove) or <= plane, Sutherland-Hodgman style.
std::vector<MeshVertexRecord> clipVerticesAtPlane(const std::vector<MeshVertexRecord>& polygon, int axis,
                                                  bool keepAbove, float plane);
// Appends the source placed at origin with its x along axisX, y up and z along axisZ; part
// materials are shifted by materialBase. A negative base or an empty source appends nothing.
void appendPlacedMesh(const render::MeshData& source, int materialBase, const render::Vec3& origin,
                      const render::Vec3& axisX, const render::Vec3& axisZ, render::MeshData& target);
// Appends the source bent along `samples`: x follows the arc from startArc (times scale, backwards
// when direction < 0), z the side vector (plus lateralOffset), y stays up (plus heightOffset).
void appendBentMesh(const render::MeshData& source, int materialBase, const std::vector<CurveSample>& samples,
                    float startArc, float direction, float lateralOffset, render::MeshData& target, float scale,
                    float heightOffset);
// A copy keeping only the triangles whose centroid lies at z >= -0.01; vertex arrays stay whole.
render::MeshData rightHalfOf(const render::MeshData& mesh);

} // namespace vesk::engine
