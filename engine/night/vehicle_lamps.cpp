// Vehicle lamp masks: head and tail lamps found on the end faces of a vehicle mesh, cabin windows
// found in its specular map, the height bands of its decks, and the destination-sign panels of
// known vehicle textures.
#include "engine/night/vehicle_lamps.h"

#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/night/mask_raster.h"
#include "engine/night/neighbours.h"
#include "engine/night/window_masks.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

using render::Vec3;

// One sign panel of a known vehicle texture, in texels of the reference size; a slanted panel
// gives its centre and full size instead of its corners.
struct SignRow {
    // Compared with a path already turned to lower case, so an entry holding a capital letter
    // would not match.
    const char* path;
    // Panel numbers are scaled from this size to the level being analysed, so a row also holds for
    // a larger or smaller copy of the texture.
    int refW, refH;
    // For an upright panel x1 and y1 are exclusive. For a slanted one x0, y0 is the centre and x1,
    // y1 the full width and height.
    int x0, y0, x1, y1;
    // Style 2 keeps the measured text colour, while other styles have it scaled to full
    // brightness. The value also travels to the material, where it must stay below 10.
    int style;
    int boardX0, boardX1;  // -1: no route-number board
    bool numberLast;
    // Any value other than 0 switches the row to the centre-and-size reading.
    float angleDegrees;
};

// Rows sharing a path are tried in table order and at most three become signs. The last row is
// slanted: centre (466, 98), 40 by 8 texels, turned 29 degrees.
constexpr SignRow kSignRows[] = {
    {"metro/objects/vehicles/bus-12/bus12.dds", 512, 256, 17, 150, 29, 162, 0, 15, 68, false, 0},
    {"metro/objects/vehicles/bus-12/bus12.dds", 512, 256, 162, 168, 177, 181, 0, -1, -1, false, 0},
    {"metro/objects/vehicles/bus-13/bus13.dds", 512, 256, 29, 120, 41, 130, 0, 27, 78, false, 0},
    {"metro/objects/vehicles/bus-14/bus14.dds", 512, 256, 57, 128, 75, 142, 0, 22, 80, false, 0},
    {"metro/objects/vehicles/bus-14/bus14.dds", 512, 256, 171, 185, 186, 193, 0, 170, 214, false, 0},
    {"metro/objects/vehicles/double-decker/double-decker.dds", 512, 256, 17, 145, 29, 156, 0, 9, 78, false, 0},
    {"metro/objects/vehicles/tram-04/tram_04.dds", 512, 256, 452, 60, 471, 73, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/tram-04/tram_04.dds", 512, 256, 489, 60, 506, 73, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/tram-04/tram_04.dds", 512, 256, 471, 73, 489, 87, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/tram-05/tram05.dds", 512, 256, 28, 97, 45, 109, 0, 26, 96, false, 0},
    {"metro/objects/vehicles/tram-07/tram07.dds", 512, 256, 67, 142, 79, 154, 0, 12, 80, true, 0},
    {"metro/objects/vehicles/bus-03/bus03.dds", 512, 256, 8, 128, 29, 141, 2, -1, -1, false, 0},
    {"metro/objects/vehicles/bus-07/bus07.dds", 512, 256, 8, 114, 20, 124, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/bus-07/bus07.dds", 512, 256, 103, 130, 118, 143, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/bus-07/bus07.dds", 512, 256, 466, 132, 479, 143, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/metro-02/metro02.dds", 512, 256, 406, 100, 422, 108, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/metro-03/metro03.dds", 512, 256, 24, 118, 41, 128, 1, -1, -1, false, 0},
    {"metro/objects/vehicles/tram-03/tram03.dds", 512, 256, 202, 150, 218, 166, 2, -1, -1, false, 0},
    {"metro/objects/vehicles/tram-05/tram05.dds", 512, 256, 335, 112, 452, 125, 0, 335, 452, false, 0},
    {"metro/objects/vehicles/tram-01/tram01.dds", 512, 256, 52, 188, 108, 195, 2, 52, 108, false, 0},
    {"metro/objects/vehicles/tram-06/tram06.dds", 512, 256, 466, 98, 40, 8, 0, -1, -1, false, 29},
};

// Fixed front lamps of textures whose lamps the analysis cannot find: discs (u, v, radius in
// texture widths); a radius of 0 ends the list.
struct FixedLamps {
    const char* path;
    int count;
    // u scales with the texture width and v with its height; the radius scales with the width on
    // both axes, which keeps the disc round in texels.
    float discs[3][3];
};

// At 512x256 the first disc has its centre at (158.5, 127.5), the middle of texel (158, 127), and
// a radius of 4.5 texels.
constexpr FixedLamps kFixedLamps[] = {
    {"metro/objects/vehicles/tram-01/tram01.dds", 3,
     {{0.3095703125f, 0.498046875f, 0.0087890625f}, {0.6826171875f, 0.666015625f, 0.0087890625f}, {0, 0, 0}}},
};

// Eases from 0 to 1 with a flat start and end: 0.25 gives about 0.16 and 0.5 gives 0.5. Input
// outside 0..1 is clamped first.
float lampSmoothstep(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// What the vehicle analysis keeps per texel of the analysed level.
struct VehicleTexels {
    // The steps of `makeVehicleLampMask` pass this record along, each reading arrays that earlier
    // steps filled. Texel (x, y) sits at index y * w + x in every per-texel array, and at four
    // times that in `diffuse`.
    int w = 0, h = 0;
    std::size_t n = 0;
    Bytes diffuse;                  // RGBA8
    // Stays at -1e30 where no triangle of the material covers the texel.
    std::vector<float> height;      // model y of the last triangle drawn over the texel
    std::vector<float> frontDepth;  // A: 0 at the front, 1 deep inside the body
    std::vector<float> rearDepth;   // B
    std::vector<std::uint8_t> ends;     // F: bit 0 front end face, bit 1 rear end face
    std::vector<std::uint8_t> zone;     // G: 1 front lamp zone, 2 rear lamp zone
    // Can be set while `lamp` is 0, because a candidate area may be rejected later. A lamp texel
    // needs both: `lamp` says it is lit, `kind` picks the output channel.
    std::vector<std::uint8_t> kind;     // E: 1 front lamp candidate, 2 rear
    std::vector<std::uint8_t> lamp;     // L
    std::vector<float> specular;        // S, 0..1; empty without a specular map
    // The same values as `specular` before the division by 255, kept for the histogram in
    // `findWindows`.
    std::vector<std::uint8_t> specularByte;
    std::vector<std::uint8_t> window;   // window byte
    // 0xFF is front cab glass, 0x80 rear cab glass of a rail vehicle, 0x40 former cab glass on an
    // upper deck, 0x20 another window on an end face, and 0 the rest.
    std::vector<std::uint8_t> code;     // glass code
    std::vector<std::uint8_t> isWindow; // texel of an accepted window area
    // Lets `separateDecks` tell a window darkened for a sign from one it may light again.
    std::vector<std::uint8_t> signCleared;
    // Window strength before any dimming towards the cabs, so the upper deck can get its full
    // light back.
    std::vector<float> glassStrength;
};

// A component's texels and bounding box (x1, y1 exclusive).
struct LampTexelArea {
    std::vector<std::size_t> texels;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// Connected areas of texels for which `member(t)` holds; `eight` adds the diagonal neighbours.
template <class Member>
std::vector<LampTexelArea> texelAreas(int w, int h, bool eight, Member&& member) {
    // A flood fill with its own stack, so a large area cannot exhaust the call stack. Areas come
    // out in the order of their first texel, row by row.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<LampTexelArea> areas;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (seen[start] || !member(start)) continue;
        LampTexelArea area;
        // The box starts inside out, so the first texel sets all four sides.
        area.x0 = w;
        area.y0 = h;
        // Texels are marked when pushed, not when popped; otherwise several neighbours could push
        // the same one and it would be counted more than once.
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t t = stack.back();
            stack.pop_back();
            area.texels.push_back(t);
            const int x = static_cast<int>(t % static_cast<std::size_t>(w)), y = static_cast<int>(t / static_cast<std::size_t>(w));
            area.x0 = std::min(area.x0, x);
            area.y0 = std::min(area.y0, y);
            area.x1 = std::max(area.x1, x + 1);
            area.y1 = std::max(area.y1, y + 1);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Skips the texel itself and, with four-way linking, the diagonals.
                    if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    // Areas end at the texture border and do not wrap round to the opposite side.
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t u = static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx);
                    if (seen[u] || !member(u)) continue;
                    seen[u] = 1;
                    stack.push_back(u);
                }
        }
        areas.push_back(std::move(area));
    }
    return areas;
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white.
float texelLuminance(const std::uint8_t* p) {
    return (0.3f * static_cast<float>(p[0]) + 0.59f * static_cast<float>(p[1]) + 0.11f * static_cast<float>(p[2])) / 255.0f;
}

