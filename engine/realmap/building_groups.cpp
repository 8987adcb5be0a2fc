// The building footprints settled after the clean-up: zones of the undecided ones, castle grounds
// and palace wings, then the buildings that stand wall to wall, gathered into numbered rows.
#include "engine/realmap/import_finish.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/realmap/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Averages the corners, not the area, so extra points along one side pull the result towards it: a
// square (0,0), (4,0), (4,4), (0,4) gives (2, 2), and one more point at (2, 0) moves that to (2,
// 1.6). The outline must not be empty, since the sum is divided by its size; both callers check
// first.
OsmPoint footprintCentroid(const std::vector<OsmPoint>& outline) {
    OsmPoint c;
    for (const OsmPoint& p : outline) c.x += p.x, c.z += p.z;
    c.x /= static_cast<double>(outline.size());
    c.z /= static_cast<double>(outline.size());
    return c;
}

// The distance from p to the closed outline (the last point joined back to the first).
double closedOutlineDistance(const std::vector<OsmPoint>& outline, OsmPoint p) {
    // An empty outline never enters the loop and returns this huge value, so it counts as far from
    // everything.
    double best = 1e300;
    for (std::size_t i = 0, prev = outline.size() - 1; i < outline.size(); prev = i++)
        best = std::min(best, osmSegmentDistance(p, outline[prev], outline[i]));
    return best;
}

// The palaces of one round by 32-cell buckets of their bounds widened by the wing reach, so a
// candidate is tested only against the palaces around it. Outlines spanning more than 64 buckets
// on a side are kept aside and tested against every candidate.
class PalaceBuckets {
public:
    static constexpr double kSide = 32;
    static constexpr std::int64_t kWideSpan = 64;

    // Only the palace side is widened; a candidate is looked up by its own plain bounds. A palace
    // ending at x = 31.5 widens to 32.7 and so also lands in bucket 1, where a candidate starting
    // at x = 32.2 finds it.
    void add(std::size_t palace, const OsmBounds& widened) {
        std::int64_t x0, z0, x1, z1;
        if (!range(widened, x0, z0, x1, z1)) {
            wide_.push_back(palace);
            return;
        }
        for (std::int64_t bz = z0; bz <= z1; ++bz)
            for (std::int64_t bx = x0; bx <= x1; ++bx) buckets_[{bx, bz}].push_back(palace);
    }
    // Calls visit(palace) for the palaces near the bounds, each once per call (`stamp` marks them).
    template <typename Visit>
    void near(const OsmBounds& own, std::vector<std::size_t>& stamp, std::size_t call, Visit visit) const {
        // True means go on, false means stop the whole search. `call` must be a number not used
        // before with this `stamp`, and not 0, the value the stamps start with; otherwise palaces
        // would be skipped unseen.
        const auto once = [&](std::size_t palace) {
            if (stamp[palace] == call) return true;
            stamp[palace] = call;
            return visit(palace);
        };
        for (std::size_t palace : wide_)
            if (!once(palace)) return;
        std::int64_t x0, z0, x1, z1;
        // A candidate that is itself too wide or too far off has no usable bucket range, so every
        // bucket is walked, and the stamps keep a palace listed in several buckets from being
        // tested again.
        if (!range(own, x0, z0, x1, z1)) {
            for (const auto& [key, list] : buckets_)
                for (std::size_t palace : list)
                    if (!once(palace)) return;
            return;
        }
        for (std::int64_t bz = z0; bz <= z1; ++bz)
            for (std::int64_t bx = x0; bx <= x1; ++bx) {
                const auto found = buckets_.find({bx, bz});
                if (found == buckets_.end()) continue;
                for (std::size_t palace : found->second)
                    if (!once(palace)) return;
            }
    }

private:
    static bool range(const OsmBounds& b, std::int64_t& x0, std::int64_t& z0, std::int64_t& x1, std::int64_t& z1) {
        const double fx0 = std::floor(b.minX / kSide), fz0 = std::floor(b.minZ / kSide);
        const double fx1 = std::floor(b.maxX / kSide), fz1 = std::floor(b.maxZ / kSide);
        // Written as a negated test so that NaN bounds fail it too. It has to come before the
        // casts, because converting a double outside the range of int64 is undefined.
        if (!(fx1 - fx0 < kWideSpan && fz1 - fz0 < kWideSpan && std::abs(fx0) < 1e15 && std::abs(fz0) < 1e15))
            return false;
        x0 = static_cast<std::int64_t>(fx0);
        z0 = static_cast<std::int64_t>(fz0);
        x1 = static_cast<std::int64_t>(fx1);
        z1 = static_cast<std::int64_t>(fz1);
        return true;
    }
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> buckets_;
    std::vector<std::size_t> wide_;
};

