// Palaces: a mansard roof with dormers and sometimes a dome; castles: a flat roof behind
// battlements and round corner towers; churches: the nave axis, walls with church windows, door
// and rose window, a ridge roof along the nave, and towers or a roof turret.
#include "engine/buildings/bodies.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::engine {

using render::Vec3;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Takes the ground position first and the height last, while `Vec3` stores the height in the
// middle.
Vec3 at(float x, float z, float y) { return {x, y, z}; }

// Magnitude of the outline's area.
float outlineArea(const Outline& o) {
    // Sums the cross products of neighbouring corners, which gives twice the signed area; the sign
    // depends on the winding and is dropped at the end. A 10 by 20 rectangle gives 400 or -400, so
    // 200. Doubles limit the cancellation between large products when the outline lies far from
    // the origin.
    double twice = 0;
    for (std::size_t i = 0, n = o.size(); i < n; ++i) {
        const auto [xp, zp] = o[(i + n - 1) % n];
        const auto [x, z] = o[i];
        twice += static_cast<double>(xp) * z - static_cast<double>(x) * zp;
    }
    return static_cast<float>(std::fabs(twice) / 2);
}

// A cone of `sides` triangles with its base ring of `radius` at y, the first corner on the +x
// axis, each triangle facing out and up.
void appendCone(SlotMeshes& meshes, int slot, float cx, float cz, float radius, int sides, float y, float height) {
    const float step = 2 * kPi / static_cast<float>(sides);
    const Vec3 apex{cx, y + height, cz};
    for (int j = 0; j < sides; ++j) {
        const float a = static_cast<float>(j) * step, b = static_cast<float>(j + 1) * step;
        const Vec3 pa{cx + radius * std::cos(a), y, cz + radius * std::sin(a)};
        const Vec3 pb{cx + radius * std::cos(b), y, cz + radius * std::sin(b)};
        const float edge = std::hypot(pb.x - pa.x, pb.z - pa.z);
        // Texture coordinates follow real lengths at one repeat per 2.5 units. The apex gets edge
        // / 5, half of edge / 2.5, so that it sits above the middle of the base edge.
        appendTriangle(meshes, slot, pa, pb, apex, upwardNormal(pa, pb, apex), {0, 0}, {edge / 2.5f, 0},
                       {edge / 5, std::hypot(radius, height) / 2.5f});
    }
}

// --- palace ---

// The outline with every edge moved inward by d, or nothing when the inset is not acceptable.
std::optional<Outline> mansardInset(const ProcBuildingBuilder& b, float d) {
    const Outline& o = b.outline;
    const std::size_t n = o.size();
    Outline inset(n);
    for (std::size_t i = 0; i < n; ++i) {
        // `edges[i]` has to start at outline corner i, so `prev` ends and `next` starts at the
        // corner being moved. The new corner is where the two shifted lines cross.
        const BuildingEdge& prev = b.edges[(i + n - 1) % n];
        const BuildingEdge& next = b.edges[i];
        // Moved lines: a point p0 + dir·t, each shifted by d against its outward normal.
        const float p0x = prev.x0 - prev.normalX * d, p0z = prev.z0 - prev.normalZ * d;
        const float q0x = next.x0 - next.normalX * d, q0z = next.z0 - next.normalZ * d;
        const float cross = prev.dirX * next.dirZ - prev.dirZ * next.dirX;
        // Nearly parallel neighbours have no usable crossing point, and dividing by `cross` would
        // throw the corner far away. It is simply moved by d along the normal of `next`.
        if (std::fabs(cross) < 1e-4f) {
            inset[i] = {q0x, q0z};
            continue;
        }
        // Example with d = 2: `prev` runs from (0, 10) down to (0, 0) with normal (-1, 0), `next`
        // along +x with normal (0, -1). The shifted starts are (2, 10) and (0, 2), `cross` is 1, t
        // is 8, and the corner lands on (2, 2).
        const float t = ((q0x - p0x) * next.dirZ - (q0z - p0z) * next.dirX) / cross;
        inset[i] = {p0x + prev.dirX * t, p0z + prev.dirZ * t};
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto [x, z] = inset[i];
        if (!pointInOutline(o, x, z)) return std::nullopt;
        // A corner moves by d / sin(half its angle): 1.41 d at a right angle, more at a sharp one.
        // The limit of 3.5 d refuses spikes below roughly 33 degrees. Written as a negated
        // comparison, the test refuses NaN as well.
        if (!(std::hypot(x - o[i].first, z - o[i].second) <= 3.5f * d)) return std::nullopt;
        const auto [x1, z1] = inset[(i + 1) % n];
        const auto [ox1, oz1] = o[(i + 1) % n];
        // Each inset edge must still point the same way as its original. A short edge that the
        // inset has swallowed comes out reversed, which would turn its roof slope inside out.
        if (!((x1 - x) * (ox1 - o[i].first) + (z1 - z) * (oz1 - o[i].second) > 0)) return std::nullopt;
    }
    // An inset that shrinks to 5 percent of the outline or less is refused, so the caller goes on
    // to a smaller depth.
    if (!(outlineArea(inset) > 0.05f * outlineArea(o))) return std::nullopt;
    return inset;
}

