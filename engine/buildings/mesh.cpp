/*
 * Turns one building record into triangles: it fixes the outline's winding, hashes the first
 * corner into a look, divides the height into storey bands, then adds walls, body or roof,
 * passages and finally one part per used slot. All steps share one ProcBuildingBuilder, whose slot
 * meshes collect the geometry and whose fields carry results from step to step. Order matters:
 * walls need the look and bands, the roof step follows the edge records, and passages are cut from
 * geometry that must already exist. Nothing reaches the output mesh before the last step, and a
 * refused building leaves it untouched.
 */
#include "engine/buildings/mesh.h"

#include "core/log.h"
#include "engine/buildings/bodies.h"
#include "engine/buildings/builder.h"
#include "engine/buildings/game_texture_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>

namespace vesk::engine {

using render::Vec3;
using Building = GridData::ProcBuilding;

namespace {

// Indexed by i6 (0 to 5) in lookFor, so the length must match the % 6 there.
constexpr int kUpperCuts[6] = {46, 48, 50, 51, 52, 53};

// Storey heights and wall tiles of a type: the first band, every further band (0: one band of the
// whole height), the wall texture repeat along and up the wall and the bay width.
struct StoreyRule {
    float first = 0, next = 0;
    float tileU = 3.6f, tileV = 3.2f, bay = 3.6f;
};

// Both storeyRuleFor and lookFor ask this, so a low shop gets one full-height band together with
// plain panel walls. Changing the limit in only one of them would pair a cut facade with the wrong
// bands.
bool isLowShop(const Building& b) { return b.type == 4 && b.height <= 7.5f; }

// The values stand in the order first, next, tileU, tileV, bay. A first height of 0 makes
// storeyBandsFor use a single band.
StoreyRule storeyRuleFor(const Building& b) {
    switch (b.type) {
    case 0: return {0, 0, 6, 6, 6};
    case 3: return {4.2f, 3.6f, 3.2f, 3.6f, 3.6f};
    case 4: return isLowShop(b) ? StoreyRule{0, 0, 3.6f, 3.2f, 3.6f} : StoreyRule{4.2f, 3.2f, 3.6f, 3.2f, 3.6f};
    case 5: return {4.6f, 4.2f, 3.6f, 3.2f, 3.4f};
    case 6: return {4.0f, 4.0f, 6, 6, 4.5f};
    case 7: return {0, 0, 3.6f, 3.2f, b.kind <= 1 ? 4.2f : b.kind == 2 ? 4.6f : 3.0f};
    default: return {3.2f, 3.2f, 3.6f, 3.2f, 3.6f};  // 1, 2 and 8 or above
    }
}

// The choices read different shifts or remainders of one hash, so the same first corner gives the
// same look. Changing a shift or modulus changes the look of existing buildings.
BuildingLook lookFor(const Building& b, const LookHashes& h) {
    BuildingLook look;
    look.hash = h.hash;
    look.cornerHash = h.cornerHash;
    look.cornerMix = h.cornerMix;
    const std::uint32_t H = h.hash;
    const int i6 = static_cast<int>((H >> 16) % 6);
    const int r = (H >> 4) % 3 == 0 ? 15 : 14;
    const int plaster = 32 + static_cast<int>(H % 3);
    const int panel = 22 + static_cast<int>((H >> 2) % 3);
    auto set = [&](int w, int l, int frame) {
        look.wallSlot = w;
        look.lowerSlot = l;
        look.frameSlot = frame;
    };
    auto cuts = [&](int ground, int upper) {
        look.cutFacade = true;
        look.groundCut = ground;
        look.upperCut = upper;
    };
    switch (b.type) {
    case 0: set(0, 0, r); break;
    case 1:
        set(13, 13, r);
        // Only two upper cuts have a ground cut of their own: i6 = 0 puts 47 under 46 and i6 = 1
        // puts 49 under 48. The other four repeat the upper cut on the ground band.
        cuts(i6 == 0 ? 47 : i6 == 1 ? 49 : kUpperCuts[i6], kUpperCuts[i6]);
        break;
    case 2: {
        const int brick = 6 + static_cast<int>(H % 3);
        set(brick, brick, r);
        cuts(57, 57);
        break;
    }
    case 3: {
        const int o = static_cast<int>((H >> 5) % 3);
        // Remainders 0 and 1 give cuts 55 and 56 on all bands. Remainder 2 leaves cutFacade unset,
        // so appendWalls builds these walls through appendFacade with wall slot 25, 26 or 27.
        if (o < 2) {
            set(13, 13, 15);
            cuts(55 + o, 55 + o);
        } else {
            const int w = 25 + static_cast<int>(H % 3);
            set(w, w, 15);
        }
        break;
    }
    case 4:
        if (isLowShop(b)) {
            set(panel, panel, 15);
        } else {
            set(13, 13, 15);
            cuts(54, kUpperCuts[i6]);
        }
        break;
    case 5:
        set(plaster, 35, 36);
        cuts(45, 44);
        break;
    case 6: set(38, 38, 38); break;
    case 7:
        // Kinds above 3 are folded into 3 and share the panel look.
        switch (std::min<int>(b.kind, 3)) {
        case 0: set(38, 38, 38); break;
        case 1: set(35, 35, 36); break;
        case 2: set(plaster, plaster, 36); break;
        default: set(panel, panel, 15); break;
        }
        break;
    default: {
        // The two lowest bits pick wall slot 2 to 5 and the next bit decides whether the lower
        // wall differs. For H = 9 the wall is slot 3 and the lower wall slot 13.
        const int w = 2 + static_cast<int>(H & 3);
        set(w, (H & 8) ? 13 : w, r);
        break;
    }
    }
    const StoreyRule rule = storeyRuleFor(b);
    look.tileU = rule.tileU;
    look.tileV = rule.tileV;
    look.bayWidth = rule.bay;
    return look;
}

// Bands from `base` up: a band ending more than 0.3 above the top ends the list, the last one
// is cut to the top; one band of the whole height when the type has one or none fits.
std::vector<StoreyBand> storeyBandsFor(const Building& b, std::vector<StoreyBand> bands) {
    constexpr std::size_t kMaxBands = 60;
    // The vector comes in by value and goes back out, so a caller that moves its own in keeps the
    // capacity; the old bands are dropped here.
    bands.clear();
    const StoreyRule rule = storeyRuleFor(b);
    const float top = b.base + b.height;
    if (rule.first > 0) {
        float y = b.base;
        while (bands.size() < kMaxBands) {
            const float h = bands.empty() ? rule.first : rule.next;
            // With base 0 and bands of 3.2, a height of 10 gives three bands up to 9.6, since a
            // fourth would end at 12.8, and the remaining 0.4 is left to appendWalls. A height of
            // 9.4 still takes the third band, as 9.6 is within 0.3 of the top, but shortens it to
            // 3.0.
            if (y + h > top + 0.3f) break;
            const float kept = std::min(h, top - y);
            bands.push_back({y, kept});
            y += kept;
        }
    }
    if (bands.empty()) bands.push_back({b.base, b.height});
    return bands;
}

// Round to the nearest integer, halves away from zero, as a 32-bit pattern; values past the
// 64-bit range saturate (positions that far are not built, but the hash must not trap).
std::uint32_t roundedBits(float v) {
    // Positions are hashed in sixteenths of a unit, so 1.5 becomes 24, and shifts too small to
    // change the rounded value keep the look.
    const double d = static_cast<double>(v) * 16.0;
    constexpr double kLimit = 9.2e18;
    const double r = std::round(std::clamp(d, -kLimit, kLimit));
    // Going through the signed 64-bit type keeps negative values defined: -24 becomes 0xFFFFFFE8.
    // A direct cast of a negative double to an unsigned type would be undefined.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(r));
}


// Draws one quad per storey band, with the ground cut on the first band and the upper cut on the
// rest. It works on the frame appendWalls has just set.
void appendCutFacade(ProcBuildingBuilder& b, float length) {
    const FacadeFrame& f = b.frame;
    for (std::size_t i = 0; i < b.storeys.size(); ++i) {
        const auto [y0, h] = b.storeys[i];
        const int slot = i == 0 ? b.look.groundCut : b.look.upperCut;
        // A whole number of repeats stretches the cut slightly instead of slicing it at the wall's
        // end. With aspect 1, a band of 3.2 and a wall of 10, 3.125 becomes 3 repeats; walls
        // shorter than one cut still get 1.
        const float repeats = static_cast<float>(std::max(1, roundHalfAway(length / (slotCutAspect(slot) * h))));
        appendQuad(b.meshes, slot, f.at(0, y0, 0), f.at(length, y0, 0), f.at(length, y0 + h, 0), f.at(0, y0 + h, 0),
                   f.normal(), 0, 0, repeats, 1);
    }
    // The horizontal trims run past both wall ends, by 0.2 above the first storey and by 0.4 near
    // the top. A building with a single band gets neither.
    if (b.building->type == 5 && b.storeys.size() > 1) {
        const float firstTop = b.storeys[0].bottom + b.storeys[0].height;
        b.appendFacadeBox(f, 13, 13, length, -0.2f, length + 0.2f, firstTop - 0.06f, 0.3f, 0.18f);
        b.appendFacadeBox(f, 13, 13, length, -0.4f, length + 0.4f, b.top - 0.6f, 0.6f, 0.4f);
    }
}

// Phase 4: for each edge its frame, foundation band, top band and facade.
void appendWalls(ProcBuildingBuilder& b) {
    const Outline& o = b.outline;
    const std::size_t n = o.size();
    const BuildingLook& look = b.look;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [ax, az] = o[i];
        const auto [cx, cz] = o[(i + 1) % n];
        const float ex = cx - ax, ez = cz - az;
        const float length = std::hypot(ex, ez);
        // Written as a negated comparison so that a NaN length is skipped too, and no division by
        // a tiny length follows.
        if (!(length >= 0.05f)) continue;
        float dx = ex / length, dz = ez / length;
        float originX = ax, originZ = az;
        // On a counter-clockwise outline (dz, -dx) points outward. A point 0.25 out from the
        // middle that still lies inside means the normal is wrong for this wall, so the frame
        // starts at the other corner and runs backwards, which flips the normal while 0 to length
        // still covers the same edge.
        if (pointInOutline(o, (ax + cx) / 2 + dz * 0.25f, (az + cz) / 2 - dx * 0.25f)) {
            originX = cx, originZ = cz;
            dx = -dx, dz = -dz;
        }
        b.frame = {originX, originZ, dx, dz, dz, 0, -dx};
        const FacadeFrame& f = b.frame;
        // The wall continues 12 units below the base. Its v runs from -12 / tileV up to 0 at the
        // base, so with tileV 3.2 it starts at -3.75 and meets the pattern above without a jump.
        const float foundation = b.base - 12;
        appendQuad(b.meshes, look.lowerSlot, f.at(0, foundation, 0), f.at(length, foundation, 0),
                   f.at(length, b.base, 0), f.at(0, b.base, 0), f.normal(), 0, -12 / look.tileV, length / look.tileU,
                   0);
        // Fills the strip between the last storey band and the top. Its v is measured from the
        // base, not from the eaves, so the pattern keeps the phase of a wall texture starting at
        // the base: eaves 9.6 above the base with tileV 3.2 start at v = 3.
        if (b.top - b.eaves > 0.01f) {
            appendQuad(b.meshes, look.wallSlot, f.at(0, b.eaves, 0), f.at(length, b.eaves, 0),
                       f.at(length, b.top, 0), f.at(0, b.top, 0),
                       f.normal(), 0, (b.eaves - b.base) / look.tileV, length / look.tileU,
                       (b.top - b.base) / look.tileV);
        }
        if (look.cutFacade) {
            appendCutFacade(b, length);
        } else if (b.building->type == 7) {
            appendBuildingBody(b, BodyStep::churchWall, static_cast<int>(i), length);
        } else {
            // Without a front direction, length stands in for it: walls longer than 12 count as
            // front.
            const bool front = b.hasFront ? b.facesFront(f.normalX, f.normalZ) : length > 12;
            b.appendFacade(static_cast<int>(i), length, front);
        }
    }
}

// Edge records, bounding rectangle and roof axes, after the walls.
void recordEdges(ProcBuildingBuilder& b) {
    const Outline& o = b.outline;
    const std::size_t n = o.size();
    // Every outline edge gets a record, even those too short for a wall, so a record's index
    // equals the edge index that appendWalls passes on.
    b.edges.clear();
    float longest = 0;
    float ax = 1, az = 0;
    b.minX = b.maxX = o[0].first;
    b.minZ = b.maxZ = o[0].second;
    for (std::size_t i = 0; i < n; ++i) {
        BuildingEdge e;
        std::tie(e.x0, e.z0) = o[i];
        std::tie(e.x1, e.z1) = o[(i + 1) % n];
        e.length = std::hypot(e.x1 - e.x0, e.z1 - e.z0);
        // Guards the division; a shorter edge keeps the direction its record starts with.
        if (e.length > 1e-4f) {
            e.dirX = (e.x1 - e.x0) / e.length;
            e.dirZ = (e.z1 - e.z0) / e.length;
        }
        e.normalX = e.dirZ;
        e.normalZ = -e.dirX;
        // Only the normal flips here. The ends and direction stay in outline order, unlike the
        // wall frame, which is reversed as a whole.
        if (pointInOutline(o, (e.x0 + e.x1) / 2 + e.normalX * 0.2f, (e.z0 + e.z1) / 2 + e.normalZ * 0.2f)) {
            e.normalX = -e.normalX;
            e.normalZ = -e.normalZ;
        }
        // The longest edge gives the roof its main axis. The strict comparison keeps the first of
        // equally long edges, and (1, 0) remains if no edge qualifies.
        if (e.length > longest && e.length > 1e-4f) {
            longest = e.length;
            ax = e.dirX, az = e.dirZ;
        }
        b.minX = std::min(b.minX, e.x0), b.maxX = std::max(b.maxX, e.x0);
        b.minZ = std::min(b.minZ, e.z0), b.maxZ = std::max(b.maxZ, e.z0);
        b.edges.push_back(e);
    }
    b.ux = ax, b.uz = az;
    // v is u turned by a quarter. For a longest edge along +z, u equals z and v equals -x.
    b.vx = -az, b.vz = ax;
    b.uMin = b.vMin = std::numeric_limits<float>::max();
    b.uMax = b.vMax = std::numeric_limits<float>::lowest();
    for (const auto& [x, z] : o) {
        const float u = x * b.ux + z * b.uz, v = x * b.vx + z * b.vz;
        b.uMin = std::min(b.uMin, u), b.uMax = std::max(b.uMax, u);
        b.vMin = std::min(b.vMin, v), b.vMax = std::max(b.vMax, v);
    }
    b.roofY = b.top;
}

// --- passages ---

struct CutVertex {
    Vec3 p, n;
    float u = 0, v = 0;
};
using CutPolygon = std::vector<CutVertex>;

// Negative means inside the passage as far as this plane is concerned; zero and above counts as
// outside.
float planeValue(const PassagePlane& pl, const Vec3& p) { return pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d; }

// Normals are mixed linearly and not brought back to unit length, which changes nothing where both
// ends have the same normal.
CutVertex lerp(const CutVertex& a, const CutVertex& b, float t) {
    auto mix3 = [t](Vec3 x, Vec3 y) { return Vec3{x.x + (y.x - x.x) * t, x.y + (y.y - x.y) * t, x.z + (y.z - x.z) * t}; };
    return {mix3(a.p, b.p), mix3(a.n, b.n), a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
}

// Splits `poly` by the plane into the part on the non-negative side (`outside`) and the rest
// (`inside`), each in the polygon's order.
void splitPolygon(const CutPolygon& poly, const PassagePlane& plane, CutPolygon& outside, CutPolygon& inside) {
    // The result polygons are cleared before the input is read, so neither may be the same object
    // as poly.
    outside.clear();
    inside.clear();
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        const CutVertex& s = poly[i];
        const CutVertex& e = poly[(i + 1) % n];
        const float ds = planeValue(plane, s.p), de = planeValue(plane, e.p);
        (ds >= 0 ? outside : inside).push_back(s);
        if ((ds >= 0) != (de >= 0)) {
            // The signs differ here, so ds - de cannot be 0. With ds = 1 and de = -3 the crossing
            // lies at t = 0.25, and both parts receive the same vertex, which leaves no gap
            // between them.
            const CutVertex x = lerp(s, e, ds / (ds - de));
            outside.push_back(x);
            inside.push_back(x);
        }
    }
}

// A passage's volume is where all its planes are negative. The rectangle and top only serve to
// pass over polygons that cannot touch it.
struct PassageCut {
    std::vector<PassagePlane> planes;
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0, top = 0;
};

// Replaces every slot mesh by its triangles less what lies inside the passages.
void cutPassages(ProcBuildingBuilder& b, const std::vector<PassageCut>& cuts) {
    std::vector<CutPolygon> polys, next;
    CutPolygon outside, inside, rest;
    for (render::MeshData& m : b.meshes) {
        if (m.indices.size() < 3) {
            m = render::MeshData{};
            continue;
        }
        polys.clear();
        auto vertex = [&m](std::uint32_t i) {
            return CutVertex{{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]},
                             {m.normals[3 * i], m.normals[3 * i + 1], m.normals[3 * i + 2]},
                             m.uv0[2 * i],
                             m.uv0[2 * i + 1]};
        };
        // Each triangle becomes a polygon with its own vertex copies. Starting from triangles
        // keeps every later piece convex, as splitting by a plane preserves that.
        for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
            polys.push_back({vertex(m.indices[t]), vertex(m.indices[t + 1]), vertex(m.indices[t + 2])});
        for (const PassageCut& cut : cuts) {
            next.clear();
            for (CutPolygon& poly : polys) {
                float x0 = poly[0].p.x, x1 = x0, z0 = poly[0].p.z, z1 = z0, y0 = poly[0].p.y;
                for (const CutVertex& v : poly) {
                    x0 = std::min(x0, v.p.x), x1 = std::max(x1, v.p.x);
                    z0 = std::min(z0, v.p.z), z1 = std::max(z1, v.p.z);
                    y0 = std::min(y0, v.p.y);
                }
                // Polygons clear of the passage's box move on unsplit, which spares them needless
                // cuts and extra triangles. There is no test against a lower bound.
                if (x1 < cut.minX || x0 > cut.maxX || z1 < cut.minZ || z0 > cut.maxZ || y0 > cut.top) {
                    next.push_back(std::move(poly));
                    continue;
                }
                rest = poly;
                // Each plane peels off the part outside it, which is kept, and hands the rest to
                // the next plane. What is still left after the last plane lies within the passage
                // and is dropped by not being stored.
                for (const PassagePlane& plane : cut.planes) {
                    splitPolygon(rest, plane, outside, inside);
                    if (outside.size() >= 3) next.push_back(outside);
                    if (inside.size() < 3) break;
                    rest.swap(inside);
                }
            }
            // The pieces left by one passage are the input for the next, so overlapping passages
            // remove their combined volume.
            polys.swap(next);
        }
        render::MeshData cutMesh;
        for (const CutPolygon& poly : polys) {
            const auto first = static_cast<std::uint32_t>(cutMesh.positions.size() / 3);
            for (const CutVertex& v : poly) {
                cutMesh.positions.insert(cutMesh.positions.end(), {v.p.x, v.p.y, v.p.z});
                cutMesh.normals.insert(cutMesh.normals.end(), {v.n.x, v.n.y, v.n.z});
                cutMesh.uv0.insert(cutMesh.uv0.end(), {v.u, v.v});
            }
            // A fan from the first vertex, valid because the pieces are convex: five corners give
            // three triangles.
            for (std::uint32_t k = 1; k + 1 < poly.size(); ++k)
                cutMesh.indices.insert(cutMesh.indices.end(), {first, first + k, first + k + 1});
        }
        m.positions.swap(cutMesh.positions);
        m.normals.swap(cutMesh.normals);
        m.uv0.swap(cutMesh.uv0);
        m.indices.swap(cutMesh.indices);
    }
}

