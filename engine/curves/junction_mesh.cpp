/*
 * Turns a junction's arms into ground meshes built on outline rings. The rings are taken at
 * different widths and offsets but share one layout, so point i of one pairs with point i of
 * another. Tiled surfaces and the alley border are built in a local mesh and then copied over,
 * while pavements, rails and markings go straight into the output inside an open part. Strips
 * follow the corners from one arm's left point to the next arm's right point, leaving the mouths
 * open. In road junctions the surface lies 0.2 below the centre, markings 0.19 and rails 0.18, so
 * these layers share no plane.
 */
#include "engine/curves/junction_mesh.h"

#include "engine/curves/math.h"
#include "engine/curves/profile.h"
#include "engine/curves/mesh_shaping.h"
#include "engine/curves/mesh_writing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::engine {

using render::MeshData;
using render::Vec3;

namespace {

// Tied to the point count below (2 + 12 = 14), to the 13 in cornerChain and to the 12 in
// shapeAlleyHeights. Changed alone, it makes the ring size checks fail, and pavements and edge
// lines drop out.
constexpr int kCornerSegments = 12;
constexpr std::size_t kPointsPerArm = 14;  // right point, left point, 12 corner points

float groundDistance(Vec3 a, Vec3 b) { return std::hypot(b.x - a.x, b.z - a.z); }
float distance3(Vec3 a, Vec3 b) {
    const Vec3 d = sub(b, a);
    return std::sqrt(dot(d, d));
}
Vec3 lerp3(Vec3 a, Vec3 b, float t) { return add(a, scaled(sub(b, a), t)); }
Vec3 atHeight(Vec3 p, float y) { return {p.x, y, p.z}; }

// The 14 outline indices of arm e's corner chain: its left point, 12 corner points, the next arm's
// right point.
std::vector<std::size_t> cornerChain(std::size_t e, std::size_t arms) {
    std::vector<std::size_t> chain;
    for (std::size_t i = 1; i <= 13; ++i) chain.push_back(kPointsPerArm * e + i);
    // The wrap closes the ring: with 3 arms, arm 2 takes points 29 to 41 and then point 0, the
    // right point of arm 0.
    chain.push_back(kPointsPerArm * ((e + 1) % arms));
    return chain;
}

// Two-vertex cross-sections joined in order; each join is two triangles wound against `reference`.
struct Band {
    MeshData& mesh;
    bool started = false;
    std::uint32_t p0 = 0, p1 = 0;

    // With join false the pair opens a new strip, with no triangles back to the old one. Callers
    // use this to put a second pair on the same spot with another u, so that a repeating texture
    // can jump there instead of running backwards.
    void add(std::uint32_t c0, std::uint32_t c1, Vec3 reference, bool join = true) {
        if (started && join) {
            appendWound(mesh, p0, p1, c0, reference);
            appendWound(mesh, p1, c1, c0, reference);
        }
        started = true;
        p0 = c0, p1 = c1;
    }
};

MeshData fan(const std::vector<Vec3>& outline, Vec3 centre) {
    MeshData m;
    appendVertex(m, centre, kUp, 0.0f, 0.0f);
    for (const Vec3& p : outline) appendVertex(m, p, kUp, 0.0f, 0.0f);
    const auto n = static_cast<std::uint32_t>(outline.size());
    // Written as k + 2 <= n so that the unsigned count is not taken below zero. An outline of 42
    // points gives 41 triangles here; the call after the loop joins the last point to the first.
    for (std::uint32_t k = 0; k + 2 <= n; ++k) appendWound(m, 0, k + 1, k + 2, kUp);
    appendWound(m, 0, n, 1, kUp);
    m.parts.push_back({0, vertexCount(m), 0, static_cast<std::uint32_t>(m.indices.size()), 0, kNoTint});
    return m;
}

// Cuts the fan into tiles fixed in world x and z and gives each triangle the fit's UVs as if its
// tile lay at (baseX, baseZ).
MeshData tiled(const MeshData& fanMesh, const PlanarUV& fit, float stepX, float stepZ, float baseX, float baseZ) {
    // Cutting comes first because a triangle across a tile border would need two shifts. The tile
    // is then picked by the triangle's mean point, since its corners may lie exactly on a border.
    MeshData m = sliceMeshAlongX(sliceMeshAlongX(fanMesh, stepX, 0), stepZ, 2);
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
        float mx = 0.0f, mz = 0.0f;
        for (std::size_t j = 0; j < 3; ++j) {
            mx += m.positions[3 * m.indices[t + j]] / 3.0f;
            mz += m.positions[3 * m.indices[t + j] + 2] / 3.0f;
        }
        // With a step of 4, a mean at x = 9.5 gives floor(2.375) = 2 and a shift of -8, so it
        // lands 1.5 past baseX. A mean at -1 gets a shift of +4 and lands 3 past it.
        const float shiftX = -std::floor(mx / stepX) * stepX, shiftZ = -std::floor(mz / stepZ) * stepZ;
        for (std::size_t j = 0; j < 3; ++j) {
            const std::uint32_t k = m.indices[t + j];
            const float x = m.positions[3 * k] + shiftX + baseX, z = m.positions[3 * k + 2] + shiftZ + baseZ;
            const float u = fit.uOffset + fit.dUdx * x + fit.dUdz * z, v = fit.vOffset + fit.dVdx * x + fit.dVdz * z;
            m.uv0[2 * k] = m.uv1[2 * k] = u;
            m.uv0[2 * k + 1] = m.uv1[2 * k + 1] = v;
        }
    }
    return m;
}

