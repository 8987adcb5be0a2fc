// Building the street graph: the imported polylines are clipped to the margin, cut at water,
// thinned of footpaths along streets, given bridges over water and underpasses, merged into
// nodes on a 1/64-cell key, simplified, and given border slots where they leave the map.
#include "engine/realmap/build/streets/graph.h"

#include "engine/curves/profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace vesk::engine {

namespace {

// A polyline in cells on its way to the graph. Sides: -1 none, else where it was cut at the margin.
struct StreetPiece {
    // Points run in travel order: entrySide belongs to the first point and exitSide to the last.
    // Sides are 0 for low x, 1 for high x, 2 for low z and 3 for high z.
    std::vector<OsmPoint> points;
    std::int32_t kind = 0;
    std::uint8_t flags = 0;
    std::uint8_t bridge = 0;
    std::uint8_t tunnel = 0;
    std::int32_t entrySide = -1;
    std::int32_t exitSide = -1;
};

// The vertex mark lets streetRunsToPieces drop the helper samples again and keep the original
// corners; cut marks samples whose stretch is to be removed.
struct StreetSample {
    OsmPoint at;
    bool vertex = false;
    bool cut = false;
};

// What the steps share: the grid, its water and terrain.
struct StreetBuild {
    // W and H are in cells, s is world units per cell. Reaches given in world units are divided by
    // s before they are compared with cell distances.
    std::int32_t W = 0;
    std::int32_t H = 0;
    double s = 3.0;
    // Both rasters are borrowed from the arguments of osmBuildStreetGraph and must be set before
    // any query, since the methods dereference them unchecked.
    const std::vector<std::uint8_t>* water = nullptr;
    const std::vector<std::int16_t>* heights = nullptr;

