#pragma once
// Internal to engine/night: what every night-mask builder shares — the texture level it analyses,
// the walk over a material's triangles and the rasteriser of a triangle in texture space.
#include "core/bytes.h"
#include "render/image.h"
#include "render/math.h"
#include "render/records.h"
#include "render/vec3_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine::nightmask {

// The first level whose larger side is at most 512 texels, else the last level.
int analysisLevel(const render::Image& image);
// Decodes the analysis level to RGBA8; false when it does not decode.
bool decodeAnalysisLevel(const render::Image& image, Bytes& rgba, int& width, int& height);
// The size of the analysis level, from the header alone.
void analysisSize(const render::Image& image, int& width, int& height);
// A fresh format-0 mask of one level from `bgra`, with its mip chain (flags as buildMaskMips).
void storeMask(render::Image& out, int width, int height, Bytes&& bgra, int flags);

inline std::uint32_t vertexCountOf(const render::MeshData& mesh) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(mesh.positions.size() / 3, UINT32_MAX));
}

// Positions (and first-set UVs, when the mesh has them) of the three corners are all finite:
// the rasterisers turn them into texel and cell numbers.
inline bool triangleFinite(const render::MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const bool withUv = mesh.uv0.size() >= 2 * static_cast<std::size_t>(vertexCountOf(mesh));
    for (std::uint32_t v : {a, b, c}) {
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(mesh.positions[3 * static_cast<std::size_t>(v) + k])) return false;
        if (withUv && (!std::isfinite(mesh.uv0[2 * static_cast<std::size_t>(v)]) ||
                       !std::isfinite(mesh.uv0[2 * static_cast<std::size_t>(v) + 1])))
            return false;
    }
    return true;
}

// Calls fn(part, i0, i1, i2) for every whole triangle of every part: triples from the part's
// first index while they lie inside the part and the index list, all three vertices below the
// vertex count and with finite corners.
template <class Fn>
void forEachPartTriangle(const render::MeshData& mesh, Fn&& fn) {
    const std::uint32_t vertices = vertexCountOf(mesh);
    const std::uint64_t indexCount = mesh.indices.size();
    for (const render::MeshPart& part : mesh.parts) {
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{part.firstIndex} + part.indexCount, indexCount);
        for (std::uint64_t k = part.firstIndex; k + 2 < end; k += 3) {
            const std::uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
            if (a >= vertices || b >= vertices || c >= vertices) continue;
            if (!triangleFinite(mesh, a, b, c)) continue;
            fn(part, a, b, c);
        }
    }
}

// The UV triangle (a, b, c) of the first UV set in texels of a width x height texture: the
// corners moved into the tile of their per-axis minimum, and the texel box it covers. False for
// a triangle to skip: a corner that is not finite at the texel scale, a doubled area below 1e-6,
// or a box outside the texture.
struct UvTexelTriangle {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float inv = 0;  // 1 / the doubled area
    int colFirst = 0, colLast = 0, rowFirst = 0, rowLast = 0;
};
inline bool uvTexelTriangle(const render::MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, int width,
                            int height, UvTexelTriangle& t) {
    const float* uv = mesh.uv0.data();
    const float u0 = uv[2 * std::size_t{a}], v0 = uv[2 * std::size_t{a} + 1];
    const float u1 = uv[2 * std::size_t{b}], v1 = uv[2 * std::size_t{b} + 1];
    const float u2 = uv[2 * std::size_t{c}], v2 = uv[2 * std::size_t{c} + 1];
    const float baseU = std::floor(std::min({u0, u1, u2}));
    const float baseV = std::floor(std::min({v0, v1, v2}));
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    t.x0 = (u0 - baseU) * w, t.y0 = (v0 - baseV) * h;
    t.x1 = (u1 - baseU) * w, t.y1 = (v1 - baseV) * h;
    t.x2 = (u2 - baseU) * w, t.y2 = (v2 - baseV) * h;
    // Corners of absurd UVs overflow the texel scale: such a triangle is skipped like a broken one.
    for (float v : {t.x0, t.y0, t.x1, t.y1, t.x2, t.y2})
        if (!std::isfinite(v)) return false;
    const float area = (t.x1 - t.x0) * (t.y2 - t.y0) - (t.x2 - t.x0) * (t.y1 - t.y0);
    if (!std::isfinite(area) || std::fabs(area) < 1e-6f) return false;
    // Bounds are clamped as floats, so absurd UVs never reach an int conversion.
    const float minX = std::max(std::floor(std::min({t.x0, t.x1, t.x2})), 0.0f);
    const float maxX = std::min(std::ceil(std::max({t.x0, t.x1, t.x2})), w - 1);
    const float minY = std::max(std::floor(std::min({t.y0, t.y1, t.y2})), 0.0f);
    const float maxY = std::min(std::ceil(std::max({t.y0, t.y1, t.y2})), h - 1);
    if (!(minX <= maxX) || !(minY <= maxY)) return false;
    t.colFirst = static_cast<int>(minX), t.colLast = static_cast<int>(maxX);
    t.rowFirst = static_cast<int>(minY), t.rowLast = static_cast<int>(maxY);
    t.inv = 1.0f / area;
    return true;
}

