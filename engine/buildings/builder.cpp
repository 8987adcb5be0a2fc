/*
 * Turns wall, roof and outline measurements into textured quads and triangles, which the methods
 * append to `meshes` under a material slot that is either fixed in the code or passed in. The wall
 * methods work in facade coordinates, distance along the wall, height and depth out from it, while
 * the roof methods work in world x and z. Much of the input is builder state rather than
 * arguments, so the current frame, bay, floor and roof values must be set before a call. Roof
 * panels also read `roofObjects` and add to it, so the order of roof steps affects where they
 * land.
 */
#include "engine/buildings/builder.h"

#include "engine/buildings/wall_openings.h"

#include <cmath>
#include <numbers>

namespace vesk::engine {

using render::Vec3;

// Emits five faces and no back, because depth 0 lies on the wall plane. `uvLength` sets only the
// texture length of the top and bottom strips; the front takes its u from `s0` and `s1`.
void ProcBuildingBuilder::appendFacadeBox(const FacadeFrame& f, int frontSlot, int sideSlot, float uvLength, float s0,
                                          float s1, float y0, float height, float depth) {
    const float y1 = y0 + height;
    // With u taken from the wall position, boxes that meet end to end continue one pattern at 4
    // units per repeat, while v stretches once over the height whatever it is.
    appendQuad(meshes, frontSlot, f.at(s0, y0, depth), f.at(s1, y0, depth), f.at(s1, y1, depth), f.at(s0, y1, depth),
               f.normal(), s0 / 4, 0, s1 / 4, 1);
    appendQuad(meshes, sideSlot, f.at(s0, y1, depth), f.at(s1, y1, depth), f.at(s1, y1, 0), f.at(s0, y1, 0),
               {0, 1, 0}, 0, 0, uvLength / 4, 0.1f);
    appendQuad(meshes, sideSlot, f.at(s0, y0, 0), f.at(s1, y0, 0), f.at(s1, y0, depth), f.at(s0, y0, depth),
               {0, -1, 0}, 0, 0, uvLength / 4, 0.1f);
    appendQuad(meshes, sideSlot, f.at(s0, y0, 0), f.at(s0, y0, depth), f.at(s0, y1, depth), f.at(s0, y1, 0),
               f.againstWall(), 0, 0, 0.1f, 0.1f);
    appendQuad(meshes, sideSlot, f.at(s1, y0, 0), f.at(s1, y0, depth), f.at(s1, y1, depth), f.at(s1, y1, 0),
               f.alongWall(), 0, 0, 0.1f, 0.1f);
}

// Builds four sides and a flat top between the absolute heights `y0` and `y1`; there is no
// underside.
void ProcBuildingBuilder::appendRoofBlock(float centreX, float centreZ, float y0, float y1, float axisX, float axisZ,
                                          float halfLength, float halfWidth) {
    constexpr int kSideSlot = 38, kTopSlot = 35;
    const auto c = detail::blockCorners(centreX, centreZ, axisX, axisZ, halfLength, halfWidth);
    for (int e = 0; e < 4; ++e) {
        const Vec3 p = c[e], q = c[(e + 1) % 4];
        const float ex = q.x - p.x, ez = q.z - p.z;
        // The floor on the length keeps a block of zero length or width from dividing by zero
        // below.
        const float len = std::max(std::hypot(ex, ez), 0.00001f);
        const float dx = ex / len, dz = ez / len;
        // Projecting each corner on the edge direction keeps the scale at 6 units per repeat for
        // any block size: an edge from x = 0 to x = 12 at z = 0 gets u from 0 to 2.
        appendQuad(meshes, kSideSlot, {p.x, y0, p.z}, {q.x, y0, q.z}, {q.x, y1, q.z}, {p.x, y1, p.z},
                   detail::blockSideNormal(centreX, centreZ, p, q), (p.x * dx + p.z * dz) / 6, y0 / 6,
                   (q.x * dx + q.z * dz) / 6, y1 / 6);
    }
    auto top = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
        appendTriangle(meshes, kTopSlot, {p.x, y1, p.z}, {q.x, y1, q.z}, {r.x, y1, r.z}, {0, 1, 0},
                       {p.x / 6, p.z / 6}, {q.x / 6, q.z / 6}, {r.x / 6, r.z / 6});
    };
    // Both triangles share the diagonal from corner 0 to corner 2, which relies on the corners
    // coming in order around the block.
    top(c[0], c[1], c[2]);
    top(c[0], c[2], c[3]);
}