    bool inGrid(double x, double z) const {
        return x >= 0 && z >= 0 && x < W && z < H;
    }
    // Cell (floor x, floor z) inside the grid and water.
    bool waterAt(double x, double z) const {
        if (!inGrid(x, z)) return false;
        // A water raster of the wrong size counts as no water anywhere, so the build goes on
        // without cuts or water bridges.
        if (water->size() != static_cast<size_t>(W) * static_cast<size_t>(H)) return false;
        return (*water)[static_cast<size_t>(std::floor(x)) + static_cast<size_t>(W) * static_cast<size_t>(std::floor(z))] != 0;
    }
    // A cell of the road blocks that the slot's edge stub lays, from the border line to the inner
    // end, is water: a plain road block there would stand in the water.
    bool slotOverWater(const OsmBorderSlot& slot) const {
        // The + 3 covers the 4-cell width of a block whose low corner is stored. A large road on
        // side 0 with borderX 0 and innerX 8 tests x from 0 to 11 and z from g to g + 3.
        for (std::int32_t z = std::min(slot.borderZ, slot.innerZ); z <= std::max(slot.borderZ, slot.innerZ) + 3; ++z)
            for (std::int32_t x = std::min(slot.borderX, slot.innerX); x <= std::max(slot.borderX, slot.innerX) + 3; ++x)
                if (waterAt(x, z)) return true;
        return false;
    }
    // Must be true before heightNear is called, because that method indexes the raster without
    // checking its size.
    bool hasHeights() const {
        return !heights->empty() && heights->size() == static_cast<size_t>(W) * static_cast<size_t>(H);
    }
    // Terrain at the cell (round x, round z) clamped into the grid.
    double heightNear(double x, double z) const {
        // Clamping lets samples at or slightly past the border read the nearest edge cell instead
        // of running off the raster.
        const double cx = std::clamp(std::round(x), 0.0, static_cast<double>(W - 1));
        const double cz = std::clamp(std::round(z), 0.0, static_cast<double>(H - 1));
        return (*heights)[static_cast<size_t>(cz) * static_cast<size_t>(W) + static_cast<size_t>(cx)];
    }
};

using StreetPointKey = std::pair<long long, long long>;

// Points that round to the same 1/64 cell count as one place: x = 10.0 and x = 10.005 both give
// 640. The node keys in osmBuildStreetGraph use the same rounding.
StreetPointKey streetPointKey(const OsmPoint& p) {
    return {std::llround(64.0 * p.x), std::llround(64.0 * p.z)};
}

OsmPoint streetLerp(const OsmPoint& a, const OsmPoint& b, double t) {
    return {a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t};
}

double streetDistance(const OsmPoint& a, const OsmPoint& b) {
    return std::hypot(b.x - a.x, b.z - a.z);
}

// A roundabout is built as a small road whatever its class, except on rail, so this test has to
// come before the switch.
int streetCurveKind(const OsmRoad& road) {
    if (road.roundabout && road.kind != OsmRoadKind::Rail) return kCurveSmallRoad;
    switch (road.kind) {
    case OsmRoadKind::MainStreet: return kCurveLargeRoad;
    case OsmRoadKind::Pedestrian: return kCurveAlley;
    case OsmRoadKind::TreeLinedMainStreet: return kCurveAvenue;
    case OsmRoadKind::Motorway: return kCurveLargeRoad;
    case OsmRoadKind::Rail: return kCurveDoubleTrack;
    case OsmRoadKind::TramBed: return kCurveTramTrack;
    default: return kCurveSmallRoad;
    }
}

// In cells. The 8 for small and 14 for large roads match the depth t in osmPlaceBorderSlot, so a
// road clipped here already ends at the depth its border slot expects; change both together.
double streetMargin(int kind) {
    switch (kind) {
    case kCurveSmallRoad: return 8;
    case kCurveLargeRoad:
    case kCurveAvenue: return 14;
    case kCurveAlley: return 2;
    case kCurveDoubleTrack:
    case kCurveTramTrack: return 1;
    default: return 14;
    }
}

// Step 3: Liang-Barsky clip of every segment to [m, W - m] x [m, H - m], remembering the sides.
void clipRoadToMargin(const OsmRoad& road, const StreetBuild& b, std::vector<StreetPiece>& out) {
    StreetPiece header;
    header.kind = streetCurveKind(road);
    header.bridge = road.bridge;
    header.tunnel = road.tunnel;
    // Lane and direction flags are set for small roads only; a one-way main street passes through
    // without them.
    if (header.kind == kCurveSmallRoad && (road.oneway || road.roundabout)) {
        header.flags = kCurveOneWay;
        // A lane count of 0 falls back on the road: a roundabout or class 0 then counts as
        // single-lane, while an explicit count of 2 never does.
        const bool singleLane = road.lanes == 1 || (road.lanes == 0 && (road.roundabout || road.roadClass == 0));
        if (singleLane) header.flags |= kCurveSingleLane;
        if (road.roundabout) header.flags |= kCurveRoundabout;
    }
    const double m = streetMargin(header.kind);
    const double lo[2] = {m, m};
    // On a map narrower than two margins hi falls below lo, and each segment is rejected.
    const double hi[2] = {b.W - m, b.H - m};
    StreetPiece piece;
    bool open = false;
    // Finishes the open piece, dropping it if it has fewer than two points, and resets the state
    // so that the next accepted segment starts afresh from the header.
    auto close = [&](std::int32_t exitSide) {
        if (!open) return;
        piece.exitSide = exitSide;
        if (piece.points.size() >= 2) out.push_back(std::move(piece));
        piece = StreetPiece();
        open = false;
    };
    for (size_t i = 0; i + 1 < road.line.size(); ++i) {
        const OsmPoint p0 = road.line[i];
        const OsmPoint p1 = road.line[i + 1];
        const double from[2] = {p0.x, p0.z};
        const double d[2] = {p1.x - p0.x, p1.z - p0.z};
        double t0 = 0, t1 = 1;
        std::int32_t enterSide = -1, leaveSide = -1;
        bool rejected = false;
        for (int axis = 0; axis < 2 && !rejected; ++axis) {
            // A segment parallel to this axis has no crossing parameter; it is either wholly
            // between the two limits or wholly outside, and dividing by its tiny extent must be
            // avoided.
            if (std::fabs(d[axis]) < 1e-12) {
                if (from[axis] < lo[axis] || from[axis] > hi[axis]) rejected = true;
                continue;
            }
            const double tLo = (lo[axis] - from[axis]) / d[axis];
            const double tHi = (hi[axis] - from[axis]) / d[axis];
            const std::int32_t sideLo = axis == 0 ? 0 : 2;
            const std::int32_t sideHi = axis == 0 ? 1 : 3;
            // Travel direction decides which limit is entered. With W = 100 and m = 8, a segment
            // from x = 0 to x = 20 has tLo = 0.4, so it enters by side 0 at x = 8; its tHi of 4.6
            // lies past the end and changes nothing.
            const double tIn = d[axis] > 0 ? tLo : tHi;
            const double tOut = d[axis] > 0 ? tHi : tLo;
            // The strict comparison leaves enterSide at -1 when the segment starts inside or
            // exactly on the limit, so only a real cut at the margin is remembered as a border
            // side.
            if (tIn > t0) {
                t0 = tIn;
                enterSide = d[axis] > 0 ? sideLo : sideHi;
            }
            if (tOut < t1) {
                t1 = tOut;
                leaveSide = d[axis] > 0 ? sideHi : sideLo;
            }
            if (t0 > t1) rejected = true;
        }
        if (rejected) {
            close(-1);
            continue;
        }
        // Only the first segment of a piece adds its start point; later ones continue from the end
        // already stored, which avoids doubled points.
        if (!open) {
            piece = header;
            piece.entrySide = enterSide;
            piece.points.push_back(streetLerp(p0, p1, t0));
            open = true;
        }
        // An uncut end takes p1 itself rather than an interpolated copy, so vertices shared
        // between roads keep identical keys.
        piece.points.push_back(t1 >= 1 ? p1 : streetLerp(p0, p1, t1));
        // Leaving the rectangle ends the piece here, even if the next segment comes back in; the
        // return gets a piece with its own entry side.
        if (leaveSide >= 0) close(leaveSide);
    }
    close(-1);
}

// Samples every segment at steps of at most half a cell; vertices carry the mark.
std::vector<StreetSample> sampleStreetPiece(const StreetPiece& piece) {
    std::vector<StreetSample> samples;
    for (size_t i = 0; i + 1 < piece.points.size(); ++i) {
        const OsmPoint& a = piece.points[i];
        const OsmPoint& c = piece.points[i + 1];
        // Two steps per cell, rounded up: a segment of 1.2 cells gets 3 steps of 0.4. The minimum
        // of 1 keeps a zero-length segment's vertex and avoids dividing by zero.
        const int n = std::max(1, static_cast<int>(std::ceil(2.0 * streetDistance(a, c))));
        for (int k = 0; k < n; ++k) samples.push_back({streetLerp(a, c, static_cast<double>(k) / n), k == 0, false});
    }
    samples.push_back({piece.points.back(), true, false});
    return samples;
}

// Turns the runs of uncut samples into pieces; `trim` drops the samples within 1 cell of a cut.
void streetRunsToPieces(const StreetPiece& parent, const std::vector<StreetSample>& samples, bool trim,
                        std::vector<StreetPiece>& out) {
    // Scans for maximal uncut runs. The index i always moves past a run before the run is trimmed,
    // so trimming cannot make the scan repeat.
    const size_t n = samples.size();
    size_t i = 0;
    while (i < n) {
        if (samples[i].cut) {
            ++i;
            continue;
        }
        size_t first = i;
        while (i < n && !samples[i].cut) ++i;
        size_t last = i - 1;
        // A run that touches the start or end of the samples has no cut on that side, and its end
        // there is left in place.
        const bool cutBefore = first > 0;
        const bool cutAfter = last + 1 < n;
        if (trim && cutBefore) {
            const OsmPoint cutAt = samples[first - 1].at;
            while (first <= last && streetDistance(samples[first].at, cutAt) < 1.0) ++first;
        }
        if (trim && cutAfter) {
            const OsmPoint cutAt = samples[last + 1].at;
            // The indices are unsigned, so last must not be decremented below 0; an emptied run is
            // marked by setting last to n, which both this loop and the test below recognise.
            while (last >= first && last < n && streetDistance(samples[last].at, cutAt) < 1.0) {
                if (last == 0) {
                    last = n;  // emptied
                    break;
                }
                --last;
            }
        }
        // Runs left with a single sample are dropped, because a piece needs two points to form a
        // segment.
        if (last >= n || first > last || last - first + 1 < 2) continue;
        StreetPiece piece = parent;
        piece.points.clear();
        piece.points.push_back(samples[first].at);
        // Between the two run ends only original vertices survive; otherwise each half-cell sample
        // would become a point of the street.
        for (size_t k = first + 1; k < last; ++k)
            if (samples[k].vertex) piece.points.push_back(samples[k].at);
        piece.points.push_back(samples[last].at);
        // A border side is inherited only if the run still reaches that end of the parent. An end
        // made by a cut lies inside the map and must not ask for a border slot.
        piece.entrySide = first == 0 ? parent.entrySide : -1;
        piece.exitSide = last == n - 1 ? parent.exitSide : -1;
        out.push_back(std::move(piece));
    }
}

// Step 4: pieces through water are cut, short crossings and shared ends in water are kept.
void cutPieceAtWater(const StreetPiece& piece, const StreetBuild& b, const std::map<StreetPointKey, int>& useCounts,
                     std::vector<StreetPiece>& out) {
    // The counts come from the raw road vertices, so 2 or more means that roads share the point,
    // or that one road visits it twice. An end created by clipping usually is no vertex and counts
    // 0.
    auto useCount = [&](const OsmPoint& p) {
        const auto it = useCounts.find(streetPointKey(p));
        return it == useCounts.end() ? 0 : it->second;
    };
    const int firstUses = useCount(piece.points.front());
    const int lastUses = useCount(piece.points.back());
    std::vector<StreetSample> samples = sampleStreetPiece(piece);
    // Samples outside the grid are cut like water, although waterAt alone would call them dry.
    for (StreetSample& sample : samples) sample.cut = !b.inGrid(sample.at.x, sample.at.z) || b.waterAt(sample.at.x, sample.at.z);
    // A length of 60 world units in cells: 20 cells at a cell size of 3.
    const double lim = 60.0 / b.s;
    const size_t n = samples.size();
    if (lim > 0) {
        size_t i = 0;
        while (i < n) {
            if (!samples[i].cut) {
                ++i;
                continue;
            }
            const size_t runStart = i;
            while (i < n && samples[i].cut) ++i;
            // Measured between the dry samples on both banks. A crossing within the limit is uncut
            // here and still runs over water; for all but footpaths, bridgeStreetPiece later turns
            // it into a bridge. Runs touching either end of the piece have only one bank and are
            // handled below.
            if (runStart > 0 && i < n && streetDistance(samples[runStart - 1].at, samples[i].at) <= lim)
                for (size_t k = runStart; k < i; ++k) samples[k].cut = false;
        }
        // If a shared junction lies in water, cutting would tear the roads apart there, so a short
        // wet start is kept. A piece that is wet throughout has no dry sample to measure to and
        // stays cut.
        if (firstUses >= 2 && samples.front().cut) {
            size_t k = 0;
            while (k < n && samples[k].cut) ++k;
            if (k < n && k > 0 && streetDistance(samples[k].at, samples.front().at) <= lim)
                for (size_t j = 0; j < k; ++j) samples[j].cut = false;
        }
        // The same rule mirrored for the last point; k ends as the index of the first sample of
        // the wet tail.
        if (lastUses >= 2 && samples.back().cut) {
            size_t k = n;
            while (k > 0 && samples[k - 1].cut) --k;
            if (k > 0 && k < n && streetDistance(samples[k - 1].at, samples.back().at) <= lim)
                for (size_t j = k; j < n; ++j) samples[j].cut = false;
        }
    }
    // Trimming pulls the new ends back from the shore, so they do not stop right at the water's
    // edge.
    streetRunsToPieces(piece, samples, true, out);
}

// Step 5: 8 x 8-cell buckets of the segments of every piece but footpaths.
struct StreetBuckets {
    std::int32_t nx = 0;
    std::int32_t nz = 0;
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> cells;  // (piece, segment)

