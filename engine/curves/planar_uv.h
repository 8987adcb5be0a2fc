#pragma once
// An affine ground-to-texture map fitted by least squares over one material of a template mesh,
// so generated ground (junction surfaces) carries the template's texture layout. Pure; any thread.
#include "render/records.h"

namespace vesk::engine {

// u = uOffset + dUdx x + dUdz z, v likewise, in the fitted mesh's own frame. The default value is
// what every failed fit returns.
struct PlanarUV {
    float uOffset = 0.0f;
    float dUdx = 0.0f;
    float dUdz = 0.0f;
    float vOffset = 0.0f;
    float dVdx = 0.0f;
    float dVdz = 0.0f;
    float minX = 0.0f;
    float maxX = 1.0f;
    float minZ = 0.0f;
    float maxZ = 1.0f;
    bool valid = false;
};

// Fits over every index entry of the parts of `material` (a vertex shared by n triangles counts n
// times). Fewer than 3 samples, a singular system or a footprint under 0.1 give the default value.
PlanarUV fitPlanarUV(const render::MeshData& mesh, int material);

} // namespace vesk::engine