// Places a shallow strip centred on `s` on the current wall, using `frame`, `yBase` and `yTop`.
void ProcBuildingBuilder::appendPilaster(float s, float halfWidth) {
    constexpr int kSlot = 36;
    constexpr float kOut = 0.14f;
    const float yb = yBase + 0.3f, yt = yTop - 0.75f;
    // The insets take 1.05 off the wall height, so a wall 3 high gets a strip of 1.95 and one
    // lower than about 2.05 gets none.
    if (yt - yb < 1) return;
    const float a = s - halfWidth, b = s + halfWidth;
    appendQuad(meshes, kSlot, frame.at(a, yb, kOut), frame.at(b, yb, kOut), frame.at(b, yt, kOut),
               frame.at(a, yt, kOut), frame.normal(), 0, yb / 3, halfWidth, yt / 3);
    appendQuad(meshes, kSlot, frame.at(a, yb, 0), frame.at(a, yb, kOut), frame.at(a, yt, kOut), frame.at(a, yt, 0),
               frame.againstWall(), 0, 0, 0.1f, 1);
    appendQuad(meshes, kSlot, frame.at(b, yb, 0), frame.at(b, yb, kOut), frame.at(b, yt, kOut), frame.at(b, yt, 0),
               frame.alongWall(), 0, 0, 0.1f, 1);
}

// Spins a profile of (radius, height) pairs around a vertical axis, one ring of flat facets per
// pair of neighbouring points. Heights are relative to `baseY`, and points must run upwards for
// the normals to face outwards.
void ProcBuildingBuilder::appendLatheSurface(std::span<const std::pair<float, float>> profile, int segments,
                                             float centreX, float centreZ, float baseY) {
    constexpr int kSlot = 39;
    if (profile.size() < 2 || segments <= 0) return;
    const float step = 2 * std::numbers::pi_v<float> / static_cast<float>(segments);
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        const auto [r0, h0] = profile[i];
        const auto [r1, h1] = profile[i + 1];
        const float y0 = baseY + h0, y1 = baseY + h1;
        const float len = std::max(std::hypot(r1 - r0, y1 - y0), 0.0001f);
        // The normal is the profile segment turned by a right angle: from (2, 0) to (0, 2) both
        // parts are about 0.71, leaning up and out, while a vertical segment gives 0 and 1.
        const float ny = -(r1 - r0) / len;
        const float radial = (y1 - y0) / len;
        for (int j = 0; j < segments; ++j) {
            const float a = static_cast<float>(j) * step, b = static_cast<float>(j + 1) * step;
            const float m = (a + b) / 2;
            Vec3 n = detail::normalisedOrSelf({std::cos(m) * radial, ny, std::sin(m) * radial});
            const Vec3 pa{centreX + r0 * std::cos(a), y0, centreZ + r0 * std::sin(a)};
            const Vec3 pb{centreX + r0 * std::cos(b), y0, centreZ + r0 * std::sin(b)};
            const Vec3 pc{centreX + r1 * std::cos(b), y1, centreZ + r1 * std::sin(b)};
            const Vec3 pd{centreX + r1 * std::cos(a), y1, centreZ + r1 * std::sin(a)};
            // At a tip the two upper corners meet on the axis, so a single triangle replaces the
            // quad.
            if (r1 < 0.001f) {
                if (n.y < 0) n = {-n.x, -n.y, -n.z};
                appendTriangle(meshes, kSlot, pa, pb, pc, n, {0, 0}, {0.3f, 0}, {0.15f, 0.3f});
            } else {
                // v uses the profile heights without `baseY`, so raising the whole shape does not
                // shift its texture.
                appendQuad(meshes, kSlot, pa, pb, pc, pd, n, 0, h0 / 2, 0.4f, h1 / 2);
            }
        }
    }
}