    // Positions outside the grid land in the edge buckets. The inner limit of 1e9 keeps the
    // integer cast from overflowing before the bucket limit applies.
    std::int32_t bucketX(double x) const { return x < 0 ? 0 : std::min(static_cast<std::int32_t>(std::min(x, 1e9)) / 8, nx - 1); }
    std::int32_t bucketZ(double z) const { return z < 0 ? 0 : std::min(static_cast<std::int32_t>(std::min(z, 1e9)) / 8, nz - 1); }
};

StreetBuckets bucketStreetSegments(const std::vector<StreetPiece>& pieces, const StreetBuild& b) {
    StreetBuckets buckets;
    // The extra bucket takes the remainder: W = 100 gives 13 buckets, and x = 99 falls into bucket
    // 12.
    buckets.nx = b.W / 8 + 1;
    buckets.nz = b.H / 8 + 1;
    buckets.cells.resize(static_cast<size_t>(buckets.nx) * static_cast<size_t>(buckets.nz));
    for (size_t p = 0; p < pieces.size(); ++p) {
        if (pieces[p].kind == kCurveAlley) continue;
        const auto& pts = pieces[p].points;
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            // A segment is filed under each bucket its bounding box touches. A long diagonal is
            // therefore listed in buckets it never crosses, which costs time only, as the exact
            // distance is tested later.
            const std::int32_t x0 = buckets.bucketX(std::min(pts[i].x, pts[i + 1].x));
            const std::int32_t x1 = buckets.bucketX(std::max(pts[i].x, pts[i + 1].x));
            const std::int32_t z0 = buckets.bucketZ(std::min(pts[i].z, pts[i + 1].z));
            const std::int32_t z1 = buckets.bucketZ(std::max(pts[i].z, pts[i + 1].z));
            for (std::int32_t bz = z0; bz <= z1; ++bz)
                for (std::int32_t bx = x0; bx <= x1; ++bx)
                    buckets.cells[static_cast<size_t>(bz) * static_cast<size_t>(buckets.nx) + static_cast<size_t>(bx)]
                        .push_back({static_cast<std::int32_t>(p), static_cast<std::int32_t>(i)});
        }
    }
    return buckets;
}

