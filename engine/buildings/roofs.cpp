// The roofs of the ordinary building types: a pitched roof over four corners, or the outline
// filled flat with a parapet and objects placed at random points of the roof's own stream.
#include "core/log.h"
#include "engine/buildings/builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace vesk::engine {

using render::Vec3;

namespace {

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero-length vector comes back unchanged instead of being divided by zero, so two coinciding
// points give a zero axis and not NaN coordinates.
Vec3 unit(Vec3 a) {
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? scale(a, 1 / l) : a;
}
Vec3 midpoint(Vec3 a, Vec3 b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }

// The roof's random stream: one draw is S = mix(S + 0x9E37).
struct RoofStream {
    // Holds the value drawn last; the next draw goes on from it. Each roof starts from
    // look.cornerMix, so the same building gets the same roof again, and an added or removed draw
    // shifts everything placed after it.
    std::uint32_t state;
    std::uint32_t draw() { return state = lookMix(state + 0x9E37u); }
    // The low 16 bits of a value as a fraction 0..1.
    static float fraction(std::uint32_t v) { return static_cast<float>(v & 0xFFFFu) / 65535.0f; }
};

// One slope of a pitched roof: its eave from e0 to e1 at T and the ridge ends above them.
struct Slope {
    Vec3 e0, e1, r1, r0;  // r1 above the end near e1, r0 near e0
    Vec3 normal;
};

} // namespace