// Copies a local layer into the output as one part of `material`.
void appendLocalLayer(MeshData& local, int material, MeshData& mesh) {
    // The part is set afresh over the final counts, because cutting can change them and the alley
    // border's mesh arrives with no part at all.
    local.parts.assign(1, {0, vertexCount(local), 0, static_cast<std::uint32_t>(local.indices.size()), 0, kNoTint});
    appendPlacedMesh(local, material, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, mesh);
}

void pavements(const CurveJunction& j, const std::vector<Vec3>& o, int material, MeshData& mesh) {
    const std::vector<Vec3> w = junctionOutline(j, 1, 0.0f, kCornerSegments);
    const std::size_t arms = j.arms.size();
    if (w.size() != o.size() || o.size() != kPointsPerArm * arms) return;
    const Vec3& c = j.center;
    const OpenMeshPart part = OpenMeshPart::open(mesh, material);
    for (std::size_t e = 0; e < arms; ++e) {
        const std::vector<std::size_t> chain = cornerChain(e, arms);
        float total = 0.0f;
        for (std::size_t i = 1; i < chain.size(); ++i) total += distance3(o[chain[i - 1]], o[chain[i]]);
        // Squeezes the texture on corners longer than 12, so that u stays between 0.8597 and about
        // 0.7525 (0.008933 * 12 = 0.1072). A corner of 24 gets scale 0.5; one of 8 keeps scale 1
        // and uses less of the range.
        const float scale = total > 12.0f ? 12.0f / total : 1.0f;
        Band top{mesh}, kerb{mesh}, skirt{mesh};
        float along = 0.0f;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (i > 0) along += distance3(o[chain[i - 1]], o[chain[i]]);
            const float u = 0.8597f - 0.008933f * along * scale;
            const Vec3 p = o[chain[i]], q = w[chain[i]];
            const Vec3 nIn = groundUnit(c.x - p.x, c.z - p.z), nOut = groundUnit(q.x - c.x, q.z - c.z);
            // Top and side faces need different normals, so p and q are each appended twice at
            // full height. The kerb face reaches 0.2 down, to the lowered carriageway, and the
            // outer skirt 0.6 down.
            const std::uint32_t v1 = appendVertex(mesh, p, kUp, u, 0.019f);
            const std::uint32_t v2 = appendVertex(mesh, q, kUp, u, 0.0458f);
            const std::uint32_t v3 = appendVertex(mesh, sub(p, {0.0f, 0.2f, 0.0f}), nIn, 0.1921f, 0.997f);
            const std::uint32_t v4 = appendVertex(mesh, p, nIn, 0.1921f, 0.9952f);
            const std::uint32_t v5 = appendVertex(mesh, sub(q, {0.0f, 0.6f, 0.0f}), nOut, 0.1921f, 0.997f);
            const std::uint32_t v6 = appendVertex(mesh, q, nOut, 0.1921f, 0.9952f);
            top.add(v1, v2, kUp);
            kerb.add(v3, v4, nIn);
            skirt.add(v5, v6, nOut);
        }
    }
    part.close(mesh);
}

