/*
 * Turns one curve's sampled centre line into textured triangles, one material after another:
 * surface, markings, pavement, then tram bed. A single builder carries the target mesh, the
 * samples, the range of arc to cover and the bookkeeping of the open part, so each part has to be
 * opened, filled and closed before the next begins. Bands, kerbs and arrows walk stations along
 * the arc, look up the sample there and offset it sideways; caps are fanned around the end points
 * instead. The tram bed comes last because it narrows the builder's arc range for itself.
 */
#include "engine/curves/mesh.h"

#include "core/log.h"
#include "engine/curves/math.h"
#include "engine/curves/mesh_writing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace vesk::engine {

using render::Vec3;

namespace {

constexpr std::uint8_t kFlagTram = 0x04;
constexpr std::uint8_t kFlagOneWay = 0x20;
// Drops the centre dashes on any curve; its effect on arrows and tram track needs kFlagOneWay as
// well.
constexpr std::uint8_t kFlagSingleLane = 0x40;
constexpr float kEndExtension = 3.0f;  // the small road's endExtension

// The fields follow the argument order of appendCurveStrip after the builder. A pieceCover equal
// to pieceLength gives an unbroken band, a smaller one leaves gaps. Heights are layered 0.01 apart
// (carriageway -0.2, markings -0.19, track -0.18) so that overlapping bands are not coplanar and
// do not flicker.
struct StripRow {
    float x0, x1, y, pieceLength, pieceOffset, pieceCover, u0, uPerUnit, vAtX0, vAtX1;
};

constexpr StripRow kCarriageway{-3.0f, 3.0f, -0.2f, 12, 0, 12, 0.2101f, -0.008375f, 0.9856f, 0.9368f};
constexpr StripRow kLeftEdgeLine{-2.81f, -2.52f, -0.19f, 9, 0, 9, 0.9916f, -0.1099f, 0.0372f, 0.0052f};
constexpr StripRow kRightEdgeLine{2.52f, 2.81f, -0.19f, 9, 0, 9, 0.9916f, -0.1099f, 0.0722f, 0.0401f};
// One dash of 2.27 in every 6, beginning at 2: arcs 2 to 4.27, 8 to 10.27 and so on.
constexpr StripRow kCentreDashes{-0.19f, 0.1f, -0.19f, 6, 2, 2.27f, 0.4317f, -0.03546f, 0.1099f, 0.0764f};
constexpr StripRow kLeftPavement{-6.0f, -3.0f, 0.0f, 12, 0, 12, 0.5383f, -0.008925f, 0.0458f, 0.019f};
constexpr StripRow kRightPavement{3.0f, 6.0f, 0.0f, 12, 0, 12, 0.8597f, -0.008933f, 0.019f, 0.0458f};
constexpr float kSixth = 1.0f / 6.0f;
constexpr StripRow kLeftTrack{-2.2f, -0.8f, -0.18f, 6, 0, 6, 1, -kSixth, 0.1875f, 0.0625f};
constexpr StripRow kBetweenTracks{-0.8f, 0.8f, -0.18f, 6, 0, 6, 1, -kSixth, 0.0625f, 0.0625f};
constexpr StripRow kRightTrack{0.8f, 2.2f, -0.18f, 6, 0, 6, 1, -kSixth, 0.0625f, 0.1875f};
// As wide as one track of the pair. Shifted sideways by 1.5 it spans 0.8 to 2.2, exactly
// kRightTrack.
constexpr StripRow kCentreTrack{-0.7f, 0.7f, -0.18f, 6, 0, 6, 1, -kSixth, 0.1875f, 0.0625f};

void strip(CurveMeshBuilder& b, const StripRow& r) {
    appendCurveStrip(b, r.x0, r.x1, r.y, r.pieceLength, r.pieceOffset, r.pieceCover, r.u0, r.uPerUnit, r.vAtX0,
                     r.vAtX1);
}

// x follows the sample's side vector including its vertical part, while y is added straight up.
Vec3 lateral(const CurveSample& at, float x, float y) {
    return {at.position.x + x * at.side.x, at.position.y + x * at.side.y + y, at.position.z + x * at.side.z};
}

// Runs from 0 to 1 with zero slope at both ends. Expects c already clamped to 0 .. 1.
float smoothstep(float c) { return c * c * (3.0f - 2.0f * c); }

// Spaces arrows of length 4 at 25 apart and centres the row in the usable arc. For an untrimmed
// curve of length 100 without free ends, g = 6 and h = 90, so n = 4 and first = 10.5; the last
// arrow covers 85.5 to 89.5, leaving 10.5 at either end.
void arrows(CurveMeshBuilder& b, std::uint8_t flags, bool startFree, bool endFree) {
    const float g = std::max(startFree ? kEndExtension : 0.0f, b.arcStart) + 6.0f;
    const float h = std::min(b.length - (endFree ? kEndExtension : 0.0f), b.arcEnd) - 6.0f - 4.0f;
    // h is the last allowed arrow start, so an untrimmed curve without free ends needs a length of
    // at least 16 to get one.
    if (!(h >= g)) return;
    const int n = static_cast<int>(std::floor((h - g) / 25.0f)) + 1;
    const float first = g + ((h - g) - static_cast<float>(n - 1) * 25.0f) / 2.0f;
    const std::vector<float> laterals =
        (flags & kFlagSingleLane) != 0 ? std::vector<float>{0.0f} : std::vector<float>{-1.5f, 1.5f};
    for (int k = 0; k < n; ++k) {
        const float start = first + 25.0f * static_cast<float>(k);
        for (const float c : laterals) {
            std::uint32_t prevA = 0, prevB = 0;
            // Four quads per arrow, so that it bends with the curve.
            for (int t = 0; t <= 4; ++t) {
                const CurveSample at = curveAt(b.samples, start + static_cast<float>(t));
                const float v = 0.977f - 0.09525f * static_cast<float>(t);
                const std::uint32_t a = appendVertex(b.mesh, lateral(at, c - 0.5f, -0.19f), kUp, 0.027f, v);
                const std::uint32_t bb = appendVertex(b.mesh, lateral(at, c + 0.5f, -0.19f), kUp, 0.07f, v);
                if (t > 0) {
                    appendWound(b.mesh, prevA, prevB, a, kUp);
                    appendWound(b.mesh, prevB, bb, a, kUp);
                }
                prevA = a, prevB = bb;
            }
        }
    }
}

} // namespace

