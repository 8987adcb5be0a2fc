// Twin tracks folded into one double track, and tram tracks that leave the streets laid on beds of
// their own, their ends tied to the nearest street.
#include "engine/realmap/post_processing.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/realmap/geometry.h"
#include "engine/runtime/segment_clip.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace vesk::engine {

namespace {

// A street segment as the tram step bins it: its end points are copied, so a vertex that a bed
// join inserts into the street later does not shift what the bin refers to.
struct TramStreetSegment {
    OsmPoint a, b;
    double halfWidth = 2.0;
};

// Half widths in cells. With 0.5 added they decide whether a tram track point counts as running in
// the street.
double tramStreetHalfWidth(OsmRoadKind kind) {
    if (kind == OsmRoadKind::TreeLinedMainStreet) return 5.0;
    if (kind == OsmRoadKind::MainStreet || kind == OsmRoadKind::Motorway) return 4.0;
    return 2.0;
}

// Relies on the enum order: the kinds for motor traffic must stay below Rail.
bool tramIsStreet(const OsmRoad& r) {
    return r.kind != OsmRoadKind::Pedestrian && r.kind < OsmRoadKind::Rail && r.line.size() >= 2;
}

double tramSegmentDistance(OsmPoint p, OsmPoint a, OsmPoint b) { return osmNearestOnSegment(a, b, p).distance; }

// Exact on purpose: it recognises the same stored point, not two points that are merely close.
bool tramPointsEqual(OsmPoint a, OsmPoint b) { return a.x == b.x && a.z == b.z; }

// The tram step looks at the tracks this far around the grid, in cells: far enough that no bed
// or join near the grid changes, and a line running off towards the far side of the world costs
// no more than its part over the grid and this margin.
constexpr double kTramWalkMargin = 256;

// The part [t0, t1] of the segment a-b inside `box`; false when it misses it (or is not finite).
bool tramSegmentInBox(OsmPoint a, OsmPoint b, const OsmBounds& box, double& t0, double& t1) {
    const double from[2] = {a.x, a.z}, delta[2] = {b.x - a.x, b.z - a.z};
    const double lo[2] = {box.minX, box.minZ}, hi[2] = {box.maxX, box.maxZ};
    // The difference is tested as well as the start, since two finite coordinates can be so far
    // apart that it overflows to infinity.
    for (int axis = 0; axis < 2; ++axis)
        if (!std::isfinite(from[axis]) || !std::isfinite(delta[axis])) return false;
    return clipSegmentToRect(from, delta, lo, hi, t0, t1);
}

// The tram line made dense: the first point, then for each segment of n = ceil(length) >= 2
// cells its points at 1/n .. (n - 1)/n, then its end. Only what lies inside `box` is walked: a
// segment leaving it ends its piece where it leaves, one coming back starts a new piece where it
// enters, so a line that runs off the box and back gives two pieces.
std::vector<std::vector<OsmPoint>> tramDenseLines(const std::vector<OsmPoint>& line, const OsmBounds& box) {
    std::vector<std::vector<OsmPoint>> pieces;
    std::vector<OsmPoint> out;
    // A piece of fewer than two points is no line and is dropped. The clear is needed in both
    // cases, as a vector that was moved from has no guaranteed content.
    const auto close = [&] {
        if (out.size() >= 2) pieces.push_back(std::move(out));
        out.clear();
    };
    const auto lerp = [](OsmPoint a, OsmPoint b, double f) { return OsmPoint{a.x + f * (b.x - a.x), a.z + f * (b.z - a.z)}; };
    for (std::size_t i = 1; i < line.size(); ++i) {
        const OsmPoint a = line[i - 1], b = line[i];
        double t0 = 0, t1 = 1;
        if (!tramSegmentInBox(a, b, box, t0, t1)) {
            close();
            continue;
        }
        // Empty means that a new piece starts here, at `a` or where the segment enters the box.
        // Otherwise the last point already is `a`, pushed as the end of the previous segment.
        if (out.empty()) out.push_back(t0 > 0 ? lerp(a, b, t0) : a);
        // Rounding up keeps neighbouring points at most one cell apart: 2.5 cells give n = 3 and
        // points at 1/3 and 2/3. The upper limit on n keeps the counter below exact; for much
        // larger values adding 1 to a double would no longer change it and the loop would not end.
        const double n = std::ceil(osmPointDistance(a, b));
        if (n >= 2 && n < 1e15) {
            // Within the box there are at most its diagonal's length of them.
            const double first = std::max(1.0, std::floor(t0 * n) + 1), last = std::min(n - 1, std::ceil(t1 * n) - 1);
            // For n = 1000 with t0 = 0.25 and t1 = 0.5 k runs from 251 to 499; the clip points
            // themselves are pushed before and after the loop. The test on f catches rounding at
            // the borders.
            for (double k = first; k <= last; ++k) {
                const double f = k / n;
                if (f < t0 || f > t1) continue;
                out.push_back({a.x + f * (b.x - a.x), a.z + f * (b.z - a.z)});
            }
        }
        if (t1 >= 1) {
            out.push_back(b);
        } else {
            const OsmPoint exit = lerp(a, b, t1);
            // A segment that only touches the box has its entry and exit at one place. The point
            // is not repeated, and `close` then drops the one-point piece.
            if (!tramPointsEqual(exit, out.back())) out.push_back(exit);
            close();
        }
    }
    close();
    return pieces;
}


} // namespace

