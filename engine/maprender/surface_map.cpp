// The surface map: painting meshes into the class and top grids, and their uploads.
#include "engine/maprender/surface_map.h"

#include "core/format.h"
#include "core/log.h"
#include "render/gpu/device.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// Rasterises mesh triangles, seen from above, into two grids of one SurfaceMap: a class byte per
// texel, and a top grid of encoded heights with a trodden byte. surfaceMapInit must come first,
// since it sizes the arrays and marks everything dirty. Painting and surfaceMapTrodden then change
// only the arrays in memory and note what changed, as an inclusive texel rectangle for the classes
// and as flags per 64 x 64 block for the top grid. surfaceMapUpload later creates the textures or
// sends just the noted areas, and clears the notes once a device has taken them.
struct Point {
    float x, y, z;
};

// The matrix is column-major with its translation in elements 12 to 14. The fourth row is ignored,
// so the transform must be affine.
Point transformPoint(const render::Mat4& m, const float* p) {
    const float* a = m.m;
    return {a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12], a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13],
            a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14]};
}

// Calls fn(a, b, c) with the transformed corners of every triangle of the part: indices i, i + 1,
// i + 2 for i = 0, 3, ... within the part's index range (clamped to the index list); triangles
// naming a vertex outside the mesh are skipped.
template <typename Fn>
void forEachTriangle(const render::MeshData& mesh, const render::MeshPart& part, const render::Mat4& transform, Fn fn) {
    const std::size_t vertices = mesh.positions.size() / 3;
    // Clamping the start first keeps the subtraction on the next line from wrapping below zero, as
    // both values are unsigned.
    const std::size_t first = std::min<std::size_t>(part.firstIndex, mesh.indices.size());
    const std::size_t count = std::min<std::size_t>(part.indexCount, mesh.indices.size() - first);
    // An incomplete triangle at the end is dropped: a count of 7 gives the triangles at 0 and 3.
    for (std::size_t i = 0; i + 2 < count; i += 3) {
        const std::uint32_t ia = mesh.indices[first + i], ib = mesh.indices[first + i + 1],
                            ic = mesh.indices[first + i + 2];
        if (ia >= vertices || ib >= vertices || ic >= vertices) continue;
        fn(transformPoint(transform, &mesh.positions[ia * 3]), transformPoint(transform, &mesh.positions[ib * 3]),
           transformPoint(transform, &mesh.positions[ic * 3]));
    }
}

// The texel range floor(lo) .. ceil(hi) clamped to 0 .. size - 1; empty when first > last.
void texelRange(float lo, float hi, int size, int& first, int& last) {
    // The clamp happens while the values are still floats, so a far-off coordinate never reaches
    // the integer casts. With lo 2.3, hi 4.1 and size 4 the range becomes 2..3.
    const float a = std::max(std::floor(lo), 0.0f), b = std::min(std::ceil(hi), static_cast<float>(size - 1));
    if (!(a <= b)) {  // also NaN
        first = 1, last = 0;
        return;
    }
    first = static_cast<int>(a), last = static_cast<int>(b);
}

// Barycentric weights of (px, pz) in the triangle (texel coordinates); `d` its doubled signed area.
struct Barycentric {
    // Weights of the first, second and third corner; they sum to 1, and a negative one means the
    // point lies beyond the edge opposite that corner.
    float l0, l1, l2;
};
// Dividing by the signed d cancels the winding, so both orientations give positive weights inside.
// The caller must have ruled out a d near zero. For corners (0,0), (4,0), (0,4) and the point
// (1.5, 0.5), d is 16, l1 = 6 / 16 = 0.375, l2 = 2 / 16 = 0.125 and l0 = 0.5.
Barycentric barycentric(float px, float pz, float au, float aw, float bu, float bw, float cu, float cw, float d) {
    const float l1 = ((px - au) * (cw - aw) - (cu - au) * (pz - aw)) / d;
    const float l2 = ((bu - au) * (pz - aw) - (px - au) * (bw - aw)) / d;
    return {1.0f - l1 - l2, l1, l2};
}