double streetSegmentDistance(const OsmPoint& p, const OsmPoint& a, const OsmPoint& c) {
    const double ex = c.x - a.x, ez = c.z - a.z;
    const double len2 = ex * ex + ez * ez;
    // The projection onto the line is clamped to the segment, so beyond an end the distance is to
    // that end; a zero-length segment is treated as the point a.
    double t = len2 > 0 ? ((p.x - a.x) * ex + (p.z - a.z) * ez) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + ex * t), p.z - (a.z + ez * t));
}

// Step 6: the parts of a footpath that run within reach of a street are removed.
void trimFootpathAlongStreets(const StreetPiece& piece, const std::vector<StreetPiece>& pieces, const StreetBuckets& buckets,
                              const StreetBuild& b, std::vector<StreetPiece>& out) {
    std::vector<StreetSample> samples = sampleStreetPiece(piece);
    for (StreetSample& sample : samples) {
        // The search covers 6 cells around the sample, so the reach computed below must not exceed
        // that or a street could be missed. At a cell size of 3 this allows a halfWidth of up to
        // 16.5.
        const std::int32_t x0 = buckets.bucketX(sample.at.x - 6), x1 = buckets.bucketX(sample.at.x + 6);
        const std::int32_t z0 = buckets.bucketZ(sample.at.z - 6), z1 = buckets.bucketZ(sample.at.z + 6);
        for (std::int32_t bz = z0; bz <= z1 && !sample.cut; ++bz)
            for (std::int32_t bx = x0; bx <= x1 && !sample.cut; ++bx)
                for (const auto& [p, seg] : buckets.cells[static_cast<size_t>(bz) * static_cast<size_t>(buckets.nx) + static_cast<size_t>(bx)]) {
                    const StreetPiece& street = pieces[static_cast<size_t>(p)];
                    // Half the street's width plus 1.5 world units, turned into cells to match the
                    // sample positions.
                    const double reach = (curveProfile(street.kind).halfWidth + 1.5) / b.s;
                    if (streetSegmentDistance(sample.at, street.points[static_cast<size_t>(seg)],
                                              street.points[static_cast<size_t>(seg) + 1]) < reach) {
                        // One close street is enough; the flag also ends the two bucket loops
                        // around this one.
                        sample.cut = true;
                        break;
                    }
                }
    }
    // No trimming here, unlike at water: the footpath may end right where it comes within reach of
    // the street.
    streetRunsToPieces(piece, samples, false, out);
}

double streetCross(double ax, double az, double bx, double bz) { return ax * bz - az * bx; }

// Step 7: each segment's intervals over water and (for rail) over underpass roads become bridge pieces.
// The segments of the pieces with the tunnel byte, which railways cross on bridges.
std::vector<OsmSegment> underpassSegments(const std::vector<StreetPiece>& pieces) {
    std::vector<OsmSegment> out;
    for (const StreetPiece& piece : pieces)
        if (piece.tunnel)
            for (size_t k = 0; k + 1 < piece.points.size(); ++k) out.push_back({piece.points[k], piece.points[k + 1]});
    return out;
}

