// Passages where curve roads run through a building's footprint.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/neighbours.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/proc_buildings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vesk::engine {

namespace {

// Handed to sampleCurve. The inside test looks at samples only, so a larger step would miss more
// of the short cuts through a building's corner.
constexpr float kPassageSampleStep = 0.75f;

// One curve as the passage search last sampled it: the fields its samples and its eligibility
// depend on, the samples, and their bounding box in world units.
struct PassageCurveSamples {
    std::array<float, 3> start{}, end{};
    std::array<float, 2> startDir{}, endDir{};
    float startHandle = 0, endHandle = 0;
    std::int32_t kind = 0;
    std::uint8_t level = 0;
    // Tells a fresh entry from a sampled one; without it a curve whose fields all equal the
    // defaults would count as already sampled.
    bool made = false;
    bool eligible = false;
    std::vector<CurveSample> samples;
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
};

bool passageCurveSame(const PassageCurveSamples& kept, const GridData::CurveRoad& curve) {
    // Exact float comparison on purpose: any edit, however small, must renew the samples. A field
    // that starts to influence the samples or the eligibility has to be added here and to the
    // copies in passageSamplesFor.
    return kept.start == curve.startPoint && kept.end == curve.endPoint && kept.startDir == curve.startDir &&
           kept.endDir == curve.endDir && kept.startHandle == curve.startHandle && kept.endHandle == curve.endHandle &&
           kept.kind == curve.kind && kept.level == curve.level;
}

// Streets, footpaths and tram tracks on the ground; level 1 is a bridge and 2 a tunnel (flag
// bits 1 and 2 are the abutting ends, which say nothing about the level).
bool passageCurveEligible(const GridData::CurveRoad& curve) {
    // The conditional binds more loosely than ||, so the level test applies to kinds 0 to 3 and to
    // tram tracks alike.
    return (curve.kind >= 0 && curve.kind < 4) || curve.kind == kCurveTramTrack ? curve.level != 1 && curve.level != 2
                                                                               : false;
}

// The samples of every curve, made again only for curves that changed since the last call.
// Checking costs one comparison per curve; a footprint then pays only for the curves whose box
// meets its own. Main thread only.
const std::vector<PassageCurveSamples>& passageSamplesFor(const GridData& map) {
    // Entries are matched to curves by index alone. Removing a curve from the middle shifts the
    // later ones, which then differ from their entries and are sampled again. The returned
    // reference shows the state of the latest call.
    static std::vector<PassageCurveSamples> kept;
    kept.resize(map.curves.size());
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const GridData::CurveRoad& curve = map.curves[i];
        PassageCurveSamples& entry = kept[i];
        if (entry.made && passageCurveSame(entry, curve)) continue;
        entry.made = true;
        entry.start = curve.startPoint;
        entry.end = curve.endPoint;
        entry.startDir = curve.startDir;
        entry.endDir = curve.endDir;
        entry.startHandle = curve.startHandle;
        entry.endHandle = curve.endHandle;
        entry.kind = curve.kind;
        entry.level = curve.level;
        entry.eligible = passageCurveEligible(curve);
        entry.samples = entry.eligible ? sampleCurve(curve, kPassageSampleStep) : std::vector<CurveSample>{};
        // The inverted box lets the first sample set all four limits; a curve without samples
        // keeps it, and the caller skips such an entry before using the box.
        entry.minX = entry.minZ = std::numeric_limits<float>::infinity();
        entry.maxX = entry.maxZ = -std::numeric_limits<float>::infinity();
        for (const CurveSample& s : entry.samples) {
            entry.minX = std::min(entry.minX, s.position.x);
            entry.maxX = std::max(entry.maxX, s.position.x);
            entry.minZ = std::min(entry.minZ, s.position.z);
            entry.maxZ = std::max(entry.maxZ, s.position.z);
        }
    }
    return kept;
}

// True when another curve (not the same curve by sameCurve) starts or ends within 0.2 world
// units of `point` in x and in z.
bool passageEndJoined(const GridData& map, std::size_t self, const std::array<float, 3>& point) {
    // The curve at `self` is in the list as well and always lies near its own end, so sameCurve
    // has to rule it out. Height, kind and level of the other curve play no part.
    const GridData::CurveRoad& own = map.curves[self];
    auto near = [&](const std::array<float, 3>& p) {
        return std::fabs(p[0] - point[0]) < 0.2f && std::fabs(p[2] - point[2]) < 0.2f;
    };
    for (const GridData::CurveRoad& other : map.curves) {
        if (!near(other.startPoint) && !near(other.endPoint)) continue;
        if (sameCurve(other, own)) continue;
        return true;
    }
    return false;
}