// Buildings that touch a palace within 1.2 cells join it, one ring of wings per round.
std::int32_t spreadPalaceWings(std::vector<OsmBuilding>& buildings) {
    constexpr double kWingReach = 1.2;
    std::int32_t joined = 0;
    // Shared by all rounds without being cleared; that works because `call` keeps counting up from
    // round to round.
    std::vector<std::size_t> stamp(buildings.size(), 0);
    std::size_t call = 0;
    // With palace P and buildings A, B, C, D in a chain, each touching only the next, the rounds
    // take in A, then B, then C, and D stays as it was.
    for (int round = 0; round < 3; ++round) {
        // Rebuilt each round, so the wings marked in the round before act as palaces in this one.
        PalaceBuckets palaces;
        for (std::size_t i = 0; i < buildings.size(); ++i) {
            const OsmBuilding& b = buildings[i];
            // Only kind 1 spreads; buildings of kind 2 gather no wings.
            if (b.castleKind != 1 || !b.isWay || b.outline.size() < 3) continue;
            OsmBounds widened = osmOutlineBounds(b.outline);
            widened = {widened.minX - kWingReach, widened.minZ - kWingReach, widened.maxX + kWingReach,
                       widened.maxZ + kWingReach};
            palaces.add(i, widened);
        }
        std::vector<std::size_t> marked;
        for (std::size_t i = 0; i < buildings.size(); ++i) {
            const OsmBuilding& b = buildings[i];
            // Churches and buildings that already have a castle kind keep what they have.
            if (b.castleKind != 0 || b.churchStyle >= 0 || !b.isWay || b.outline.size() < 3) continue;
            bool near = false;
            palaces.near(osmOutlineBounds(b.outline), stamp, ++call, [&](std::size_t palace) {
                for (const OsmPoint& p : b.outline)
                    if (closedOutlineDistance(buildings[palace].outline, p) < kWingReach) {
                        near = true;
                        return false;  // found: stop looking
                    }
                return true;
            });
            if (near) marked.push_back(i);
        }
        for (std::size_t i : marked) buildings[i].castleKind = 1;
        joined += static_cast<std::int32_t>(marked.size());
        // A round that marks nothing leaves the palaces unchanged, so a further round would find
        // nothing either.
        if (marked.empty()) break;
    }
    return joined;
}

// Finds the group's representative in a union-find forest where a root is its own parent. The
// second loop points every entry on the path straight at the root: with 3 -> 2 -> 1, a call for 3
// leaves both 3 and 2 pointing at 1, which keeps later lookups short.
std::size_t rowGroupRoot(std::vector<std::size_t>& parent, std::size_t i) {
    std::size_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        const std::size_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

// Decides which buildings look for neighbours in osmBuildingRows. The test on the neighbour there
// does not check the zone, so a house can be marked for standing against a railway building.
bool joinsRows(const OsmBuilding& b) {
    return b.isWay && b.castleKind == 0 && b.zone != "farm" && b.zone != "industry" && b.zone != "railway" &&
           b.zone != "government";
}

} // namespace

// Even-odd test with a ray from p towards larger x. The edges need no order and may come from
// several rings, so a ring within another cuts a hole.
bool osmInsideEdges(const std::vector<OsmSegment>& edges, OsmPoint p) {
    bool inside = false;
    for (const OsmSegment& e : edges) {
        // The strict comparison on both ends counts a corner shared by two edges consistently, and
        // it skips level edges, so the division below never has a zero divisor. For the edge
        // (0,0)-(10,10) and p = (3,5) the crossing lies at x = 5, right of p, and flips the
        // result.
        if ((e.a.z > p.z) == (e.b.z > p.z)) continue;
        if (p.x < e.a.x + (e.b.x - e.a.x) * (p.z - e.a.z) / (e.b.z - e.a.z)) inside = !inside;
    }
    return inside;
}

namespace {

bool finiteEdge(const OsmSegment& e) {
    return std::isfinite(e.a.x) && std::isfinite(e.a.z) && std::isfinite(e.b.x) && std::isfinite(e.b.z);
}

} // namespace