Vec3 railSide(Vec3 t) { return scaled(groundUnit(-t.z, t.x), 0.7f); }

// Draws one track as a cubic curve. Its control points lie a third of the end distance inward from
// each end, against the arm directions, which point away from the junction, so the track meets
// both arms without a kink. Ends 12 apart put the controls 4 in.
void railPath(const CurveArm& a, const CurveArm& b, Vec3 p0, Vec3 p3, float height, MeshData& mesh) {
    const float d = distance3(p0, p3) / 3.0f;
    const Vec3 p1 = sub(p0, scaled(Vec3{a.dir.x, 0.0f, a.dir.z}, d));
    const Vec3 p2 = sub(p3, scaled(Vec3{b.dir.x, 0.0f, b.dir.z}, d));
    Vec3 pts[17];
    for (int k = 0; k <= 16; ++k) {
        const float t = static_cast<float>(k) / 16.0f, s = 1.0f - t;
        const Vec3 p = add(add(scaled(p0, s * s * s), scaled(p1, 3.0f * s * s * t)),
                           add(scaled(p2, 3.0f * s * t * t), scaled(p3, t * t * t)));
        pts[k] = atHeight(p, height);
    }
    Vec3 sides[17];
    for (int k = 0; k <= 16; ++k) sides[k] = railSide(sub(pts[std::min(k + 1, 16)], pts[std::max(k - 1, 0)]));
    Band band{mesh};
    auto section = [&](Vec3 p, Vec3 side, float u, bool join) {
        const std::uint32_t first = appendVertex(mesh, sub(p, side), kUp, u, 0.1875f);
        const std::uint32_t second = appendVertex(mesh, add(p, side), kUp, u, 0.0625f);
        band.add(first, second, kUp, join);
    };
    section(pts[0], sides[0], 1.0f, false);
    float arc = 0.0f, mark = 0.0f;
    for (int k = 1; k <= 16; ++k) {
        const float segment = distance3(pts[k - 1], pts[k]);
        const float arcBefore = arc;
        arc += segment;
        if (segment >= 0.0001f) {
            // A texture repeat is 6 long, with u falling from 1 to 0. In a segment from arc 5 to 8
            // the cut falls at w = 1/3: one pair ends the strip at u = 0, a second starts a new
            // one at u = 1, and the segment ends at u = 1 - 2/6. The 0.0001 keeps a track that
            // ends exactly on a repeat from getting an empty one.
            while (arc > mark + 6.0f + 0.0001f) {
                const float w = (mark + 6.0f - arcBefore) / segment;
                const Vec3 p = lerp3(pts[k - 1], pts[k], w);
                const Vec3 side = scaled(normalised(add(scaled(sides[k - 1], 1.0f - w), scaled(sides[k], w))), 0.7f);
                section(p, side, 0.0f, true);
                section(p, side, 1.0f, false);
                mark += 6.0f;
            }
        }
        section(pts[k], sides[k], 1.0f - (arc - mark) / 6.0f, true);
    }
}

void tramRails(const CurveJunction& j, int material, MeshData& mesh) {
    const OpenMeshPart part = OpenMeshPart::open(mesh, material);
    for (const CurveArm& a : j.arms) {
        // The pairs are ordered: a tram comes in on a and goes out on b, so three two-way tram
        // arms give 6 tracks. Addresses are compared, not curve indices, so both ends of one
        // looping curve count as two arms.
        for (const CurveArm& b : j.arms) {
            if (&a == &b || !a.tram || !b.tram) continue;
            Vec3 p0, p3;
            if (!junctionTramEnd(j, a, true, p0) || !junctionTramEnd(j, b, false, p3)) continue;
            railPath(a, b, p0, p3, j.center.y - 0.18f, mesh);
        }
    }
    part.close(mesh);
}

