// The square towers of procedural buildings: the shaft with its windows, clocks and cap, and the
// four roof styles on top of it.
#include "engine/buildings/builder.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vesk::engine {

using render::Vec3;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// A ground point (x, z) at height y.
Vec3 at(float x, float z, float y) { return {x, y, z}; }

} // namespace

// The shaft is a square of side 2h: the sign pairs in signs walk round the outline, so corner i
// and corner (i + 1) % 4 always share a side. Each pass of the side loop derives its own outward
// normal n and edge direction e, and everything on that side is placed from its midpoint along
// those two vectors. This lets the tower stand at any angle to the world axes.
void ProcBuildingBuilder::appendTowerBody(float cx, float cz, float h, float y0, float y1) {
    constexpr int kWindowSlot = 15, kDialSlot = 14, kHandSlot = 15;
    // The half width 0.18h with window centres at 0.38h keeps each window between 0.20h and 0.56h
    // from the middle of the side, so the pair neither meets nor reaches a corner. The caps stop
    // growth on wide towers: h = 2 gives 0.36, h = 3 would give 0.54 and is held at 0.5.
    const float wu = std::min(0.18f * h, 0.5f);
    const float rc = std::min(0.45f * h, 1.1f);
    // Heights hang from the top of the shaft, not its foot. With y1 = 20 the windows run from 16.4
    // to 18.6 and the clock centre is at 14.6; a dial of the largest radius, 1.1, then ends at
    // 15.7, still below the windows.
    const float yLow = y1 - 3.6f, yHigh = yLow + 2.2f;
    const float yClock = y1 - 5.4f;
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::pair<float, float> corner[4];
    for (int i = 0; i < 4; ++i) {
        corner[i] = {cx + h * (signs[i][0] * towerUx + signs[i][1] * towerVx),
                     cz + h * (signs[i][0] * towerUz + signs[i][1] * towerVz)};
    }
    for (int i = 0; i < 4; ++i) {
        const auto [px, pz] = corner[i];
        const auto [qx, qz] = corner[(i + 1) % 4];
        const float mx = (px + qx) / 2, mz = (pz + qz) / 2;
        const Vec3 n = detail::normalisedOrSelf({mx - cx, 0, mz - cz});
        const Vec3 e = detail::normalisedOrSelf({qx - px, 0, qz - pz});
        // The v coordinate comes from world height relative to texV0, the same formula as
        // detail::appendWallPiece, so the wall pattern keeps its height from one to the other when
        // both get the same texV0 and texH.
        appendQuad(meshes, wallSlot, at(px, pz, y0), at(qx, qz, y0), at(qx, qz, y1), at(px, pz, y1), n, 0,
                   (y0 - texV0) / texH, 2 * h / texW, (y1 - texV0) / texH);
        // Style 3 keeps bare sides, yet the loop must go on so that all four walls are built; the
        // cap after the loop is added for this style too.
        if (towerStyle == 3) continue;

        for (float side : {-0.38f, 0.38f}) {
            // Details are layered outwards to keep them from flickering against the surface
            // behind: windows stand 0.03 off the wall, the dial 0.05 and the hands 0.07.
            const float wx = mx + side * h * e.x + 0.03f * n.x, wz = mz + side * h * e.z + 0.03f * n.z;
            const float ax = wx - wu * e.x, az = wz - wu * e.z, bx = wx + wu * e.x, bz = wz + wu * e.z;
            appendQuad(meshes, kWindowSlot, at(ax, az, yLow), at(bx, bz, yLow), at(bx, bz, yHigh), at(ax, az, yHigh),
                       n, 0, 0, 0.3f, 1);
            // Style 1 keeps square window heads; the others with windows get an arch starting at
            // yHigh across the full width 2 * wu.
            if (towerStyle != 1) appendArchTop({ax, az, e.x, e.z, n.x, 0, n.z}, kWindowSlot, 0, 2 * wu, yHigh);
        }

        // Only shafts taller than 12 carry clocks, one on each side.
        if (y1 - y0 > 12) {
            const float kx = mx + 0.05f * n.x, kz = mz + 0.05f * n.z;
            const Vec3 k{kx, yClock, kz};
            // Rim point j lies in the plane of the wall, its cosine along e and its sine upwards,
            // so the dial follows the tower's angle. Sixteen steps of 22.5 degrees close the
            // circle.
            auto rim = [&](int j) {
                const float a = static_cast<float>(j) * 2 * kPi / 16;
                return Vec3{kx + rc * std::cos(a) * e.x, yClock + rc * std::sin(a), kz + rc * std::cos(a) * e.z};
            };
            for (int j = 0; j < 16; ++j)
                appendTriangle(meshes, kDialSlot, k, rim(j), rim(j + 1), n, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f});
            const float hx = kx + 0.02f * n.x, hz = kz + 0.02f * n.z;
            // The long hand points straight up for 0.85 of the dial radius, and the short one runs
            // 0.6 of it along e, so the hands always stand at a right angle.
            const float up = yClock + 0.85f * rc;
            appendQuad(meshes, kHandSlot, at(hx - 0.04f * e.x, hz - 0.04f * e.z, yClock),
                       at(hx + 0.04f * e.x, hz + 0.04f * e.z, yClock), at(hx + 0.04f * e.x, hz + 0.04f * e.z, up),
                       at(hx - 0.04f * e.x, hz - 0.04f * e.z, up), n, 0, 0, 0.1f, 1);
            const float tx = hx + 0.6f * rc * e.x, tz = hz + 0.6f * rc * e.z;
            appendQuad(meshes, kHandSlot, at(hx, hz, yClock - 0.04f), at(tx, tz, yClock - 0.04f),
                       at(tx, tz, yClock + 0.04f), at(hx, hz, yClock + 0.04f), n, 0, 0, 1, 0.1f);
        }
    }
    // The cap closes the shaft at y1. It is needed because not every roof hides the top: the
    // octagon of style 1 has radius 1.08h, while the shaft corners are 1.414h from the centre.
    appendQuad(meshes, towerTopSlot, at(corner[0].first, corner[0].second, y1), at(corner[1].first, corner[1].second, y1),
               at(corner[2].first, corner[2].second, y1), at(corner[3].first, corner[3].second, y1), {0, 1, 0}, 0, 0, 1,
               1);
}