// Works segment by segment: stretches needing a bridge are collected as parameter intervals from 0
// to 1, merged, and then used to split the piece into alternating road and bridge pieces, emitted
// in travel order. Neighbouring pieces share the same computed end point, so they meet in one node
// later.
void bridgeStreetPiece(const StreetPiece& piece, const std::vector<OsmSegment>& underpasses, const StreetBuild& b,
                       std::vector<StreetPiece>& out) {
    StreetPiece current = piece;
    current.points.assign(1, piece.points.front());
    // The exit side is withheld until the last road piece is closed at the end, so that no earlier
    // part claims the border.
    current.exitSide = -1;
    const bool rail = piece.kind == kCurveGroundMetro || piece.kind == kCurveElevatedMetro || piece.kind == kCurveDoubleTrack;
    double c = 0;
    for (size_t i = 0; i + 1 < piece.points.size(); ++i) {
        const OsmPoint a = piece.points[i];
        const OsmPoint e = piece.points[i + 1];
        // The floor avoids a division by zero for doubled points, as cell lengths are turned into
        // parameters by dividing by len.
        const double len = std::max(1e-9, streetDistance(a, e));
        std::vector<std::pair<double, double>> intervals;
        if (rail) {
            for (const OsmSegment& under : underpasses) {
                const OsmPoint p = under.a, q = under.b;
                if (std::max(p.x, q.x) < std::min(a.x, e.x) || std::min(p.x, q.x) > std::max(a.x, e.x) ||
                    std::max(p.z, q.z) < std::min(a.z, e.z) || std::min(p.z, q.z) > std::max(a.z, e.z))
                    continue;  // boxes apart: no crossing
                const double rx = e.x - a.x, rz = e.z - a.z, ox = q.x - p.x, oz = q.z - p.z;
                const double denom = streetCross(rx, rz, ox, oz);
                // Parallel segments have no single crossing point, and denom is the divisor for t
                // below.
                if (std::fabs(denom) < 1e-12) continue;
                // Touching ends do not count as a crossing, so a railway that merely meets the end
                // of an underpass segment gets no bridge from it.
                if (!osmSegmentsCrossProperly(a.x, a.z, e.x, e.z, p.x, p.z, q.x, q.z)) continue;
                const double t = streetCross(p.x - a.x, p.z - a.z, ox, oz) / denom;
                // The bridge reaches 10 world units to each side of the crossing. With a cell size
                // of 3 and a segment of 20 cells, w is about 0.167, so a crossing at t = 0.5 gives
                // the interval 0.333 to 0.667.
                const double w = (6.0 + 4.0) / b.s / len;
                intervals.push_back({t - w, t + w});
            }
        }
        // About four samples per cell, with at least two steps even on very short segments.
        const int n = std::max(2, static_cast<int>(std::ceil(4.0 * len)));
        int runFirst = -1;
        // The extra round at n + 1 is never wet, so it closes a run of water that lasts to the end
        // of the segment.
        for (int k = 0; k <= n + 1; ++k) {
            const bool wet = k <= n && [&] {
                const OsmPoint p = streetLerp(a, e, static_cast<double>(k) / n);
                return b.waterAt(p.x, p.z);
            }();
            if (wet && runFirst < 0) runFirst = k;
            if (wet || runFirst < 0) continue;
            // The bridge starts 1.5 cells before the first wet sample and ends 1.5 cells after the
            // last. With len = 10, n = 40 and samples 16 to 24 wet, the interval is 0.4 - 0.15 =
            // 0.25 to 0.6 + 0.15 = 0.75.
            double start = static_cast<double>(runFirst) / n - 1.5 / len;
            double end = (k - 1 == n ? 1.0 : static_cast<double>(k - 1) / n) + 1.5 / len;
            runFirst = -1;
            if (b.hasHeights()) {
                // Ground counts as part of the dip when it lies more than 204.8 / s below the
                // lower of the segment's two ends. The loops below push both bridge ends outward
                // in half-cell steps until the ground has risen or the segment ends.
                const double threshold = std::min(b.heightNear(a.x, a.z), b.heightNear(e.x, e.z)) - 204.8 / b.s;
                while (start > 0) {
                    const OsmPoint p = streetLerp(a, e, std::min(start, 1.0));
                    if (!(b.heightNear(p.x, p.z) < threshold)) break;
                    start -= 0.5 / len;
                }
                while (end < 1) {
                    const OsmPoint p = streetLerp(a, e, std::clamp(end, 0.0, 1.0));
                    if (!(b.heightNear(p.x, p.z) < threshold)) break;
                    end += 0.5 / len;
                }
                // With terrain known, each end gets another 0.75 cells whether or not the loops
                // moved it.
                start -= 0.75 / len;
                end += 0.75 / len;
            }
            intervals.push_back({start, end});
        }
        // Merging compares each interval with the last merged one only, so they must be in order
        // of their start; rail and water intervals were collected separately.
        std::sort(intervals.begin(), intervals.end());
        std::vector<std::pair<double, double>> merged;
        for (auto [lo, hi] : intervals) {
            lo = std::clamp(lo, 0.0, 1.0);
            hi = std::clamp(hi, 0.0, 1.0);
            // Intervals that lie wholly off the segment collapse to nothing when clamped and are
            // dropped.
            if (hi <= lo) continue;
            // Gaps of up to one cell are bridged over, which avoids a scrap of road between two
            // bridges.
            if (!merged.empty() && lo <= merged.back().second + 1.0 / len)
                merged.back().second = std::max(merged.back().second, hi);
            else
                merged.push_back({lo, hi});
        }
        // c is the parameter up to which this segment has already been emitted.
        c = 0;
        for (auto [start, end] : merged) {
            // A bridge that begins or ends within half a cell of a segment end is stretched to it,
            // so no tiny road stub remains there.
            if (start < 0.5 / len) start = 0;
            if (end > 1 - 0.5 / len) end = 1;
            start = std::max(start, c);
            if (start >= end) continue;
            // The road built so far ends where the bridge starts: at P(start), or at the
            // segment's start point when the bridge begins there.
            if (start > c + 1e-9) current.points.push_back(streetLerp(a, e, start));
            // When the bridge begins at the very start of the piece, current holds one point and
            // is discarded; the bridge then takes over the entry side below.
            if (current.points.size() >= 2) out.push_back(current);
            StreetPiece bridge = piece;
            // A bridge piece covers part of a single segment, so water that spans a vertex gives
            // one bridge piece on each side of it.
            bridge.points = {streetLerp(a, e, start), streetLerp(a, e, end)};
            bridge.bridge = 1;
            bridge.entrySide = (i == 0 && start == 0) ? piece.entrySide : -1;
            bridge.exitSide = -1;
            out.push_back(std::move(bridge));
            current = piece;
            // The road resumes at the bridge's end. It has no entry side, as that point lies
            // inside the piece.
            current.points.assign(1, streetLerp(a, e, end));
            current.entrySide = -1;
            current.exitSide = -1;
            c = end;
        }
        // If the bridge reached the segment's end, current already starts at that point, and
        // adding e would double it.
        if (c < 0.999999999) current.points.push_back(e);
    }
    if (current.points.size() >= 2) {
        current.exitSide = piece.exitSide;
        out.push_back(std::move(current));
    }
}