// Body extent along z and the lamp-zone distances of a vehicle mesh.
struct VehicleBody {
    float minY = 0, height = 0;
    // The front of the vehicle is at z0, the lower z, and the rear at z1.
    float z0 = 0, z1 = 0;
    bool found = false;
    // Distances inward from an end: `e` bounds the lamp zone, `a` and `b` are where the cab
    // dimming starts to lift and where it is gone, and `c` bounds the end faces.
    float e = 0, a = 0, b = 0, c = 0;
};

// Measures the length from vertices in the middle 85% of the width and between 12% and 60% of the
// height, so parts sticking out at the sides, roof or floor do not move the ends.
VehicleBody vehicleBody(const render::MeshData& mesh) {
    VehicleBody body;
    const Vec3 lo = mesh.boundsMin, hi = mesh.boundsMax;
    body.minY = lo.y;
    // The lower bound keeps the height bands from collapsing on a flat mesh.
    body.height = std::max(0.1f, hi.y - lo.y);
    const float midX = (lo.x + hi.x) / 2, halfX = 0.85f * (hi.x - lo.x) / 2;
    float zmin = 0, zmax = 0;
    const std::uint32_t vertices = nightmask::vertexCountOf(mesh);
    for (std::uint32_t v = 0; v < vertices; ++v) {
        const Vec3 p = nightmask::maskVertex(mesh, v);
        // Written as a negated range so that a NaN coordinate is rejected too.
        if (!(p.y >= lo.y + 0.12f * body.height && p.y <= lo.y + 0.6f * body.height && std::fabs(p.x - midX) <= halfX))
            continue;
        zmin = body.found ? std::min(zmin, p.z) : p.z;
        zmax = body.found ? std::max(zmax, p.z) : p.z;
        body.found = true;
    }
    // A filtered extent under half of the full one is taken as unrepresentative, and the mesh
    // bounds are used instead. `found` stays true in that case; it is false when no vertex passed,
    // and then no lamp zones are drawn.
    if (body.found && zmax - zmin >= 0.5f * (hi.z - lo.z)) {
        body.z0 = zmin;
        body.z1 = zmax;
    } else {
        body.z0 = lo.z;
        body.z1 = hi.z;
    }
    const float length = body.z1 - body.z0;
    // For a length of 12 this gives e = 0.72, a = 1.44, b = 3.6 and c = 3. For any positive length
    // b exceeds a, so the fade between them has a width to divide by.
    body.e = std::max(0.25f, 0.06f * length);
    body.a = std::min(1.5f, 0.12f * length);
    body.b = std::min(4.5f, 0.3f * length);
    body.c = std::max(0.25f * length, body.e);
    return body;
}

// Draws the material's triangles into texture space and notes for each texel where on the body it
// lies. Every later search by position depends on these arrays.
void rasteriseVehicle(const render::MeshData& mesh, int material, const VehicleBody& body, VehicleTexels& tx) {
    tx.height.assign(tx.n, -1e30f);
    tx.frontDepth.assign(tx.n, 0.0f);
    tx.rearDepth.assign(tx.n, 0.0f);
    tx.ends.assign(tx.n, 0);
    tx.zone.assign(tx.n, 0);
    const float span = body.b - body.a;
    const float zoneLow = body.minY + 0.08f * body.height, zoneHigh = body.minY + 0.58f * body.height;
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        // Other materials use their own textures, so their coordinates would mark unrelated texels
        // here.
        if (part.material != material) return;
        nightmask::rasteriseUvTriangle(mesh, a, b, c, tx.w, tx.h, -0.02f, [&](int x, int y, float w0, float w1, float w2) {
            float p[3], nrm[3];
            nightmask::interpolate3(mesh.positions, a, b, c, w0, w1, w2, p);
            nightmask::interpolate3(mesh.normals, a, b, c, w0, w1, w2, nrm);
            const std::size_t t = static_cast<std::size_t>(y) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(x);
            const float py = p[1], pz = p[2], nz = nrm[2];
            // Where triangles share a texel, the last one drawn sets the height, while the two
            // depths keep the largest value. A texel used both at the cab and deep inside is
            // therefore not dimmed.
            tx.height[t] = py;
            // With z0 = -6, a = 1.44 and b = 3.6 the value is 0 up to z = -4.56, 0.5 at -3.48 and
            // 1 from -2.4 on.
            tx.frontDepth[t] = std::max(tx.frontDepth[t], lampSmoothstep((pz - (body.z0 + body.a)) / span));
            tx.rearDepth[t] = std::max(tx.rearDepth[t], lampSmoothstep(((body.z1 - body.a) - pz) / span));
            // The bits are combined, so a texel shown at both ends carries the value 3. Front
            // faces point towards negative z.
            if (nz < -0.7f && pz < body.z0 + body.c) tx.ends[t] |= 1;
            if (nz > 0.7f && pz > body.z1 - body.c) tx.ends[t] |= 2;
            if (body.found && py >= zoneLow && py <= zoneHigh) {
                // The lamp zone accepts more tilted faces than `ends` does, down to 0.45, because
                // lamps sit on rounded corners too, but it reaches less far into the body.
                if (nz < -0.45f && pz < body.z0 + body.e)
                    tx.zone[t] = 1;
                else if (nz > 0.45f && pz > body.z1 - body.e)
                    tx.zone[t] = 2;
            }
        });
    });
}