// The shoelace sum is positive for counter-clockwise order in (x, z): the unit square (0,0),
// (1,0), (1,1), (0,1) sums to 2. Reversing makes the former last corner the first, and that corner
// then feeds the look hash.
Outline counterClockwise(Outline o) {
    double twice = 0;
    for (std::size_t i = 0, n = o.size(); i < n; ++i) {
        const auto [xp, zp] = o[(i + n - 1) % n];
        const auto [x, z] = o[i];
        twice += static_cast<double>(xp) * z - static_cast<double>(x) * zp;
    }
    if (twice / 2 < 0) std::reverse(o.begin(), o.end());
    return o;
}

// Walls along the passage's sides and ends where the building borders it, and the vault.
void linePassage(ProcBuildingBuilder& b, const Building::Passage& p, const std::vector<PassagePlane>& planes, int slot) {
    const auto profile = passageArchProfile(p);
    // The first four planes bound the footprint, and plane 4 + i is read below as the arch plane
    // of profile segment i. The planes must therefore stay in step with the profile.
    if (profile.size() < 2 || planes.size() < 4) return;
    const Outline strip = clipPolygonByPlanes(b.outline, std::span(planes).first(4));
    if (strip.size() < 3) return;
    const float springY = profile.front().second;
    for (std::size_t k = 0; k < 4; ++k) {
        const PassagePlane& pl = planes[k];
        // The first two planes are the sides, lined up to where the arch begins; the other two are
        // the ends, lined up to the passage's top.
        const float yTop = k < 2 ? springY : p.top;
        const Vec3 inward{-pl.a, 0, -pl.c};
        for (std::size_t i = 0, n = strip.size(); i < n; ++i) {
            const auto [x0, z0] = strip[i];
            const auto [x1, z1] = strip[(i + 1) % n];
            auto value = [&pl](float x, float z) { return pl.a * x + pl.c * z + pl.d; };
            // Picks the strip's edges lying on this plane, with 0.02 allowed for rounding in the
            // clipping.
            if (std::fabs(value(x0, z0)) > 0.02f || std::fabs(value(x1, z1)) > 0.02f) continue;
            const float len = std::hypot(x1 - x0, z1 - z0);
            if (!(len >= 0.05f)) continue;
            // Looks 0.05 beyond the plane. A wall is needed only where the building continues
            // there; at an open mouth the point falls outside the outline and nothing is added.
            if (!pointInOutline(b.outline, (x0 + x1) / 2 + pl.a * 0.05f, (z0 + z1) / 2 + pl.c * 0.05f)) continue;
            const float yb = p.bottom - 0.6f;
            appendQuad(b.meshes, slot, {x0, yb, z0}, {x1, yb, z1}, {x1, yTop, z1}, {x0, yTop, z0}, inward, 0, yb / 3,
                       len / 3, yTop / 3);
        }
    }
    // The vault: the strip cut between neighbouring profile offsets, raised to the arch.
    const float L = std::max(std::hypot(p.x1 - p.x0, p.z1 - p.z0), 0.0001f);
    const float dx = (p.x1 - p.x0) / L, dz = (p.z1 - p.z0) / L;
    // Makes s = -dz * x + dx * z - k the sideways distance from the passage axis. For an axis from
    // (0, 5) to (10, 5), k is 5 and a point at z = 7 has s = 2.
    const float k = p.z0 * dx - p.x0 * dz;
    OutlineTriangles triangles;
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        // Named copies: the lambdas below capture them, which clang 14 refuses for bindings.
        const float s0 = profile[i].first, y0 = profile[i].second;
        const float s1 = profile[i + 1].first, y1 = profile[i + 1].second;
        // A segment without width covers no floor area, and raised() would divide by its width.
        if (std::fabs(s1 - s0) < 1e-4f) continue;
        const float sLow = std::min(s0, s1), sHigh = std::max(s0, s1);
        // The two planes keep sLow <= s <= sHigh, the slice of the strip beneath this arch
        // segment.
        const PassagePlane between[2] = {{-dz, 0, dx, -k - sHigh}, {dz, 0, -dx, k + sLow}};
        const Outline piece = counterClockwise(clipPolygonByPlanes(strip, between));
        triangles.clear();
        if (piece.size() < 3 || !triangulateOutline(piece, triangles)) continue;
        const PassagePlane& arch = planes[4 + i];
        const Vec3 down{-arch.a, -arch.b, -arch.c};
        auto raised = [&](std::uint64_t j) {
            const auto [x, z] = piece[j];
            const float s = -dz * x + dx * z - k;
            // The height follows the segment: from (-2, 3) to (-1, 4), s = -1.5 gives t = 0.5 and
            // y = 3.5. The clamp keeps rounding from pushing a vertex beyond the segment's end
            // heights.
            const float t = std::clamp((s - s0) / (s1 - s0), 0.0f, 1.0f);
            return Vec3{x, y0 + (y1 - y0) * t, z};
        };
        auto uv = [&](const Vec3& q) { return UvPair{(q.x * dx + q.z * dz) / 3, (-dz * q.x + dx * q.z - k) / 3}; };
        for (const auto& t : triangles) {
            const Vec3 a = raised(t[0]), c = raised(t[1]), e = raised(t[2]);
            appendTriangle(b.meshes, slot, a, c, e, down, uv(a), uv(c), uv(e));
        }
    }
}

