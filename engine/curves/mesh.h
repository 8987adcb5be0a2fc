#pragma once
// The generated mesh of a small-road curve (kind 0): carriageway, markings, pavements with kerbs
// and skirts, rounded caps at free ends, and the tram bed. Appends to a MeshData, never clears it.
// Main thread (any thread in fact: it reads only its arguments).
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "render/records.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::engine {

// Shapes longer than this append nothing: their station count would have no bound.
constexpr float kCurveMeshMaxLength = 100000.0f;

// Working state of one buildCurveMesh call.
struct CurveMeshBuilder {
    render::MeshData& mesh;
    const std::vector<CurveSample>& samples;
    float length = 0.0f;
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    std::int32_t material = 0;
    std::int32_t extra = -1;
    float arcStart = 0.0f;
    float arcEnd = 0.0f;
    std::function<float(float)> lateralOffset;  // empty except while the shifted tram strip is built
};

// The ends in `ends` are free (capped); trims cut the lengths inside junctions; shiftStart/End are
// curveOneWayMeets' startOpen/endOpen and matter only for a one-way single-lane tram curve.
void buildCurveMesh(const GridData::CurveRoad& road, CurveEnds ends, int surfaceMaterial, int markingMaterial,
                    int pavementMaterial, render::MeshData& mesh, int tramMaterial, float trimStart, float trimEnd,
                    bool shiftStart, bool shiftEnd);

void openCurveMeshPart(CurveMeshBuilder& builder, int material);
// Records the part only when it received indices.
void closeCurveMeshPart(CurveMeshBuilder& builder);
// A band from lateral x0 to x1 at height y, textured in pieces of pieceCover every pieceLength.
void appendCurveStrip(CurveMeshBuilder& builder, float x0, float x1, float y, float pieceLength, float pieceOffset,
                      float pieceCover, float u0, float uPerUnit, float vAtX0, float vAtX1);
// A vertical face at lateral x from `bottom` up to 0, its normal facing times the side vector.
void appendCurveKerb(CurveMeshBuilder& builder, float x, float bottom, float facing, float u);
// The half-disc (or, with ring, the pavement ring with kerb and skirt) around a free end.
void appendCurveCap(CurveMeshBuilder& builder, render::Vec3 centre, render::Vec3 outward, bool ring);
// n = max(1, ceil((b - a) / 1.5)) equal steps from a to b: n + 1 values.
std::vector<float> curveStations(float a, float b);

} // namespace vesk::engine