// The fallback when no mansard depth fits: a flat fill with a parapet 1 high and 0.35 thick, built
// per edge from an outer face, a top and an inner face.
void appendFlatPalaceRoof(ProcBuildingBuilder& b) {
    constexpr int kSlot = 36;
    const float T = b.top;
    b.appendOutlineFill(b.outline, 10, T + 0.02f, 8);
    for (const BuildingEdge& e : b.edges) {
        if (!(e.length >= 0.05f)) continue;
        const Vec3 out{e.normalX, 0, e.normalZ}, in{-e.normalX, 0, -e.normalZ};
        const float ix = -e.normalX * 0.35f, iz = -e.normalZ * 0.35f;
        // One repeat per 3 units along the wall; the faces are 1 high and use 1/3 of the texture
        // upwards, which keeps the same scale both ways.
        const float u = e.length / 3;
        appendQuad(b.meshes, kSlot, at(e.x0, e.z0, T), at(e.x1, e.z1, T), at(e.x1, e.z1, T + 1),
                   at(e.x0, e.z0, T + 1), out, 0, 0, u, 1.0f / 3);
        appendQuad(b.meshes, kSlot, at(e.x0, e.z0, T + 1), at(e.x1, e.z1, T + 1), at(e.x1 + ix, e.z1 + iz, T + 1),
                   at(e.x0 + ix, e.z0 + iz, T + 1), {0, 1, 0}, 0, 0, u, 0.1f);
        appendQuad(b.meshes, kSlot, at(e.x0 + ix, e.z0 + iz, T), at(e.x1 + ix, e.z1 + iz, T),
                   at(e.x1 + ix, e.z1 + iz, T + 1), at(e.x0 + ix, e.z0 + iz, T + 1), in, 0, 0, u, 1.0f / 3);
    }
}

// A dormer on the slope of edge e at s along it: front, window, cheeks and a small roof.
void appendDormer(ProcBuildingBuilder& b, const BuildingEdge& e, float s, float d) {
    // Must equal the 1.45 that `appendPalace` uses for the mansard's height, or dormers would
    // float above the slope or sink into it.
    constexpr float kRise = 1.45f;  // mansard rise per unit inward
    const float T = b.top;
    const float inward = 0.25f * d;
    const float y0 = T + 0.25f * kRise * d, y1 = y0 + 1.7f;
    // With d = 3.4 the front stands 0.85 inward at T + 1.23, its top is at T + 2.93, and the slope
    // reaches that height 2.02 inward. At the smallest depth, 1.8, `back` is 1.62, so the dormer's
    // roof still meets the slope below its upper edge.
    const float back = inward + 1.7f / kRise;  // where the slope reaches the front's top
    const Vec3 n{e.normalX, 0, e.normalZ};
    // Maps a distance along the edge, a distance inward and a height to a point; a smaller `in` is
    // closer to the street.
    auto point = [&](float along, float in, float y) {
        return at(e.x0 + e.dirX * along - e.normalX * in, e.z0 + e.dirZ * along - e.normalZ * in, y);
    };
    const float l = s - 0.7f, r = s + 0.7f;
    appendQuad(b.meshes, 36, point(l, inward, y0), point(r, inward, y0), point(r, inward, y1), point(l, inward, y1), n,
               0, 0, 0.5f, 0.6f);
    const int pane = b.nextPane(b.look.cornerMix);
    // The pane stands 0.02 in front of the dormer's face, because two faces in the same plane
    // would flicker.
    appendQuad(b.meshes, pane, point(s - 0.48f, inward - 0.02f, y0 + 0.25f), point(s + 0.48f, inward - 0.02f, y0 + 0.25f),
               point(s + 0.48f, inward - 0.02f, y0 + 1.45f), point(s - 0.48f, inward - 0.02f, y0 + 1.45f), n, 0, 0, 1,
               1);
    const Vec3 along{e.dirX, 0, e.dirZ}, against{-e.dirX, 0, -e.dirZ};
    // Each cheek is a triangle with its upright side at the front and its level side at the top;
    // the third side lies on the mansard slope, so no gap shows.
    appendTriangle(b.meshes, 37, point(l, inward, y0), point(l, inward, y1), point(l, back, y1), against, {0, 0},
                   {0, 0.5f}, {0.5f, 0.5f});
    appendTriangle(b.meshes, 37, point(r, inward, y0), point(r, inward, y1), point(r, back, y1), along, {0, 0},
                   {0, 0.5f}, {0.5f, 0.5f});
    // A level roof that projects 0.05 at each side and 0.1 at the front, and ends where it meets
    // the slope.
    appendQuad(b.meshes, 37, point(l - 0.05f, inward - 0.1f, y1), point(r + 0.05f, inward - 0.1f, y1),
               point(r + 0.05f, back, y1), point(l - 0.05f, back, y1), {0, 1, 0}, 0, 0, 0.6f, 0.5f);
}

