// Dual carriageways: map data draws them as two one-way ways of one name a few metres apart, the
// city map wants one two-way street. Pairing compares every two roads of one name (quadratic in
// the group, groups are small); nearest points are linear scans over a line's segments.
#include "engine/realmap/post_processing.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"

#include <map>
#include <set>
#include <string>

namespace vesk::engine {

namespace {

// A vertex to add to a centre line between its points `segment` and `segment` + 1. Ordered by
// `segment` and then `t`, such vertices come in the order they are met along the line, so one
// sweep can weave them in.
struct DividedInsertion {
    std::uint64_t segment = 0;
    double t = 0;
    OsmPoint point;
};

// Unit vector from the first to the last point, whatever the bends between; the line must not be
// empty. A line that ends where it starts gives {0, 0}, whose dot product with another direction
// is 0, so a closed loop fails the opposite-direction test and finds no partner.
OsmPoint dividedDirection(const std::vector<OsmPoint>& line) {
    const double dx = line.back().x - line.front().x, dz = line.back().z - line.front().z;
    const double length = std::hypot(dx, dz);
    if (length == 0) return {0, 0};
    return {dx / length, dz / length};
}

// Distances from each point of `from` to `onto`, kept where the projection falls inside `onto`.
void dividedOffsets(const std::vector<OsmPoint>& from, const std::vector<OsmPoint>& onto, std::vector<double>& out) {
    for (const OsmPoint& p : from) {
        // Beyond the ends of `onto` the nearest point is an end, and its distance would tell how
        // far ahead `p` lies, not how far apart the two lines run.
        const OsmNearest n = osmNearestOnPolyline(onto, p);
        if (n.found && n.inside) out.push_back(n.distance);
    }
}

double dividedSegmentLength(const std::vector<OsmPoint>& line, std::size_t i) {
    return osmPointDistance(line[i], line[i + 1]);
}

// Maps `key` to the end of the hit segment that lies within 0.3 cell of the projection along it;
// false (nothing mapped) when neither does.
bool dividedMapToVertex(const std::vector<OsmPoint>& line, const OsmNearest& hit, OsmPointKey key,
                        std::map<OsmPointKey, OsmPoint>& moved) {
    // A hit close to a vertex reuses it, which avoids two vertices a hair apart: on a 10-cell
    // segment t = 0.98 is 0.2 cell from the end and maps there. If the key already has a mapping,
    // emplace keeps the old one and the result is still true.
    const double length = dividedSegmentLength(line, hit.segment);
    if (hit.t * length < 0.3) {
        moved.emplace(key, line[hit.segment]);
        return true;
    }
    if ((1 - hit.t) * length < 0.3) {
        moved.emplace(key, line[hit.segment + 1]);
        return true;
    }
    return false;
}

double dividedLineLength(const std::vector<OsmPoint>& line) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) sum += dividedSegmentLength(line, i);
    return sum;
}

} // namespace