std::vector<float> curveStations(float a, float b) {
    const float span = b - a;
    int n = 1;
    // A span of 4 gives three steps of 1.33. The upper bound keeps the cast to int in range; a
    // longer span gets a single step.
    if (span > 1.5f && span <= kCurveMeshMaxLength * 2.0f) n = static_cast<int>(std::ceil(span / 1.5f));
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) out.push_back(a + static_cast<float>(k) * span / static_cast<float>(n));
    return out;
}

// Remembers where the mesh's arrays stand, since they may already hold other geometry. Closing
// takes the difference, so parts cannot be nested.
void openCurveMeshPart(CurveMeshBuilder& b, int material) {
    b.firstVertex = vertexCount(b.mesh);
    b.firstIndex = static_cast<std::uint32_t>(b.mesh.indices.size());
    b.material = material;
    b.extra = -1;
}

void closeCurveMeshPart(CurveMeshBuilder& b) {
    b.vertexCount = vertexCount(b.mesh) - b.firstVertex;
    b.indexCount = static_cast<std::uint32_t>(b.mesh.indices.size()) - b.firstIndex;
    if (b.indexCount == 0) return;
    // An extra of -1 is stored as the largest 32-bit unsigned value.
    b.mesh.parts.push_back(
        {b.firstVertex, b.vertexCount, b.firstIndex, b.indexCount, b.material, static_cast<std::uint32_t>(b.extra)});
}