void appendPassages(ProcBuildingBuilder& b) {
    const Building& rec = *b.building;
    std::vector<PassageCut> cuts;
    std::vector<const Building::Passage*> kept;
    for (const Building::Passage& p : rec.passages) {
        PassageCut cut;
        cut.planes = passageClipPlanes(p);
        // A passage without planes is ignored; cuts and kept grow together, so index i means the
        // same passage in both.
        if (cut.planes.empty()) continue;
        // The box around the axis grows by the half width on all sides, so it also covers passages
        // running diagonally.
        const float grow = p.halfWidth + 0.01f;
        cut.minX = std::min(p.x0, p.x1) - grow, cut.maxX = std::max(p.x0, p.x1) + grow;
        cut.minZ = std::min(p.z0, p.z1) - grow, cut.maxZ = std::max(p.z0, p.z1) + grow;
        cut.top = p.top;
        cuts.push_back(std::move(cut));
        kept.push_back(&p);
    }
    if (cuts.empty()) return;
    // All cutting comes before any lining, as linings added earlier would go through the cut
    // themselves.
    cutPassages(b, cuts);
    // For type 2 this repeats the brick formula of lookFor, so the lining matches the walls; the
    // two must change together.
    const int slot = rec.type == 6 || rec.type == 7 ? 38 : rec.type == 2 ? 6 + static_cast<int>(b.look.hash % 3) : 13;
    for (std::size_t i = 0; i < cuts.size(); ++i) linePassage(b, *kept[i], cuts[i].planes, slot);
}

} // namespace