// The point of the inset farthest from its edges on a 17 x 17 grid, with that distance.
std::pair<std::pair<float, float>, float> domeSpot(const Outline& inset) {
    float x0 = inset[0].first, x1 = x0, z0 = inset[0].second, z1 = z0;
    for (const auto& [x, z] : inset) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        z0 = std::min(z0, z), z1 = std::max(z1, z);
    }
    std::pair<float, float> best{0, 0};
    // Stays at -1 when no grid point lies inside the inset, so the caller's minimum radius then
    // rules out a dome.
    float bestR = -1;
    const std::size_t n = inset.size();
    for (int i = 0; i <= 16; ++i) {
        for (int j = 0; j <= 16; ++j) {
            const float px = x0 + (x1 - x0) * static_cast<float>(i) / 16;
            const float pz = z0 + (z1 - z0) * static_cast<float>(j) / 16;
            if (!pointInOutline(inset, px, pz)) continue;
            float r = std::numeric_limits<float>::max();
            for (std::size_t k = 0; k < n; ++k) {
                const auto [ax, az] = inset[k];
                const auto [bx, bz] = inset[(k + 1) % n];
                const float ex = bx - ax, ez = bz - az;
                const float ll = ex * ex + ez * ez;
                // The nearest point is clamped to the edge's ends, so distances are to the
                // segment, not to its endless line. An edge of zero length counts as a point
                // instead of dividing by zero.
                const float t = ll > 0 ? std::clamp(((px - ax) * ex + (pz - az) * ez) / ll, 0.0f, 1.0f) : 0;
                r = std::min(r, std::hypot(px - ax - ex * t, pz - az - ez * t));
            }
            // On equal distances the first point stays. In a 20 by 10 rectangle from the origin
            // the points with z = 5 and x from 5 to 15 all have distance 5, and (5, 5) is kept.
            if (r > bestR) bestR = r, best = {px, pz};
        }
    }
    return {best, bestR};
}

// Stacks drum, dome, lantern and cap on the height M of the mansard's top. `appendPalace` passes
// an R between about 1.65 and 3.
void appendDome(ProcBuildingBuilder& b, float cx, float cz, float R, float M) {
    const float top = M + 2.8f;
    appendPrism(b.meshes, b.look.wallSlot, -1, cx, cz, R, 12, M, top);
    const float step = 2 * kPi / 12;
    for (int side = 0; side < 12; side += 2) {
        const float m = (static_cast<float>(side) + 0.5f) * step;
        // The middle of a side of a twelve-sided prism is closer to the axis than its corners: R ·
        // cos(15°), or 2.90 for R = 3. The extra 0.02 keeps the pane in front of the wall.
        const float reach = R * std::cos(step / 2) + 0.02f;
        const Vec3 n{std::cos(m), 0, std::sin(m)};
        const float wx = cx + n.x * reach, wz = cz + n.z * reach;
        const float tx = -n.z * 0.3f, tz = n.x * 0.3f;
        appendQuad(b.meshes, b.nextPane(b.look.cornerMix), at(wx - tx, wz - tz, M + 0.7f), at(wx + tx, wz + tz, M + 0.7f),
                   at(wx + tx, wz + tz, M + 2.2f), at(wx - tx, wz - tz, M + 2.2f), n, 0, 0, 1, 1);
    }
    // A flattened dome from the drum's radius up to the lantern's.
    constexpr float kLantern = 0.45f;
    // The angle at which the dome has narrowed to the lantern's radius: for R = 3, acos(0.15),
    // about 81 degrees. The clamp keeps the argument within what acos accepts.
    const float end = std::acos(std::clamp(kLantern / R, 0.0f, 1.0f));
    std::vector<std::pair<float, float>> profile;
    for (int k = 0; k <= 6; ++k) {
        const float phi = end * static_cast<float>(k) / 6;
        profile.emplace_back(R * std::cos(phi), 0.85f * R * std::sin(phi));
    }
    b.appendLatheSurface(profile, 16, cx, cz, top);
    const float lanternBase = top + profile.back().second;
    const float lanternTop = lanternBase + 1.1f;
    // Starts 0.1 below the dome's upper rim, so that no gap opens between the round rim and the
    // eight flat sides.
    appendPrism(b.meshes, 36, -1, cx, cz, kLantern, 8, lanternBase - 0.1f, lanternTop);
    const std::pair<float, float> cap[] = {{0.55f, 0}, {0, 1.4f}};
    b.appendLatheSurface(cap, 8, cx, cz, lanternTop);
}