// Slightly below zero, so that rounding does not leave a gap where a texel centre falls on the
// edge shared by two triangles; both may then claim it.
constexpr float kInside = -0.0001f;

// Hundredths of a unit above -100, cut to 16 bits: a height of 2.5 becomes 10250. The lowest
// result is 1, because 0 is what surfaceMapInit stores for a texel nothing has been painted on.
// Heights above about 555.35 saturate at 65535.
std::uint16_t encodeHeight(float h) {
    double v = (static_cast<double>(h) + 100.0) * 100.0;
    // Written as a negated comparison so that NaN also ends up as 1 instead of reaching the cast.
    if (!(v >= 1.0)) v = 1.0;
    if (v > 65535.0) v = 65535.0;
    return static_cast<std::uint16_t>(v);
}

// Null for any index outside the list, including -1. The two painters treat null differently:
// paintTop still paints such a part, surfaceMapPaint gives it no class.
const render::GpuMaterial* materialAt(const std::vector<render::GpuMaterial>& materials, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < materials.size() ? &materials[static_cast<std::size_t>(index)]
                                                                             : nullptr;
}

// A new one-level texture, linear and clamped, holding the whole image.
std::uint32_t createMapTexture(render::gpu::Device& d, render::gpu::Format format, render::gpu::PixelLayout layout,
                               int width, int height, const void* data, std::size_t bytes) {
    static constexpr render::gpu::SamplingState kSampling{1, 1, 1, 1, 0, -1, 0, 0};
    const std::uint32_t texture = d.createTexture(false, 1);
    d.textureSampling(texture, &kSampling);
    d.textureImage(texture, 0, 0, format, width, height, layout, data, bytes);
    return texture;
}

// Packs the top texels x0..x1, z0..z1 into uploadScratch as (height, trodden * 257) pairs.
void packTop(SurfaceMap& map, int x0, int z0, int x1, int z1) {
    // The buffer is shared by every top upload, so its contents last only until the next packTop
    // call.
    map.uploadScratch.clear();
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(z) * map.topWidth + x;
            map.uploadScratch.push_back(map.topHeights[i]);
            // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0 and 255
            // becomes 65535.
            map.uploadScratch.push_back(static_cast<std::uint16_t>(map.trodden[i] * 257));
        }
}

// Class texels x0..x1, z0..z1 as (class byte, road mask) pairs.
std::vector<std::uint8_t> packClasses(const SurfaceMap& map, int x0, int z0, int x1, int z1) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(x1 - x0 + 1) * (z1 - z0 + 1) * 2);
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            const std::uint8_t c = map.classes[static_cast<std::size_t>(z) * map.width + x];
            out.push_back(c);
            // The mask drops the 0x80 bit that top paint sets, so 0x04 and 0x84 both count as
            // road.
            out.push_back((c & 127) == 4 ? 255 : 0);
        }
    return out;
}

} // namespace

bool surfaceMapFits(float sizeX, float sizeZ) {
    // The limit uses the default texel size of a fresh SurfaceMap, so the check can be made before
    // any map is set up. A NaN size fails the comparison and does not fit.
    const double limit = kSurfaceMapMaxTexels * static_cast<double>(SurfaceMap{}.texelSize);
    return sizeX <= limit && sizeZ <= limit;
}