void appendSlotMeshes(const SlotMeshes& meshes, render::MeshData& out) {
    for (std::size_t s = 0; s < meshes.size(); ++s) {
        const render::MeshData& m = meshes[s];
        if (m.indices.empty()) continue;
        // Taken before the copy, because it is the shift for this slot's indices: with 100
        // vertices already in out, index 2 becomes 102.
        const auto firstVertex = static_cast<std::uint32_t>(out.positions.size() / 3);
        const auto firstIndex = static_cast<std::uint32_t>(out.indices.size());
        out.positions.insert(out.positions.end(), m.positions.begin(), m.positions.end());
        out.normals.insert(out.normals.end(), m.normals.begin(), m.normals.end());
        out.uv0.insert(out.uv0.end(), m.uv0.begin(), m.uv0.end());
        for (std::uint32_t i : m.indices) out.indices.push_back(i + firstVertex);
        render::MeshPart part;
        part.firstVertex = firstVertex;
        part.vertexCount = static_cast<std::uint32_t>(m.positions.size() / 3);
        part.firstIndex = firstIndex;
        part.indexCount = static_cast<std::uint32_t>(m.indices.size());
        part.material = static_cast<std::int32_t>(s);
        part.color = 0xFFFFFFFFu;
        out.parts.push_back(part);
    }
}