void crossings(const CurveJunction& j, MeshData& mesh) {
    const float y = j.center.y - 0.19f;
    for (const CurveArm& arm : j.arms) {
        if (arm.roundabout || arm.kind == 8 || arm.kind == 9) continue;
        const float cw = curveProfile(arm.kind).kerbOffset;
        // Bars are 0.61 wide at a spacing of 0.93, which leaves gaps of 0.32. With a kerb offset
        // of 4, (8 - 0.32) / 0.93 gives 8 bars from -3.56 to +3.56, centred on the arm; a very
        // narrow road still gets one.
        const int n = std::max(1, static_cast<int>((2.0f * cw - 0.32f) / 0.93f));
        const float first = -(0.93f * static_cast<float>(n) - 0.32f) / 2.0f;
        const Vec3 d = arm.dir;
        // The arm direction leads away from the junction, so subtracting it puts the bars on the
        // junction side of the arm point, between 0.17 and 2.88 from it.
        const Vec3 nearEdge = atHeight(sub(arm.point, scaled(d, 0.17f)), y);
        const Vec3 farEdge = atHeight(sub(arm.point, scaled(d, 2.88f)), y);
        const Vec3 sv{-d.z, 0.0f, d.x};
        for (int i = 0; i < n; ++i) {
            const float o = first + 0.93f * static_cast<float>(i);
            const float u0 = 0.1587f + 0.033f * static_cast<float>(i % 5), u1 = u0 + 0.0215f;
            const std::uint32_t va = appendVertex(mesh, add(nearEdge, scaled(sv, o)), kUp, u0, 0.5466f);
            const std::uint32_t vb = appendVertex(mesh, add(nearEdge, scaled(sv, o + 0.61f)), kUp, u1, 0.5466f);
            const std::uint32_t vc = appendVertex(mesh, add(farEdge, scaled(sv, o + 0.61f)), kUp, u1, 0.3492f);
            const std::uint32_t vd = appendVertex(mesh, add(farEdge, scaled(sv, o)), kUp, u0, 0.3492f);
            appendWound(mesh, va, vb, vc, kUp);
            appendWound(mesh, va, vc, vd, kUp);
        }
    }
}

void edgeLines(const CurveJunction& j, MeshData& mesh) {
    const std::vector<Vec3> l1 = junctionOutline(j, 0, -0.19f, kCornerSegments);
    const std::vector<Vec3> l2 = junctionOutline(j, 0, -0.48f, kCornerSegments);
    const std::size_t arms = j.arms.size();
    if (l1.size() != l2.size() || l1.size() != kPointsPerArm * arms) return;
    const float y = j.center.y - 0.19f;
    for (std::size_t e = 0; e < arms; ++e) {
        const std::vector<std::size_t> chain = cornerChain(e, arms);
        Band band{mesh};
        auto section = [&](Vec3 p, Vec3 q, float u, bool join) {
            const std::uint32_t first = appendVertex(mesh, atHeight(p, y), kUp, u, 0.0722f);
            const std::uint32_t second = appendVertex(mesh, atHeight(q, y), kUp, u, 0.0401f);
            band.add(first, second, kUp, join);
        };
        section(l1[chain[0]], l2[chain[0]], 0.9916f, false);
        float arc = 0.0f, mark = 0.0f;
        for (std::size_t i = 1; i < chain.size(); ++i) {
            const Vec3 a1 = l1[chain[i - 1]], b1 = l1[chain[i]], a2 = l2[chain[i - 1]], b2 = l2[chain[i]];
            const float segment = groundDistance(a1, b1);
            const float arcBefore = arc;
            arc += segment;
            if (segment >= 0.0001f) {
                while (arc > mark + 9.0f + 0.0001f) {
                    const float w = (mark + 9.0f - arcBefore) / segment;
                    section(lerp3(a1, b1, w), lerp3(a2, b2, w), 0.0025f, true);
                    section(lerp3(a1, b1, w), lerp3(a2, b2, w), 0.9916f, false);
                    mark += 9.0f;
                }
            }
            section(b1, b2, 0.9916f - 0.1099f * (arc - mark), true);
        }
    }
}