// Takes the first four outline points as the corners, so the outline and `edges` must hold at
// least four. The ridge runs parallel to the longer pair of sides, two slopes rise to it and two
// wall triangles close the ends. Panels, windows and chimneys follow in that order, since the
// windows depend on which slope the panels took and the chimneys go on with the windows' random
// stream.
void ProcBuildingBuilder::appendPitchedRoof() {
    const float T = top;
    Vec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = {outline[static_cast<std::size_t>(i)].first, T, outline[static_cast<std::size_t>(i)].second};
    const float l01 = std::hypot(p[1].x - p[0].x, p[1].z - p[0].z);
    const float l12 = std::hypot(p[2].x - p[1].x, p[2].z - p[1].z);
    // Equal sides count as along the first edge. Example for corners 12 by 8: ridgeLength is 12,
    // half is 4, and without a roof height in the record the rise is 0.8 * 4 = 3.2 and slopeLength
    // about 5.12.
    const bool alongFirst = l12 <= l01;
    const float ridgeLength = std::max(l01, l12), half = std::min(l01, l12) / 2;
    const float rise = building->roofHeight > 0 ? building->roofHeight : 0.8f * half;
    const float ridgeY = T + rise;
    const float slopeLength = std::hypot(half, rise);
    auto raised = [ridgeY](Vec3 v) { return Vec3{v.x, ridgeY, v.z}; };
    // The ridge runs from r0 to r1 over the midpoints of the short edges.
    const Vec3 r0 = raised(alongFirst ? midpoint(p[3], p[0]) : midpoint(p[0], p[1]));
    const Vec3 r1 = raised(alongFirst ? midpoint(p[1], p[2]) : midpoint(p[2], p[3]));
    Slope slopes[2];
    // The second slope runs the other way round the outline, so its ridge ends are swapped. Each
    // ridge end must stand above the near end of its eave, or the quad would cross itself.
    if (alongFirst) {
        slopes[0] = {p[0], p[1], r1, r0, {}};
        slopes[1] = {p[2], p[3], r0, r1, {}};
    } else {
        slopes[0] = {p[1], p[2], r1, r0, {}};
        slopes[1] = {p[3], p[0], r0, r1, {}};
    }
    for (Slope& s : slopes) {
        s.normal = upwardNormal(s.e0, s.e1, s.r1);
        // One texture repeat covers 3 units both ways: a ridge of 12 gives 4 repeats.
        appendQuad(meshes, 11, s.e0, s.e1, s.r1, s.r0, s.normal, 0, 0, ridgeLength / 3, slopeLength / 3);
    }

    // Gables under the ridge ends, facing out square to their short edges.
    const int gableRepeats = std::max(1, static_cast<int>(std::round(2 * half / look.bayWidth)));
    // The vertical texture coordinate counts from `base`, not from the eave: the gable starts at
    // g, and its apex adds the rise in the same scale.
    const float g = (T - base) / look.tileV;
    // The edges the ridge does not run along: 1 and 3 when it follows the first edge, otherwise 0
    // and 2.
    const int shortEdges[2] = {alongFirst ? 1 : 0, alongFirst ? 3 : 2};
    for (int e : shortEdges) {
        const Vec3 a = p[e], b = p[(e + 1) % 4];
        const Vec3 apex = raised(midpoint(a, b));
        const BuildingEdge& edge = edges[static_cast<std::size_t>(e)];
        const float n = static_cast<float>(gableRepeats);
        appendTriangle(meshes, look.wallSlot, a, b, apex, {edge.normalX, 0, edge.normalZ}, {0, g}, {n, g},
                       {n / 2, g + rise / look.tileV});
    }

    // Solar panels on the slope facing +z most, when the corner hash says so.
    int panelSlope = -1;
    // Remainders 0 to 39 give panels, 40 of 100. The test uses a hash of its own and takes nothing
    // from the random stream below; on equal normals the first slope wins.
    if (lookTail(look.cornerHash ^ 0x50A7u) % 100 <= 39) panelSlope = slopes[0].normal.z >= slopes[1].normal.z ? 0 : 1;
    // Gives two unit axes in the plane of the slope: u along the eave and w square to it. The sign
    // of the cross product depends on the corner order, so w is flipped where needed to point up
    // the slope.
    auto slopeAxes = [](const Slope& s, Vec3& u, Vec3& w) {
        u = unit(sub(s.e1, s.e0));
        w = unit(cross(s.normal, u));
        if (w.y < 0) w = scale(w, -1);
    };
    if (panelSlope >= 0) {
        const Slope& s = slopes[panelSlope];
        Vec3 u, w;
        slopeAxes(s, u, w);
        // Raises the panels off the tiles; in the same plane the two surfaces would flicker
        // through each other.
        const Vec3 lift = scale(s.normal, 0.05f);
        // The rows and columns are counted as well: the roof's height is the record's, and on a
        // slope of 1e6 the rows would be hundreds of thousands, on one of 1e28 the step would no
        // longer move b at all. The bounds lie far beyond any real roof (a slope of about 220 m,
        // a ridge of about 540 m).
        constexpr int kMaxPanelRows = 64, kMaxPanelColumns = 256;
        int row = 0;
        // Panels are 1 by 1.6 with small gaps, within 20 to 70 percent of the slope and 25 to 75
        // percent of the ridge. For the 12 by 8 roof, b = 1.02 fits and 2.72 does not (4.32 is
        // past 3.58), while a runs 3, 4.05, 5.1, 6.15, 7.2: one row of five. A slope of 3.2 or
        // less gets none.
        for (float b = 0.2f * slopeLength; b + 1.6f < 0.7f * slopeLength && row < kMaxPanelRows; b += 1.7f, ++row) {
            int column = 0;
            for (float a = 0.25f * ridgeLength; a + 1.0f < 0.75f * ridgeLength && column < kMaxPanelColumns;
                 a += 1.05f, ++column) {
                const Vec3 q = add(add(s.e0, lift), add(scale(u, a), scale(w, b)));
                appendQuad(meshes, 20, q, add(q, u), add(add(q, u), scale(w, 1.6f)), add(q, scale(w, 1.6f)), s.normal, 0,
                           0, 1, 1);
            }
        }
    }

    // Roof windows at evenly spaced places, some left empty.
    RoofStream stream{look.cornerMix};
    // One place per full 6 units of ridge, at least one: a ridge of 12 has two, centred at 0.25
    // and 0.75 of the eave.
    const int places = std::max(1, static_cast<int>(std::floor(ridgeLength / 6)));
    for (int si = 0; si < 2; ++si) {
        // The slope with panels makes no draws either, so the chimneys below differ between roofs
        // with and without panels.
        if (si == panelSlope) continue;
        const Slope& s = slopes[si];
        Vec3 u, w;
        slopeAxes(s, u, w);
        for (int k = 0; k < places; ++k) {
            // Each place costs one draw whether or not it gets a window.
            if (RoofStream::fraction(stream.draw()) < 0.25f) continue;
            const float along = (static_cast<float>(k) + 0.5f) / static_cast<float>(places);
            const Vec3 c = add(add(s.e0, scale(sub(s.e1, s.e0), along)),
                               add(scale(w, 0.35f * slopeLength), scale(s.normal, 0.04f)));
            auto rect = [&](Vec3 centre, float hu, float hw) {
                return std::array<Vec3, 4>{add(centre, add(scale(u, -hu), scale(w, -hw))),
                                           add(centre, add(scale(u, hu), scale(w, -hw))),
                                           add(centre, add(scale(u, hu), scale(w, hw))),
                                           add(centre, add(scale(u, -hu), scale(w, hw)))};
            };
            const auto frameCorners = rect(c, 0.53f, 0.68f);
            appendQuad(meshes, 14, frameCorners[0], frameCorners[1], frameCorners[2], frameCorners[3], s.normal, 0, 0, 1,
                       1);
            // The pane lies 0.01 above the frame and is 0.08 smaller on each side, so the frame
            // shows as a border round it.
            const auto pane = rect(add(c, scale(s.normal, 0.01f)), 0.45f, 0.6f);
            appendQuad(meshes, nextPane(stream.state), pane[0], pane[1], pane[2], pane[3], s.normal, 0, 0, 1, 1);
        }
    }

    // One to three chimneys on the ridge line.
    const int chimneys = static_cast<int>(std::floor(2 * RoofStream::fraction(stream.draw()))) + 1;
    const Vec3 ridgeAxis = unit(sub(r1, r0));
    for (int i = 0; i < chimneys; ++i) {
        // Keeps the chimney between 20 and 80 percent of the ridge, away from the gables.
        const float t = 0.2f + 0.6f * RoofStream::fraction(stream.draw());
        const Vec3 c = add(r0, scale(sub(r1, r0), t));
        // The block starts below the ridge, at 0.4 of the rise, so that its foot is hidden inside
        // the roof on both slopes.
        appendBlock(meshes, 6, 13, c.x, c.z, T + 0.4f * rise, T + rise + 0.9f, ridgeAxis.x, ridgeAxis.z, 0.35f, 0.35f);
    }
}