void appendPalace(ProcBuildingBuilder& b) {
    std::optional<Outline> inset;
    float d = 0;
    // The deepest inset that fits wins, since a larger d also makes a higher roof. Narrow or
    // jagged outlines fall through to the smaller depths and at last to the flat roof.
    for (float depth : {3.4f, 2.6f, 1.8f}) {
        inset = mansardInset(b, depth);
        if (inset) {
            d = depth;
            break;
        }
    }
    if (!inset) {
        appendFlatPalaceRoof(b);
        return;
    }
    const float T = b.top, M = T + 1.45f * d;
    const std::size_t n = b.outline.size();
    const float slopeLength = std::hypot(d, 1.45f * d);
    for (std::size_t i = 0; i < n; ++i) {
        const BuildingEdge& e = b.edges[i];
        if (!(e.length >= 0.05f)) continue;
        // Inset corner i belongs to outline corner i, so edge i and inset edge i bound one slope.
        // Renumbering either outline would twist the roof.
        const auto [ax, az] = (*inset)[i];
        const auto [bx, bz] = (*inset)[(i + 1) % n];
        const Vec3 p0 = at(e.x0, e.z0, T), p1 = at(e.x1, e.z1, T), p2 = at(bx, bz, M), p3 = at(ax, az, M);
        appendQuad(b.meshes, 37, p0, p1, p2, p3, upwardNormal(p0, p1, p2), 0, 0, e.length / 2.5f, slopeLength / 2.5f);
        // One dormer for every two bays, each centred in its share of the edge. With length 20 and
        // bay width 3 there are 3, at 3.33, 10 and 16.67. A short edge gives 0, and the loop with
        // its division is not entered.
        const int dormers = static_cast<int>(std::floor(e.length / (2 * b.look.bayWidth)));
        for (int k = 0; k < dormers; ++k)
            appendDormer(b, e, e.length * (static_cast<float>(k) + 0.5f) / static_cast<float>(dormers), d);
    }
    b.appendOutlineFill(*inset, 37, M, 2.5f);
    const auto [spot, r] = domeSpot(*inset);
    // The outline's area decides whether the palace is large enough, the free radius whether a
    // dome fits. Taking 0.75 of that radius leaves a margin to the roof's edge: r = 3 gives 2.25,
    // and from r = 4 on the limit of 3 holds.
    if (outlineArea(b.outline) > 900 && r > 2.2f) appendDome(b, spot.first, spot.second, std::min(0.75f * r, 3.0f), M);
}

// --- castle ---

void appendBattlements(ProcBuildingBuilder& b, const BuildingEdge& e) {
    const float T = b.top;
    // Maps a distance along the edge, a distance outward and a height to a point; negative `o`
    // lies behind the wall.
    auto p = [&](float s, float o, float y) {
        return at(e.x0 + e.dirX * s + e.normalX * o, e.z0 + e.dirZ * s + e.normalZ * o, y);
    };
    const float L = e.length;
    const Vec3 out{e.normalX, 0, e.normalZ}, in{-e.normalX, 0, -e.normalZ};
    // The parapet is a shell of four quads: outer face at 0.14, top, inner face at -0.08 and the
    // underside of the overhang. Its height range from T - 0.3 to T + 0.5 is also what corbels and
    // merlons below are fitted to.
    appendQuad(b.meshes, 38, p(0, 0.14f, T - 0.3f), p(L, 0.14f, T - 0.3f), p(L, 0.14f, T + 0.5f), p(0, 0.14f, T + 0.5f),
               out, 0, (T - 0.3f) / 6, L / 6, (T + 0.5f) / 6);
    appendQuad(b.meshes, 35, p(0, 0.14f, T + 0.5f), p(L, 0.14f, T + 0.5f), p(L, -0.08f, T + 0.5f),
               p(0, -0.08f, T + 0.5f), {0, 1, 0}, 0, 0, L / 6, 0.22f / 6);
    appendQuad(b.meshes, 38, p(0, -0.08f, T), p(L, -0.08f, T), p(L, -0.08f, T + 0.5f), p(0, -0.08f, T + 0.5f), in, 0,
               T / 6, L / 6, (T + 0.5f) / 6);
    appendQuad(b.meshes, 38, p(0, 0, T - 0.3f), p(L, 0, T - 0.3f), p(L, 0.14f, T - 0.3f), p(0, 0.14f, T - 0.3f),
               {0, -1, 0}, 0, 0, L / 6, 0.14f / 6);
    // Rounding down keeps the spacing at 0.55 or more, except on edges too short for one step,
    // where K is raised to 1. L = 10 gives K = 17 and a step of 0.57.
    const int K = std::max(1, static_cast<int>(std::floor((L - 0.3f) / 0.55f)));
    const float step = (L - 0.3f) / static_cast<float>(K);
    for (int k = 0; k <= K; ++k) {
        // Keeps the blocks 0.2 away from both corners: for L = 10 the first moves from 0.15 to 0.2
        // and the last from 9.85 to 9.8.
        const float s = std::min(std::max(static_cast<float>(k) * step + 0.15f, 0.2f), L - 0.2f);
        const Vec3 corbel = p(s, 0.07f, 0);
        b.appendRoofBlock(corbel.x, corbel.z, T - 0.62f, T - 0.3f, e.dirX, e.dirZ, 0.06f, 0.07f);
        // Corbels stand at every step, merlons only at the even ones, which leaves the gaps
        // between them. K = 17 gives 18 corbels and 9 merlons.
        if (k % 2 != 0) continue;
        const Vec3 merlon = p(s, 0.03f, 0);
        b.appendRoofBlock(merlon.x, merlon.z, T + 0.5f, T + 1.0f, e.dirX, e.dirZ, 0.2f, 0.11f);
        b.appendRoofBlock(merlon.x, merlon.z, T + 1.0f, T + 1.04f, e.dirX, e.dirZ, 0.225f, 0.135f);
    }
}

// A corner that may get a tower: its index in the outline and the angle in radians between its two
// edges, by which candidates are ranked.
struct TowerCorner {
    std::size_t corner = 0;
    float turn = 0;
};