void appendCurveStrip(CurveMeshBuilder& b, float x0, float x1, float y, float pieceLength, float pieceOffset,
                      float pieceCover, float u0, float uPerUnit, float vAtX0, float vAtX1) {
    // Trims that meet or cross leave nothing to draw: length 10 with 6 cut at each end gives the
    // range 6 to 4.
    const float a0 = std::max(b.arcStart, 0.0f), b0 = std::min(b.arcEnd, b.length);
    if (!(b0 - a0 > 0.01f)) return;
    // Pieces are counted from arc 0 of the whole curve, not from the trimmed start, so a changed
    // trim cuts the pattern without sliding it. The extra piece on each side is harmless, as
    // pieces outside the range are skipped below.
    const auto first = static_cast<int>(std::floor(-pieceOffset / pieceLength)) - 1;
    const auto last = static_cast<int>(std::ceil((b.length - pieceOffset) / pieceLength)) + 1;
    for (int i = first; i <= last; ++i) {
        const float ps = static_cast<float>(i) * pieceLength + pieceOffset;
        const float a = std::max(ps, a0), e = std::min(ps + pieceCover, b0);
        if (e - a <= 0.01f) continue;
        std::uint32_t prevA = 0, prevB = 0;
        bool first_station = true;
        for (const float s : curveStations(a, e)) {
            const CurveSample at = curveAt(b.samples, s);
            const float o = b.lateralOffset ? b.lateralOffset(s) : 0.0f;
            // u is measured from the uncut piece start. A dash at 2 cut by a trim at 3 begins at
            // u0 + uPerUnit, not at u0. Since u restarts with each piece, neighbouring pieces
            // share no vertices.
            const float u = u0 + (s - ps) * uPerUnit;
            const std::uint32_t va = appendVertex(b.mesh, lateral(at, x0 + o, y), kUp, u, vAtX0);
            const std::uint32_t vb = appendVertex(b.mesh, lateral(at, x1 + o, y), kUp, u, vAtX1);
            if (!first_station) {
                appendWound(b.mesh, prevA, prevB, va, kUp);
                appendWound(b.mesh, prevB, vb, va, kUp);
            }
            first_station = false;
            prevA = va, prevB = vb;
        }
    }
}

// Unlike a strip it ignores lateralOffset and has no pieces: u stays constant and the texture
// varies only with height.
void appendCurveKerb(CurveMeshBuilder& b, float x, float bottom, float facing, float u) {
    const float a = std::max(b.arcStart, 0.0f), e = std::min(b.arcEnd, b.length);
    if (!(e - a > 0.01f)) return;
    std::uint32_t prevLower = 0, prevUpper = 0;
    bool firstStation = true;
    for (const float s : curveStations(a, e)) {
        const CurveSample at = curveAt(b.samples, s);
        const Vec3 n = scaled(at.side, facing);
        const std::uint32_t lower = appendVertex(b.mesh, lateral(at, x, bottom), n, u, 0.997f);
        const std::uint32_t upper = appendVertex(b.mesh, lateral(at, x, 0.0f), n, u, 0.9952f);
        if (!firstStation) {
            appendWound(b.mesh, prevLower, prevUpper, lower, n);
            appendWound(b.mesh, lower, prevUpper, upper, n);
        }
        firstStation = false;
        prevLower = lower, prevUpper = upper;
    }
}