// `raw` is the unclamped position of the projection, and `inside` tells whether it fell on the
// segment. For (0, 0)-(10, 0) and p = (12, 1) raw is 1.2, so t is 1, the point (10, 0), the
// distance about 2.24 and `inside` false. A segment of no length gives its start, with `inside`
// true. `segment` is left for the caller to set.
OsmNearest osmNearestOnSegment(OsmPoint a, OsmPoint b, OsmPoint p) {
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double lengthSq = dx * dx + dz * dz;
    const double raw = lengthSq > 0 ? ((p.x - a.x) * dx + (p.z - a.z) * dz) / lengthSq : 0.0;
    OsmNearest hit;
    hit.found = true;
    hit.t = std::clamp(raw, 0.0, 1.0);
    hit.point = {a.x + hit.t * dx, a.z + hit.t * dz};
    hit.distance = osmPointDistance(p, hit.point);
    hit.inside = raw >= 0 && raw <= 1;
    return hit;
}

// Keeps the closest segment hit, the earlier one on a tie. A line of fewer than two points returns
// the result as constructed, so callers have to look at `found` or `inside` before using the
// point.
OsmNearest osmNearestOnPolyline(const std::vector<OsmPoint>& line, OsmPoint p) {
    OsmNearest best;
    if (line.size() < 2) return best;
    const std::size_t last = line.size() - 2;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const OsmNearest hit = osmNearestOnSegment(line[i], line[i + 1], p);
        if (best.found && hit.distance >= best.distance) continue;
        // Only the line's own ends can leave the projection outside it.
        const bool before = i == 0 && hit.t == 0 && !hit.inside;
        // At an outer bend the projection misses both segments, yet the point is still beside the
        // line. For (0, 0), (10, 0), (10, 10) and p = (12, -2) the corner is nearest and `inside`
        // stays true; p = (-3, 0) lies before the start and gets false.
        const bool past = i == last && hit.t == 1 && !hit.inside;
        best = hit;
        best.segment = i;
        best.inside = !before && !past;
    }
    return best;
}