// Distance to the nearest edge of the closed outline, in the units of its points (cells here,
// which the caller scales to world units); infinity for an empty outline.
double passageWallDistance(const std::vector<OsmPoint>& outline, OsmPoint p) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < outline.size(); ++i)
        best = std::min(best, osmSegmentDistance(p, outline[i], outline[(i + 1) % outline.size()]));
    return best;
}

// Ground-plane distance from p to the segment a-b.
double passageGroundDistance(const CurveSample& p, const CurveSample& a, const CurveSample& b) {
    return osmSegmentDistance({p.position.x, p.position.z}, {a.position.x, a.position.z}, {b.position.x, b.position.z});
}

// Straight pieces over samples first..last: each grows while the samples it passes stay within
// 0.5 of its chord; inner joints reach `overlap` past the joint, the outer ends 1.
void passagePieces(std::vector<OsmPassageCandidate>& out, const std::vector<CurveSample>& s, std::size_t first,
                   std::size_t last, float halfWidth, float overlap, float clearance) {
    // Each piece takes at least one step, so k always advances, and it ends on the sample where
    // the next begins. `last` is inclusive and must be a valid index.
    for (std::size_t k = first; k < last;) {
        std::size_t h = k + 1;
        while (h < std::max(last, k + 1)) {
            bool straight = true;
            // Moving the end to h + 1 turns the whole chord, so the samples already passed are
            // measured again, not just the newest. With k = 2 and h = 4, samples 3 and 4 are
            // tested against the chord from 2 to 5.
            for (std::size_t m = k + 1; m < h + 1 && straight; ++m) straight = passageGroundDistance(s[m], s[k], s[h + 1]) < 0.5;
            if (!straight) break;
            ++h;
        }
        const double dx = s[h].position.x - s[k].position.x, dz = s[h].position.z - s[k].position.z;
        const double length = std::hypot(dx, dz);
        // Coinciding end samples have no direction to divide out; such a piece is dropped and the
        // walk goes on from h.
        if (length > 0.001) {
            const double ux = dx / length, uz = dz / length;
            // Two straight pieces that meet at a bend would leave a wedge open on its outer side,
            // so inner joints are extended by `overlap`.
            const double e1 = k == first ? 1.0 : overlap, e2 = h == last ? 1.0 : overlap;
            OsmPassageCandidate c;
            c.ax = static_cast<float>(s[k].position.x - ux * e1);
            c.az = static_cast<float>(s[k].position.z - uz * e1);
            c.bx = static_cast<float>(s[h].position.x + ux * e2);
            c.bz = static_cast<float>(s[h].position.z + uz * e2);
            c.halfWidth = halfWidth;
            c.bottom = std::numeric_limits<float>::infinity();
            c.highestRoad = -std::numeric_limits<float>::infinity();
            // Samples between the ends count too, since the road may dip or rise within a piece.
            for (std::size_t m = k; m <= h; ++m) {
                c.bottom = std::min(c.bottom, s[m].position.y);
                c.highestRoad = std::max(c.highestRoad, s[m].position.y);
            }
            c.top = 3.0f;
            c.clearance = clearance;
            out.push_back(c);
        }
        k = h;
    }
}

} // namespace