// Sweeps a half circle in 16 steps from one side of the road through `outward` to the other.
// `outward` is used at the length given, so it must be a unit vector or the cap is stretched along
// the road.
void appendCurveCap(CurveMeshBuilder& b, Vec3 centre, Vec3 outward, bool ring) {
    const Vec3 d = outward;
    const Vec3 c = groundUnit(-d.z, d.x);
    const float pi = std::numbers::pi_v<float>;
    auto rim = [&](int i) {
        const float theta = static_cast<float>(i) * pi / 16.0f - pi / 2.0f;
        return add(scaled(c, std::sin(theta)), scaled(d, std::cos(theta)));
    };
    if (!ring) {
        const Vec3 mid = add(centre, Vec3{0.0f, -0.2f, 0.0f});
        const std::uint32_t centreVertex = appendVertex(b.mesh, mid, kUp, 0.16f, 0.9612f);
        std::uint32_t prev = 0;
        for (int i = 0; i <= 16; ++i) {
            const Vec3 q = scaled(rim(i), 3.0f);
            // Same texture scale as the carriageway: across the full width of 6, v runs from about
            // 0.9856 to 0.9368.
            const std::uint32_t v =
                appendVertex(b.mesh, add(mid, q), kUp, 0.16f - 0.008375f * dot(q, d), 0.9612f - 0.00813f * dot(q, c));
            if (i > 0) appendWound(b.mesh, centreVertex, prev, v, kUp);
            prev = v;
        }
        return;
    }
    std::uint32_t prev = 0;
    for (int i = 0; i <= 16; ++i) {
        const Vec3 r = rim(i);
        const Vec3 inner = add(centre, scaled(r, 3.0f)), outer = add(centre, scaled(r, 6.0f));
        const Vec3 in = scaled(r, -1.0f);
        // u advances with the arc length at the ring's middle radius, 4.5, at the right pavement's
        // scale.
        const float w = 0.8597f - 0.008933f * (static_cast<float>(i) / 16.0f) * 4.5f * pi;
        // Each step appends six vertices in a fixed order: pavement top, inner kerb, outer skirt,
        // two apiece because their normals differ. The index arithmetic below relies on this order
        // and on nothing being appended in between.
        const std::uint32_t v = appendVertex(b.mesh, inner, kUp, w, 0.019f);
        appendVertex(b.mesh, outer, kUp, w, 0.0458f);
        appendVertex(b.mesh, add(inner, Vec3{0.0f, -0.2f, 0.0f}), in, 0.1921f, 0.997f);
        appendVertex(b.mesh, inner, in, 0.1921f, 0.9952f);
        appendVertex(b.mesh, add(outer, Vec3{0.0f, -0.6f, 0.0f}), r, 0.1921f, 0.997f);
        appendVertex(b.mesh, outer, r, 0.1921f, 0.9952f);
        if (i > 0) {
            const Vec3 refs[3] = {kUp, in, r};
            for (std::uint32_t q = 0; q < 3; ++q) {
                const std::uint32_t p0 = prev + 2 * q, p1 = p0 + 1, c0 = v + 2 * q, c1 = c0 + 1;
                appendWound(b.mesh, p0, p1, c0, refs[q]);
                appendWound(b.mesh, p1, c1, c0, refs[q]);
            }
        }
        prev = v;
    }
}