// Picks bright, nearly grey texels in the front zone and strongly red ones in the rear zone,
// groups them into areas, drops those of unlikely size or shape, then widens the rest by one
// texel.
void findLamps(VehicleTexels& tx, VehicleLampInfo& info) {
    const std::size_t n = tx.n;
    std::vector<float> frontLuma;
    for (std::size_t t = 0; t < n; ++t)
        if (tx.zone[t] == 1) frontLuma.push_back(texelLuminance(&tx.diffuse[4 * t]));
    float median = 0;
    // The median stands for the paint of the front face. With no front zone it stays 0 and the
    // thresholds fall to their minimums.
    if (!frontLuma.empty()) {
        const auto mid = frontLuma.begin() + static_cast<std::ptrdiff_t>(frontLuma.size() / 2);
        // A partial ordering is enough, as only the middle element is read.
        std::nth_element(frontLuma.begin(), mid, frontLuma.end());
        median = *mid;
    }
    // A median of 0.4 gives thresholds of 0.65 and 0.55; a dark front at 0.1 gives the minimums,
    // 0.5 and 0.38. The lower one applies only where the specular map is also strong.
    const float t1 = std::max(0.5f, median + 0.25f), t2 = std::max(0.38f, median + 0.15f);
    const bool withSpecular = !tx.specular.empty();
    tx.kind.assign(n, 0);
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint8_t* p = &tx.diffuse[4 * t];
        const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
        if (tx.zone[t] == 1) {
            const float l = texelLuminance(p);
            const bool bright = l > t1 || (withSpecular && tx.specular[t] > 0.55f && l > t2);
            if (!bright) continue;
            const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
            // Low saturation separates lamp glass from bright paint: (255, 240, 200) has 0.22 and
            // passes, (255, 220, 100) has 0.61 and fails. The test on `mx` comes first to avoid
            // dividing by zero.
            if (mx <= 0.0f || (mx - mn) / mx < 0.35f) tx.kind[t] = 1;
        } else if (tx.zone[t] == 2) {
            // Red has to exceed green and blue by 1.7 times: (200, 60, 50) passes, while the
            // orange (255, 180, 60) does not.
            if (r > 0.3f && r > 1.7f * g && r > 1.7f * b) tx.kind[t] = 2;
        }
    }

    tx.lamp.assign(n, 0);
    // Three percent of the texture; a 512x256 level allows 3932 texels in one lamp.
    const std::size_t largest = 3 * n / 100;
    // The number serves as candidate kind and as zone number alike, which the ring step below
    // relies on.
    for (std::uint8_t k = 1; k <= 2; ++k) {
        std::vector<LampTexelArea> areas = texelAreas(tx.w, tx.h, true, [&](std::size_t t) { return tx.kind[t] == k; });
        std::vector<LampTexelArea*> candidates;
        std::size_t most = 0;
        for (LampTexelArea& area : areas) {
            const std::size_t count = area.texels.size();
            const int longer = std::max(area.width(), area.height()), shorter = std::min(area.width(), area.height());
            const double box = static_cast<double>(area.width()) * area.height();
            // Rejects areas that are too big, longer than three times their short side, or filling
            // less than 45% of their box, such as stripes and thin outlines.
            if (count > largest || longer > 3 * shorter || static_cast<double>(count) < 0.45 * box) continue;
            candidates.push_back(&area);
            most = std::max(most, count);
        }
        for (LampTexelArea* area : candidates) {
            // Drops specks next to real lamps: when the largest candidate has 200 texels, one of
            // 50 stays and one of 49 goes.
            if (4 * area->texels.size() < most) continue;
            for (std::size_t t : area->texels) tx.lamp[t] = 1;
            ++(k == 1 ? info.front : info.rear);
        }
    }

    // One ring around the lamps, within their own zone.
    const std::vector<std::uint8_t> before = tx.lamp;
    for (std::size_t t = 0; t < n; ++t) {
        // Reads the copy taken before growing. Testing `tx.lamp` here would let newly added texels
        // grow in turn and spread across the zone.
        if (!before[t]) continue;
        const int x = static_cast<int>(t % static_cast<std::size_t>(tx.w)), y = static_cast<int>(t / static_cast<std::size_t>(tx.w));
        const std::uint8_t k = tx.kind[t];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= tx.w || ny >= tx.h) continue;
                const std::size_t u = static_cast<std::size_t>(ny) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(nx);
                // A texel already claimed by another lamp's ring keeps that lamp's kind.
                if (before[u] || tx.lamp[u] || tx.zone[u] != k) continue;
                tx.lamp[u] = 1;
                tx.kind[u] = k;
            }
    }
}

// Has to run after `findLamps`, whose front result it replaces, and before `findWindows`, which
// leaves lamp texels out of the glass.
void placeFixedLamps(const std::string& lowerPath, VehicleTexels& tx, VehicleLampInfo& info) {
    for (const FixedLamps& fixed : kFixedLamps) {
        if (lowerPath != fixed.path) continue;
        // Clears the front lamps that were found by analysis; rear lamps stay as they are.
        for (std::size_t t = 0; t < tx.n; ++t)
            if (tx.lamp[t] && tx.kind[t] == 1) tx.lamp[t] = tx.kind[t] = 0;
        const float w = static_cast<float>(tx.w), h = static_cast<float>(tx.h);
        for (const auto& disc : fixed.discs) {
            // Skips the unused entries at the end of the list.
            if (!(disc[2] > 0)) continue;
            const float cx = disc[0] * w, cy = disc[1] * h, r = disc[2] * w;
            for (int y = 0; y < tx.h; ++y)
                for (int x = 0; x < tx.w; ++x) {
                    // Distances are measured from the texel's middle, hence the half.
                    const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
                    if (dx * dx + dy * dy > r * r) continue;
                    const std::size_t t = static_cast<std::size_t>(y) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(x);
                    tx.lamp[t] = tx.kind[t] = 1;
                }
        }
        info.front = fixed.count;
    }
}

// Whether two areas lie side by side (or one above the other) within `gap` texels.
bool glassNeighbours(const LampTexelArea& i, const LampTexelArea& j, int gap) {
    // The larger of the two differences is the free space between the boxes and is negative when
    // they overlap in x.
    const int dx = std::max(i.x0 - j.x1, j.x0 - i.x1);
    // The shared height must be at least half of the lower box. Boxes x 10..30, y 0..20 and x
    // 33..50, y 5..25 are 3 apart and share 15 rows, so they are neighbours for any gap from 3 up.
    if (dx <= gap && 2 * (std::min(i.y1, j.y1) - std::max(i.y0, j.y0)) >= std::min(i.height(), j.height())) return true;
    const int dy = std::max(i.y0 - j.y1, j.y0 - i.y1);
    return dy <= gap && 2 * (std::min(i.x1, j.x1) - std::max(i.x0, j.x0)) >= std::min(i.width(), j.width());
}