namespace {

// Outline spans beyond 2000 units, a height above 1000 (NaN included) and more than 4096
// corners are refused.
bool withinBounds(const Building& rec) {
    if (rec.corners.size() > kMaxBuildingCorners) {
        logWrite(LogLevel::Warn, "proc buildings: a building of " + std::to_string(rec.corners.size()) +
                                     " corners is too large (not built)");
        return false;
    }
    // Reads the first corner, so the caller must have ruled out an empty list.
    float minX = rec.corners[0].first, maxX = minX, minZ = rec.corners[0].second, maxZ = minZ;
    bool finite = true;
    for (const auto& [x, z] : rec.corners) {
        // Tracked separately because std::min and std::max, called in this argument order, pass
        // over a NaN and the span would look normal.
        finite = finite && std::isfinite(x) && std::isfinite(z);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
    }
    const float span = std::max(maxX - minX, maxZ - minZ);
    if (finite && span <= kMaxBuildingSpan && rec.height <= kMaxBuildingHeight) return true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "proc buildings: a building spanning %.0f units with height %.0f is too large (not built)",
                  finite ? static_cast<double>(span) : std::numeric_limits<double>::infinity(),
                  static_cast<double>(rec.height));
    logWrite(LogLevel::Warn, line);
    return false;
}

} // namespace