void surfaceMapInit(SurfaceMap& map, float originX, float originZ, float sizeX, float sizeZ) {
    auto texels = [](float size, float texel) {
        const double n = std::ceil(static_cast<double>(size) / texel);
        // At least one texel, also for zero, negative or NaN sizes; the upper bound keeps the cast
        // within 32 bits.
        return n >= 1.0 ? static_cast<std::int32_t>(std::min(n, 1e9)) : 1;
    };
    map.originX = originX;
    map.originZ = originZ;
    map.width = texels(sizeX, map.texelSize);
    map.height = texels(sizeZ, map.texelSize);
    map.classes.assign(static_cast<std::size_t>(map.width) * map.height, 0);
    map.topWidth = texels(sizeX, map.topTexelSize);
    map.topHeight = texels(sizeZ, map.topTexelSize);
    const std::size_t top = static_cast<std::size_t>(map.topWidth) * map.topHeight;
    map.topHeights.assign(top, 0);
    map.trodden.assign(top, 0);
    // Rounds up to whole blocks of 64 texels: 64 texels need one block, 65 need two.
    map.blocksX = (map.topWidth + 63) >> 6;
    map.blocksZ = (map.topHeight + 63) >> 6;
    map.blockDirty.assign(static_cast<std::size_t>(map.blocksX) * map.blocksZ, 1);
    map.topDirty = map.topWidth > 0 && map.topHeight > 0;
    // The rectangle is inclusive and covers the whole class grid, so the first upload sends all of
    // it.
    map.dirtyX0 = 0, map.dirtyZ0 = 0, map.dirtyX1 = map.width - 1, map.dirtyZ1 = map.height - 1;
    logWrite(LogLevel::Info, formatString("surface map: %dx%d texels of %.1f m", map.width, map.height,
                                          static_cast<double>(map.texelSize)));
}

// Keeps the highest surface per top texel, so the order in which meshes are painted does not
// affect the heights. Painting can only raise a texel; in this file only surfaceMapInit takes it
// back to 0.
void paintTop(SurfaceMap& map, const render::MeshData& mesh, const render::Mat4& transform,
              const std::vector<render::GpuMaterial>& materials) {
    if (map.topWidth < 1 || map.topHeight < 1) return;
    const float inv = 1.0f / map.topTexelSize;
    for (const render::MeshPart& part : mesh.parts) {
        if (const render::GpuMaterial* m = materialAt(materials, part.material);
            m && (m->surfaceClass == 8 || m->surfaceClass == 9 || (m->flags & 0x8000u)))
            continue;
        if (part.indexCount < 3) continue;
        forEachTriangle(mesh, part, transform, [&](Point a, Point b, Point c) {
            const float au = (a.x - map.originX) * inv, aw = (a.z - map.originZ) * inv;
            const float bu = (b.x - map.originX) * inv, bw = (b.z - map.originZ) * inv;
            const float cu = (c.x - map.originX) * inv, cw = (c.z - map.originZ) * inv;
            const float d = (bu - au) * (cw - aw) - (cu - au) * (bw - aw);
            // d is twice the area in square texels, so triangles under 0.01 texel, such as walls
            // seen edge-on, are dropped before barycentric divides by d. NaN corners fail the test
            // too.
            if (!(std::fabs(d) >= 0.02f)) return;
            int x0, x1, z0, z1;
            texelRange(std::min({au, bu, cu}), std::max({au, bu, cu}), map.topWidth, x0, x1);
            texelRange(std::min({aw, bw, cw}), std::max({aw, bw, cw}), map.topHeight, z0, z1);
            if (x0 > x1 || z0 > z1) return;
            for (int tz = z0; tz <= z1; ++tz)
                for (int tx = x0; tx <= x1; ++tx) {
                    // Each texel is sampled at its centre, hence the half added to both
                    // coordinates.
                    const Barycentric l = barycentric(tx + 0.5f, tz + 0.5f, au, aw, bu, bw, cu, cw, d);
                    if (l.l0 < kInside || l.l1 < kInside || l.l2 < kInside) continue;
                    // Relative to the first corner, so that a flat triangle gives its height exactly.
                    const std::uint16_t v = encodeHeight(a.y + l.l1 * (b.y - a.y) + l.l2 * (c.y - a.y));
                    std::uint16_t& stored = map.topHeights[static_cast<std::size_t>(tz) * map.topWidth + tx];
                    // An equal height is skipped as well, so repainting the same mesh marks no
                    // block and causes no upload.
                    if (stored >= v) continue;
                    stored = v;
                    map.blockDirty[static_cast<std::size_t>(tz >> 6) * map.blocksX + (tx >> 6)] = 1;
                    map.topDirty = true;
                }
        });
    }
}

