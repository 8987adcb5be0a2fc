#pragma once
// Curved roads drawn from the game's templates: small roads are generated meshes, every other
// kind a chain of road, track and bridge pieces bent along the curve ("spans"), with end pieces,
// pillars, dead-end caps, tram tracks and stop models. The steps behind collectCurves
// (render_cache.h), open to tests. Main thread only.
#include "engine/curves/ends.h"
#include "engine/curves/sampling.h"
#include "engine/curves/planar_uv.h"
#include "engine/map/grid.h"
#include "render/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;
class ObjectObj;
class TerrainCache;

// State of one rebuild of the curve meshes.
struct CurveBuildContext {
    GridData& map;
    GridObj* grid;
    Display& display;
    script::VM& vm;
    TerrainCache& cache;
    int D = -1;  // first material of "road_small_basic"
    int T = -1;  // first material of "tram_small_basic", or -1
    std::vector<std::uint8_t> paved;  // per curve: a footpath on paved ground
};

// The first material index of the template `name`, or -1; lists the name in the map when the grid
// knows the template, and brings the cache's draw templates up to date. `object` receives the
// template object (null when none).
int curveTemplate(CurveBuildContext& ctx, const std::string& name, ObjectObj** object = nullptr);
// curveTemplate on every template the curve may need.
void touchCurveTemplates(CurveBuildContext& ctx, const GridData::CurveRoad& curve);
// Appends one curve, its length cut by the trims at its ends.
void addCurveMesh(CurveBuildContext& ctx, const GridData::CurveRoad& curve, render::MeshData& out, bool asPreview,
                  float trimStart, float trimEnd);
// Appends the template spans of one curve; `piece` null or empty for the kind's own pieces.
void addSpanMeshes(CurveBuildContext& ctx, const GridData::CurveRoad& curve, render::MeshData& out, const char* piece,
                   float trimStart, float trimEnd);
// Appends the stop models of one curve.
void addCurveStops(CurveBuildContext& ctx, const GridData::CurveRoad& curve, render::MeshData& out);
// The ground mapping fitted to the template's mesh (cached per name) and its first material in `material`.
PlanarUV junctionUV(CurveBuildContext& ctx, const std::string& name, int& material);
// Whether a footpath runs on paved ground: half of its samples in the map on yard paint or a paint edge.
bool footpathPaved(const GridData& map, const GridData::CurveRoad& curve);
// Uploads a curve mesh into `slot` (never culled); nothing without vertices.
void uploadCurveMesh(Display& display, render::MeshData& mesh, render::GpuMesh& slot, bool& uploaded);

} // namespace vesk::engine