void appendCastleTower(ProcBuildingBuilder& b, std::size_t i) {
    const std::size_t n = b.outline.size();
    const BuildingEdge& e1 = b.edges[(i + n - 1) % n];
    const BuildingEdge& e2 = b.edges[i];
    const auto [cx, cz] = b.outline[i];
    // The shorter neighbouring edge sets the radius, so that a tower does not swallow a short
    // wall: 20 gives 3.2, below 12.5 it stays at 2, above 22.5 at 3.6.
    const float R = std::min(std::max(0.16f * std::min(e1.length, e2.length), 2.0f), 3.6f);
    const float T = b.top, Tt = T + 3.7f;
    appendPrism(b.meshes, 38, -1, cx, cz, R, 14, b.base - 12, Tt);
    // The sum of both edge normals points outward between the two walls; the openings are placed
    // on that side of the shaft.
    const Vec3 dir = detail::normalisedOrSelf({e1.normalX + e2.normalX, 0, e1.normalZ + e2.normalZ});
    const float tx = -dir.z * 0.13f, tz = dir.x * 0.13f;
    const float wx = cx + dir.x * (R + 0.03f), wz = cz + dir.z * (R + 0.03f);
    const float bottoms[3] = {b.base + 3, (b.base + Tt) / 2 + 1, Tt - 2.4f};
    int made = 0;
    for (float y : bottoms) {
        // An opening is left out if it is too low for those already made or would come within 0.3
        // of the top. With base 0 and T = 10 all three fit, at 3, 7.85 and 11.3; with T = 1 only
        // the one at 3 remains.
        if (y < b.base + 1.5f + 1.5f * static_cast<float>(made) || y + 1.1f > Tt - 0.3f) continue;
        appendQuad(b.meshes, 16, at(wx - tx, wz - tz, y), at(wx + tx, wz + tz, y), at(wx + tx, wz + tz, y + 1.1f),
                   at(wx - tx, wz - tz, y + 1.1f), dir, 0, 0, 1, 1);
        ++made;
    }
    appendPrism(b.meshes, 38, -1, cx, cz, R + 0.25f, 14, Tt - 0.35f, Tt + 0.35f);
    const float coneRadius = R + 0.45f;
    // One bit of the building's hash picks the roof slot, so all towers of a castle match. The
    // cone overhangs the collar by 0.2 and starts at its upper edge.
    appendCone(b.meshes, (b.look.hash >> 10) & 1 ? 11 : 37, cx, cz, coneRadius, 14, Tt + 0.35f, 2.3f * coneRadius);
}

void appendCastle(ProcBuildingBuilder& b) {
    b.appendOutlineFill(b.outline, 65, b.top + 0.02f, 7);
    for (const BuildingEdge& e : b.edges)
        if (e.length >= 0.05f) appendBattlements(b, e);
    std::vector<TowerCorner> corners;
    const std::size_t n = b.outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const BuildingEdge& e1 = b.edges[(i + n - 1) % n];
        const BuildingEdge& e2 = b.edges[i];
        if (!(e1.length >= 4 && e2.length >= 4)) continue;
        const Vec3 out = detail::normalisedOrSelf({e1.normalX + e2.normalX, 0, e1.normalZ + e2.normalZ});
        const auto [x, z] = b.outline[i];
        // Drops a corner if the point 0.6 outward already lies inside the outline again, as where
        // another wing stands close by.
        if (pointInOutline(b.outline, x + out.x * 0.6f, z + out.z * 0.6f)) continue;
        // The angle between the two directions, 0 for a straight line and 1.57 for a right angle.
        // The absolute value makes left and right turns count alike. From 0.7, about 40 degrees, a
        // corner qualifies, so gently curved walls get no towers.
        const float turn = std::atan2(std::fabs(e1.dirX * e2.dirZ - e1.dirZ * e2.dirX),
                                      e1.dirX * e2.dirX + e1.dirZ * e2.dirZ);
        if (turn >= 0.7f) corners.push_back({i, turn});
    }
    // The sharpest corners come first, because only six are kept. The stable sort leaves equal
    // angles in outline order, so the choice is repeatable.
    std::stable_sort(corners.begin(), corners.end(),
                     [](const TowerCorner& a, const TowerCorner& c) { return a.turn > c.turn; });
    if (corners.size() > 6) corners.resize(6);
    for (const TowerCorner& c : corners) appendCastleTower(b, c.corner);
}

// --- church ---

int churchForm(const ProcBuildingBuilder& b) { return std::min<int>(b.building->kind, 3); }