void roadJunction(const CurveJunction& j, int surfaceMaterial, const PlanarUV& fit, int pavementMaterial,
                  MeshData& mesh, int markingMaterial, int tramMaterial) {
    const std::vector<Vec3> o = junctionOutline(j, 0, 0.0f, kCornerSegments);
    if (o.size() < 3) return;
    const Vec3& c = j.center;
    if (surfaceMaterial >= 0 && fit.valid) {
        std::vector<Vec3> lowered;
        for (const Vec3& p : o) lowered.push_back({p.x, p.y - 0.2f, p.z});
        MeshData local = tiled(fan(lowered, {c.x, c.y - 0.2f, c.z}), fit, fit.maxX - fit.minX, fit.maxZ - fit.minZ,
                               fit.minX, fit.minZ);
        appendLocalLayer(local, surfaceMaterial, mesh);
    }
    if (pavementMaterial < 0) return;
    pavements(j, o, pavementMaterial, mesh);
    if (tramMaterial >= 0) tramRails(j, tramMaterial, mesh);
    if (markingMaterial >= 0) {
        const OpenMeshPart part = OpenMeshPart::open(mesh, markingMaterial);
        crossings(j, mesh);
        edgeLines(j, mesh);
        part.close(mesh);
    }
}

// Raises each arm's mouth to its point's height (never below the centre) and blends the corner
// points linearly between neighbouring arms along the corner.
void shapeAlleyHeights(const CurveJunction& j, std::vector<Vec3>& outline) {
    const std::size_t arms = j.arms.size();
    const float cy = j.center.y;
    for (std::size_t k = 0; k < arms; ++k) {
        const std::size_t next = (k + 1) % arms;
        const float yk = std::max(j.arms[k].point.y, cy), yNext = std::max(j.arms[next].point.y, cy);
        outline[kPointsPerArm * k].y = yk;
        outline[kPointsPerArm * k + 1].y = yk;
        const std::vector<std::size_t> chain = cornerChain(k, arms);
        float total = 0.0f;
        for (std::size_t i = 1; i < chain.size(); ++i) total += groundDistance(outline[chain[i - 1]], outline[chain[i]]);
        float along = 0.0f;
        for (std::size_t i = 1; i <= 12; ++i) {
            along += groundDistance(outline[chain[i - 1]], outline[chain[i]]);
            // Between mouths at heights 2 and 4, a point half way along the corner gets 3. If the
            // corner's points all coincide, the total is 0 and the middle height is used.
            const float t = total > 0.0f ? along / total : 0.5f;
            outline[chain[i]].y = std::max(yk + (yNext - yk) * t, cy);
        }
    }
}

// Lays a strip between the two rings along each corner, textured from the 0.6 of the fit next to
// maxZ, with x following the length walked. The strip is cut at multiples of stepX, because the
// texture has to jump back there.
void alleyBorder(const std::vector<Vec3>& o, const std::vector<Vec3>& in, const PlanarUV& fit,
                 float stepX, int material, MeshData& mesh) {
    const std::size_t arms = o.size() / kPointsPerArm;
    MeshData local;
    auto uvAt = [&](float x, float z, float& u, float& v) {
        u = fit.uOffset + fit.dUdx * x + fit.dUdz * z;
        v = fit.vOffset + fit.dVdx * x + fit.dVdz * z;
    };
    for (std::size_t e = 0; e < arms; ++e) {
        const std::vector<std::size_t> chain = cornerChain(e, arms);
        float acc = 0.0f;
        for (std::size_t i = 1; i < chain.size(); ++i) {
            const std::size_t p = chain[i - 1], q = chain[i];
            const float len = groundDistance(o[p], o[q]);
            if (len < 0.0001f) continue;
            std::vector<float> cuts{0.0f};
            // With stepX 4, a length of 3 already walked and a segment of 6, the borders at 4 and
            // 8 give cuts at 1/6 and 5/6, so three pieces.
            for (float m = (std::floor(acc / stepX) + 1.0f) * stepX; m < acc + len; m += stepX) cuts.push_back((m - acc) / len);
            cuts.push_back(1.0f);
            for (std::size_t c = 1; c < cuts.size(); ++c) {
                const float t0 = cuts[c - 1], t1 = cuts[c];
                // The piece's middle picks its repeat, since its ends may lie on a border. A piece
                // from 4 to 8 has its middle at 6 and base 4, so it runs from minX to maxX.
                const float base = std::floor(((acc + t0 * len) + (acc + t1 * len)) * 0.5f / stepX) * stepX;
                const float x0 = fit.minX + acc + t0 * len - base, x1 = fit.minX + acc + t1 * len - base;
                float u = 0, v = 0;
                uvAt(x0, fit.maxZ, u, v);
                const std::uint32_t va = appendVertex(local, lerp3(o[p], o[q], t0), kUp, u, v);
                uvAt(x1, fit.maxZ, u, v);
                const std::uint32_t vb = appendVertex(local, lerp3(o[p], o[q], t1), kUp, u, v);
                uvAt(x0, fit.maxZ - 0.6f, u, v);
                const std::uint32_t vc = appendVertex(local, lerp3(in[p], in[q], t0), kUp, u, v);
                uvAt(x1, fit.maxZ - 0.6f, u, v);
                const std::uint32_t vd = appendVertex(local, lerp3(in[p], in[q], t1), kUp, u, v);
                appendWound(local, va, vb, vc, kUp);
                appendWound(local, vb, vd, vc, kUp);
            }
            acc += len;
        }
    }
    if (!local.indices.empty()) appendLocalLayer(local, material, mesh);
}