// Rasterises the UV triangle (a, b, c) of the first UV set into a width x height texture
// (uvTexelTriangle): fn(column, row, w0, w1, w2) gets every texel of the box whose centre has all
// barycentric weights at least `minWeight`. Corners must be finite (triangleFinite).
template <class Fn>
void rasteriseUvTriangle(const render::MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, int width,
                         int height, float minWeight, Fn&& fn) {
    UvTexelTriangle t;
    if (!uvTexelTriangle(mesh, a, b, c, width, height, t)) return;
    const float x0 = t.x0, y0 = t.y0, x1 = t.x1, y1 = t.y1, x2 = t.x2, y2 = t.y2, inv = t.inv;
    const int colFirst = t.colFirst, colLast = t.colLast, rowFirst = t.rowFirst, rowLast = t.rowLast;
    for (int row = rowFirst; row <= rowLast; ++row) {
        const float py = static_cast<float>(row) + 0.5f;
        for (int col = colFirst; col <= colLast; ++col) {
            const float px = static_cast<float>(col) + 0.5f;
            const float w1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) * inv;
            const float w2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) * inv;
            const float w0 = 1.0f - w1 - w2;
            if (!(w0 >= minWeight && w1 >= minWeight && w2 >= minWeight)) continue;  // NaN fails too
            fn(col, row, w0, w1, w2);
        }
    }
}

// The weighted sum of one three-float attribute of the triangle's corners.
inline void interpolate3(const std::vector<float>& values, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                         float w0, float w1, float w2, float out[3]) {
    for (int k = 0; k < 3; ++k)
        out[k] = values[3 * std::size_t{a} + k] * w0 + values[3 * std::size_t{b} + k] * w1 +
                 values[3 * std::size_t{c} + k] * w2;
}

// A vertex position of a mesh.
inline render::Vec3 maskVertex(const render::MeshData& mesh, std::uint32_t v) {
    const float* p = &mesh.positions[3 * std::size_t{v}];
    return {p[0], p[1], p[2]};
}
// (p1 - p0) x (p2 - p0): twice the triangle's area along its normal.
inline render::Vec3 maskEdgeCross(const render::Vec3& p0, const render::Vec3& p1, const render::Vec3& p2) {
    return vesk::render::cross(vesk::render::sub(p1, p0), vesk::render::sub(p2, p0));
}

// ASCII lower case of a name and the part after its last '/'.
std::string lowerAscii(const std::string& text);
std::string filePartOf(const std::string& lowered);

// VESK_DEBUG_NIGHT, read once per process.
bool debugNight();

} // namespace vesk::engine::nightmask