// Fills the current bay of the current floor, with the opening centred in it. The opening heights
// are measured from the floor, not from the ground.
void ProcBuildingBuilder::fillBay(int mullions, int transoms, bool withSill, int paneSlot, float openingWidth,
                                  float openingBottom, float openingTop, float revealDepth) {
    // An opening needs at least 0.15 of wall on either side and 0.1 above; otherwise the bay
    // becomes plain wall, so that no gap is left in the facade.
    if (openingWidth > bayWidth - 0.3f || openingTop > floorHeight - 0.1f) {
        detail::appendWallPiece(meshes, frame, wallSlot, texW, texH, texV0, bayStart, floorY, bayStart + bayWidth,
                                floorY + floorHeight);
        return;
    }
    const float left = (bayWidth - openingWidth) / 2;
    appendWallOpening(meshes, frame, wallSlot, paneSlot, revealSlot, withSill, texW, texH, texV0, bayStart, bayWidth,
                      floorY, floorHeight, left, left + openingWidth, openingBottom, openingTop, revealDepth,
                      mullions, transoms, 1, 1);
}

// Draws a half disc above `springY` as ten triangles of 18 degrees each, with the diameter running
// from `s0` to `s1`.
void ProcBuildingBuilder::appendArchTop(const FacadeFrame& f, int paneSlot, float s0, float s1, float springY) {
    const float c = (s0 + s1) / 2, r = (s1 - s0) / 2;
    auto fan = [&](int slot, float radius, float d) {
        const Vec3 centre = f.at(c, springY, d);
        auto rim = [&](int k) {
            const float angle = static_cast<float>(k) * std::numbers::pi_v<float> / 10;
            const float x = radius * std::cos(angle), y = radius * std::sin(angle);
            return std::pair{f.at(c + x, springY + y, d), UvPair{x / 3 + 0.5f, y / 3}};
        };
        auto prev = rim(0);
        for (int k = 1; k <= 10; ++k) {
            const auto cur = rim(k);
            appendTriangle(meshes, slot, centre, prev.first, cur.first, f.normal(), {0.5f, 0}, prev.second,
                           cur.second);
            prev = cur;
        }
    };
    // The larger disc sits behind the pane, so only a rim 0.13 wide shows. The two depths differ
    // so that the surfaces do not flicker against each other.
    fan(frameSlot, r + 0.13f, 0.015f);
    fan(paneSlot, r, 0.03f);
}

// Lays a flat, upward-facing surface at height `y` over an outline of (x, z) points. If
// triangulation fails or yields nothing, nothing is added.
void ProcBuildingBuilder::appendOutlineFill(const Outline& fillOutline, int slot, float y, float texScale) {
    OutlineTriangles triangles;
    if (!triangulateOutline(fillOutline, triangles) || triangles.empty()) return;
    const auto& m = uvMatrix;
    auto vertex = [&](std::uint64_t i) { return Vec3{fillOutline[i].first, y, fillOutline[i].second}; };
    // Texture coordinates come from world position through the 2x2 `uvMatrix`, so separate fills
    // with the same scale line up.
    auto uv = [&](const Vec3& p) {
        return UvPair{(p.x * m[0] + p.z * m[1]) / texScale, (p.x * m[2] + p.z * m[3]) / texScale};
    };
    for (const auto& t : triangles) {
        const Vec3 a = vertex(t[0]), b = vertex(t[1]), c = vertex(t[2]);
        appendTriangle(meshes, slot, a, b, c, {0, 1, 0}, uv(a), uv(b), uv(c));
    }
}

// Tests the four corners of a rectangle aligned to the u and v axes, grown by `margin` on every
// side. Without an outline the answer is false, so nothing gets placed.
bool ProcBuildingBuilder::rectInsideOutline(float centreX, float centreZ, float halfU, float halfV,
                                            float margin) const {
    if (outline.empty()) return false;
    const float a = halfU + margin, b = halfV + margin;
    const float signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto& sg : signs) {
        const float px = centreX + ux * (sg[0] * a) + vx * (sg[1] * b);
        const float pz = centreZ + uz * (sg[0] * a) + vz * (sg[1] * b);
        if (!pointInOutline(outline, px, pz)) return false;
    }
    return true;
}