// Paints classes in two layers. With `top` set, texels get the 0x80 bit and heights are painted
// too; without it, texels carrying that bit are left alone. Top paint therefore wins over the rest
// whichever comes first, while within a layer the later triangle replaces the earlier one, except
// for the carriageway rule below.
void surfaceMapPaint(SurfaceMap& map, const render::MeshData& mesh, const render::Mat4& transform,
                     const std::vector<render::GpuMaterial>& materials, bool top) {
    if (map.width < 1) return;
    if (top) paintTop(map, mesh, transform, materials);
    const float inv = 1.0f / map.texelSize;
    for (const render::MeshPart& part : mesh.parts) {
        const render::GpuMaterial* m = materialAt(materials, part.material);
        if (!m || m->surfaceClass == 0 || m->surfaceClass == 6 || m->surfaceClass == 9 || part.indexCount < 3) continue;
        // Seven bits only, since the eighth marks top paint in the stored byte.
        const std::uint8_t cls = m->surfaceClass & 127;
        forEachTriangle(mesh, part, transform, [&](Point a, Point b, Point c) {
            const float e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
            const float e2x = c.x - a.x, e2y = c.y - a.y, e2z = c.z - a.z;
            const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            // Only faces within about 45.6 degrees of level get a class: |ny| / len is the cosine
            // of the slope, so a 45-degree ramp (0.707) passes and a 50-degree one (0.643) does
            // not. Taking |ny| makes the winding irrelevant. The length test drops collapsed
            // triangles and NaN.
            if (!(len >= 1e-6f) || 0.7f * len > std::fabs(ny)) return;
            const float au = (a.x - map.originX) * inv, aw = (a.z - map.originZ) * inv;
            const float bu = (b.x - map.originX) * inv, bw = (b.z - map.originZ) * inv;
            const float cu = (c.x - map.originX) * inv, cw = (c.z - map.originZ) * inv;
            int x0, x1, z0, z1;
            texelRange(std::min({au, bu, cu}), std::max({au, bu, cu}), map.width, x0, x1);
            texelRange(std::min({aw, bw, cw}), std::max({aw, bw, cw}), map.height, z0, z1);
            if (x0 > x1 || z0 > z1) return;
            const float d = (bu - au) * (cw - aw) - (cu - au) * (bw - aw);
            // Guards the division in barycentric. The limit is far lower than in paintTop, so
            // small triangles can still set a class if they cover a texel centre.
            if (!(std::fabs(d) >= 1e-9f)) return;
            bool written = false;
            for (int tz = z0; tz <= z1; ++tz)
                for (int tx = x0; tx <= x1; ++tx) {
                    const Barycentric l = barycentric(tx + 0.5f, tz + 0.5f, au, aw, bu, bw, cu, cw, d);
                    if (l.l0 < kInside || l.l1 < kInside || l.l2 < kInside) continue;
                    std::uint8_t& texel = map.classes[static_cast<std::size_t>(tz) * map.width + tx];
                    if (top) {
                        // A carriageway keeps the yard and class-5 paint of items under it.
                        if (cls == 4 && (texel == 0x83 || texel == 0x85)) continue;
                        texel = static_cast<std::uint8_t>(0x80 | cls);
                    } else {
                        if (texel & 0x80) continue;
                        texel = cls;
                    }
                    written = true;
                }
            if (!written) return;
            // A last column before the first means nothing is pending, so the rectangle starts
            // afresh instead of growing from the reset values.
            if (map.dirtyX1 < map.dirtyX0) {
                map.dirtyX0 = x0, map.dirtyZ0 = z0, map.dirtyX1 = x1, map.dirtyZ1 = z1;
            } else {
                // Grows by the triangle's bounding box, not by the texels actually written, so an
                // upload may resend some unchanged ones.
                map.dirtyX0 = std::min(map.dirtyX0, x0), map.dirtyZ0 = std::min(map.dirtyZ0, z0);
                map.dirtyX1 = std::max(map.dirtyX1, x1), map.dirtyZ1 = std::max(map.dirtyZ1, z1);
            }
        });
    }
}