void osmPassageCandidates(std::vector<OsmPassageCandidate>& out, const GridData& map, const std::vector<OsmPoint>& outline) {
    // Cleared before the early return, so a caller reusing the vector never sees the previous
    // footprint's candidates. The negated test also turns away a NaN cell size, which is divided
    // by below.
    out.clear();
    if (outline.empty() || map.curves.empty() || !(map.cellSize > 0)) return;
    const OsmBounds bounds = osmOutlineBounds(outline);
    const double minX = bounds.minX - 1, minZ = bounds.minZ - 1, maxX = bounds.maxX + 1, maxZ = bounds.maxZ + 1;
    const double cell = map.cellSize, halfW = map.width / 2.0, halfH = map.height / 2.0;
    // World zero is the middle of the map: with 100 cells across and a cell size of 2, x = -20
    // becomes -20 / 2 + 50 = 40.
    auto toCells = [&](const CurveSample& s) { return OsmPoint{s.position.x / cell + halfW, s.position.z / cell + halfH}; };
    // The box in world units, for the cheap rejection of whole curves.
    const double worldMinX = (minX - halfW) * cell, worldMaxX = (maxX - halfW) * cell;
    const double worldMinZ = (minZ - halfH) * cell, worldMaxZ = (maxZ - halfH) * cell;
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;

    // Entry c belongs to map.curves[c]; the end checks below rely on the shared index.
    const std::vector<PassageCurveSamples>& curves = passageSamplesFor(map);
    std::vector<std::uint8_t> inside;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const PassageCurveSamples& entry = curves[c];
        if (!entry.eligible || entry.samples.empty()) continue;
        if (entry.maxX < worldMinX || entry.minX > worldMaxX || entry.maxZ < worldMinZ || entry.minZ > worldMaxZ) continue;
        const std::vector<CurveSample>& s = entry.samples;
        // A long diagonal curve can have a box that meets the footprint's without coming near it;
        // this cheap look at the samples spares it the polygon tests.
        bool any = false;
        for (const CurveSample& sample : s) {
            const OsmPoint p = toCells(sample);
            if (p.x > minX && p.x < maxX && p.z > minZ && p.z < maxZ) {
                any = true;
                break;
            }
        }
        if (!any) continue;
        inside.assign(s.size(), 0);
        for (std::size_t i = 0; i < s.size(); ++i) inside[i] = osmInsidePolygon(outline, toCells(s[i])) ? 1 : 0;

        const float u = curveProfile(entry.kind).halfWidth;
        // Wide streets are capped: a half width of 1.5 asks for 0.9 between centre line and wall,
        // a half width of 4 for 1.2 instead of 2.4.
        const float margin = std::min(2.0f, u) * 0.6f;
        const float overlap = u * 0.6f + 0.3f;
        const float clearance = entry.kind == kCurveAlley ? 3.2f : 4.5f;
        // Each turn handles one unbroken run j..a of inside samples, so a curve that leaves an
        // L-shaped building and enters it again can give two passages.
        for (std::size_t j = 0; j < s.size();) {
            if (!inside[j]) {
                ++j;
                continue;
            }
            std::size_t a = j;
            while (a + 1 < s.size() && inside[a + 1]) ++a;
            // A run that starts after sample 0 has an outside sample before it, so the curve
            // really enters. One that starts at sample 0 begins indoors and counts only if another
            // curve continues it there; a dead end inside the building gives no passage. The far
            // end is judged the same way.
            const bool in = j > 0 || passageEndJoined(map, c, map.curves[c].startPoint);
            const bool out2 = a + 1 < s.size() || passageEndJoined(map, c, map.curves[c].endPoint);
            // Measured between the first and last inside samples, so a run of a single sample has
            // length 0 and fails the test below.
            const double lengthInside = s[a].arc - s[j].arc;
            // Only the middle sample of the run is measured; this turns away curves that merely
            // graze along a wall.
            const double wall = passageWallDistance(outline, toCells(s[(j + a) / 2])) * cell;
            // Logged ahead of the decision so that rejected runs show up with their figures as
            // well.
            if (debug)
                logWrite(LogLevel::Info,
                         formatString("osm: passage? kind %d at %.0f, %.0f: in %s, out %s, %.1f inside, %.1f from the walls",
                                      entry.kind, static_cast<double>(s[j].position.x), static_cast<double>(s[j].position.z),
                                      in ? "yes" : "no", out2 ? "yes" : "no", lengthInside, wall));
            if (in && out2 && lengthInside >= 1.5 && wall >= margin) {
                // One outside sample is taken in on each side where there is one, so that the
                // pieces reach through the walls: inside samples 4 to 9 give pieces over 3 to 10.
                const std::size_t first = j > 0 ? j - 1 : 0;
                const std::size_t last = a + 1 < s.size() ? a + 1 : a;
                if (first < last) passagePieces(out, s, first, last, u + 0.3f, overlap, clearance);
            }
            j = a + 1;
        }
    }
}

} // namespace vesk::engine