// Scans a grid over the roof and places up to `maxCount` tilted panels in this call. Objects that
// panels must avoid have to be in `roofObjects` beforehand.
void ProcBuildingBuilder::placeRoofPanels(int maxCount) {
    constexpr int kPanelSlot = 20, kFrameSlot = 13;
    // The sign makes the low edge of each panel point towards positive z whichever way the v axis
    // runs, so the tilt faces the same side on every building.
    const float e = vz >= 0 ? 1.0f : -1.0f;
    if (maxCount < 1 || !(vMax - 1.5f > vMin + 2)) return;
    const Vec3 back = detail::normalisedOrSelf({-e * vx, 0, -e * vz});
    int placed = 0;
    // The scan is bounded: an outline of absurd extent (bad data) would otherwise take for ever, and
    // far from the origin a float step can round away and never advance.
    constexpr int kMaxSlots = 1 << 16;
    int slots = 0;
    for (float v = vMin + 2; vMax - 1.5f > v && placed < maxCount && slots < kMaxSlots; v += 2.4f) {
        if (v + 2.4f == v) break;
        for (float u = uMin + 1.5f; uMax - 1.5f > u && placed < maxCount; u += 1.9f) {
            if (++slots > kMaxSlots || u + 1.9f == u) break;
            const float gx = u * ux + v * vx, gz = u * uz + v * vz;
            // The tested half sizes exceed the panel's 0.85 by 0.55 by 0.6 each way, which keeps
            // panels back from the roof edge.
            if (!rectInsideOutline(gx, gz, 1.45f, 1.15f, 0)) continue;
            bool blocked = false;
            for (const RoofObject& o : roofObjects) {
                if (std::hypot(gx - o.x, gz - o.z) < o.radius + 1.1f) {
                    blocked = true;
                    break;
                }
            }
            if (blocked) continue;
            auto corner = [&](float fu, float fv, float y) {
                return Vec3{gx + fu * ux + fv * e * vx, y, gz + fu * uz + fv * e * vz};
            };
            // The panel rises 0.65 over a depth of 1.1, a tilt of about 31 degrees.
            const float yLow = roofY + 0.25f, yHigh = roofY + 0.9f;
            // c1 = G + 0.85·U + 0.55·e·V, c2 = G + 0.85·U - 0.55·e·V, c3 = -,-, c4 = -,+.
            const Vec3 c1Low = corner(0.85f, 0.55f, yLow), c2High = corner(0.85f, -0.55f, yHigh);
            const Vec3 c3High = corner(-0.85f, -0.55f, yHigh), c4Low = corner(-0.85f, 0.55f, yLow);
            appendQuad(meshes, kPanelSlot, c3High, c2High, c1Low, c4Low, upwardNormal(c3High, c2High, c1Low), 0, 0, 1,
                       1);
            const Vec3 c2Roof = corner(0.85f, -0.55f, roofY), c3Roof = corner(-0.85f, -0.55f, roofY);
            appendQuad(meshes, kFrameSlot, c3Roof, c2Roof, c2High, c3High, back, 0, 0, 1, 0.2f);
            appendTriangle(meshes, kFrameSlot, c3Roof, c3High, corner(-0.85f, 0.55f, roofY), {-ux, 0, -uz}, {0, 0},
                           {0, 0.2f}, {0.2f, 0});
            appendTriangle(meshes, kFrameSlot, c2Roof, c2High, corner(0.85f, 0.55f, roofY), {ux, 0, uz}, {0, 0},
                           {0, 0.2f}, {0.2f, 0});
            // Recording the panel also spaces the later ones: with unit axes the next slot in the
            // row is 1.9 away, less than 0.9 + 1.1, so it is skipped, while the next row at 2.4 is
            // clear.
            roofObjects.push_back({gx, gz, 0.9f});
            ++placed;
        }
    }
}

} // namespace vesk::engine