float slotCutAspect(int slot) {
    const GameTextureCut* cut = gameTextureCutFor(slot);
    // Slots without a usable row count as square, which also avoids a division by zero. A cut of
    // 512 by 256 gives 2.
    if (!cut || cut->height < 1) return 1.0f;
    return static_cast<float>(cut->width) / static_cast<float>(cut->height);
}

LookHashes lookHashesFor(float x0, float z0) {
    const std::uint32_t a = roundedBits(x0), b = roundedBits(z0);
    // Unsigned arithmetic wraps by definition, so large coordinates are fine here. A corner at (1,
    // 2) starts as 16 * 31 + 32 = 528 before the mixing.
    std::uint32_t k = a * 31u + b;
    k ^= k >> 16;
    k *= 0x7FEB352Du;
    k ^= k >> 15;
    k *= 0x846CA68Bu;
    LookHashes h;
    h.cornerHash = k;
    h.cornerMix = k ^ (k >> 16);
    h.hash = lookMix(h.cornerMix ^ 0xFACADEu);
    return h;
}

// Each call advances the counter, so one extra or missing call changes the panes of all later
// windows in the building. About 32 in 100 get slot 16, the others 17 to 19.
int ProcBuildingBuilder::nextPane(std::uint32_t salt) {
    const std::uint32_t h = lookMix(windowCounter * 0x9E3779B9u ^ salt);
    ++windowCounter;
    return h % 100 < 32 ? 16 : 17 + static_cast<int>(((h >> 8) ^ (h >> 24)) % 3);
}

