/*
 * Uploads a mesh, then overwrites the radii on the returned handle, so the upload must come first;
 * parts without indices keep the radius it gave them.
 */
#include "engine/maprender/unculled_upload.h"

#include "engine/display.h"
#include "render/renderer_3d.h"

namespace vesk::engine {

render::GpuMesh uploadUnculled(Display& display, const render::MeshData& mesh) {
    constexpr float kNeverCulled = 1000000.0f;
    render::GpuMesh gpu = display.renderer3d.upload(mesh, render::SkinLayout{48, true});
    gpu.radius = kNeverCulled;
    for (render::GpuMesh::Part& p : gpu.parts)
        if (p.indexCount > 0) p.radius = kNeverCulled;
    return gpu;
}

} // namespace vesk::engine
