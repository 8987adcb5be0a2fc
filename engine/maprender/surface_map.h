#pragma once
// The surface map of a map: what lies on the ground seen from above, read by shader hooks. Two
// grids over the map area, each uploaded as a texture:
// - the class map (texelSize texels): bits 0-6 the surface class of the material that painted the
//   texel, bit 7 set for paint from item and curve meshes ("top" paint), 0 nothing painted;
//   uploaded as RG8 with G = 255 where the class is 4 (carriageway: the road mask);
// - the top map (topTexelSize texels): the highest painted height, encoded v = (h + 100) * 100
//   clamped to 1..65535 (0 nothing), and how trodden the ground is; uploaded as RG16 in 64 x 64
//   blocks.
// Painting only accumulates. Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

// The largest class map made, texels a side (the texture size every GPU must take).
constexpr int kSurfaceMapMaxTexels = 16384;
// Whether a surface map of that world size stays within kSurfaceMapMaxTexels a side.
bool surfaceMapFits(float sizeX, float sizeZ);

struct SurfaceMap {
    std::int32_t width = 0, height = 0;  // class-map texels along x and z
    float originX = 0, originZ = 0;      // world x, z of the low corner
    float texelSize = 0.5f;
    std::vector<std::uint8_t> classes;  // width x height, row-major by z
    std::uint32_t texture = 0;          // 0 until first uploaded
    // Inclusive class-map rectangle changed since the last upload; empty when dirtyX1 < dirtyX0.
    std::int32_t dirtyX0 = 0, dirtyZ0 = 0, dirtyX1 = -1, dirtyZ1 = -1;
    std::int32_t topWidth = 0, topHeight = 0;
    float topTexelSize = 1.0f;
    std::vector<std::uint16_t> topHeights;  // encoded, 0 nothing above
    std::vector<std::uint8_t> trodden;
    std::uint32_t topTexture = 0;
    std::int32_t blocksX = 0, blocksZ = 0;   // 64 x 64 top texels each
    std::vector<std::uint8_t> blockDirty;    // per block 1 when changed since the last upload
    bool topDirty = false;
    std::vector<std::uint16_t> uploadScratch;  // reused by the top-map uploads
};

// Sizes both grids for the world rectangle, clears them, marks everything for upload and logs
// "surface map: WxH texels of S m".
void surfaceMapInit(SurfaceMap& map, float originX, float originZ, float sizeX, float sizeZ);
// Paints the walkable (at most about 45 degrees steep) triangles of the mesh, placed by the
// column-major transform, into the class map; with `top` it first raises the top map under the
// mesh and writes top paint. Terrain paint (`top` false) never overwrites top paint.
void surfaceMapPaint(SurfaceMap& map, const render::MeshData& mesh, const render::Mat4& transform,
                     const std::vector<render::GpuMaterial>& materials, bool top);
// Raises the top heights under the mesh's triangles (overlay, class-9 and 0x8000-flagged
// materials excepted).
void paintTop(SurfaceMap& map, const render::MeshData& mesh, const render::Mat4& transform,
              const std::vector<render::GpuMaterial>& materials);
// Marks the inclusive top-texel rectangle (clamped to the map) for upload.
void surfaceMarkTop(SurfaceMap& map, int x0, int z0, int x1, int z1);
// Copies the inclusive rectangle x0..x1, z0..z1 of a trodden grid (bytes of top-texel size, row
// stride `stride`, low corner at originX, originZ) into the top map's trodden channel.
void surfaceMapTrodden(SurfaceMap& map, const std::uint8_t* grid, int stride, float originX, float originZ, int x0,
                       int z0, int x1, int z1);
// Uploads the changed blocks of the top map: as runs of blocks, or one bounding box when there
// are more than 32 runs. Nothing without a device.
void uploadTop(SurfaceMap& map);
// The top map, then the changed rectangle of the class map. Nothing without a device.
void surfaceMapUpload(SurfaceMap& map);
// Frees both textures (when a device is installed) and sets them to 0.
void releaseSurfaceMap(SurfaceMap& map);

} // namespace vesk::engine