// Finds the main axis from how the walls' length is spread, then the extent along and across it,
// and last which end is the front. `appendChurchWall`, `appendNaveRoof` and `appendChurchBody`
// read the result.
void computeNave(ProcBuildingBuilder& b) {
    const Outline& o = b.outline;
    const std::size_t n = o.size();
    double total = 0, sx = 0, sz = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [x0, z0] = o[i];
        const auto [x1, z1] = o[(i + 1) % n];
        const double l = std::hypot(static_cast<double>(x1) - x0, static_cast<double>(z1) - z0);
        total += l;
        sx += l * (static_cast<double>(x0) + x1) / 2;
        sz += l * (static_cast<double>(z0) + z1) / 2;
    }
    // Avoids a division by zero for an outline whose points all coincide.
    total = std::max(total, 1e-6);
    const double mx = sx / total, mz = sz / total;
    double ixx = 0, izz = 0, ixz = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x0 = o[i].first - mx, z0 = o[i].second - mz;
        const double x1 = o[(i + 1) % n].first - mx, z1 = o[(i + 1) % n].second - mz;
        const double l = std::hypot(x1 - x0, z1 - z0);
        const double xm = (x0 + x1) / 2, zm = (z0 + z1) / 2;
        // Second moments about the centre, sampled at both ends and the middle of each edge. The
        // common factor is left out because only ratios matter for the angle.
        ixx += (x0 * x0 + xm * xm + x1 * x1) * l;
        izz += (z0 * z0 + zm * zm + z1 * z1) * l;
        ixz += (x0 * z0 + xm * zm + x1 * z1) * l;
    }
    ProcBuildingBuilder::Nave& nave = b.nave;
    // The direction of greatest spread. A 30 by 10 rectangle along x gives ixx = 40500, izz = 5500
    // and ixz = 0, so the angle is 0. A square has no preferred direction and gets 0 as well.
    nave.angle = static_cast<float>(std::atan2(2 * ixz, ixx - izz) / 2);
    nave.ax = std::cos(nave.angle), nave.az = std::sin(nave.angle);
    nave.qx = -nave.az, nave.qz = nave.ax;
    float vMin = std::numeric_limits<float>::max(), vMax = std::numeric_limits<float>::lowest();
    nave.uMin = vMin, nave.uMax = vMax;
    for (const auto& [x, z] : o) {
        // Projected from world coordinates, not from the centre, so `uMin`, `uMax` and `ridge` are
        // absolute positions along the two axes.
        const float u = x * nave.ax + z * nave.az, v = x * nave.qx + z * nave.qz;
        nave.uMin = std::min(nave.uMin, u), nave.uMax = std::max(nave.uMax, u);
        vMin = std::min(vMin, v), vMax = std::max(vMax, v);
    }
    nave.ridge = (vMin + vMax) / 2;
    nave.halfWidth = (vMax - vMin) / 2;
    const float extent = nave.uMax - nave.uMin;
    float atMax = 0, atMin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = (o[i].first + o[(i + 1) % n].first) / 2, z = (o[i].second + o[(i + 1) % n].second) / 2;
        const float u = x * nave.ax + z * nave.az;
        const float width = std::fabs(x * nave.qx + z * nave.qz - nave.ridge);
        // Compares how far edge midpoints lie from the ridge line within the outer fifth at each
        // end; a narrowing end such as an apse scores less.
        if (u > nave.uMax - 0.2f * extent) atMax = std::max(atMax, width);
        if (u < nave.uMin + 0.2f * extent) atMin = std::max(atMin, width);
    }
    // The end that is wider by more than a tenth becomes the front. A plain 30 by 10 rectangle
    // scores 0 at both ends, so the building's known front direction decides, and without one the
    // sign is 1, the `uMax` end.
    if (atMax > 1.1f * atMin) {
        nave.frontSign = 1;
    } else if (atMin > 1.1f * atMax) {
        nave.frontSign = -1;
    } else {
        const float dot = b.hasFront ? b.frontX * nave.ax + b.frontZ * nave.az : 0;
        nave.frontSign = dot >= 0 ? 1 : -1;
    }
}