void buildCurveMesh(const GridData::CurveRoad& road, CurveEnds ends, int surfaceMaterial, int markingMaterial,
                    int pavementMaterial, render::MeshData& mesh, int tramMaterial, float trimStart, float trimEnd,
                    bool shiftStart, bool shiftEnd) {
    const std::vector<CurveSample> shape = curveShape(road, ends);
    if (shape.empty()) return;
    const float length = shape.back().arc;
    // Written negated so that a NaN length is rejected too. Both early returns come before the
    // mesh is first touched.
    if (!(length <= kCurveMeshMaxLength)) {
        logWrite(LogLevel::Warn, "curve mesh: a curve " + std::to_string(length) +
                                     " long is longer than 100000 and is left out");
        return;
    }
    alignVertexArrays(mesh);
    const bool startFree = (ends & kCurveStart) != 0, endFree = (ends & kCurveEnd) != 0;
    // A trim is ignored at a free end, where the road runs its full length and is closed by a cap.
    CurveMeshBuilder b{mesh, shape, length, 0, 0, 0, 0, 0, -1, startFree ? 0.0f : trimStart,
                       endFree ? length : length - trimEnd, {}};
    const Vec3 startCentre = shape.front().position, endCentre = shape.back().position;
    // Both directions are read as pointing along the curve from start to end, so only the start's
    // is negated to face outward.
    const Vec3 startOut{-road.startDir[0], 0.0f, -road.startDir[1]};
    const Vec3 endOut{road.endDir[0], 0.0f, road.endDir[1]};

    // A negative material leaves its part out; the others are still built.
    if (surfaceMaterial >= 0) {
        openCurveMeshPart(b, surfaceMaterial);
        strip(b, kCarriageway);
        if (startFree) appendCurveCap(b, startCentre, startOut, false);
        if (endFree) appendCurveCap(b, endCentre, endOut, false);
        closeCurveMeshPart(b);
    }
    if (markingMaterial >= 0) {
        openCurveMeshPart(b, markingMaterial);
        strip(b, kLeftEdgeLine);
        strip(b, kRightEdgeLine);
        if ((road.flags & kFlagSingleLane) == 0) strip(b, kCentreDashes);
        if ((road.flags & kFlagOneWay) != 0) arrows(b, road.flags, startFree, endFree);
        closeCurveMeshPart(b);
    }
    if (pavementMaterial >= 0) {
        openCurveMeshPart(b, pavementMaterial);
        strip(b, kLeftPavement);
        strip(b, kRightPavement);
        // The first two are the kerbs facing the carriageway, 0.2 high; the last two are the
        // skirts facing away from the road, 0.6 high.
        appendCurveKerb(b, -3.0f, -0.2f, 1.0f, 0.2457f);
        appendCurveKerb(b, 3.0f, -0.2f, -1.0f, 0.1921f);
        appendCurveKerb(b, -6.0f, -0.6f, -1.0f, 0.2457f);
        appendCurveKerb(b, 6.0f, -0.6f, 1.0f, 0.1921f);
        if (startFree) appendCurveCap(b, startCentre, startOut, true);
        if (endFree) appendCurveCap(b, endCentre, endOut, true);
        closeCurveMeshPart(b);
    }
    if ((road.flags & kFlagTram) == 0 || tramMaterial < 0) return;

    // Saved before the range is narrowed, because the sideways shift below is measured from the
    // road's ends, not the track's.
    const float roadStart = b.arcStart, roadEnd = b.arcEnd;
    b.arcStart = startFree ? kEndExtension : trimStart;
    b.arcEnd = endFree ? length - kEndExtension : length - trimEnd;
    openCurveMeshPart(b, tramMaterial);
    if ((road.flags & kFlagOneWay) == 0) {
        strip(b, kLeftTrack);
        strip(b, kBetweenTracks);
        strip(b, kRightTrack);
    } else if ((road.flags & kFlagSingleLane) == 0) {
        strip(b, kRightTrack);
    } else {
        const float span = roadEnd - roadStart;
        // Length of the shift ramp: the span split into equal steps of at most 5. A span of 12
        // gives three steps of 4.
        const float step = span > 0.0f ? span / std::max(1.0f, std::ceil(span / 5.0f)) : 1.0f;
        // At a shifted end the single track starts in line with kRightTrack and eases to the
        // centre over one step. With a step of 4 the offset is 1.5 at the end, 0.75 after 2 and 0
        // from 4 on.
        b.lateralOffset = [=](float s) {
            const float e1 = shiftStart ? 1.5f * (1.0f - smoothstep(std::clamp((s - roadStart) / step, 0.0f, 1.0f)))
                                        : 0.0f;
            const float e2 =
                shiftEnd ? 1.5f * (1.0f - smoothstep(std::clamp((roadEnd - s) / step, 0.0f, 1.0f))) : 0.0f;
            // On a span of 5 or less the two ramps overlap; the larger offset wins, so they never
            // add up beyond 1.5.
            return std::max(e1, e2);
        };
        strip(b, kCentreTrack);
        b.lateralOffset = nullptr;
    }
    closeCurveMeshPart(b);
}

} // namespace vesk::engine