// Takes shiny areas of the specular map as glass, accepting large or cleanly filled ones outright
// and smaller ones only beside other glass. Returns the threshold used, which `paintWindows` needs
// for the same texels.
float findWindows(VehicleTexels& tx, VehicleLampInfo& info) {
    const std::size_t n = tx.n;
    std::size_t histogram[256] = {};
    for (std::size_t t = 0; t < n; ++t) ++histogram[tx.specularByte[t]];
    int bright = 0;
    std::size_t sum = 0;
    // Looks for the highest level that at least 0.5% of the texels reach, so a few stray
    // highlights do not set the scale. On 512x256 that takes 655 texels.
    for (int v = 255; v >= 1; --v) {
        sum += histogram[v];
        if (sum >= n / 200) {
            bright = v;
            break;
        }
    }
    // A bright level of 200 gives a threshold of about 0.47. A dull map still needs 0.3.
    const float g = std::max(0.3f, 0.6f * static_cast<float>(bright) / 255.0f);
    std::vector<LampTexelArea> areas =
        texelAreas(tx.w, tx.h, false, [&](std::size_t t) { return tx.specular[t] > g && tx.lamp[t] == 0; });

    enum { kDropped, kWindow, kCandidate };
    std::vector<int> verdict(areas.size(), kDropped);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const LampTexelArea& area = areas[i];
        const std::size_t c = area.texels.size();
        // More than 15% of the texture in one piece is taken for shiny bodywork, not glass.
        if (100 * c > 15 * n) continue;
        // From 1.5% of the texture on, an area counts as a window whatever its shape; on 512x256
        // that is 1967 texels.
        if (1000 * c >= 15 * n) {
            verdict[i] = kWindow;
            continue;
        }
        const int longer = std::max(area.width(), area.height()), shorter = std::min(area.width(), area.height());
        if (longer > 8 * shorter) continue;
        const double fill = static_cast<double>(c) / (static_cast<double>(area.width()) * area.height());
        // From 0.3% on, a box filled to 85% is convincing by itself. Smaller or rougher areas,
        // down to 0.04% and a fill of 80%, become candidates that need a neighbour.
        if (1000 * c >= 3 * n && fill >= 0.85)
            verdict[i] = kWindow;
        else if (!(fill < 0.8 || 10000 * c < 4 * n))
            verdict[i] = kCandidate;
    }
    // The allowed spacing grows with the texture: 12 texels at a width of 512, and never under 3.
    const int gap = std::max(3, tx.w / 40);
    std::vector<std::uint8_t> paired(areas.size(), 0);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        // First round: two candidates of at least 0.15% each confirm one another when they lie
        // side by side.
        if (verdict[i] != kCandidate || 2000 * areas[i].texels.size() < 3 * n) continue;
        for (std::size_t j = i + 1; j < areas.size(); ++j) {
            if (verdict[j] != kCandidate || 2000 * areas[j].texels.size() < 3 * n) continue;
            if (1000 * (areas[i].texels.size() + areas[j].texels.size()) < 3 * n) continue;
            if (glassNeighbours(areas[i], areas[j], gap)) paired[i] = paired[j] = 1;
        }
    }
    // Second round: a remaining candidate of any size joins if it touches an accepted window or a
    // confirmed candidate. One joined here can support those after it.
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (verdict[i] != kCandidate || paired[i]) continue;
        for (std::size_t j = 0; j < areas.size() && !paired[i]; ++j)
            if (j != i && (verdict[j] == kWindow || paired[j]) && glassNeighbours(areas[i], areas[j], gap)) paired[i] = 1;
    }

    tx.isWindow.assign(n, 0);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (verdict[i] == kWindow || paired[i]) {
            ++info.windows;
            for (std::size_t t : areas[i].texels) tx.isWindow[t] = 1;
        }
    }
    return g;
}

// Writes the light level and the glass code of the window texels. Cab glass is detected over the
// whole texture first, because it decides how all the other windows are dimmed.
void paintWindows(VehicleTexels& tx, float g, bool rail, VehicleLampInfo& info) {
    bool frontGlass = false, rearCab = false;
    for (std::size_t t = 0; t < tx.n; ++t) {
        if (!tx.isWindow[t]) continue;
        frontGlass = frontGlass || (tx.ends[t] & 1);
        // Only rail vehicles get a second cab at the rear; on a road vehicle rear windows light
        // like the rest.
        rearCab = rearCab || (rail && (tx.ends[t] & 2));
    }
    tx.glassStrength.assign(tx.n, 0.0f);
    for (std::size_t t = 0; t < tx.n; ++t) {
        if (!tx.isWindow[t]) continue;
        // Fades in over 0.1 above the threshold, giving soft window edges: with g = 0.47 a
        // specular value of 0.52 yields 0.5.
        const float s = lampSmoothstep((tx.specular[t] - g) / ((g + 0.1f) - g));
        tx.glassStrength[t] = s;
        // Halves the light at the cab and restores it with depth into the body, so a fully clear
        // pane right at the front is written as 128.
        const float f = frontGlass ? tx.frontDepth[t] * 0.5f + 0.5f : 1.0f;
        const float r = rearCab ? tx.rearDepth[t] * 0.5f + 0.5f : 1.0f;
        // All three factors lie within 0..1, so the rounded product fits a byte.
        tx.window[t] = static_cast<std::uint8_t>(std::lroundf(s * 255.0f * f * r));
        // Front wins where a texel carries both end bits.
        if (frontGlass && (tx.ends[t] & 1)) {
            tx.code[t] = 0xFF;
            ++info.endGlass;
        } else if (rearCab && (tx.ends[t] & 2)) {
            tx.code[t] = 0x80;
            ++info.endGlass;
        } else {
            // Window texels at the front always set `frontGlass`, and rear ones on rail vehicles
            // set `rearCab`, so 0x20 is left for rear windows of road vehicles.
            tx.code[t] = tx.ends[t] != 0 ? 0x20 : 0;
        }
    }
}