// Returns false, with a warning and nothing appended, when the outline cannot be triangulated.
// Otherwise it lays the surface and parapet, then places objects from large to small. Each
// scattered object is entered in `roofObjects`, which the later ones are tested against, so the
// order of the blocks decides who gets the room.
bool ProcBuildingBuilder::appendOutlineRoof() {
    OutlineTriangles triangles;
    if (!triangulateOutline(outline, triangles)) {
        char line[120];
        std::snprintf(line, sizeof line, "proc buildings: an outline of %zu points did not triangulate (no roof)",
                      outline.size());
        logWrite(LogLevel::Warn, line);
        return false;
    }
    const bool hall = building->type == 0;
    const float T = top;
    const std::uint32_t H = look.hash;

    // Surface, with UVs along the roof axes.
    const int surfaceSlot = hall ? 12 : 10;
    const float uvScale = hall ? 6.0f : 8.0f;
    // The surface lies 0.02 above T, the height at which the parapets and objects start.
    auto roofPoint = [&](std::uint64_t i) { return Vec3{outline[i].first, T + 0.02f, outline[i].second}; };
    auto roofUv = [&](const Vec3& q) { return UvPair{(q.x * ux + q.z * uz) / uvScale, (q.x * vx + q.z * vz) / uvScale}; };
    for (const auto& t : triangles) {
        const Vec3 a = roofPoint(t[0]), b = roofPoint(t[1]), c = roofPoint(t[2]);
        appendTriangle(meshes, surfaceSlot, a, b, c, {0, 1, 0}, roofUv(a), roofUv(b), roofUv(c));
    }

    // Parapet along every edge: outer face, top, inner face.
    const float P = hall ? 0.5f : 0.8f;
    for (std::size_t i = 0, n = outline.size(); i < n; ++i) {
        const auto [ax, az] = outline[i];
        const auto [bx, bz] = outline[(i + 1) % n];
        const float len = std::hypot(bx - ax, bz - az);
        // Skips edges too short to give a reliable direction, repeated points among them. Written
        // negated so that a NaN length is skipped too.
        if (!(len >= 0.05f)) continue;
        const float dx = (bx - ax) / len, dz = (bz - az) / len;
        // The edge direction turned a quarter: an edge along +x faces -z. This points outwards for
        // the outline order that makes the area below positive, so both depend on the same order.
        const Vec3 out{dz, 0, -dx};
        const Vec3 in = scale(out, -0.35f);
        const Vec3 a{ax, T, az}, b{bx, T, bz};
        const Vec3 aTop{ax, T + P, az}, bTop{bx, T + P, bz};
        appendQuad(meshes, 13, a, b, bTop, aTop, out, 0, 0, len / 4, 0.2f);
        appendQuad(meshes, 13, aTop, bTop, add(bTop, in), add(aTop, in), {0, 1, 0}, 0, 0, len / 4, 0.1f);
        appendQuad(meshes, 13, add(a, in), add(b, in), add(bTop, in), add(aTop, in), scale(out, -1), 0, 0, len / 4,
                   0.2f);
    }

    // The signed area from the cross products of neighbouring points, summed in double because
    // large products that nearly cancel would lose their digits in float.
    double twiceArea = 0;
    for (std::size_t i = 0, n = outline.size(); i < n; ++i) {
        const auto [xp, zp] = outline[(i + n - 1) % n];
        const auto [x, z] = outline[i];
        twiceArea += static_cast<double>(xp) * z - static_cast<double>(x) * zp;
    }
    const double area = twiceArea / 2;
    RoofStream stream{look.cornerMix};
    float px = 0, pz = 0;
    // Takes two draws, x before z, from the bounding box. The point may lie outside the outline,
    // and a rejected point has used up its draws all the same.
    auto randomPoint = [&] {
        const std::uint32_t r1 = stream.draw(), r2 = stream.draw();
        px = minX + (maxX - minX) * RoofStream::fraction(r1);
        pz = minZ + (maxZ - minZ) * RoofStream::fraction(r2);
    };
    auto fits = [&](float a, float b, float margin) { return rectInsideOutline(px, pz, a, b, margin); };
    // `k` is the room the new object needs round its centre; each existing object adds its own
    // radius.
    auto clear = [&](float k) {
        return std::all_of(roofObjects.begin(), roofObjects.end(),
                           [&](const RoofObject& o) { return std::hypot(px - o.x, pz - o.z) >= o.radius + k; });
    };
    // Places up to `count` objects in at most `attempts` random points.
    auto scatter = [&](int count, int attempts, float a, float b, float margin, float clearance, auto place) {
        int placed = 0;
        for (int i = 0; i < attempts && placed < count; ++i) {
            randomPoint();
            if (!fits(a, b, margin) || !clear(clearance)) continue;
            place();
            ++placed;
        }
    };

    const bool hallPanels = hall && (H & (1u << 12));
    if (hallPanels) placeRoofPanels(400);
    if (!hall || hallPanels) {
        // One per 180 square units, from 1 to 5: an area of 600 gives 3.
        const int skylights = std::min(5, std::max(1, static_cast<int>(std::floor(area / 180))));
        scatter(skylights, 60, 1, 0.75f, 0.8f, 1.6f, [&] {
            appendBlock(meshes, 14, 19, px, pz, T, T + 0.45f, ux, uz, 1, 0.75f);
            roofObjects.push_back({px, pz, 1.4f});
        });
        if (area > 300) {
            scatter(1, 30, 1.6f, 1.3f, 0.8f, 2.3f, [&] {
                appendBlock(meshes, look.wallSlot, 10, px, pz, T, T + 2.5f, ux, uz, 1.6f, 1.3f);
                // The door stands 0.01 in front of the block's face at 1.3, so that the two do not
                // share a plane.
                const Vec3 door{px + vx * 1.31f, T, pz + vz * 1.31f};
                const Vec3 half{ux * 0.5f, 0, uz * 0.5f};
                appendQuad(meshes, 9, sub(door, half), add(door, half), add(add(door, half), {0, 2.1f, 0}),
                           add(sub(door, half), {0, 2.1f, 0}), {vx, 0, vz}, 0, 0, 1, 1);
                roofObjects.push_back({px, pz, 2.1f});
            });
        }
        // Reads the state without drawing, so the boxes and pipes get the same random numbers
        // whichever way the test falls. Remainders 0 to 44 pass.
        const std::uint32_t s = stream.state;
        if (lookTail(s ^ (s >> 16) ^ 0x5017u) % 100 <= 44) placeRoofPanels(120);
    } else {
        appendRooflightStrips();
    }

    // One per 200 square units, at least 1 and at most 4 on a hall or 6 elsewhere: an area of 600
    // gives 3.
    const int boxes = std::max(1, std::min(static_cast<int>(std::floor(area / 200)), hall ? 4 : 6));
    scatter(boxes, 60, 0.8f, 0.8f, 0.8f, 1.2f, [&] {
        appendBlock(meshes, 13, 21, px, pz, T, T + 0.9f, ux, uz, 0.8f, 0.8f);
        roofObjects.push_back({px, pz, 1.1f});
    });
    const int pipes = static_cast<int>(std::floor(area / 300)) + 2;
    scatter(pipes, 60, 0.2f, 0.2f, 0.6f, 0.5f, [&] {
        // A placed pipe takes two draws more than a rejected point. The first sets the height, 0.7
        // to 1.2 above T, the second the radius, 0.13 to 0.21; swapping them changes the roofs.
        const std::uint32_t first = stream.draw(), second = stream.draw();
        const float radius = 0.13f + 0.08f * RoofStream::fraction(second);
        const float pipeTop = T + 0.7f + 0.5f * RoofStream::fraction(first);
        appendPrism(meshes, 13, 13, px, pz, radius, 8, T, pipeTop);
        roofObjects.push_back({px, pz, 0.4f});
    });
    return true;
}