bool ProcBuildingBuilder::facesFront(float nx, float nz) const {
    // Both vectors have unit length, so the limit of 0.5 accepts walls turned less than 60 degrees
    // from the front.
    return hasFront && nx * frontX + nz * frontZ > 0.5f;
}

void buildProcBuildingMesh(const Building& building, render::MeshData& out) {
    thread_local ProcBuildingBuilder builder;
    buildProcBuildingMesh(building, out, builder);
}

void buildProcBuildingMesh(const Building& rec, render::MeshData& out, ProcBuildingBuilder& b) {
    // The corner count is tested first because withinBounds reads the first corner.
    if (rec.corners.size() < 3 || !withinBounds(rec)) return;
    // Geometry of the previous building must go, or it would be appended again; clear() keeps the
    // allocated memory.
    for (render::MeshData& m : b.meshes) {
        m.positions.clear();
        m.normals.clear();
        m.uv0.clear();
        m.indices.clear();
    }
    b.building = &rec;
    b.roofObjects.clear();
    // Restarting the count makes the panes independent of the buildings built before.
    b.windowCounter = 0;

    // 1. The outline, counter-clockwise.
    b.outline = counterClockwise(Outline(rec.corners.begin(), rec.corners.end()));

    // 2. Look, storeys, tiles and front.
    b.look = lookFor(rec, lookHashesFor(b.outline[0].first, b.outline[0].second));
    b.storeys = storeyBandsFor(rec, std::move(b.storeys));
    b.base = rec.base;
    b.top = rec.base + rec.height;
    // The end of the last band, which can lie below the top; appendWalls closes the gap.
    b.eaves = b.storeys.back().bottom + b.storeys.back().height;
    const float frontLength = std::hypot(rec.frontX, rec.frontZ);
    // A zero front vector means the record names no front, and the division is skipped.
    b.hasFront = frontLength > 1e-6f;
    b.frontX = b.hasFront ? rec.frontX / frontLength : 0;
    b.frontZ = b.hasFront ? rec.frontZ / frontLength : 0;
    b.wallSlot = b.look.wallSlot;
    b.revealSlot = b.look.frameSlot;
    b.frameSlot = b.look.frameSlot;
    b.texW = b.look.tileU;
    b.texH = b.look.tileV;
    b.texV0 = rec.base;

    // 3. The church's nave axis.
    if (rec.type == 7) appendBuildingBody(b, BodyStep::naveAxis, 0, 0);

    // 4. Walls.
    appendWalls(b);

    // 5. Edge records and roof axes, then the body and roof.
    recordEdges(b);
    // Types 5 to 7 bring their own body and roof. The pitched roof needs kind 1 and exactly four
    // corners; all else gets the outline roof.
    if (rec.type >= 5 && rec.type <= 7) {
        appendBuildingBody(b, BodyStep::body, 0, 0);
    } else if (rec.kind == 1 && b.outline.size() == 4) {
        b.appendPitchedRoof();
    } else {
        b.appendOutlineRoof();
    }

    // 6. Passages.
    if (!rec.passages.empty()) appendPassages(b);

    // 7. Assembly.
    appendSlotMeshes(b.meshes, out);
    // The record belongs to the caller, while the builder may live on, so the pointer must not
    // outlast this call.
    b.building = nullptr;
}

} // namespace vesk::engine