// Finds the height range of the windows by sampling points on the mesh, and splits it in two when
// there is a clear break between decks. Reads `window`, so it must follow `paintWindows` and
// precede the signs, which blank parts of it.
void cabinBands(const render::MeshData& mesh, int material, const VehicleTexels& tx, VehicleLampInfo& info) {
    std::vector<float> heights;
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        if (part.material != material) return;
        const Vec3 p0 = nightmask::maskVertex(mesh, a), p1 = nightmask::maskVertex(mesh, b), p2 = nightmask::maskVertex(mesh, c);
        const float area = render::len(nightmask::maskEdgeCross(p0, p1, p2));
        const float steps = std::floor(8.0f * std::sqrt(area));
        // Larger triangles get more samples so that heights are weighted roughly by surface: k
        // ranges from 2 to 24, which means 3 to 300 points. The negated test sends a NaN size to
        // the minimum.
        const int k = !(steps >= 3.0f) ? 2 : steps > 23.0f ? 24 : static_cast<int>(steps);
        const float* uv = mesh.uv0.data();
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k - i; ++j) {
                // The offset of 0.33 keeps points off the edges. As i + j is at most k - 1, b1 +
                // b2 stays below 1 and b0 stays positive.
                const float b1 = (static_cast<float>(i) + 0.33f) / static_cast<float>(k);
                const float b2 = (static_cast<float>(j) + 0.33f) / static_cast<float>(k);
                const float b0 = 1.0f - b1 - b2;
                const float u = uv[2 * std::size_t{a}] * b0 + uv[2 * std::size_t{b}] * b1 + uv[2 * std::size_t{c}] * b2;
                const float v = uv[2 * std::size_t{a} + 1] * b0 + uv[2 * std::size_t{b} + 1] * b1 + uv[2 * std::size_t{c} + 1] * b2;
                // Repeated texture coordinates are brought back into the first tile: u = -0.25
                // becomes 0.75, column 384 of 512. The clamp below catches a product rounded up to
                // the full width.
                const float fx = std::floor(static_cast<float>(tx.w) * (u - std::floor(u)));
                const float fy = std::floor(static_cast<float>(tx.h) * (v - std::floor(v)));
                const int x = static_cast<int>(std::clamp(fx, 0.0f, static_cast<float>(tx.w - 1)));
                const int y = static_cast<int>(std::clamp(fy, 0.0f, static_cast<float>(tx.h - 1)));
                const std::size_t t = static_cast<std::size_t>(y) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(x);
                // Counts clearly lit side windows only; end faces and glass dimmed to half or less
                // would blur the bands.
                if (tx.window[t] > 128 && tx.ends[t] == 0) heights.push_back(p0.y * b0 + p1.y * b1 + p2.y * b2);
            }
    });
    const std::size_t count = heights.size();
    // With too few samples the bands keep their initial values, and the caller takes a zero
    // `upperHigh` to mean that there is no upper deck.
    if (count < 21) return;
    std::sort(heights.begin(), heights.end());
    const std::vector<float>& s = heights;
    // The 5% and 95% points, so that stray heights do not stretch the range: with 100 samples
    // these are s[5] and s[95].
    const float lo = s[count / 20], hi = s[19 * count / 20];
    std::size_t split = 0;
    bool gapCounts = false;
    float widest = 0;
    // `split` is the index of the first sample above the widest gap, which makes it the size of
    // the lower group as well.
    for (std::size_t i = count / 20 + 1; i + 1 <= 19 * count / 20; ++i) {
        const float d = s[i] - s[i - 1];
        if (d > widest) {
            widest = d;
            split = i;
        }
    }
    // A gap has to exceed both 0.35 and a fifth of the range. For windows from 1.0 to 4.0 that
    // means more than 0.6.
    if (widest > 0.35f && widest > 0.2f * (hi - lo)) {
        gapCounts = true;
    } else {
        // A valley in the histogram of heights, in bins of 0.1 from lo.
        const float binsF = std::floor((hi - lo) / 0.1f);
        // The cap bounds the memory used when a mesh has extreme coordinates.
        const std::size_t bins = binsF > 0 ? static_cast<std::size_t>(std::min(binsF, 100000.0f)) : 0;
        std::vector<float> raw(bins + 1, 0.0f), smooth(bins + 1, 0.0f);
        const auto binOf = [&](float y) {
            const float f = std::floor((y - lo) / 0.1f);
            return std::min(bins, f > 0 ? static_cast<std::size_t>(std::min(f, 100000.0f)) : std::size_t{0});
        };
        for (float y : s)
            if (y >= lo && y <= hi) raw[binOf(y)] += 1;
        // Averages each bin with its neighbours, repeating the end bins, so one empty bin does not
        // pass for a valley.
        for (std::size_t i = 0; i <= bins; ++i)
            smooth[i] = (raw[i == 0 ? 0 : i - 1] + raw[i] + raw[std::min(bins, i + 1)]) / 3.0f;
        // The valley is searched between the quartiles, since a break near either end would not
        // separate two decks.
        const std::size_t first = binOf(s[count / 4]), last = binOf(s[3 * count / 4]);
        std::size_t m = first;
        for (std::size_t i = first; i <= last; ++i)
            if (smooth[i] < smooth[m]) m = i;
        // At m = 0 there would be no bins below to compare with, and `max_element` would be given
        // an empty range.
        if (m > 0) {
            const float below = *std::max_element(smooth.begin(), smooth.begin() + static_cast<std::ptrdiff_t>(m));
            const float above = *std::max_element(smooth.begin() + static_cast<std::ptrdiff_t>(m), smooth.end());
            // The valley must be lower than a third of the smaller peak beside it. Peaks of 30 and
            // 18 need a valley under 6.
            if (smooth[m] < std::min(below, above) / 3.0f) {
                // Cuts at the middle of the bin: lo = 1.0 and m = 12 give 2.25. `split` then
                // becomes the first sample at or above that height.
                const float cut = lo + (static_cast<float>(m) + 0.5f) * 0.1f;
                split = static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), cut) - s.begin());
                gapCounts = true;
            }
        }
    }
    // Each deck must hold more than about a fifth of the samples; otherwise the break is ignored
    // and one band covers everything.
    if (gapCounts && count / 5 < split && split < 4 * count / 5) {
        // Trims a tenth from both ends of each deck. With 200 samples and a split at 120, the
        // lower band runs from s[12] to s[108] and the upper one from s[128] to s[192].
        info.cabinLow = s[split / 10];
        info.cabinHigh = s[9 * split / 10];
        const std::size_t rest = count - split;
        info.upperLow = s[split + rest / 10];
        info.upperHigh = s[split + 9 * rest / 10];
    } else {
        info.cabinLow = s[count / 10];
        info.cabinHigh = s[9 * count / 10];
    }
}

// The orientation of the sign text on the mesh, from the triangles under the panel centre.
struct SignFacing {
    bool found = false;
    // `rotated` means the text runs along v instead of u. The flips say that it runs against the
    // rising texture axis, and `mirrored` that other triangles show the same panel the opposite
    // way round.
    bool rotated = false, flipS = false, flipT = false, mirrored = false;
};