void appendChurchWall(ProcBuildingBuilder& b, float L) {
    const FacadeFrame& f = b.frame;
    const int form = churchForm(b);
    const float base = b.base, T = b.top, H = T - base;
    if (form == 2) {
        // The texture covers the full wall height once, so its width follows from H. Rounding to
        // whole repeats avoids a cut at the corner: L = 20 and H = 10 give 2.
        const float repeats = static_cast<float>(std::max(1, static_cast<int>(std::round(L / (0.95454544f * H)))));
        appendQuad(b.meshes, 62, f.at(0, base, 0), f.at(L, base, 0), f.at(L, T, 0), f.at(0, T, 0), f.normal(), 0, 0,
                   repeats, 1);
    } else {
        // Texture heights are taken from world height, not from the wall's foot, so the pattern
        // runs on level from wall to wall.
        appendQuad(b.meshes, b.look.wallSlot, f.at(0, base, 0), f.at(L, base, 0), f.at(L, T, 0), f.at(0, T, 0),
                   f.normal(), 0, base / 6, L / 6, T / 6);
    }
    const float S = form == 1 ? 4.6f : 4.2f;
    // Bays are stretched to fill the wall: L = 20 with S = 4.2 gives 5 bays of 4, with 4.6 it
    // gives 4 bays of 5.
    const int m = std::max(1, static_cast<int>(std::round(L / S)));
    const float bay = L / static_cast<float>(m);
    const ProcBuildingBuilder::Nave& nave = b.nave;
    const float fs = static_cast<float>(nave.frontSign);
    // True for walls facing within about 45 degrees of the front end; they get the door, and in
    // form 1 the large window instead of buttresses.
    const bool frontEnd = (f.normalX * nave.ax + f.normalZ * nave.az) * fs > 0.7f;
    constexpr float kOut = 0.04f;
    auto opening = [&](int slot, float s0, float s1, float y0, float y1) {
        appendQuad(b.meshes, slot, f.at(s0, y0, kOut), f.at(s1, y0, kOut), f.at(s1, y1, kOut), f.at(s0, y1, kOut),
                   f.normal(), 0, 0, 1, 1);
    };
    // The middle bay when m is odd, the one just past the middle when it is even: m = 4 gives bay
    // 2. The -1 matches no bay, so the window loop then skips none.
    const int doorBay = frontEnd && L > 4 ? m / 2 : -1;
    if (doorBay >= 0) {
        const float width = std::min(0.8f * bay, 2.6f);
        const float centre = (static_cast<float>(doorBay) + 0.5f) * bay;
        opening(61, centre - width / 2, centre + width / 2, base, base + width / 0.56302524f);
    }
    if (form != 2) {
        const int slot = form == 1 ? 58 : form == 3 ? 59 : 63;
        float height = form == 1 ? std::clamp(0.6f * H, 3.0f, 9.0f)
                     : form == 3 ? std::clamp(0.7f * H, 2.5f, 7.0f)
                                 : std::clamp(0.25f * H, 1.4f, 2.8f);
        const float aspect = slotCutAspect(slot);
        float width = aspect * height;
        // A window too wide for its bay is narrowed, and its height shrinks with it to keep the
        // picture's proportions.
        if (width > 0.75f * bay) {
            width = 0.75f * bay;
            height = width / aspect;
        }
        // The share of the free wall height left below the window. In form 0 with H = 10 the
        // window is up to 2.5 high and starts 4.65 above the base.
        const float bottom = base + (H - height) * (form == 0 ? 0.62f : 0.42f);
        for (int k = 0; k < m; ++k) {
            if (k == doorBay) continue;
            const float centre = (static_cast<float>(k) + 0.5f) * bay;
            opening(slot, centre - width / 2, centre + width / 2, bottom, bottom + height);
        }
    }
    if (form == 1 && frontEnd && L > 6 && H > 9) {
        // A square centred on the wall. For H = 12 and L = 10 its side is 3.84, from 6.6 to 10.44
        // above the base, so it ends below the wall's top.
        const float side = std::min(0.32f * H, 0.4f * L);
        const float y0 = base + 0.55f * H;
        opening(60, L / 2 - side / 2, L / 2 + side / 2, y0, y0 + side);
    }
    if (form == 1 && L > 7 && !frontEnd) {
        const float height = b.building->height;
        // Buttresses stand on the bay boundaries, one more than there are bays, and so stay clear
        // of the windows; the outer two are held 0.3 from the wall's ends. Each has a deep lower
        // and a shallower upper stage.
        for (int k = 0; k <= m; ++k) {
            const float s = std::max(std::min(static_cast<float>(k) * bay, L - 0.3f), 0.3f);
            const Vec3 low = f.at(s, 0, 0.45f), high = f.at(s, 0, 0.25f);
            appendBlock(b.meshes, b.look.wallSlot, b.look.wallSlot, low.x, low.z, base - 12, base + 0.78f * height,
                        f.dirX, f.dirZ, 0.28f, 0.45f);
            appendBlock(b.meshes, b.look.wallSlot, b.look.wallSlot, high.x, high.z, base + 0.78f * height,
                        base + 0.9f * height, f.dirX, f.dirZ, 0.22f, 0.25f);
        }
    }
}

void appendNaveRoof(ProcBuildingBuilder& b) {
    const int form = churchForm(b);
    // `appendChurchBody` repeats these values to find the ridge's height. Changed in one place
    // only, the turret would float or sink.
    const float pitch = form == 0 ? 0.95f : form == 1 ? 1.65f : form == 2 ? 1.15f : 0.3f;
    const int roofSlot = form == 3 ? 12 : (b.look.hash >> 11) & 1 ? 11 : 37;
    const ProcBuildingBuilder::Nave& nave = b.nave;
    const float T = b.top;
    auto offset = [&](float x, float z) { return x * nave.qx + z * nave.qz - nave.ridge; };
    // The foot of a ground point on the ridge line, at the roof height of the point.
    auto foot = [&](float x, float z) {
        // For a wall 5 from the ridge line and pitch 0.95 the foot lies at T + 4.75. Walls at
        // different distances thus reach the line at different heights.
        const float o = offset(x, z);
        return at(x - o * nave.qx, z - o * nave.qz, T + pitch * std::fabs(o));
    };
    for (const BuildingEdge& e : b.edges) {
        if (!(e.length >= 0.05f)) continue;
        // Edges at more than 60 degrees to the axis close the roof with a gable; the others carry
        // a slope up to the ridge line.
        if (std::fabs(e.dirX * nave.ax + e.dirZ * nave.az) < 0.5f) {
            const Vec3 n{e.normalX, 0, e.normalZ};
            auto uv = [&](const Vec3& p) {
                return UvPair{((p.x - e.x0) * e.dirX + (p.z - e.z0) * e.dirZ) / b.texW, (p.y - b.texV0) / b.texH};
            };
            const Vec3 p0 = at(e.x0, e.z0, T), p1 = at(e.x1, e.z1, T);
            const Vec3 f0 = foot(e.x0, e.z0), f1 = foot(e.x1, e.z1);
            const Vec3 g0 = at(f0.x, f0.z, T), g1 = at(f1.x, f1.z, T);
            // The gable is made of one upright triangle per end of the edge, between wall top and
            // ridge. An end within 0.05 of the line would give a sliver without area and is
            // skipped.
            if (std::fabs(offset(e.x0, e.z0)) > 0.05f) appendTriangle(b.meshes, b.look.wallSlot, p0, g0, f0, n, uv(p0), uv(g0), uv(f0));
            if (std::fabs(offset(e.x1, e.z1)) > 0.05f) appendTriangle(b.meshes, b.look.wallSlot, p1, g1, f1, n, uv(p1), uv(g1), uv(f1));
        } else {
            const Vec3 p0 = at(e.x0, e.z0, T), p1 = at(e.x1, e.z1, T);
            const Vec3 f0 = foot(e.x0, e.z0), f1 = foot(e.x1, e.z1);
            // The farther end gives the slope's length for the texture: x = 5 and pitch 0.95 give
            // 6.90, or 2.76 repeats.
            const float x = std::max(std::fabs(offset(e.x0, e.z0)), std::fabs(offset(e.x1, e.z1)));
            appendQuad(b.meshes, roofSlot, p0, p1, f1, f0, upwardNormal(p0, p1, f1), 0, 0, e.length / 2.5f,
                       std::hypot(x, pitch * x) / 2.5f);
        }
    }
}