// The switch on towerStyle picks the shape; y is the height the roof stands on and h the half side
// of the shaft. The two lambdas only append faces around (cx, cz), so the cases differ in the
// radii, heights and slots they pass.
void ProcBuildingBuilder::appendTowerRoof(float cx, float cz, float h, float y) {
    // Triangles from a ring of `count` base points at `radius`, starting at angle `first`, up to
    // the apex; the normal of each tilts out by `out` per unit of `up` (both scaled by the caller).
    auto pyramid = [&](int slot, int count, float radius, float first, float rise, float normalOut, float normalUp) {
        const Vec3 apex{cx, y + rise, cz};
        // This is the distance from a base point to the apex. It sets the apex v, while u spans
        // the base edge, both at 2.5 units per texture repeat.
        const float slant = std::hypot(radius, rise);
        const float step = 2 * kPi / static_cast<float>(count);
        for (int k = 0; k < count; ++k) {
            const float a = first + static_cast<float>(k) * step, b = first + static_cast<float>(k + 1) * step;
            const float m = (a + b) / 2;
            const Vec3 pa{cx + radius * std::cos(a), y, cz + radius * std::sin(a)};
            const Vec3 pb{cx + radius * std::cos(b), y, cz + radius * std::sin(b)};
            const float edge = std::hypot(pb.x - pa.x, pb.z - pa.z);
            const Vec3 n = detail::normalisedOrSelf({normalOut * std::cos(m), normalUp, normalOut * std::sin(m)});
            appendTriangle(meshes, slot, pa, pb, apex, n, {0, 0}, {edge / 2.5f, 0}, {edge / 5, slant / 2.5f});
        }
    };
    // Eight upright quads of a ring of radius r from ya to yb, with u running j·w0 to (j + 1)·w0
    // and v from va to vb.
    auto ring = [&](int slot, float r, float ya, float yb, float w0, float va, float vb) {
        for (int j = 0; j < 8; ++j) {
            const float a = static_cast<float>(j) * 2 * kPi / 8, b = static_cast<float>(j + 1) * 2 * kPi / 8;
            const float m = (a + b) / 2;
            const float ax = cx + r * std::cos(a), az = cz + r * std::sin(a);
            const float bx = cx + r * std::cos(b), bz = cz + r * std::sin(b);
            appendQuad(meshes, slot, at(ax, az, ya), at(bx, bz, ya), at(bx, bz, yb), at(ax, az, yb),
                       {std::cos(m), 0, std::sin(m)}, static_cast<float>(j) * w0, va, static_cast<float>(j + 1) * w0,
                       vb);
        }
    };

    switch (towerStyle) {
    case 0: {
        // A corner of the square is 1.414h from the centre and pi/4 off its axes, hence the radius
        // and the added angle. The normal needs the rise outwards and the distance to the middle
        // of a base edge upwards: for h = 2 the radius is 2.828, the rise 4.4, and that distance
        // 2.828 * 0.7071 = 2.
        pyramid(37, 4, 1.414f * h, towerAngle + 0.785398f, 2.2f * h, 2.2f * h, 1.414f * h * 0.707107f);
        break;
    }
    case 1: {
        const int slot = (look.hash >> 12) % 3 == 0 ? 39 : 37;
        const float r = 1.08f * h;
        // Adding 0.3927, which is pi/8, turns a flat face of the octagon towards each side of the
        // shaft. Its faces are 1.08h * 0.92388, about 0.998h, from the centre, nearly flush with
        // the walls.
        pyramid(slot, 8, r, towerAngle + 0.3927f, 5.5f * h, 5.5f * h, 0.92388f * r);
        // The finial starts 0.2 below the tip, where the spire is only about 0.04 in radius. The
        // post, with radius 0.08, therefore encloses the tip and leaves no gap.
        const float yF0 = y + 5.5f * h - 0.2f, yF1 = y + 5.5f * h + 1.2f;
        auto post = [&](int j) {
            const float a = static_cast<float>(j) * kPi / 2;
            return std::pair{cx + 0.08f * std::cos(a), cz + 0.08f * std::sin(a)};
        };
        for (int j = 0; j < 4; ++j) {
            const auto [fx, fz] = post(j);
            const auto [gx, gz] = post((j + 1) % 4);
            const float m = static_cast<float>(2 * j + 1) * kPi / 4;
            const float u0 = static_cast<float>(j) * 0.04f * kPi;
            appendQuad(meshes, 14, at(fx, fz, yF0), at(gx, gz, yF0), at(gx, gz, yF1), at(fx, fz, yF1),
                       {std::cos(m), 0, std::sin(m)}, u0, yF0, u0 + 0.04f * kPi, yF1);
        }
        break;
    }
    case 2: {
        const float g = 0.95f * h;
        const float r1 = 0.8f * g;
        const float w1 = 2 * kPi * r1 / 8;
        // The drum radius 0.8g equals the first onion radius, and the onion begins at y + 0.6
        // where the drum ends, so the two join. Changing either value alone would open a step.
        ring(wallSlot, r1, y, y + 0.6f, w1 / 3, y / 3, (y + 0.6f) / 3);
        const std::pair<float, float> onion[] = {{0.8f * g, 0},          {1.1f * g, 0.45f * g}, {1.05f * g, 0.9f * g},
                                                 {0.62f * g, 1.35f * g}, {0.22f * g, 1.75f * g}, {0.16f * g, 1.95f * g}};
        appendLatheSurface(onion, 12, cx, cz, y + 0.6f);
        const float r2 = 0.22f * g;
        // The upper ring starts at the last onion height, 1.95g, and the cap sits on its top at
        // 2.6g. With h = 2, g is 1.9, so the ring runs from y + 4.305 to y + 5.54 and the cap ends
        // at y + 8.01.
        const float yA = y + 0.6f + 1.95f * g, yB = y + 0.6f + 2.6f * g;
        ring(39, r2, yA, yB, 2 * kPi * r2 / 8, yA, yB);
        const std::pair<float, float> cap[] = {{0.3f * g, 0}, {0.32f * g, 0.25f * g}, {0.12f * g, 0.6f * g}, {0, 1.3f * g}};
        appendLatheSurface(cap, 10, cx, cz, yB);
        break;
    }
    default:
        // Style 3, like any value not listed above, gets a post with a crossbar in fixed sizes
        // that do not grow with h.
        appendBlock(meshes, 14, 14, cx, cz, y, y + 3.2f, towerUx, towerUz, 0.12f, 0.12f);
        appendBlock(meshes, 14, 14, cx, cz, y + 2, y + 2.25f, towerUx, towerUz, 0.12f, 0.9f);
        break;
    }
}

} // namespace vesk::engine