SignFacing signFacing(const render::MeshData& mesh, int material, int w, int h, float cx, float cy, bool slanted,
                      float theta) {
    SignFacing facing;
    bool firstNegative = false;
    const float* uv = mesh.uv0.data();
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t i0, std::uint32_t i1,
                                             std::uint32_t i2) {
        // Once a mirrored use is known nothing further can change, so the remaining triangles are
        // passed over.
        if (part.material != material || facing.mirrored) return;
        const std::uint32_t idx[3] = {i0, i1, i2};
        float tu[3], tv[3];
        for (int k = 0; k < 3; ++k) {
            tu[k] = uv[2 * std::size_t{idx[k]}];
            tv[k] = uv[2 * std::size_t{idx[k]} + 1];
        }
        // Shifts the triangle as a whole into the first tile; wrapping each corner separately
        // would tear it apart.
        const float baseU = std::floor(std::min({tu[0], tu[1], tu[2]})), baseV = std::floor(std::min({tv[0], tv[1], tv[2]}));
        for (int k = 0; k < 3; ++k) {
            tu[k] = (tu[k] - baseU) * static_cast<float>(w);
            tv[k] = (tv[k] - baseV) * static_cast<float>(h);
        }
        const float du1 = tu[1] - tu[0], du2 = tu[2] - tu[0], dv1 = tv[1] - tv[0], dv2 = tv[2] - tv[0];
        const float area = du1 * dv2 - du2 * dv1;
        // A triangle without area in the texture cannot contain the centre and would cause a
        // division by zero below.
        if (!std::isfinite(area) || std::fabs(area) < 1e-6f) return;
        const float px = cx - tu[0], py = cy - tv[0];
        // Barycentric coordinates of the panel centre. The 1% tolerance in the next test keeps a
        // centre lying on a shared edge from falling between two triangles.
        const float beta1 = (px * dv2 - du2 * py) / area, beta2 = (du1 * py - px * dv1) / area;
        if (!(beta1 >= -0.01f && beta2 >= -0.01f && beta1 + beta2 <= 1.01f)) return;
        const Vec3 p0 = nightmask::maskVertex(mesh, i0);
        const Vec3 e1 = render::sub(nightmask::maskVertex(mesh, i1), p0), e2 = render::sub(nightmask::maskVertex(mesh, i2), p0);
        const float a11 = render::dot(e1, e1), a12 = render::dot(e1, e2), a22 = render::dot(e2, e2);
        const float det = a11 * a22 - a12 * a12;
        // Rejects triangles collapsed in model space, for which the gradient has no solution.
        if (!(std::fabs(det) >= 1e-12f)) return;
        // Gives the direction on the surface in which a texel coordinate grows: the vector in the
        // triangle's plane whose dot products with e1 and e2 are d1 and d2.
        const auto gradient = [&](float d1, float d2) {
            const float alpha = (a22 * d1 - a12 * d2) / det, beta = (a11 * d2 - a12 * d1) / det;
            return render::add(render::scaled(e1, alpha), render::scaled(e2, beta));
        };
        const Vec3 gu = gradient(du1, du2), gv = gradient(dv1, dv2);
        Vec3 nrm = render::cross(e1, e2);
        const float length = render::len(nrm);
        if (!(length > 0)) return;
        nrm = render::scaled(nrm, 1.0f / length);
        const float* vn = &mesh.normals[3 * std::size_t{i0}];
        // Aligns the normal with the stored vertex normal, so the reading direction does not
        // depend on the triangle's winding.
        if (nrm.x * vn[0] + nrm.y * vn[1] + nrm.z * vn[2] < 0) nrm = render::neg(nrm);
        // The horizontal direction within the surface, at right angles to the normal. For a front
        // face with normal (0, 0, -1) it is (-1, 0, 0).
        const Vec3 along{nrm.z, 0.0f, -nrm.x};
        // A level surface such as a roof has no such direction, so it cannot orient a sign.
        if (render::dot(along, along) < 1e-6f) return;
        bool rotated = false;
        float a = 0, b = 0;
        // A slanted panel has its axes turned by theta, so the gradients are combined to follow
        // the panel's own width and height.
        if (slanted) {
            const float cs = std::cos(theta), sn = std::sin(theta);
            a = render::dot(along, render::sub(render::scaled(gu, cs), render::scaled(gv, sn)));
            b = sn * gu.y + cs * gv.y;
        } else if (std::fabs(render::dot(along, gv)) > std::fabs(render::dot(along, gu))) {
            rotated = true;
            a = render::dot(along, gv);
            b = gu.y;
        } else {
            a = render::dot(along, gu);
            b = gv.y;
        }
        // The first usable triangle fixes the orientation; later ones only reveal whether the
        // panel also appears reversed, as when both sides of a vehicle share one texture area.
        if (!facing.found) {
            facing.found = true;
            facing.rotated = rotated;
            facing.flipS = a < 0;
            // A positive value means that v rises with height on the model, so the text has to be
            // turned over vertically.
            facing.flipT = b > 0;
            firstNegative = a < 0;
        } else if (rotated == facing.rotated && (a < 0) != firstNegative) {
            facing.mirrored = true;
        }
    });
    return facing;
}

// Mean colour of the brightest quarter of the panel's texels; the centre texel when the panel
// covers none, black without one.
void signColour(const VehicleTexels& tx, int x0, int y0, int x1, int y1, float cx, float cy, bool slanted,
                float theta, float width, float height, int style, float out[3]) {
    std::vector<const std::uint8_t*> texels;
    const float cs = std::cos(theta), sn = std::sin(theta);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // The loop covers the box around the slanted panel, so texels outside the turned
            // rectangle are left out here.
            if (slanted) {
                const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
                if (std::fabs(dx * cs - dy * sn) > width / 2 || std::fabs(dx * sn + dy * cs) > height / 2) continue;
            }
            texels.push_back(&tx.diffuse[(static_cast<std::size_t>(y) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(x)) * 4]);
        }
    if (texels.empty()) {
        const float fx = std::floor(cx), fy = std::floor(cy);
        if (fx >= 0 && fy >= 0 && fx < static_cast<float>(tx.w) && fy < static_cast<float>(tx.h))
            texels.push_back(&tx.diffuse[(static_cast<std::size_t>(fy) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(fx)) * 4]);
    }
    out[0] = out[1] = out[2] = 0.0f;
    if (texels.empty()) return;
    // Integer weights in the proportions of `texelLuminance`, so the ordering is free of rounding.
    // The stable sort keeps equal texels in row order and the result repeatable.
    const auto weight = [](const std::uint8_t* p) { return 30 * p[0] + 59 * p[1] + 11 * p[2]; };
    std::stable_sort(texels.begin(), texels.end(), [&](const std::uint8_t* l, const std::uint8_t* r) { return weight(l) > weight(r); });
    // At least one texel is averaged, even when the panel has fewer than four.
    const std::size_t q = std::max<std::size_t>(1, texels.size() / 4);
    double sum[3] = {};
    for (std::size_t i = 0; i < q; ++i)
        for (int k = 0; k < 3; ++k) sum[k] += texels[i][k] / 255.0;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(sum[k] / static_cast<double>(q));
    if (style == 2) return;
    // Scales the strongest channel to 1: (0.4, 0.3, 0.1) becomes (1, 0.75, 0.25). The floor of
    // 0.05 stops a nearly black panel from being blown up to full brightness.
    const float mx = std::max({out[0], out[1], out[2], 0.05f});
    for (int k = 0; k < 3; ++k) out[k] /= mx;
}