// Folds track b into track a when at least two thirds of b's points run beside a, closer than
// `limit` cells. Line a moves to the middle, parts of b that run elsewhere survive as stretches,
// and b is removed. Being counted in points, the test suits lines with evenly spaced vertices.
// Returns the number of tracks folded.
std::int32_t osmMergeDoubleTracks(std::vector<OsmRoad>& roads, OsmRoadKind kind, double limit) {
    auto takesPart = [&](const OsmRoad& r) { return r.kind == kind && r.mergedAway == 0 && r.line.size() >= 2; };
    std::map<OsmPointKey, OsmPoint> pointMap;  // a later entry for a key overwrites
    std::vector<OsmRoad> stretches;
    std::int32_t mergeCount = 0;
    std::vector<char> near;

    for (std::size_t a = 0; a < roads.size(); ++a) {
        if (!takesPart(roads[a])) continue;
        for (std::size_t b = 0; b < roads.size(); ++b) {
            if (b == a || !takesPart(roads[b])) continue;
            // References into `roads`, which must therefore not grow inside these loops; that is
            // why new stretches wait in a list of their own. After a merge `lineA` is already the
            // shifted line, and the next b is compared with that.
            std::vector<OsmPoint>& lineA = roads[a].line;
            const std::vector<OsmPoint>& lineB = roads[b].line;
            near.assign(lineB.size(), 0);
            std::size_t nearCount = 0;
            for (std::size_t i = 0; i < lineB.size(); ++i) {
                const OsmNearest n = osmNearestOnPolyline(lineA, lineB[i]);
                near[i] = n.inside && n.distance < limit;
                nearCount += near[i];
            }
            // Two thirds in whole numbers: of 9 points 6 must be near, since 5 gives 15 < 18. A
            // long b beside a short a fails here, but the pair can still merge when the long one
            // takes its turn as a.
            if (3 * nearCount < 2 * lineB.size()) continue;

            for (OsmPoint& p : lineA) {
                const OsmNearest n = osmNearestOnPolyline(lineB, p);
                if (!n.inside || n.distance >= limit) continue;
                const OsmPoint mid = osmMidpoint(p, n.point);
                // The key has to be taken before `p` is overwritten, as other tracks know the
                // vertex by its old position.
                pointMap[osmPointKey(p)] = mid;
                p = mid;
            }
            // Each run of points away from a becomes a stretch, tied at both ends to the shifted
            // line. With near = 1 1 0 0 1 1 the stretch is the projection of point 1, points 2 and
            // 3, then the projection of point 4.
            for (std::size_t i = 0; i < lineB.size();) {
                if (near[i]) {
                    ++i;
                    continue;
                }
                std::size_t w = i;
                while (w < lineB.size() && !near[w]) ++w;
                // Copied before b is flagged as merged away, so the stretch keeps b's other fields
                // and isn't flagged itself.
                OsmRoad stretch = roads[b];
                stretch.line.clear();
                if (i > 0) stretch.line.push_back(osmNearestOnPolyline(lineA, lineB[i - 1]).point);
                stretch.line.insert(stretch.line.end(), lineB.begin() + static_cast<std::ptrdiff_t>(i),
                                    lineB.begin() + static_cast<std::ptrdiff_t>(w));
                if (w < lineB.size()) stretch.line.push_back(osmNearestOnPolyline(lineA, lineB[w]).point);
                if (stretch.line.size() >= 2) stretches.push_back(std::move(stretch));
                i = w;
            }
            for (std::size_t i = 0; i < lineB.size(); ++i)
                if (near[i]) pointMap[osmPointKey(lineB[i])] = osmNearestOnPolyline(lineA, lineB[i]).point;
            roads[b].mergedAway = 1;
            ++mergeCount;
        }
    }

    // Tracks that shared a vertex with a merged pair follow it to its new place, so junctions hold
    // together.
    if (!pointMap.empty())
        for (OsmRoad& r : roads) {
            if (r.kind != kind || r.mergedAway != 0) continue;
            for (OsmPoint& p : r.line)
                if (const auto m = pointMap.find(osmPointKey(p)); m != pointMap.end()) p = m->second;
        }
    std::erase_if(roads, [](const OsmRoad& r) { return r.mergedAway != 0; });
    // The stretches join last: they take no part in the pairing, and the point map isn't applied
    // to them, since their ends already lie on the shifted line.
    const std::size_t keptStretches = stretches.size();
    for (OsmRoad& s : stretches) roads.push_back(std::move(s));
    if (mergeCount != 0)
        logWrite(LogLevel::Info, formatString("osm: %d %s tracks merged into double tracks (%zu stretches of them kept)",
                                              mergeCount, kind == OsmRoadKind::Rail ? "railway" : "tram", keptStretches));
    return mergeCount;
}

// Gives the street vertex a tram bed should end on, or false with `out` untouched when no street
// lies within 8 cells. On success the street may have gained a vertex, so segment numbers noted
// earlier for it can be out of date.
bool osmSnapToStreet(ImportData& data, OsmPoint p, OsmPoint& out) {
    constexpr double kReach = 8;
    OsmRoad* street = nullptr;
    OsmNearest hit;
    for (OsmRoad& r : data.roads) {
        // Streets on bridges are left out, so a bed is never tied to one.
        if (r.kind >= OsmRoadKind::Rail || r.kind == OsmRoadKind::Pedestrian || r.bridge != 0 || r.line.size() < 2) continue;
        for (std::size_t i = 0; i + 1 < r.line.size(); ++i) {
            const OsmPoint a = r.line[i], b = r.line[i + 1];
            // A cheap box test before the projection. It only skips segments more than `kReach`
            // away along one axis, which could not be accepted anyway.
            if (p.x < std::min(a.x, b.x) - kReach || p.x > std::max(a.x, b.x) + kReach ||
                p.z < std::min(a.z, b.z) - kReach || p.z > std::max(a.z, b.z) + kReach)
                continue;
            OsmNearest n = osmNearestOnSegment(a, b, p);
            if (n.distance < hit.distance) {
                n.segment = i;
                hit = n;
                street = &r;
            }
        }
    }
    if (!street || hit.distance > kReach) return false;
    // Copies, because the insertion below may move the line's storage. A vertex less than 1 cell
    // from the hit is reused: a hit 0.6 cell from `a` ends the bed on `a` and adds nothing.
    const OsmPoint a = street->line[hit.segment], b = street->line[hit.segment + 1];
    if (osmPointDistance(hit.point, a) < 1) {
        out = a;
    } else if (osmPointDistance(hit.point, b) < 1) {
        out = b;
    } else {
        street->line.insert(street->line.begin() + static_cast<std::ptrdiff_t>(hit.segment + 1), hit.point);
        out = hit.point;
    }
    return true;
}

