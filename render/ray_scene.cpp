// The ray-query scene: one bottom-level structure per (mesh, material list), built once and
// kept until the mesh is destroyed, and the frame's instances handed to the device.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"

#include <algorithm>
#include <cmath>

namespace vesk::render {

namespace {

// Must equal the vertex size of GpuMesh::vertexBuffer.
constexpr int kSceneVertexStride = 60;
// Blended, decal and non-casting materials occlude no ray.
constexpr uint32_t kNoOccluder = kMatNoShadow | kMatDecal | kMatAlphaBlend;  // 0x4008001

// Red lands in the lowest byte and alpha is fixed at 255: (1, 0.5, 0) gives 0xFF0080FF.
uint32_t packedColor(const float rgba[4]) {
    uint32_t out = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(rgba[c], 0.0f, 1.0f);
        out |= static_cast<uint32_t>(std::lround(v * 255.0f)) << (8 * c);
    }
    return out;
}

// The structure of the item's mesh under its material list; 0 when nothing can be traced.
unsigned makeBlas(gpu::Device* d, const DrawItem& item) {
    // Used when the list is null or the part's index lies outside it. Static, because m below
    // refers to it.
    static const GpuMaterial fallback;
    const GpuMesh& mesh = *item.mesh;
    std::vector<gpu::Device::IndexRange> ranges;
    for (const GpuMesh::Part& part : mesh.parts) {
        const bool listed =
            item.materials && part.material >= 0 && static_cast<size_t>(part.material) < item.materials->size();
        const GpuMaterial& m = listed ? (*item.materials)[static_cast<size_t>(part.material)] : fallback;
        if ((m.flags & kNoOccluder) || m.surfaceClass == 6 || m.surfaceClass == 8 || m.surfaceClass == 9) continue;
        // Skinned parts are left out: the structure is built once, from the vertices as they lie
        // in the vertex buffer.
        if (!part.chunks.empty()) continue;
        gpu::Device::IndexRange r;
        r.firstIndex = part.firstIndex;
        r.indexCount = static_cast<int32_t>(part.indexCount);
        r.textureSlot = (m.flags & kMatDiffuseMap) && !m.textures.empty() ? static_cast<int32_t>(m.textures[0]) : 0;
        // This field carries the packed diffuse colour, not a material index.
        r.material = static_cast<int32_t>(packedColor(m.diffuse));
        ranges.push_back(r);
    }
    if (ranges.empty()) return 0;
    return d->createBlas(mesh.vertexBuffer, kSceneVertexStride, static_cast<int>(mesh.vertexCount), mesh.indexBuffer,
                         ranges.data(), static_cast<int>(ranges.size()));
}

} // namespace

bool Renderer3D::buildRayScene(const std::vector<DrawItem>& items) {
    gpu::Device* d = gpu::dev();
    if (!d->rayQueries()) return false;
    std::vector<gpu::Device::Instance> instances;
    for (const DrawItem& item : items) {
        if (!item.mesh || item.mesh->layout == 0 || item.materialOverride >= 0 || item.surfaceClass == 8) continue;
        // The material list counts by address; its contents are read only when the pair is first
        // met.
        const auto key = std::make_pair(item.mesh->layout, static_cast<const void*>(item.materials));
        auto found = blasCache.find(key);
        // A result of 0 is stored too, so a mesh with nothing to trace is not examined again every
        // frame.
        if (found == blasCache.end()) found = blasCache.emplace(key, makeBlas(d, item)).first;
        if (found->second == 0) continue;
        gpu::Device::Instance instance;
        // Turns the column-wise matrix into three rows of four and drops its last row. The
        // translation in m[12], m[13] and m[14] goes to places 3, 7 and 11.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) instance.transform[4 * r + c] = item.transform.m[4 * c + r];
        instance.blas = found->second;
        instances.push_back(instance);
    }
    // Called even when no instance is left, with a count of 0.
    d->buildScene(instances.data(), static_cast<int>(instances.size()));
    return true;
}

} // namespace vesk::render