// Turns the table rows of this texture into signs and blanks the window light beneath them. Runs
// after the windows are painted, since painting would write over the blanked texels.
void placeDestinationSigns(const std::string& lowerPath, const render::MeshData& mesh, int material, VehicleTexels& tx,
                           VehicleLampInfo& info) {
    const int w = tx.w, h = tx.h;
    for (const SignRow& row : kSignRows) {
        if (info.signCount >= 3) break;
        if (lowerPath != row.path) continue;
        const float sx = static_cast<float>(w) / static_cast<float>(row.refW);
        const float sy = static_cast<float>(h) / static_cast<float>(row.refH);
        const bool slanted = row.angleDegrees != 0;
        const float theta = row.angleDegrees * 3.14159265358979f / 180.0f;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        float cx = 0, cy = 0, fullW = 0, fullH = 0;
        if (slanted) {
            cx = static_cast<float>(row.x0) * sx;
            cy = static_cast<float>(row.y0) * sy;
            fullW = static_cast<float>(row.x1) * sx;
            fullH = static_cast<float>(row.y1) * sy;
            // Half the size of the upright box around the turned panel. The slanted row at 512x256
            // gives about 19.4 by 13.2, so columns 446 to 485 and rows 84 to 111.
            const float ex = (std::fabs(std::sin(theta) * fullH) + std::fabs(std::cos(theta) * fullW)) / 2;
            const float ey = (std::fabs(std::cos(theta) * fullH) + std::fabs(std::sin(theta) * fullW)) / 2;
            x0 = static_cast<int>(cx - ex);
            x1 = static_cast<int>(cx + ex) + 1;
            y0 = static_cast<int>(cy - ey);
            y1 = static_cast<int>(cy + ey) + 1;
        } else {
            x0 = row.x0 * w / row.refW;
            x1 = row.x1 * w / row.refW;
            y0 = row.y0 * h / row.refH;
            y1 = row.y1 * h / row.refH;
        }
        x0 = std::clamp(x0, 0, w - 1);
        y0 = std::clamp(y0, 0, h - 1);
        // Guarantees at least one texel each way. At a width of 32 the columns 17 to 29 both scale
        // to 1, and x1 becomes 2.
        x1 = x1 > x0 ? std::min(x1, w) : x0 + 1;
        y1 = y1 > y0 ? std::min(y1, h) : y0 + 1;
        // Taken after rounding and clamping, so the centre lies within the texels in use.
        if (!slanted) {
            cx = static_cast<float>(x0 + x1) / 2;
            cy = static_cast<float>(y0 + y1) / 2;
        }
        const SignFacing facing = signFacing(mesh, material, w, h, cx, cy, slanted, theta);
        // This mesh does not show the panel in a usable way: no slot is used up and its windows
        // keep their light.
        if (!facing.found) continue;

        DestinationSign& sign = info.signs[info.signCount];
        // The slot is reset first, because the two branches below fill different fields.
        sign = DestinationSign();
        signColour(tx, x0, y0, x1, y1, cx, cy, slanted, theta, fullW, fullH, row.style, sign.color);
        const int bx0 = row.boardX0 >= 0 ? row.boardX0 * w / row.refW : 0;
        const int bx1 = row.boardX1 >= 0 ? row.boardX1 * w / row.refW : 0;
        if (slanted) {
            sign.rect[0] = cx / static_cast<float>(w);
            sign.rect[1] = cy / static_cast<float>(h);
            // Half sizes, both divided by the width, so they share one unit; `slantScale` carries
            // the height-to-width ratio needed to bring v into that unit.
            sign.rect[2] = fullW / (2.0f * static_cast<float>(w));
            sign.rect[3] = fullH / (2.0f * static_cast<float>(w));
            sign.aspect = fullW / fullH;
            sign.slant = theta;
            sign.slantScale = static_cast<float>(h) / static_cast<float>(w);
            sign.boardAspect = fullW / fullH;
            sign.numberLast = row.numberLast;
        } else {
            sign.rect[0] = static_cast<float>(x0) / static_cast<float>(w);
            sign.rect[1] = static_cast<float>(y0) / static_cast<float>(h);
            sign.rect[2] = static_cast<float>(x1) / static_cast<float>(w);
            sign.rect[3] = static_cast<float>(y1) / static_cast<float>(h);
            sign.rotated = facing.rotated;
            // Length of the text over its height, so the sides swap places when the text runs
            // along v.
            sign.aspect = facing.rotated ? static_cast<float>(y1 - y0) / static_cast<float>(x1 - x0)
                                         : static_cast<float>(x1 - x0) / static_cast<float>(y1 - y0);
            sign.mirrored = facing.mirrored;
            // The board is used for upright text with a real column range. For the first bus-12
            // row it spans 53 texels at a panel height of 12, an aspect of about 4.4.
            if (row.boardX0 >= 0 && row.boardX0 < row.boardX1 && !facing.rotated) {
                sign.boardU0 = static_cast<float>(bx0) / static_cast<float>(w);
                sign.boardU1 = static_cast<float>(bx1) / static_cast<float>(w);
                sign.boardAspect = static_cast<float>(bx1 - bx0) / static_cast<float>(y1 - y0);
                sign.numberLast = row.numberLast;
            }
        }
        sign.flipS = facing.flipS;
        sign.flipT = facing.flipT;
        sign.style = row.style;
        ++info.signCount;

        // No window light under the panel and its board.
        const int colFirst = std::clamp(row.boardX0 >= 0 ? bx0 : x0, 0, w);
        const int colEnd = std::clamp(row.boardX1 >= 0 ? bx1 : x1, 0, w);
        // Takes one more row above and below, within the texture: a panel on rows 150 to 161
        // clears 149 to 162.
        const int rowFirst = std::max(1, y0) - 1, rowLast = std::min(h, y1 + 1) - 1;
        for (int y = rowFirst; y <= rowLast; ++y)
            for (int x = colFirst; x < colEnd; ++x) {
                const std::size_t t = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
                tx.window[t] = 0;
                tx.code[t] = 0;
                tx.signCleared[t] = 1;
            }
    }
}

// Darkens the strip between two decks and lights the upper one without cab dimming. Meaningful
// only when `cabinBands` found an upper band, which the caller checks.
void separateDecks(VehicleTexels& tx, VehicleLampInfo& info) {
    const float mid = (info.cabinHigh + info.upperLow) / 2;
    for (std::size_t t = 0; t < tx.n; ++t) {
        // A texel under a sign stays dark.
        if (!tx.isWindow[t] || tx.signCleared[t]) continue;
        const float y = tx.height[t];
        // With cabinHigh = 2.0 and upperLow = 2.6, heights between 2.08 and 2.52 go dark, 2.55
        // gets full upper-deck light and 2.05 is left unchanged.
        if (info.cabinHigh + 0.08f < y && y < info.upperLow - 0.08f) {
            tx.window[t] = 0;
            tx.code[t] = 0;
        } else if (y > mid) {
            tx.window[t] = static_cast<std::uint8_t>(std::lroundf(tx.glassStrength[t] * 255.0f));
            // Glass above the driver belongs to passengers, so both cab codes are replaced and the
            // texel no longer counts as end glass.
            if (tx.code[t] >= 0x80) {
                tx.code[t] = 0x40;
                --info.endGlass;
            }
        }
    }
}

// Resamples the specular map to the size of the diffuse level, so one index addresses both. On
// failure the arrays stay empty, which `findLamps` reads as having no specular map.
bool decodeSpecular(const render::Image* specular, VehicleTexels& tx) {
    Bytes rgba;
    int w2 = 0, h2 = 0;
    if (!specular || !nightmask::decodeAnalysisLevel(*specular, rgba, w2, h2)) return false;
    tx.specular.resize(tx.n);
    tx.specularByte.resize(tx.n);
    for (int y = 0; y < tx.h; ++y) {
        // Nearest texel, worked out in 64 bits so the product cannot overflow: row 10 of 256 reads
        // row 40 of a map 1024 high.
        const std::size_t sy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * h2 / tx.h);
        for (int x = 0; x < tx.w; ++x) {
            const std::size_t sx = static_cast<std::size_t>(static_cast<std::int64_t>(x) * w2 / tx.w);
            const std::uint8_t* p = &rgba[(sy * static_cast<std::size_t>(w2) + sx) * 4];
            // The strongest channel counts, so tinted reflections are not underrated.
            const std::uint8_t m = std::max({p[0], p[1], p[2]});
            const std::size_t t = static_cast<std::size_t>(y) * static_cast<std::size_t>(tx.w) + static_cast<std::size_t>(x);
            tx.specularByte[t] = m;
            tx.specular[t] = static_cast<float>(m) / 255.0f;
        }
    }
    return true;
}

struct CachedLampMask {
    std::uint32_t id = 0;
    VehicleLampInfo info;
};

// (model address, material index) to the mask made for it; failures are kept as id 0. Models
// outlive their entries: the model cache keeps them for the process. Main thread.
std::map<std::pair<const render::ObjectData*, int>, CachedLampMask>& vehicleLampCache() {
    // Allocated once and not destroyed, so the map stays usable while other static objects are
    // torn down at exit.
    static auto* cache = new std::map<std::pair<const render::ObjectData*, int>, CachedLampMask>();
    return *cache;
}

} // namespace

// Matches anywhere in the name and in any case. The answer only affects whether the rear end is
// treated as a second cab.
bool isRailVehicleName(const std::string& name) {
    const std::string lowered = nightmask::lowerAscii(name);
    return lowered.find("tram") != std::string::npos || lowered.find("metro") != std::string::npos ||
           lowered.find("train") != std::string::npos;
}