// Works in the roof's own axes, u along a strip and v across, and turns each point into world
// coordinates at the end. A strip leaves 4 units free at both ends, and a roof less than 14 long
// gets none. Must run before the boxes and pipes are scattered, which keep clear of the circles it
// enters.
void ProcBuildingBuilder::appendRooflightStrips() {
    const float T = top;
    const float L = uMax - uMin - 8;
    if (L < 6) return;
    const Vec3 a1{ux, 0, uz}, a2{vx, 0, vz};
    const float uc = (uMin + uMax) / 2, u0 = uc - L / 2, u1 = uc + L / 2;
    for (int k = 0;; ++k) {
        // Strips are 9 apart, the first 6 in from vMin: for v from 0 to 30 they lie at 6, 15 and
        // 24, and 33 ends the loop.
        const float v = vMin + 6 + 9 * static_cast<float>(k);
        if (!(v < vMax - 5)) break;
        const Vec3 centre = add(scale(a1, uc), scale(a2, v));
        // A strip that leaves the outline is dropped whole; the later ones are still tried.
        if (!rectInsideOutline(centre.x, centre.z, L / 2, 1.2f, 1)) continue;
        // A point of the strip at u along the roof axis, `across` from its centre line, height y.
        auto at = [&](float u, float across, float y) {
            const Vec3 g = add(scale(a1, u), scale(a2, v + across));
            return Vec3{g.x, y, g.z};
        };
        const float ridge = T + 1.3f;
        for (float side : {-1.2f, 1.2f}) {
            const Vec3 q0 = at(u0, side, T), q1 = at(u1, side, T), q2 = at(u1, 0, ridge), q3 = at(u0, 0, ridge);
            const Vec3 n = upwardNormal(q0, q1, q2);
            appendQuad(meshes, 19, q0, q1, q2, q3, n, 0, 0, L / 3, 1);
            const Vec3 lift = scale(n, 0.02f);
            // Bars 0.1 wide at every 1.5 units, raised off the glass: a strip of 12 has seven on
            // each side.
            for (float x = u0 + 1.5f; x < u1; x += 1.5f) {
                appendQuad(meshes, 13, add(at(x - 0.05f, side, T), lift), add(at(x + 0.05f, side, T), lift),
                           add(at(x + 0.05f, 0, ridge), lift), add(at(x - 0.05f, 0, ridge), lift), n, 0, 0, 0.1f, 1);
            }
        }
        appendTriangle(meshes, 13, at(u0, -1.2f, T), at(u0, 1.2f, T), at(u0, 0, ridge), scale(a1, -1), {0, 0}, {1, 0},
                       {0.5f, 0.5f});
        appendTriangle(meshes, 13, at(u1, -1.2f, T), at(u1, 1.2f, T), at(u1, 0, ridge), a1, {0, 0}, {1, 0},
                       {0.5f, 0.5f});
        // One circle cannot cover a long strip, so overlapping ones of radius 1.5 stand every 2
        // units. The 1e-4 keeps the last one when rounding carries u just past u1.
        for (float u = u0; u <= u1 + 1e-4f; u += 2) {
            const Vec3 g = add(scale(a1, u), scale(a2, v));
            roofObjects.push_back({g.x, g.z, 1.5f});
        }
    }
}

} // namespace vesk::engine