// Files the edges by bands of z, so that a query looks only at edges that can cross the height of
// its point.
OsmEdgeBands::OsmEdgeBands(const std::vector<OsmSegment>& edges) : edges_(edges) {
    double lo = 1e300, hi = -1e300;
    for (const OsmSegment& e : edges)
        if (finiteEdge(e)) {
            lo = std::min({lo, e.a.z, e.b.z});
            hi = std::max({hi, e.a.z, e.b.z});
        }
    // Without a finite edge the bands stay empty, and inside() answers false for every point.
    if (!(lo <= hi)) return;
    first_ = lo;
    // Bands are at least 8 high, and their number stays near 4096 however large the span: z from 0
    // to 100 gives 13 bands of 8, a span of 81920 gives 4097 bands of 20.
    band_ = std::max(8.0, (hi - lo) / 4096);
    bands_.resize(static_cast<std::size_t>((hi - lo) / band_) + 1);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const OsmSegment& e = edges[i];
        if (!finiteEdge(e) || e.a.z == e.b.z) continue;
        const std::size_t b0 = bandOf(std::min(e.a.z, e.b.z)), b1 = bandOf(std::max(e.a.z, e.b.z));
        // An edge reaching across 64 or more bands beyond its first is kept once in a list tested
        // for every point, rather than copied into all those bands.
        if (b1 - b0 >= 64) {
            tall_.push_back(i);
            continue;
        }
        // An edge goes into every band it reaches, so a single band is enough for a query and no
        // edge flips the result twice.
        for (std::size_t b = b0; b <= b1; ++b) bands_[b].push_back(i);
    }
}

// Needs z >= first_ and at least one band, since a negative quotient cannot be cast to an unsigned
// index. The min keeps the top edge and rounding within the last band.
std::size_t OsmEdgeBands::bandOf(double z) const {
    return std::min(static_cast<std::size_t>((z - first_) / band_), bands_.size() - 1);
}

bool OsmEdgeBands::inside(OsmPoint p) const {
    // The comparisons are negated so that a NaN z is turned away before bandOf casts it.
    if (bands_.empty() || !(p.z >= first_) || !(p.z < first_ + band_ * static_cast<double>(bands_.size()))) return false;
    bool in = false;
    const auto test = [&](std::size_t i) {
        const OsmSegment& e = edges_[i];
        if ((e.a.z > p.z) == (e.b.z > p.z)) return;
        if (p.x < e.a.x + (e.b.x - e.a.x) * (p.z - e.a.z) / (e.b.z - e.a.z)) in = !in;
    };
    for (std::size_t i : bands_[bandOf(p.z)]) test(i);
    for (std::size_t i : tall_) test(i);
    return in;
}

// Zones come first, then castle grounds, then wings, which spread from the palaces the grounds
// have just made. osmBuildingRows reads both the zone and the castle kind, so it relies on this
// having run.
void osmSettleBuildingZones(ImportData& data, const OsmWorkingLists& lists) {
    const OsmEdgeBands commercial(lists.commercialEdges), industrial(lists.industrialEdges);
    for (OsmBuilding& b : data.buildings) {
        if (b.zone != "?") continue;
        if (!b.outline.empty()) {
            const OsmPoint c = footprintCentroid(b.outline);
            // Commercial land is asked first and wins where it overlaps industrial land.
            if (commercial.inside(c)) {
                b.zone = "commercial";
                continue;
            }
            if (industrial.inside(c)) {
                b.zone = "industry";
                continue;
            }
        }
        // Buildings without a level count carry 0 and become residential.
        b.zone = b.levels >= 4 ? "blockhouses" : "residential";
    }

    std::int32_t count = 0;
    for (OsmBuilding& b : data.buildings) {
        // A kind taken from the building's own tags stands, and churches on castle grounds stay
        // churches; otherwise the first area holding the centroid decides.
        if (b.castleKind == 0 && b.churchStyle < 0 && !b.outline.empty()) {
            const OsmPoint c = footprintCentroid(b.outline);
            for (const OsmCastleArea& area : data.castleAreas)
                if (osmInsidePolygon(area.outline, c)) {
                    b.castleKind = area.kind;
                    break;
                }
        }
        count += b.castleKind != 0;
    }
    if (count > 0) count += spreadPalaceWings(data.buildings);
    if (!data.castleAreas.empty() || count > 0)
        logWrite(LogLevel::Info,
                 formatString("osm: %zu castle areas, %d palace and castle buildings", data.castleAreas.size(), count));
}