// Changes no texel, only flags the blocks under the inclusive top-texel rectangle for the next
// upload. Columns 60..70 flag blocks 0 and 1.
void surfaceMarkTop(SurfaceMap& map, int x0, int z0, int x1, int z1) {
    // Clamping has to precede the shifts below, which index blockDirty directly.
    x0 = std::max(x0, 0), z0 = std::max(z0, 0);
    x1 = std::min(x1, map.topWidth - 1), z1 = std::min(z1, map.topHeight - 1);
    if (x1 < x0 || z1 < z0) return;
    for (int bz = z0 >> 6; bz <= z1 >> 6; ++bz)
        for (int bx = x0 >> 6; bx <= x1 >> 6; ++bx) map.blockDirty[static_cast<std::size_t>(bz) * map.blocksX + bx] = 1;
    map.topDirty = true;
}

// Copies the inclusive cell rectangle of `grid` into the trodden bytes, one cell to one top texel,
// so the grid's cells must have the top texel size. The rectangle is clamped to the map but not to
// the grid; the caller must keep it inside the grid. With origins 12 and 10 and a texel size of
// 0.5, dx is 4 and cell 3 lands on texel 7.
void surfaceMapTrodden(SurfaceMap& map, const std::uint8_t* grid, int stride, float originX, float originZ, int x0,
                       int z0, int x1, int z1) {
    if (!grid || x1 < x0 || z1 < z0 || map.topWidth <= 0) return;
    // Whole texels between the two origins, halves away from zero.
    const double ox = std::round((static_cast<double>(originX) - map.originX) / map.topTexelSize);
    const double oz = std::round((static_cast<double>(originZ) - map.originZ) / map.topTexelSize);
    // Rejects NaN and huge offsets before they are cast to integers.
    if (!(std::fabs(ox) < 1e9 && std::fabs(oz) < 1e9)) return;
    const long long dx = static_cast<long long>(ox), dz = static_cast<long long>(oz);
    const long long tx0 = std::max(0LL, x0 + dx), tx1 = std::min<long long>(map.topWidth - 1, x1 + dx);
    const long long tz0 = std::max(0LL, z0 + dz), tz1 = std::min<long long>(map.topHeight - 1, z1 + dz);
    if (tx1 < tx0 || tz1 < tz0) return;
    for (long long z = tz0; z <= tz1; ++z)
        for (long long x = tx0; x <= tx1; ++x) {
            // Subtracting the offset turns the map texel back into a cell of the source grid.
            const std::uint8_t v = grid[(z - dz) * stride + (x - dx)];
            std::uint8_t& t = map.trodden[static_cast<std::size_t>(z) * map.topWidth + static_cast<std::size_t>(x)];
            if (t == v) continue;
            t = v;
            map.blockDirty[static_cast<std::size_t>(z >> 6) * map.blocksX + static_cast<std::size_t>(x >> 6)] = 1;
            map.topDirty = true;
        }
}