void appendChurchBody(ProcBuildingBuilder& b) {
    appendNaveRoof(b);
    const ProcBuildingBuilder::Nave& nave = b.nave;
    const int form = churchForm(b);
    const float area = outlineArea(b.outline);
    const float fs = static_cast<float>(nave.frontSign);
    const float frontU = nave.frontSign > 0 ? nave.uMax : nave.uMin;
    // Turns positions along and across the nave back into ground coordinates, the reverse of the
    // projection in `computeNave`.
    auto world = [&](float u, float v) {
        return std::pair{u * nave.ax + v * nave.qx, u * nave.az + v * nave.qz};
    };
    const float w = nave.halfWidth, c = nave.ridge;
    // Small churches get a turret on the ridge instead of a tower. It stands a quarter of the
    // nave's length behind the front, at most 2.5, and begins 0.5 below the ridge so that the
    // sloping roof leaves no gap under it.
    if (area < 170) {
        const float pitch = form == 0 ? 0.95f : form == 1 ? 1.65f : form == 2 ? 1.15f : 0.3f;
        const float ridgeY = b.top + pitch * w;
        const float back = std::min((nave.uMax - nave.uMin) / 4, 2.5f);
        const auto [x, z] = world(frontU - fs * back, c);
        appendPrism(b.meshes, 15, -1, x, z, 0.55f, 8, ridgeY - 0.5f, ridgeY + 1.8f);
        appendCone(b.meshes, 37, x, z, 0.75f, 8, ridgeY + 1.8f, 2.6f);
        return;
    }
    // These fields have to be set before the `tower` calls below, which pass only position, size
    // and top.
    b.towerUx = nave.ax, b.towerUz = nave.az;
    b.towerVx = nave.qx, b.towerVz = nave.qz;
    b.towerAngle = nave.angle;
    b.towerStyle = form;
    b.towerTopSlot = 35;
    const float height = b.building->height;
    auto tower = [&](float u, float v, float s, float top) {
        const auto [x, z] = world(u, v);
        b.appendTowerBody(x, z, s, b.base - 12, top);
        b.appendTowerRoof(x, z, s, top);
    };
    if (form == 3) {
        const float s = std::clamp(0.35f * w, 1.8f, 3.0f);
        // In form 3 the tower stands beside the nave, its centre 1.6 s beyond the side edge: w = 8
        // gives s = 2.8 and a distance of 4.48.
        tower(frontU - fs * s, c + w + 1.6f * s, s, b.base + 2.6f * height);
        return;
    }
    const float h = form == 0 ? 2.1f : form == 1 ? 2.6f : 2.3f;
    const float top = b.base + h * height;
    // Wide, large churches get a pair of towers centred on the nave's two side edges, others a
    // single one on the ridge line. Either way the centre is 0.4 closer to the front end than s.
    if (w > 7 && area > 900 && form != 2) {
        const float s = std::clamp(0.32f * w, 2.2f, 4.0f);
        tower(frontU - fs * (s - 0.4f), c - w, s, top);
        tower(frontU - fs * (s - 0.4f), c + w, s, top);
    } else {
        const float s = std::clamp((form == 0 ? 0.62f : 0.5f) * w, 2.2f, 4.5f);
        tower(frontU - fs * (s - 0.4f), c, s, top);
    }
}

} // namespace

// Dispatches on the building's type; types other than 5, 6 and 7 add nothing. For a church
// `naveAxis` has to come first, since the other two steps read `b.nave`, and `churchWall` also
// expects `b.frame` to describe the wall of `wallLength`.
void appendBuildingBody(ProcBuildingBuilder& b, BodyStep step, int, float wallLength) {
    const int type = b.building->type;
    switch (step) {
    case BodyStep::naveAxis:
        if (type == 7) computeNave(b);
        break;
    case BodyStep::churchWall:
        if (type == 7) appendChurchWall(b, wallLength);
        break;
    case BodyStep::body:
        if (type == 5) appendPalace(b);
        else if (type == 6) appendCastle(b);
        else if (type == 7) appendChurchBody(b);
        break;
    }
}

} // namespace vesk::engine