// The order of the steps matters: pairs give each kept road its centre line, side streets are tied
// to it, `moved` is applied to the remaining roads, and then the kinds are settled. Removed roads
// are only flagged until the very end, because `groups`, `partners` and `merged` hold positions in
// `roads` and the tying step still reads the removed lines.
void osmMergeDividedRoads(std::vector<OsmRoad>& roads, const std::vector<std::vector<OsmPoint>>& treeRows,
                          double metresPerCell) {
    // Metres to cells, so `metresPerCell` must be above 0. At 2 m per cell the accepted offsets
    // run from 1.5 to 25 cells.
    const double minOffset = 3 / metresPerCell, maxOffset = 50 / metresPerCell;

    // Name (byte order) -> the one-way roads that carry it, in the order of `roads`.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < roads.size(); ++i) {
        const OsmRoad& r = roads[i];
        if (r.oneway == 1 && !r.name.empty() && r.kind != OsmRoadKind::Pedestrian && r.line.size() >= 2)
            groups[r.name].push_back(i);
    }

    // Keyed by the position before the move: roads that shared a vertex look up the same key and
    // so still meet afterwards.
    std::map<OsmPointKey, OsmPoint> moved;  // the first mapping of a key stays
    std::set<std::size_t> merged;           // kept sides, by position in `roads`
    std::int32_t mergeCount = 0;
    std::vector<double> offsets;

    for (const auto& [name, group] : groups) {
        for (const std::size_t a : group) {
            if (roads[a].mergedAway != 0) continue;
            const OsmPoint dirA = dividedDirection(roads[a].line);
            std::vector<std::size_t> partners;
            for (const std::size_t b : group) {
                // Only kept roads are ruled out here. One already merged away can be a partner
                // again, so two pieces of one carriageway can both be centred against a single
                // long road opposite.
                if (b == a || merged.count(b)) continue;
                const OsmPoint dirB = dividedDirection(roads[b].line);
                // The roads must run against each other, at 120 degrees or more: (1, 0) and (-0.6,
                // 0.8) give -0.6 and go on, while a road at right angles gives 0 and is skipped.
                if (dirA.x * dirB.x + dirA.z * dirB.z > -0.5) continue;
                offsets.clear();
                // Measured both ways, because a short road beside a long one may have few points,
                // or none, that project inside the other.
                dividedOffsets(roads[b].line, roads[a].line, offsets);
                dividedOffsets(roads[a].line, roads[b].line, offsets);
                if (offsets.empty()) continue;
                // The median, so that a few points where the carriageways meet or spread apart
                // don't decide: offsets 0, 6, 6, 7 and 40 give 6.
                const auto middle = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
                std::nth_element(offsets.begin(), middle, offsets.end());
                if (*middle >= minOffset && *middle <= maxOffset) partners.push_back(b);
            }
            if (partners.empty()) continue;

            OsmRoad& kept = roads[a];
            const std::vector<OsmPoint> before = kept.line;
            std::vector<OsmPoint> centre;
            centre.reserve(before.size());
            // Points without a partner in reach add nothing here but still count in the mean: 8,
            // 8, 8 and one such point give 24 / 4 = 6 cells, hence a tree row limit of 3.
            double offsetSum = 0;
            for (const OsmPoint& p : before) {
                OsmPoint q;
                double d = 1e30;
                for (const std::size_t b : partners) {
                    const OsmNearest n = osmNearestOnPolyline(roads[b].line, p);
                    if (n.found && n.distance < d) {
                        d = n.distance;
                        q = n.point;
                    }
                }
                // A vertex an earlier merge has moved takes that same place, or the two centre
                // lines would no longer meet there.
                if (const auto m = moved.find(osmPointKey(p)); m != moved.end()) {
                    centre.push_back(m->second);
                    if (d <= maxOffset) offsetSum += d;
                } else if (d > maxOffset) {
                    centre.push_back(p);
                } else {
                    centre.push_back(osmMidpoint(p, q));
                    offsetSum += d;
                }
            }
            // Points that stayed put are recorded as well. That pins them: a partner's vertex at
            // the same place is then skipped below instead of being mapped elsewhere.
            for (std::size_t i = 0; i < before.size(); ++i) moved.emplace(osmPointKey(before[i]), centre[i]);

            std::vector<DividedInsertion> insertions;
            for (const std::size_t b : partners) {
                for (const OsmPoint& p : roads[b].line) {
                    const OsmPointKey key = osmPointKey(p);
                    // The partners' vertices are carried over to the centre line because side
                    // streets may join there; each needs a vertex of the kept road to end on.
                    if (moved.count(key)) continue;
                    const OsmNearest n = osmNearestOnPolyline(centre, p);
                    if (!n.found || n.distance > maxOffset) continue;
                    if (dividedMapToVertex(centre, n, key, moved)) continue;
                    // `segment` counts in `centre`, which must stay unchanged until all insertions
                    // are gathered.
                    insertions.push_back({n.segment, n.t, n.point});
                    moved.emplace(key, n.point);
                }
            }
            std::stable_sort(insertions.begin(), insertions.end(), [](const DividedInsertion& x, const DividedInsertion& y) {
                return x.segment != y.segment ? x.segment < y.segment : x.t < y.t;
            });
            std::vector<OsmPoint> line;
            line.reserve(centre.size() + insertions.size());
            std::size_t next = 0;
            // Insertions of segment i follow point i. With four centre points and insertions in
            // segments 0, 0 and 2 the line becomes c0, two insertions, c1, c2, one insertion, c3.
            for (std::size_t i = 0; i < centre.size(); ++i) {
                line.push_back(centre[i]);
                for (; next < insertions.size() && insertions[next].segment == i; ++next) {
                    const OsmPoint p = insertions[next].point;
                    if (p.x == line.back().x && p.z == line.back().z) continue;
                    line.push_back(p);
                }
            }
            merged.insert(a);
            ++mergeCount;

            bool treeLined = kept.treeLined != 0;
            for (const std::size_t b : partners) treeLined = treeLined || roads[b].treeLined != 0;
            if (!treeLined) {
                // A tree row between the carriageways lies within half their mean offset of the centre.
                const double half = offsetSum / static_cast<double>(before.size()) / 2;
                // One point of a row closer than `half` is enough to make the street tree-lined.
                for (const std::vector<OsmPoint>& row : treeRows) {
                    for (const OsmPoint& p : row)
                        if (osmNearestOnPolyline(line, p).distance < half) treeLined = true;
                    if (treeLined) break;
                }
            }

            kept.line = std::move(line);
            kept.oneway = 0;
            kept.treeLined = treeLined ? 1 : 0;
            // The largest count on either side, not the sum, and it only chooses the kind;
            // `kept.lanes` stays as it was. Negative counts are treated as 0, which leaves the
            // choice to the road class.
            std::int32_t lanes = std::max(kept.lanes, 0);
            for (const std::size_t b : partners) lanes = std::max(lanes, roads[b].lanes);
            if (kept.roadClass >= 4) kept.kind = OsmRoadKind::Motorway;
            else if (lanes >= 2 || (lanes == 0 && kept.roadClass == 3))
                kept.kind = treeLined ? OsmRoadKind::TreeLinedMainStreet : OsmRoadKind::MainStreet;
            else kept.kind = OsmRoadKind::Street;
            for (const std::size_t b : partners) roads[b].mergedAway = 1;
        }
    }

    // Side streets that ended on a removed carriageway are tied to the nearest kept one.
    std::set<OsmPointKey> removedKeys;
    for (const OsmRoad& r : roads)
        if (r.mergedAway != 0)
            for (const OsmPoint& p : r.line) removedKeys.insert(osmPointKey(p));
    if (!removedKeys.empty()) {
        for (std::size_t s = 0; s < roads.size(); ++s) {
            if (roads[s].mergedAway != 0 || merged.count(s)) continue;
            for (const OsmPoint& p : roads[s].line) {
                const OsmPointKey key = osmPointKey(p);
                // Only a vertex shared with a removed road and not yet mapped needs a new place;
                // the others stay, or are moved by the last pass.
                if (!removedKeys.count(key) || moved.count(key)) continue;
                std::size_t best = 0;
                OsmNearest bestHit;
                for (const std::size_t m : merged) {
                    const OsmNearest n = osmNearestOnPolyline(roads[m].line, p);
                    if (n.found && n.distance < maxOffset && n.distance < bestHit.distance) {
                        best = m;
                        bestHit = n;
                    }
                }
                if (!bestHit.found) continue;
                // `best` is a kept road and `s` is not, so the insertion below can't disturb the
                // line being walked. The hit is searched anew for each point, as insertions shift
                // the segment numbers.
                std::vector<OsmPoint>& line = roads[best].line;
                if (dividedMapToVertex(line, bestHit, key, moved)) continue;
                line.insert(line.begin() + static_cast<std::ptrdiff_t>(bestHit.segment + 1), bestHit.point);
                moved.emplace(key, bestHit.point);
            }
        }
    }

    if (!moved.empty()) {
        for (OsmRoad& r : roads) {
            if (r.mergedAway != 0) continue;
            bool changed = false;
            for (OsmPoint& p : r.line) {
                const auto m = moved.find(osmPointKey(p));
                if (m == moved.end() || (m->second.x == p.x && m->second.z == p.z)) continue;
                p = m->second;
                changed = true;
            }
            if (!changed) continue;
            // Moved vertices can fall together, so points within 0.05 cell of the last one kept
            // are dropped. A short link between the two carriageways may shrink to a single point;
            // later steps must cope with such a line.
            std::vector<OsmPoint> thinned{r.line.front()};
            for (std::size_t i = 1; i < r.line.size(); ++i)
                if (osmPointDistance(r.line[i], thinned.back()) > 0.05) thinned.push_back(r.line[i]);
            r.line = std::move(thinned);
        }
    }

    if (envVar("VESK_DEBUG_OSM")) {
        logWrite(LogLevel::Info, formatString("osm: %d divided roads merged, %zu points moved", mergeCount, moved.size()));
        for (const OsmRoad& r : roads)
            if (r.mergedAway == 0 && r.oneway == 1 && r.kind != OsmRoadKind::Pedestrian && r.roadClass > 0)
                logWrite(LogLevel::Info, formatString("osm: one-way left: '%s' cls %d lanes %d, %zu points", r.name.c_str(),
                                                      r.roadClass, r.lanes, r.line.size()));
    }

    for (OsmRoad& r : roads) {
        // Covers roads that were never paired too. A two-way street with a lane count needs more
        // than 3 lanes to become a main street; without one, class 3 or a width of 14 is enough.
        // The cast below needs `treeLined` to be 0 or 1.
        if (r.mergedAway != 0 || r.kind != OsmRoadKind::Street) continue;
        if (r.roadClass >= 4) r.kind = OsmRoadKind::Motorway;
        else if (r.oneway != 0 && r.roadClass >= 1) r.lanes = std::max(r.lanes, 2);
        else if (r.oneway == 0 && (r.lanes > 3 || (r.lanes <= 0 && (r.roadClass == 3 || r.width >= 14))))
            r.kind = static_cast<OsmRoadKind>(r.treeLined * 2 + 1);  // a main street, tree-lined or not
    }

    // One kind per street name: the kind with the longest total line wins, ties to the first.
    auto votes = [](const OsmRoad& r) {
        // One-way roads and roundabouts neither count towards a name's total nor have their kind
        // changed by it.
        const bool street = r.kind == OsmRoadKind::Street || r.kind == OsmRoadKind::MainStreet ||
                            r.kind == OsmRoadKind::TreeLinedMainStreet;
        return r.mergedAway == 0 && r.oneway == 0 && r.roundabout == 0 && street &&
               !r.name.empty() && r.line.size() >= 2;
    };
    std::map<std::string, std::map<OsmRoadKind, double>> totals;  // name -> kind (ascending) -> length
    // All totals must be complete before the first kind changes, or the result would depend on the
    // order of the roads.
    for (const OsmRoad& r : roads)
        if (votes(r)) totals[r.name][r.kind] += dividedLineLength(r.line);
    for (OsmRoad& r : roads) {
        if (!votes(r)) continue;
        const std::map<OsmRoadKind, double>& byKind = totals[r.name];
        // The road's own kind is the one to beat, and only a longer total does: 300 cells of main
        // street against 120 of street turn the street parts into main street, while 200 against
        // 200 changes nothing.
        OsmRoadKind choice = r.kind;
        double best = byKind.at(r.kind);
        for (const auto& [kind, total] : byKind)
            if (total > best) {
                choice = kind;
                best = total;
            }
        r.kind = choice;
    }

    std::erase_if(roads, [](const OsmRoad& r) { return r.mergedAway != 0; });
}

} // namespace vesk::engine