bool makeVehicleLampMask(const render::MeshData& mesh, int material, const render::Image& diffuse,
                         const render::Image* specular, render::Image& out, VehicleLampInfo* info, bool rail,
                         const std::string& diffusePath) {
    VehicleLampInfo scratch;
    VehicleLampInfo& result = info ? *info : scratch;
    // Cleared before anything can fail, so the caller does not see results of an earlier call.
    result = VehicleLampInfo();
    const std::string lowerPath = nightmask::lowerAscii(diffusePath);

    VehicleTexels tx;
    if (!nightmask::decodeAnalysisLevel(diffuse, tx.diffuse, tx.w, tx.h)) return false;
    tx.n = static_cast<std::size_t>(tx.w) * static_cast<std::size_t>(tx.h);
    // Must come before `findLamps`, which uses the specular values when there are any.
    const bool withSpecular = decodeSpecular(specular, tx);

    const std::uint32_t vertices = nightmask::vertexCountOf(mesh);
    // Later steps index coordinates and normals by vertex without checking, so a mesh with short
    // arrays is refused here.
    if (vertices == 0 || mesh.uv0.size() < 2 * static_cast<std::size_t>(vertices) ||
        mesh.normals.size() < 3 * static_cast<std::size_t>(vertices))
        return false;

    const VehicleBody body = vehicleBody(mesh);
    rasteriseVehicle(mesh, material, body, tx);
    findLamps(tx, result);
    placeFixedLamps(lowerPath, tx, result);

    // Sized even without a specular map, because the sign step and the output loop index these
    // arrays either way.
    tx.window.assign(tx.n, 0);
    tx.code.assign(tx.n, 0);
    tx.signCleared.assign(tx.n, 0);
    tx.isWindow.assign(tx.n, 0);
    if (withSpecular) {
        const float g = findWindows(tx, result);
        paintWindows(tx, g, rail, result);
    }
    // The order matters: bands are measured on untouched windows, signs then blank theirs, and the
    // deck step respects the blanked texels.
    cabinBands(mesh, material, tx, result);
    placeDestinationSigns(lowerPath, mesh, material, tx, result);
    if (result.upperHigh > 0) separateDecks(tx, result);

    // With neither lamps, windows nor signs the mask would have no effect, so none is made.
    if (result.front == 0 && result.rear == 0 && result.windows == 0 && result.signCount == 0) return false;
    Bytes bgra(tx.n * 4, 0);
    for (std::size_t t = 0; t < tx.n; ++t) {
        // Byte order is blue, green, red, alpha: window light, rear lamps, front lamps, glass
        // code.
        bgra[4 * t] = tx.window[t];
        bgra[4 * t + 1] = tx.lamp[t] && tx.kind[t] == 2 ? 255 : 0;
        bgra[4 * t + 2] = tx.lamp[t] && tx.kind[t] == 1 ? 255 : 0;
        bgra[4 * t + 3] = tx.code[t];
    }
    nightmask::storeMask(out, tx.w, tx.h, std::move(bgra), 14);
    return true;
}

std::uint32_t vehicleLampMask(Display& display, script::VM& vm, const render::ObjectData& model, int material,
                              VehicleLampInfo* info) {
    auto& cache = vehicleLampCache();
    // The address of the model is part of the key, so a model must not be freed and its memory
    // reused while the entry exists.
    const auto key = std::make_pair(&model, material);
    const auto found = cache.find(key);
    if (found != cache.end()) {
        if (info) *info = found->second.info;
        return found->second.id;
    }
    CachedLampMask entry;
    // An index outside the material list gives null, which ends as a cached entry with id 0.
    const render::MaterialDef* def = material >= 0 && static_cast<std::size_t>(material) < model.materials.size()
                                         ? &model.materials[static_cast<std::size_t>(material)]
                                         : nullptr;
    const std::string diffusePath = def && (def->flags & 0x4000) && !def->textures.empty() ? def->textures[0] : "";
    render::Image diffuse, specular, mask;
    bool withSpecular = false;
    // The maps are read first and the mask is built only if that worked; a texture is created only
    // for a finished mask.
    if (def && readMaterialMaps(vm.vfs, *def, diffuse, specular, withSpecular) &&
        makeVehicleLampMask(model.mesh, material, diffuse, withSpecular ? &specular : nullptr, mask, &entry.info,
                            isRailVehicleName(model.name), diffusePath))
        entry.id = maskRenderer(display).createTexture(mask, 0);
    if (nightmask::debugNight())
        logWrite(LogLevel::Info, formatString("night: vehicle lamps %s / %s: %d front, %d rear, %d windows",
                                              model.name.c_str(), diffusePath.c_str(), entry.info.front,
                                              entry.info.rear, entry.info.windows));
    // Stored on failure as well, so a model without lamps is analysed once and not on every
    // request.
    const auto placed = cache.emplace(key, entry).first;
    if (info) *info = placed->second.info;
    return placed->second.id;
}

// Packs the result into the material's four-value groups. The positions and special values used
// here form a contract with whatever reads them.
void applyVehicleLamps(render::GpuMaterial& material, const VehicleLampInfo& info) {
    material.cabin[0] = info.cabinLow;
    material.cabin[1] = info.cabinHigh;
    material.cabinUpper[0] = info.upperLow;
    material.cabinUpper[1] = info.upperHigh;
    // Bounds the loop to the three sign slots.
    material.signCount = std::clamp(info.signCount, 0, 3);
    for (int k = 0; k < material.signCount; ++k) {
        const DestinationSign& s = info.signs[k];
        const bool slanted = s.slant != 0.0f;
        const float a[4] = {s.rect[0], s.rect[1], s.rect[2], s.rect[3]};
        // The last value combines three facts: style 2, rotated and mirrored gives 2 + 10 + 20 =
        // 32. The units digit is the style.
        const float b[4] = {s.flipS ? 1.0f : 0.0f, s.flipT ? 1.0f : 0.0f, s.aspect,
                            static_cast<float>(s.style + (s.rotated ? 10 : 0) + (s.mirrored ? 20 : 0))};
        const float c[4] = {s.color[0], s.color[1], s.color[2], s.slant};
        // For a slanted sign -1 takes the place of the board's start as a marker, and the third
        // value holds the slant scale instead of the board's aspect.
        const float d[4] = {slanted ? -1.0f : s.boardU0, s.boardU1, slanted ? s.slantScale : s.boardAspect,
                            s.numberLast ? 1.0f : 0.0f};
        std::copy(a, a + 4, material.signA[k]);
        std::copy(b, b + 4, material.signB[k]);
        std::copy(c, c + 4, material.signC[k]);
        std::copy(d, d + 4, material.signD[k]);
    }
}

// Adds up front and rear lamps over all materials; the other fields of the result keep their
// defaults. As a side effect the masks of the whole model are built and cached.
VehicleLampInfo vehicleLamps(Display& display, script::VM& vm, const render::ObjectData& model) {
    VehicleLampInfo sum;
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        VehicleLampInfo one;
        vehicleLampMask(display, vm, model, static_cast<int>(i), &one);
        sum.front += one.front;
        sum.rear += one.rear;
    }
    return sum;
}

} // namespace vesk::engine
