/*
 * Reshapes template meshes by reading each vertex into a ten-float record, changing the records
 * and writing them back to all four vertex arrays together. Slicing clips a triangle to one slab
 * after another through clipVerticesAtPlane and stores each resulting polygon as a fan with its
 * own vertices. Placing and bending share one append loop and differ in the function that rewrites
 * position and normal. Bending moves vertices only, so a triangle long in x stays flat unless it
 * was sliced first.
 */
#include "engine/curves/mesh_shaping.h"

#include "engine/curves/mesh_writing.h"

#include <cmath>
#include <cstdint>

namespace vesk::engine {

using render::MeshData;
using render::MeshPart;
using render::Vec3;

namespace {

// Bounds the work and output for one triangle: a step of 0.001 on a triangle 1000 long would
// otherwise ask for a million slabs.
constexpr double kMaxSlabsPerTriangle = 100000.0;

std::size_t countOf(const MeshData& mesh) { return mesh.positions.size() / 3; }

// k must be below countOf(mesh), because positions are read unchecked. The other arrays are tested
// per vertex, so a short one gives defaults just for its tail: 7 normal floats cover vertices 0
// and 1, while vertex 2 needs 9.
MeshVertexRecord vertexRecord(const MeshData& mesh, std::size_t k) {
    MeshVertexRecord r{};
    r[0] = mesh.positions[3 * k];
    r[1] = mesh.positions[3 * k + 1];
    r[2] = mesh.positions[3 * k + 2];
    if (mesh.normals.size() >= 3 * (k + 1)) {
        r[3] = mesh.normals[3 * k];
        r[4] = mesh.normals[3 * k + 1];
        r[5] = mesh.normals[3 * k + 2];
    } else {
        r[4] = 1.0f;
    }
    if (mesh.uv0.size() >= 2 * (k + 1)) {
        r[6] = mesh.uv0[2 * k];
        r[7] = mesh.uv0[2 * k + 1];
    }
    if (mesh.uv1.size() >= 2 * (k + 1)) {
        r[8] = mesh.uv1[2 * k];
        r[9] = mesh.uv1[2 * k + 1];
    } else {
        r[8] = r[6];
        r[9] = r[7];
    }
    return r;
}

// The four arrays must already match in length, as in an empty mesh or after alignVertexArrays;
// otherwise the normal and UVs land on another vertex.
void appendRecord(MeshData& mesh, const MeshVertexRecord& r) {
    mesh.positions.insert(mesh.positions.end(), {r[0], r[1], r[2]});
    mesh.normals.insert(mesh.normals.end(), {r[3], r[4], r[5]});
    mesh.uv0.insert(mesh.uv0.end(), {r[6], r[7]});
    mesh.uv1.insert(mesh.uv1.end(), {r[8], r[9]});
}

// The fan from the first vertex needs a convex polygon, which a triangle clipped by planes
// remains. Five vertices give (0, 1, 2), (0, 2, 3) and (0, 3, 4), each shifted by first.
void appendPolygon(MeshData& out, const std::vector<MeshVertexRecord>& polygon) {
    if (polygon.size() < 3) return;
    const auto first = static_cast<std::uint32_t>(countOf(out));
    for (const MeshVertexRecord& r : polygon) appendRecord(out, r);
    for (std::uint32_t i = 2; i < polygon.size(); ++i)
        out.indices.insert(out.indices.end(), {first, first + i - 1, first + i});
}

// Appends every source vertex through `place` (record in, position and normal out) and the parts
// with their indices shifted past the target's old vertices.
template <typename Place>
void appendTransformed(const MeshData& source, int materialBase, MeshData& target, Place place) {
    const std::size_t count = countOf(source);
    // Read before any vertex is appended: with 40 vertices in the target, source index 3 becomes
    // 43.
    const auto base = static_cast<std::uint32_t>(countOf(target));
    alignVertexArrays(target);
    for (std::size_t k = 0; k < count; ++k) {
        MeshVertexRecord r = vertexRecord(source, k);
        place(r);
        appendRecord(target, r);
    }
    // The target must be a different mesh from the source, since this loop grows target.parts
    // while walking source.parts.
    for (const MeshPart& part : source.parts) {
        const auto firstIndex = static_cast<std::uint32_t>(target.indices.size());
        std::uint32_t taken = 0;
        for (std::uint32_t j = 0; j < part.indexCount; ++j) {
            const std::size_t at = static_cast<std::size_t>(part.firstIndex) + j;
            // A part reaching past the index list is cut short, and the new part records the
            // number actually taken, even when that is 0.
            if (at >= source.indices.size()) break;
            target.indices.push_back(source.indices[at] + base);
            ++taken;
        }
        target.parts.push_back(
            {part.firstVertex + base, part.vertexCount, firstIndex, taken, part.material + materialBase, kNoTint});
    }
}

} // namespace

// Walks the edges in order, emitting each inside vertex and a new one wherever an edge crosses, so
// the winding is kept. Vertices on the plane count as inside for both directions; a polygon
// touching the plane at one vertex therefore returns three coincident points, not none.
std::vector<MeshVertexRecord> clipVerticesAtPlane(const std::vector<MeshVertexRecord>& polygon, int axis,
                                                  bool keepAbove, float plane) {
    std::vector<MeshVertexRecord> out;
    const std::size_t n = polygon.size();
    auto inside = [&](const MeshVertexRecord& r) { return keepAbove ? r[axis] >= plane : r[axis] <= plane; };
    for (std::size_t i = 0; i < n; ++i) {
        const MeshVertexRecord& cur = polygon[i];
        const MeshVertexRecord& next = polygon[(i + 1) % n];
        const bool curIn = inside(cur), nextIn = inside(next);
        if (curIn) out.push_back(cur);
        if (curIn != nextIn) {
            // The divisor cannot be 0, as one end is inside and the other is not. From 1 to 5 with
            // the plane at 2, t is 0.25 and all ten fields move a quarter of the way; the normal
            // is not rescaled to unit length.
            const float t = (plane - cur[axis]) / (next[axis] - cur[axis]);
            MeshVertexRecord mid;
            for (std::size_t f = 0; f < mid.size(); ++f) mid[f] = cur[f] + (next[f] - cur[f]) * t;
            out.push_back(mid);
        }
    }
    return out;
}

MeshData sliceMeshAlongX(const MeshData& mesh, float step, int axis) {
    MeshData out;
    if (axis < 0 || axis > 2) axis = 0;
    const std::size_t count = countOf(mesh);
    for (const MeshPart& part : mesh.parts) {
        const auto firstVertex = static_cast<std::uint32_t>(countOf(out));
        const auto firstIndex = static_cast<std::uint32_t>(out.indices.size());
        if (part.indexCount >= 3) {
            for (std::uint32_t j = 0; j + 3 <= part.indexCount; j += 3) {
                const std::size_t at = static_cast<std::size_t>(part.firstIndex) + j;
                if (at + 3 > mesh.indices.size()) break;
                const std::uint32_t a = mesh.indices[at], b = mesh.indices[at + 1], c = mesh.indices[at + 2];
                // A triangle naming a missing vertex is dropped alone, whereas running out of
                // indices ends the part.
                if (a >= count || b >= count || c >= count) continue;
                const std::vector<MeshVertexRecord> tri{vertexRecord(mesh, a), vertexRecord(mesh, b),
                                                        vertexRecord(mesh, c)};
                // Tested per vertex because fmin and fmax ignore a NaN, so lo and hi could look
                // valid without it.
                const bool finite = std::isfinite(tri[0][axis]) && std::isfinite(tri[1][axis]) &&
                                    std::isfinite(tri[2][axis]);
                const float lo = std::fmin(tri[0][axis], std::fmin(tri[1][axis], tri[2][axis]));
                const float hi = std::fmax(tri[0][axis], std::fmax(tri[1][axis], tri[2][axis]));
                // With step 2, a triangle from 1 to 5 gets k0 = 0 and k1 = 3: slabs 0..2, 2..4 and
                // 4..6. One lying flat at 4 gets k0 = 2 and k1 raised from 2 to 3. Floor also
                // handles negatives: -1 falls in slab -2..0.
                const double k0 = std::floor(static_cast<double>(lo) / static_cast<double>(step));
                // A triangle flat on a slab plane still belongs to the slab above it.
                const double k1 = std::fmax(std::ceil(static_cast<double>(hi) / static_cast<double>(step)), k0 + 1.0);
                if (!(step > 0.0f) || !finite || !std::isfinite(k0) || !std::isfinite(k1) || k1 - k0 > kMaxSlabsPerTriangle) {
                    appendPolygon(out, tri);
                    continue;
                }
                for (double k = k0; k < k1; k += 1.0) {
                    // Neighbouring slabs compute their common plane from the same product, so both
                    // are cut at the same float.
                    const auto below = static_cast<float>(k * step), above = static_cast<float>((k + 1.0) * step);
                    appendPolygon(out, clipVerticesAtPlane(clipVerticesAtPlane(tri, axis, true, below), axis, false,
                                                           above));
                }
            }
        }
        out.parts.push_back({firstVertex, static_cast<std::uint32_t>(countOf(out)) - firstVertex, firstIndex,
                             static_cast<std::uint32_t>(out.indices.size()) - firstIndex, part.material, part.color});
    }
    return out;
}

// Height is not rotated, and normals go through the same axes without rescaling, so the axes
// should be perpendicular unit vectors in the ground plane for normals to keep their length.
void appendPlacedMesh(const MeshData& source, int materialBase, const Vec3& origin, const Vec3& axisX,
                      const Vec3& axisZ, MeshData& target) {
    if (source.positions.size() < 3 || materialBase < 0) return;
    appendTransformed(source, materialBase, target, [&](MeshVertexRecord& r) {
        const Vec3 p = add(add(origin, scaled(axisX, r[0])), add(Vec3{0.0f, r[1], 0.0f}, scaled(axisZ, r[2])));
        const Vec3 n = add(add(scaled(axisX, r[3]), Vec3{0.0f, r[4], 0.0f}), scaled(axisZ, r[5]));
        r[0] = p.x, r[1] = p.y, r[2] = p.z;
        r[3] = n.x, r[4] = n.y, r[5] = n.z;
    });
}

void appendBentMesh(const MeshData& source, int materialBase, const std::vector<CurveSample>& samples, float startArc,
                    float direction, float lateralOffset, MeshData& target, float scale, float heightOffset) {
    if (source.positions.size() < 3 || materialBase < 0) return;
    // Reversal flips both the arc and the sideways direction, a half turn about the vertical and
    // not a mirror image, so the triangle winding stays valid.
    const float g = direction >= 0.0f ? 1.0f : -1.0f;
    appendTransformed(source, materialBase, target, [&](MeshVertexRecord& r) {
        // With startArc 10, scale 1 and direction -1, x = 3 reads the curve at arc 7. curveAt
        // clamps to the end samples, so vertices beyond either end collapse onto the end
        // cross-section.
        const CurveSample at = curveAt(samples, startArc + g * scale * r[0]);
        const Vec3& t = at.tangent;
        const float len = std::sqrt(t.x * t.x + t.z * t.z);
        // The normal is turned by the ground direction only, so a sloping curve raises the mesh
        // without tilting its normals.
        const Vec3 h = len > 0.0f ? Vec3{t.x / len, 0.0f, t.z / len} : Vec3{t.x, 0.0f, t.z};
        const Vec3 p = add(add(at.position, scaled(at.side, g * (r[2] + lateralOffset))),
                           Vec3{0.0f, r[1] + heightOffset, 0.0f});
        const Vec3 n = add(scaled(add(scaled(h, r[3]), scaled(at.side, r[5])), g), Vec3{0.0f, r[4], 0.0f});
        r[0] = p.x, r[1] = p.y, r[2] = p.z;
        r[3] = n.x, r[4] = n.y, r[5] = n.z;
    });
}

MeshData rightHalfOf(const MeshData& mesh) {
    MeshData out = mesh;
    out.indices.clear();
    out.parts.clear();
    const std::size_t count = countOf(mesh);
    for (const MeshPart& part : mesh.parts) {
        if (part.indexCount <= 2) continue;
        const auto firstIndex = static_cast<std::uint32_t>(out.indices.size());
        for (std::uint32_t j = 0; j + 3 <= part.indexCount; j += 3) {
            const std::size_t at = static_cast<std::size_t>(part.firstIndex) + j;
            if (at + 3 > mesh.indices.size()) break;
            const std::uint32_t a = mesh.indices[at], b = mesh.indices[at + 1], c = mesh.indices[at + 2];
            if (a >= count || b >= count || c >= count) continue;
            // The sum of three z values is compared with three times the centroid limit, which
            // saves a division.
            const float z = mesh.positions[3 * a + 2] + mesh.positions[3 * b + 2] + mesh.positions[3 * c + 2];
            if (z >= -0.03f) out.indices.insert(out.indices.end(), {a, b, c});
        }
        const auto kept = static_cast<std::uint32_t>(out.indices.size()) - firstIndex;
        // Parts left without triangles are dropped, so part numbers can differ from the source;
        // the vertex ranges still hold because no vertex was removed.
        if (kept > 0) out.parts.push_back({part.firstVertex, part.vertexCount, firstIndex, kept, part.material, part.color});
    }
    return out;
}

} // namespace vesk::engine