// Tram track is not included, so nodes made by tram pieces are not marked as rail.
bool streetRailKind(int kind) {
    return kind == kCurveGroundMetro || kind == kCurveElevatedMetro || kind == kCurveDoubleTrack;
}

// Douglas-Peucker between kept[i] and kept[j] on the nodes' world positions, tolerance 1.2.
void simplifyStreetNodes(const std::vector<OsmStreetNode>& nodes, const std::vector<std::int32_t>& ids, size_t first,
                         size_t last, std::vector<bool>& keep) {
    if (last <= first + 1) return;
    const OsmStreetNode& a = nodes[static_cast<size_t>(ids[first])];
    const OsmStreetNode& e = nodes[static_cast<size_t>(ids[last])];
    const double cx = e.x - a.x, cz = e.z - a.z;
    const double chord = std::hypot(cx, cz);
    double best = -1;
    size_t at = first;
    for (size_t k = first + 1; k < last; ++k) {
        const OsmStreetNode& p = nodes[static_cast<size_t>(ids[k])];
        // When both ends coincide, as on a closed loop, there is no chord to measure from, so the
        // distance to the first node is used.
        const double d = chord < 1e-9 ? std::hypot(p.x - a.x, p.z - a.z)
                                      : std::fabs(streetCross(cx, cz, p.x - a.x, p.z - a.z)) / chord;
        if (d > best) {
            best = d;
            at = k;
        }
    }
    // If the farthest node strays no more than 1.2 world units, all nodes between the ends stay
    // dropped; at 2.0 it is kept and both halves are examined in turn.
    if (best <= 1.2) return;
    keep[at] = true;
    simplifyStreetNodes(nodes, ids, first, at, keep);
    simplifyStreetNodes(nodes, ids, at, last, keep);
}

} // namespace

// True only when each segment has its ends strictly on opposite sides of the other. (0,0)-(4,0)
// and (2,-1)-(2,1) give side values of -4 and 4 both ways and cross; if the second stops at (2,0),
// one value is 0 and the result is false. Collinear overlaps are false as well.
bool osmSegmentsCrossProperly(double ax, double az, double ex, double ez, double px, double pz, double qx, double qz) {
    const double rx = ex - ax, rz = ez - az, ox = qx - px, oz = qz - pz;
    const double sp = streetCross(rx, rz, px - ax, pz - az);
    const double sq = streetCross(rx, rz, qx - ax, qz - az);
    const double sa = streetCross(ox, oz, ax - px, az - pz);
    const double se = streetCross(ox, oz, ex - px, ez - pz);
    const bool straddleOther = (sp > 1e-9 && sq < -1e-9) || (sp < -1e-9 && sq > 1e-9);
    const bool straddleThis = (sa > 1e-9 && se < -1e-9) || (sa < -1e-9 && se > 1e-9);
    return straddleOther && straddleThis;
}