void alleyJunction(const CurveJunction& j, int surfaceMaterial, const PlanarUV& fit, MeshData& mesh) {
    if (surfaceMaterial < 0 || !fit.valid) return;
    std::vector<Vec3> o = junctionOutline(j, 1, 0.0f, kCornerSegments);
    std::vector<Vec3> in = junctionOutline(j, 1, -0.6f, kCornerSegments);
    if (o.size() < 3 || in.size() != o.size()) return;
    const std::size_t arms = j.arms.size();
    const bool perArm = arms > 0 && o.size() == kPointsPerArm * arms;
    if (perArm) {
        for (std::size_t k = 0; k < arms; ++k) {
            // Moves the mouth points of both rings 0.1 past the arm point into the curve, so that
            // the junction overlaps the road there. This precedes the heights, which are shared
            // out by ground length.
            const Vec3 shift = scaled(j.arms[k].dir, 0.1f);
            for (std::size_t i = 0; i < 2; ++i) {
                o[kPointsPerArm * k + i] = add(o[kPointsPerArm * k + i], shift);
                in[kPointsPerArm * k + i] = add(in[kPointsPerArm * k + i], shift);
            }
        }
        shapeAlleyHeights(j, o);
        shapeAlleyHeights(j, in);
    }
    const float stepX = fit.maxX - fit.minX, stepZ = fit.maxZ - fit.minZ;
    // Written as negations so that a NaN size returns as well. The lower limit also keeps the
    // number of cuts down.
    if (!(stepX >= 0.5f) || !(stepZ >= 0.5f)) return;
    // The surface takes a band 1.5 deep from the middle of the fit: if the fit's z runs from 0 to
    // 4, the band runs from 1.25 to 2.75.
    MeshData surface = tiled(fan(in, j.center), fit, stepX, 1.5f, fit.minX, (fit.minZ + fit.maxZ) / 2.0f - 0.75f);
    appendLocalLayer(surface, surfaceMaterial, mesh);
    if (o.size() >= kPointsPerArm && o.size() % kPointsPerArm == 0)
        alleyBorder(o, in, fit, stepX, surfaceMaterial, mesh);
}

} // namespace

void buildJunctionMesh(const CurveJunction& junction, int surfaceMaterial, const PlanarUV& surfaceFit,
                       int pavementMaterial, MeshData& mesh, int markingMaterial, int tramMaterial) {
    alignVertexArrays(mesh);
    // Alleys join only alleys, so the junction's kind holds for its arms here. Other junctions may
    // mix kinds, which is why the road layers go by each arm's own kind.
    if (junction.kind == kCurveAlley) alleyJunction(junction, surfaceMaterial, surfaceFit, mesh);
    else roadJunction(junction, surfaceMaterial, surfaceFit, pavementMaterial, mesh, markingMaterial, tramMaterial);
}

} // namespace vesk::engine