void uploadTop(SurfaceMap& map) {
    if (map.topWidth < 1 || !map.topDirty) return;
    render::gpu::Device* d = render::gpu::dev();
    // Returning without a device leaves the dirty flags set, so a later call still sends the
    // changes.
    if (!d) return;
    using render::gpu::Format;
    using render::gpu::PixelLayout;
    if (map.topTexture == 0) {
        packTop(map, 0, 0, map.topWidth - 1, map.topHeight - 1);
        // The byte count is twice the element count because the scratch buffer holds 16-bit
        // values.
        map.topTexture = createMapTexture(*d, Format::Rg16, PixelLayout::Rg16, map.topWidth, map.topHeight,
                                          map.uploadScratch.data(), map.uploadScratch.size() * 2);
    } else {
        struct Run {
            int row, first, last;
        };
        std::vector<Run> runs;
        int bx0 = map.blocksX, bz0 = map.blocksZ, bx1 = -1, bz1 = -1;
        for (int bz = 0; bz < map.blocksZ; ++bz)
            for (int bx = 0; bx < map.blocksX; ++bx) {
                if (!map.blockDirty[static_cast<std::size_t>(bz) * map.blocksX + bx]) continue;
                // Joins neighbouring dirty blocks of a row into one run: blocks 2, 3 and 5 give
                // the runs 2..3 and 5..5. This relies on the scan going row by row from left to
                // right.
                if (!runs.empty() && runs.back().row == bz && runs.back().last == bx - 1) runs.back().last = bx;
                else runs.push_back({bz, bx, bx});
                bx0 = std::min(bx0, bx), bz0 = std::min(bz0, bz), bx1 = std::max(bx1, bx), bz1 = std::max(bz1, bz);
            }
        auto send = [&](int rx0, int rz0, int rx1, int rz1) {
            const int x0 = rx0 * 64, z0 = rz0 * 64;
            // The last block may be cut off by the map's edge: with a width of 100, block 1 covers
            // texels 64..99.
            const int x1 = std::min((rx1 + 1) * 64, map.topWidth) - 1, z1 = std::min((rz1 + 1) * 64, map.topHeight) - 1;
            packTop(map, x0, z0, x1, z1);
            d->textureSubImage(map.topTexture, 0, x0, z0, x1 - x0 + 1, z1 - z0 + 1, PixelLayout::Rg16,
                               map.uploadScratch.data());
        };
        // Up to 32 runs are sent one by one. Beyond that a single rectangle around all dirty
        // blocks goes out, trading some unchanged texels for fewer calls.
        if (runs.size() <= 32) {
            for (const Run& r : runs) send(r.first, r.row, r.last, r.row);
        } else {
            send(bx0, bz0, bx1, bz1);
        }
    }
    std::fill(map.blockDirty.begin(), map.blockDirty.end(), std::uint8_t{0});
    map.topDirty = false;
}

void surfaceMapUpload(SurfaceMap& map) {
    // Comes before the checks below because the top grid has its own dirty state and may need
    // sending when the classes do not.
    uploadTop(map);
    if (map.width < 1 || map.dirtyX1 < map.dirtyX0) return;
    render::gpu::Device* d = render::gpu::dev();
    // As in uploadTop, the pending rectangle survives a missing device.
    if (!d) return;
    using render::gpu::Format;
    using render::gpu::PixelLayout;
    if (map.texture == 0) {
        const std::vector<std::uint8_t> bytes = packClasses(map, 0, 0, map.width - 1, map.height - 1);
        map.texture = createMapTexture(*d, Format::Rg8, PixelLayout::Rg8, map.width, map.height, bytes.data(),
                                       bytes.size());
    } else {
        const std::vector<std::uint8_t> bytes = packClasses(map, map.dirtyX0, map.dirtyZ0, map.dirtyX1, map.dirtyZ1);
        d->textureSubImage(map.texture, 0, map.dirtyX0, map.dirtyZ0, map.dirtyX1 - map.dirtyX0 + 1,
                           map.dirtyZ1 - map.dirtyZ0 + 1, PixelLayout::Rg8, bytes.data());
    }
    // Back to the empty rectangle, recognised by its last column lying before its first.
    map.dirtyX0 = 0, map.dirtyZ0 = 0, map.dirtyX1 = -1, map.dirtyZ1 = -1;
}

// Without a device the handles are only forgotten. The arrays and dirty marks stay, so a texture
// is created again at the next upload that finds its grid marked dirty.
void releaseSurfaceMap(SurfaceMap& map) {
    if (render::gpu::Device* d = render::gpu::dev()) {
        if (map.texture) d->destroyTexture(map.texture);
        if (map.topTexture) d->destroyTexture(map.topTexture);
    }
    map.texture = map.topTexture = 0;
}

} // namespace vesk::engine