// Tram lines are cut to the surroundings of the grid, made dense and folded into double tracks.
// Then each track is compared with the streets, and its longer runs outside them become beds whose
// ends are joined to a street where one is in reach. The beds enter `data.roads` only at the end,
// so no street search here comes across one.
void osmLayTramBeds(ImportData& data) {
    if (data.tramLines.empty()) return;
    std::vector<OsmRoad> trams;
    const OsmBounds box{-kTramWalkMargin, -kTramWalkMargin, data.width + kTramWalkMargin, data.length + kTramWalkMargin};
    for (std::size_t i = 0; i < data.tramLines.size(); ++i) {
        if (data.tramLines[i].size() < 2) continue;
        for (std::vector<OsmPoint>& piece : tramDenseLines(data.tramLines[i], box)) {
            OsmRoad r;
            r.kind = OsmRoadKind::TramBed;
            // The list of bridge flags may be shorter than the list of lines; a line without an
            // entry counts as not on a bridge.
            r.bridge = i < data.tramLineBridges.size() ? data.tramLineBridges[i] : 0;
            r.line = std::move(piece);
            trams.push_back(std::move(r));
        }
    }
    // Must follow the densifying, since the merge counts points. At 2 m per cell the limit is 3
    // cells; at 6 m it would be 1 and is raised to 1.5.
    osmMergeDoubleTracks(trams, OsmRoadKind::TramBed, std::max(6 / data.metresPerCell, 1.5));

    // 8-cell bins -> the street segments within 10 cells of them (more than any test below reaches).
    constexpr double kBin = 8;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<TramStreetSegment>> bins;
    // Only the bins of the tram lines' points are looked into.
    OsmBinRange trackBins;
    // Stays false when no track reaches the box; the range then holds nothing usable and the
    // streets are not binned at all.
    bool anyPoint = false;
    for (const OsmRoad& tram : trams)
        for (const OsmPoint& p : tram.line) {
            trackBins.add(p, kBin, !anyPoint);
            anyPoint = true;
        }
    for (const OsmRoad& r : data.roads) {
        if (!anyPoint || !tramIsStreet(r)) continue;
        const double halfWidth = tramStreetHalfWidth(r.kind);
        for (std::size_t i = 0; i + 1 < r.line.size(); ++i) {
            const OsmPoint a = r.line[i], b = r.line[i + 1];
            osmForBinsAlongSegment(
                a, b, kBin, 10.0, [&](std::int64_t bx, std::int64_t bz) { bins[{bx, bz}].push_back({a, b, halfWidth}); },
                trackBins);
        }
    }
    // One lookup is enough, because each segment was entered in the bins around it as well: the
    // tests on a bin reach at most 5.5 cells for a track in a street and 9 for an open end.
    // Rounding is by floor, so x = -3 falls in bin -1 and not in bin 0.
    auto binOf = [&](OsmPoint p) -> const std::vector<TramStreetSegment>* {
        const auto bin = bins.find({static_cast<std::int64_t>(std::floor(p.x / kBin)),
                                    static_cast<std::int64_t>(std::floor(p.z / kBin))});
        return bin == bins.end() ? nullptr : &bin->second;
    };

    // `joined` tells for the front (0) and the back (1) of the line whether it already ends on a
    // street.
    struct Bed {
        OsmRoad road;
        bool joined[2] = {false, false};
    };
    std::vector<Bed> beds;
    std::int32_t joinedCount = 0;
    for (const OsmRoad& tram : trams) {
        const std::vector<OsmPoint>& line = tram.line;
        std::vector<char> inStreet(line.size(), 0);
        for (std::size_t i = 0; i < line.size(); ++i)
            if (const auto* bin = binOf(line[i]))
                for (const TramStreetSegment& s : *bin)
                    if (tramSegmentDistance(line[i], s.a, s.b) < s.halfWidth + 0.5) {
                        inStreet[i] = 1;
                        break;
                    }
        for (std::size_t i = 0; i < line.size();) {
            if (inStreet[i]) {
                ++i;
                continue;
            }
            std::size_t w = i;
            double length = 0;
            while (w < line.size() && !inStreet[w]) {
                if (w > i) length += osmPointDistance(line[w - 1], line[w]);
                ++w;
            }
            // Shorter runs are dropped without a bed, for instance where a track cuts a corner
            // between two streets. The length counts only steps between points of the run, not
            // those to its neighbours in the street.
            if (length >= 10) {
                Bed bed;
                bed.road = tram;
                bed.road.line.assign(line.begin() + static_cast<std::ptrdiff_t>(i),
                                     line.begin() + static_cast<std::ptrdiff_t>(w));
                OsmPoint joint;
                // The point before the run lies in a street, so the bed is led back to it. At i =
                // 0 the tram line itself starts outside the streets and the end stays open. The
                // search can still fail, as the bins contain bridge streets and osmSnapToStreet
                // skips them.
                if (i > 0 && osmSnapToStreet(data, line[i - 1], joint)) {
                    bed.road.line.insert(bed.road.line.begin(), joint);
                    bed.joined[0] = true;
                    ++joinedCount;
                }
                if (w < line.size() && osmSnapToStreet(data, line[w], joint)) {
                    bed.road.line.push_back(joint);
                    bed.joined[1] = true;
                    ++joinedCount;
                }
                beds.push_back(std::move(bed));
            }
            i = w;
        }
    }

    // Second chance for the open ends: a bed that ends near a street but not where the tram line
    // goes on (another bed's end, or its own other end) is tied to that street.
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
    // Beds joined in this loop grow at once, so later beds are compared with the ends as they are
    // by then.
    for (std::size_t b = 0; b < beds.size(); ++b) {
        for (int end = 0; end < 2; ++end) {
            if (beds[b].joined[end]) continue;
            std::vector<OsmPoint>& line = beds[b].road.line;
            const OsmPoint p = end == 0 ? line.front() : line.back();
            bool goesOn = false;
            for (std::size_t o = 0; o < beds.size() && !goesOn; ++o)
                for (const OsmPoint e : {beds[o].road.line.front(), beds[o].road.line.back()}) {
                    // Without this the end would find itself at distance 0 and each bed would seem
                    // to go on.
                    if (o == b && tramPointsEqual(e, p)) continue;
                    if (osmPointDistance(e, p) < 0.5) goesOn = true;
                }
            // A cheap look into one bin before the full search. 9 cells is a little more than the
            // 8 osmSnapToStreet accepts, so it has the last word: a street 8.5 cells away passes
            // here and is refused there.
            bool streetNear = false;
            if (const auto* bin = binOf(p))
                for (const TramStreetSegment& s : *bin)
                    if (tramSegmentDistance(p, s.a, s.b) < 9) {
                        streetNear = true;
                        break;
                    }
            // This scan over the roads serves the log line only; the decision below doesn't use
            // it.
            if (debug) {
                double nearest = 1e9;
                std::int32_t nearestKind = -1;
                for (const OsmRoad& r : data.roads) {
                    if (r.line.size() < 2) continue;
                    const double d = osmNearestOnPolyline(r.line, p).distance;
                    if (d < nearest) {
                        nearest = d;
                        nearestKind = static_cast<std::int32_t>(r.kind);
                    }
                }
                logWrite(LogLevel::Info,
                         formatString("osm: tram bed %zu end %d at cell %.0f,%.0f: goes on %d, street near %d (%.1f, kind %d)",
                                      b, end, p.x, p.z, goesOn ? 1 : 0, streetNear ? 1 : 0, nearest, nearestKind));
            }
            if (goesOn || !streetNear) continue;
            OsmPoint joint;
            if (!osmSnapToStreet(data, p, joint)) continue;
            // The joint is added outside the old end, which remains in the line as the vertex next
            // to it.
            if (end == 0) line.insert(line.begin(), joint);
            else line.push_back(joint);
            beds[b].joined[end] = true;
            ++joinedCount;
        }
    }

    for (Bed& bed : beds) data.roads.push_back(std::move(bed.road));
    logWrite(LogLevel::Info, formatString("osm: %zu tram tracks, %d stretches on their own bed (%d ends joined to streets)",
                                          trams.size(), static_cast<int>(beds.size()), joinedCount));
}

} // namespace vesk::engine