// Tries to give a node a slot on the border raster. On success the node is moved to the slot and
// at.slot is set; on each refusal the graph stays untouched, so callers read the outcome from the
// node's slot.
void osmPlaceBorderSlot(OsmStreetGraph& graph, std::int32_t node, std::int32_t side, std::int32_t kind) {
    if (kind != kCurveSmallRoad && kind != kCurveLargeRoad) return;
    if (node < 0 || static_cast<size_t>(node) >= graph.nodes.size() || side < 0 || side > 3) return;
    const double s = graph.cellSize;
    const std::int32_t W = graph.width, H = graph.length;
    OsmStreetNode& at = graph.nodes[static_cast<size_t>(node)];
    // Sides 0 and 1 are the borders across x, so a slot there can shift only along z; on sides 2
    // and 3 the roles swap.
    const bool alongZ = side == 0 || side == 1;
    // Node positions are world units centred on the map; this turns them back into cells counted
    // from the low edge.
    const double along = alongZ ? H / 2.0 + at.z / s : W / 2.0 + at.x / s;
    // Low cell of the outermost 4-cell block on that side: 0 at the near edges, width or length
    // minus 4 at the far ones.
    const std::int32_t f = side == 1 ? W - 4 : side == 3 ? H - 4 : 0;
    const bool large = kind == kCurveLargeRoad;
    const std::int32_t step = large ? 8 : 4;
    // Large roads step by 8 cells, with a phase chosen so that g + f is a multiple of 8. A width
    // of 102 gives f = 98 and g0 = 6; a width of 100 gives f = 96 and g0 = 0.
    const std::int32_t g0 = large ? ((8 - f % 8) % 8 + 8) % 8 : 0;
    // g is the low corner of a 4-cell block, so its centre is g + 2. A small road at along = 53
    // gives 51 / 4 = 12.75, rounded to 13, hence g = 52 with its centre at 54.
    const double steps = std::round((along - 2.0 - g0) / step);
    // Refuses NaN and values too large for the cast below.
    if (!(std::fabs(steps) < 1e8)) return;
    const std::int32_t g = g0 + static_cast<std::int32_t>(steps) * step;
    const std::int32_t sideLength = alongZ ? H : W;
    // Keeps slots away from the map corners: 16 cells at the low end, and 20 at the high end,
    // where the block's own 4 cells are included.
    if (g < 16 || g > sideLength - 20) return;
    for (const OsmBorderSlot& other : graph.slots) {
        if (other.side != side) continue;
        const std::int32_t otherG = alongZ ? other.innerZ : other.innerX;
        const std::int32_t gap = std::abs(otherG - g);
        const bool otherLarge = other.roadType == curveProfile(kCurveLargeRoad).roadType;
        const std::int32_t need = (large || otherLarge) ? 12 : 8;
        // The first slot placed wins, so the order of the roads matters. Two small roads need 8
        // cells between their corners, and any pair with a large road needs 12.
        if (gap < need) return;
    }
    OsmBorderSlot slot;
    slot.side = side;
    // The inner end lies one raster step from the border line towards the map, hence plus on the
    // near sides and minus on the far ones.
    const std::int32_t inner = (side == 0 || side == 2) ? f + step : f - step;
    if (alongZ) {
        slot.innerX = inner;
        slot.innerZ = g;
        slot.borderX = f;
        slot.borderZ = g;
    } else {
        slot.innerX = g;
        slot.innerZ = inner;
        slot.borderX = g;
        slot.borderZ = f;
    }
    // The road end sits t cells in from the edge it leaves by (the far edge on sides 1 and 3).
    const double t = large ? 14 : 8;
    // For both kinds t equals streetMargin, so a node clipped at the margin shifts along the
    // border only and keeps its depth.
    const double depth = side == 1 ? W - t : side == 3 ? H - t : t;
    if (alongZ) {
        slot.x = s * (depth - W / 2.0);
        slot.z = s * (g + 2 - H / 2.0);
    } else {
        slot.x = s * (g + 2 - W / 2.0);
        slot.z = s * (depth - H / 2.0);
    }
    // Indexed by side, which the range check at the top has limited to 0 to 3.
    static constexpr double kInward[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    slot.dx = kInward[side][0];
    slot.dz = kInward[side][1];
    slot.roadType = curveProfile(kind).roadType;
    slot.node = node;
    // Legs refer to nodes by index, so moving the node moves each road end attached to it.
    at.x = slot.x;
    at.z = slot.z;
    // The index is taken before the slot is appended, so it points at the new entry.
    at.slot = static_cast<std::int32_t>(graph.slots.size());
    graph.slots.push_back(slot);
}

void osmBuildStreetGraph(OsmStreetGraph& graph, const std::vector<OsmRoad>& roads, std::int32_t width,
                         std::int32_t length, const std::vector<std::uint8_t>& water,
                         const std::vector<std::int16_t>& heights, float cellSize) {
    // Whatever the graph held is discarded. With unusable sizes the result is an empty graph that
    // still records them.
    graph = OsmStreetGraph();
    graph.width = width;
    graph.length = length;
    graph.cellSize = cellSize;
    if (width <= 0 || length <= 0 || !(cellSize > 0)) return;
    StreetBuild b;
    b.W = width;
    b.H = length;
    b.s = cellSize;
    b.water = &water;
    b.heights = &heights;

    // Counted on the raw lines before any clipping, because cutPieceAtWater has to know which ends
    // roads share. The bounds keep 64 times a coordinate well inside the integer range.
    std::map<StreetPointKey, int> useCounts;
    for (const OsmRoad& road : roads)
        for (const OsmPoint& p : road.line)
            if (std::isfinite(p.x) && std::isfinite(p.z) && std::fabs(p.x) < 1e12 && std::fabs(p.z) < 1e12)
                ++useCounts[streetPointKey(p)];

    std::vector<StreetPiece> clipped;
    for (const OsmRoad& road : roads) {
        if (road.line.size() < 2) continue;
        // Points far outside any grid (or not numbers) cannot be keyed: such roads are left out.
        const bool sane = std::all_of(road.line.begin(), road.line.end(), [](const OsmPoint& p) {
            return std::isfinite(p.x) && std::isfinite(p.z) && std::fabs(p.x) < 1e12 && std::fabs(p.z) < 1e12;
        });
        if (sane) clipRoadToMargin(road, b, clipped);
    }

    std::vector<StreetPiece> dry;
    for (const StreetPiece& piece : clipped) {
        // Pieces already marked as bridges skip the water cut, which would otherwise remove their
        // long crossings.
        if (piece.bridge)
            dry.push_back(piece);
        else
            cutPieceAtWater(piece, b, useCounts, dry);
    }

    // The buckets hold indices into dry, so dry must not change until the footpaths are trimmed.
    const StreetBuckets buckets = bucketStreetSegments(dry, b);
    std::vector<StreetPiece> apart;
    for (const StreetPiece& piece : dry) {
        if (piece.kind == kCurveAlley)
            trimFootpathAlongStreets(piece, dry, buckets, b, apart);
        else
            apart.push_back(piece);
    }

    // Collected before bridging, so that each railway piece is checked against all underpass roads
    // regardless of their order.
    const std::vector<OsmSegment> underpasses = underpassSegments(apart);
    std::vector<StreetPiece> pieces;
    for (const StreetPiece& piece : apart) {
        // Footpaths are never given bridges here, and existing bridge pieces must not be split
        // again.
        if (piece.kind == kCurveAlley || piece.bridge)
            pieces.push_back(piece);
        else
            bridgeStreetPiece(piece, underpasses, b, pieces);
    }

    // Nodes on (1/64-cell position, network); degrees count a piece's return visits twice.
    std::map<std::tuple<long long, long long, int>, std::int32_t> nodeKeys;
    // Runs parallel to graph.nodes: each new node adds one entry here.
    std::vector<std::int32_t> degree;
    std::vector<std::vector<std::int32_t>> pieceNodes(pieces.size());
    for (size_t p = 0; p < pieces.size(); ++p) {
        const StreetPiece& piece = pieces[p];
        // Kinds 3 to 7 use their own number as level, so such a piece does not share a node with
        // another kind at the same place; the remaining kinds share level 0 and do connect.
        const int level = piece.kind >= 3 && piece.kind <= 7 ? piece.kind : 0;
        std::vector<std::int32_t> seen;
        for (const OsmPoint& point : piece.points) {
            const auto key = std::make_tuple(std::llround(64.0 * point.x), std::llround(64.0 * point.z), level);
            // The value offered is the index the node would get; if the key exists, the old index
            // is kept and no node is added.
            auto [it, made] = nodeKeys.try_emplace(key, static_cast<std::int32_t>(graph.nodes.size()));
            if (made) {
                OsmStreetNode node;
                node.x = b.s * (point.x - width / 2.0);
                node.z = b.s * (point.z - length / 2.0);
                // Set by the piece that creates the node; later pieces meeting there do not change
                // it.
                node.footpath = piece.kind == kCurveAlley;
                node.rail = streetRailKind(piece.kind);
                graph.nodes.push_back(node);
                degree.push_back(0);
            }
            const std::int32_t id = it->second;
            if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
                seen.push_back(id);
                degree[static_cast<size_t>(id)] += 1;
            } else {
                // A closed loop gives its start node 1 + 2 = 3. The result is that degree 1 means
                // one piece passes exactly once, and only such nodes may be simplified away or
                // receive a border slot.
                degree[static_cast<size_t>(id)] += 2;
            }
            pieceNodes[p].push_back(id);
        }
    }

    for (size_t p = 0; p < pieces.size(); ++p) {
        const StreetPiece& piece = pieces[p];
        const std::vector<std::int32_t>& ids = pieceNodes[p];
        std::vector<bool> keep(ids.size(), false);
        // Relies on pieces having at least two points, which the earlier steps ensure.
        keep.front() = keep.back() = true;
        for (size_t k = 0; k < ids.size(); ++k)
            if (degree[static_cast<size_t>(ids[k])] > 1) keep[k] = true;
        std::vector<size_t> anchors;
        for (size_t k = 0; k < ids.size(); ++k)
            if (keep[k]) anchors.push_back(k);
        // Each stretch between anchors is thinned by itself, so junctions never vanish. This runs
        // before the slots below move the ends, hence on the original course.
        for (size_t k = 0; k + 1 < anchors.size(); ++k) simplifyStreetNodes(graph.nodes, ids, anchors[k], anchors[k + 1], keep);
        const std::int32_t firstNode = ids.front(), lastNode = ids.back();
        // A slot whose stub would lie on water is taken back: the road ends on the margin line, as
        // when the raster place is taken.
        const auto slotUnlessOverWater = [&](std::int32_t node, std::int32_t side) {
            // The reference stays valid through the call, since osmPlaceBorderSlot appends to the
            // slots and not to the nodes.
            OsmStreetNode& end = graph.nodes[static_cast<size_t>(node)];
            const double x = end.x, z = end.z;
            osmPlaceBorderSlot(graph, node, side, piece.kind);
            // The callers below make sure the node had no slot, so a slot now present is the one
            // just appended and sits at the back.
            if (end.slot < 0 || !b.slotOverWater(graph.slots.back())) return;
            // Undoing takes all three parts together: the slot entry, the node's index to it and
            // the node's former position.
            graph.slots.pop_back();
            end.slot = -1;
            end.x = x;
            end.z = z;
        };
        // Only a loose end qualifies; moving a node shared with another piece would drag that
        // street along to the border.
        if (piece.entrySide >= 0 && graph.nodes[static_cast<size_t>(firstNode)].slot < 0 && degree[static_cast<size_t>(firstNode)] == 1)
            slotUnlessOverWater(firstNode, piece.entrySide);
        if (piece.exitSide >= 0 && graph.nodes[static_cast<size_t>(lastNode)].slot < 0 && degree[static_cast<size_t>(lastNode)] == 1)
            slotUnlessOverWater(lastNode, piece.exitSide);
        std::int32_t previous = -1;
        for (size_t k = 0; k < ids.size(); ++k) {
            if (!keep[k]) continue;
            // Doubled points fall on the same node and would give a leg of zero length.
            if (previous >= 0 && previous != ids[k]) {
                OsmStreetLeg leg;
                leg.nodeA = previous;
                leg.nodeB = ids[k];
                leg.kind = piece.kind;
                leg.flags = piece.flags;
                leg.bridge = piece.bridge;
                // Records whether the leg came from a bridge piece, while bridge can also be set
                // later by the water pass.
                leg.bridgePiece = piece.bridge;
                graph.legs.push_back(leg);
            }
            previous = ids[k];
        }
    }

    // Legs that cross water between their nodes are carried on bridges.
    for (OsmStreetLeg& leg : graph.legs) {
        // Simplified legs run straight between kept nodes and slots shift road ends, so a leg can
        // cross water that its piece avoided; this is why the check follows both steps.
        if (leg.bridge || leg.kind == kCurveAlley) continue;
        const OsmStreetNode& a = graph.nodes[static_cast<size_t>(leg.nodeA)];
        const OsmStreetNode& e = graph.nodes[static_cast<size_t>(leg.nodeB)];
        const double len = std::hypot(e.x - a.x, e.z - a.z);
        // Two samples per cell: a leg of 30 world units at a cell size of 3 gives 20 steps. The
        // cap keeps the integer cast in range.
        const int n = std::max(2, static_cast<int>(std::ceil(std::min(2.0 * len / b.s, 1e7))));
        // Only inner samples are tested, so a node that itself lies in water does not make the leg
        // a bridge.
        for (int m = 1; m < n; ++m) {
            const double t = static_cast<double>(m) / n;
            const double cx = (a.x + (e.x - a.x) * t) / b.s + width / 2.0;
            const double cz = (a.z + (e.z - a.z) * t) / b.s + length / 2.0;
            if (b.waterAt(cx, cz)) {
                leg.bridge = 1;
                break;
            }
        }
    }
}

} // namespace vesk::engine