// Marks a building as terraced when two of its corners lie on a neighbour's outline, merges such
// pairs into groups, and numbers the groups that have at least two marked buildings.
void osmBuildingRows(ImportData& data) {
    std::vector<OsmBuilding>& buildings = data.buildings;
    // Half a metre expressed in cells: at 2 metres per cell this is 0.25.
    const double tolerance = 0.5 / data.metresPerCell;
    constexpr double kBucket = 16;
    const auto bucketOf = [](OsmPoint p) {
        // Clamped so that a far-off point cannot overflow the key; such buckets hold no neighbours.
        return std::pair{static_cast<std::int64_t>(std::clamp(std::floor(p.x / kBucket), -1e15, 1e15)),
                         static_cast<std::int64_t>(std::clamp(std::floor(p.z / kBucket), -1e15, 1e15))};
    };
    // Bucket -> the buildings with an outline point in it, each once, in building order.
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> buckets;
    for (std::size_t i = 0; i < buildings.size(); ++i)
        for (const OsmPoint& p : buildings[i].outline) {
            if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
            std::vector<std::size_t>& list = buckets[bucketOf(p)];
            // Buildings are filed in index order, so comparing with the last entry is enough to
            // keep each one single.
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    std::vector<std::size_t> parent(buildings.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;

    std::int32_t wallToWall = 0;
    // Being ordered, the set gives each neighbour once and in the same sequence on every run.
    std::set<std::size_t> neighbours;
    for (std::size_t i = 0; i < buildings.size(); ++i) {
        OsmBuilding& b = buildings[i];
        if (!joinsRows(b)) continue;
        neighbours.clear();
        for (const OsmPoint& p : b.outline) {
            if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
            const auto [bx, bz] = bucketOf(p);
            // These nine buckets hold every outline point within 16 cells of p, far more than the
            // tolerance needs.
            for (std::int64_t dz = -1; dz <= 1; ++dz)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const auto found = buckets.find({bx + dx, bz + dz});
                    if (found == buckets.end()) continue;
                    for (std::size_t j : found->second)
                        if (j != i) neighbours.insert(j);
                }
        }
        for (std::size_t j : neighbours) {
            const OsmBuilding& n = buildings[j];
            if (!n.isWay || n.castleKind != 0 || n.churchStyle >= 0 || n.outline.empty()) continue;
            int touching = 0;
            for (const OsmPoint& p : b.outline) {
                if (closedOutlineDistance(n.outline, p) >= tolerance) continue;
                if (++touching == 2) break;
            }
            // One touching corner means the buildings only meet at a corner; a shared wall brings
            // two.
            if (touching < 2) continue;
            // Only b is marked, as the test runs from its corners to n's edges. A small house
            // against a long wall may be marked while the long building is not, yet both join one
            // group.
            b.isTerrace = 1;
            const std::size_t ri = rowGroupRoot(parent, i), rj = rowGroupRoot(parent, j);
            if (ri != rj) parent[ri] = rj;
        }
        wallToWall += b.isTerrace ? 1 : 0;
    }

    std::map<std::size_t, std::int32_t> terracedInGroup;
    for (std::size_t i = 0; i < buildings.size(); ++i)
        if (buildings[i].isTerrace) ++terracedInGroup[rowGroupRoot(parent, i)];
    std::map<std::size_t, std::int32_t> rowOfGroup;
    for (std::size_t i = 0; i < buildings.size(); ++i) {
        if (!buildings[i].isTerrace) continue;
        const std::size_t root = rowGroupRoot(parent, i);
        // Groups are counted by marked members, so a lone building tagged as a terrace gets no row
        // and keeps its earlier rowIndex.
        if (terracedInGroup[root] < 2) continue;
        // The size is read before the insertion, so rows are numbered 0, 1, 2 in the order of
        // their first marked building; a known root keeps its number.
        const auto row = rowOfGroup.try_emplace(root, static_cast<std::int32_t>(rowOfGroup.size())).first;
        buildings[i].rowIndex = row->second;
    }
    logWrite(LogLevel::Info, formatString("osm: %d buildings wall to wall, %zu rows", wallToWall, rowOfGroup.size()));
}

} // namespace vesk::engine
