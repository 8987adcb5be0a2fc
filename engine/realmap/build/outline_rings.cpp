// The outline of a cell set as simplified rings: the cell edges that no two cells share, traced
// from the least corner, then thinned by cutting vertices that lie close to their neighbours'
// chord.
#include "engine/realmap/build/yards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <set>
#include <vector>

namespace vesk::engine {

namespace {

using RingCorner = std::pair<std::int32_t, std::int32_t>;
using RingEdge = std::array<std::int32_t, 4>;  // start x, start z, end x, end z

// Distance of v from the segment a-b, the foot clamped to it.
double ringChordDistance(const OsmPoint& a, const OsmPoint& b, const OsmPoint& v) {
    const double ex = b.x - a.x, ez = b.z - a.z;
    const double len2 = ex * ex + ez * ez;
    double t = 0.0;
    if (len2 != 0.0) t = std::clamp(((v.x - a.x) * ex + (v.z - a.z) * ez) / len2, 0.0, 1.0);
    return std::hypot(a.x + t * ex - v.x, a.z + t * ez - v.z);
}

// One pass over the ring; true when it removed a vertex. A removed vertex's successor moves
// into its place and waits for the next pass.
bool thinRingOnce(std::vector<OsmPoint>& ring) {
    bool removed = false;
    for (std::size_t i = 0; i < ring.size() && ring.size() > 4; ++i) {
        const std::size_t n = ring.size();
        const OsmPoint& a = ring[(i + n - 1) % n];
        const OsmPoint& b = ring[i + 1 == n ? 0 : i + 1];
        if (ringChordDistance(a, b, ring[i]) < 0.75) {
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

} // namespace

std::vector<std::vector<OsmPoint>> osmCellOutlineRings(const OsmCellSet& cells) {
    // Ordered set of directed edges: a shared edge appears once each way and cancels.
    std::set<RingEdge> edges;
    for (const auto& [x, z] : cells) {
        const std::array<RingCorner, 4> q{{{x, z}, {x + 1, z}, {x + 1, z + 1}, {x, z + 1}}};
        for (std::size_t i = 0; i < 4; ++i) {
            const RingCorner& s = q[i];
            const RingCorner& e = q[(i + 1) % 4];
            const auto reverse = edges.find({e.first, e.second, s.first, s.second});
            if (reverse != edges.end())
                edges.erase(reverse);
            else
                edges.insert({s.first, s.second, e.first, e.second});
        }
    }
    // Start corner -> its end corners in increasing order (two where cells touch at a corner).
    std::map<RingCorner, std::vector<RingCorner>> groups;
    for (const RingEdge& e : edges) groups[{e[0], e[1]}].push_back({e[2], e[3]});

    std::vector<std::vector<OsmPoint>> rings;
    while (!groups.empty()) {
        const RingCorner start = groups.begin()->first;
        RingCorner current = start;
        std::vector<OsmPoint> ring;
        for (;;) {
            const auto group = groups.find(current);
            if (group == groups.end()) break;
            const RingCorner next = group->second.back();
            group->second.pop_back();
            if (group->second.empty()) groups.erase(group);
            ring.push_back({static_cast<double>(current.first), static_cast<double>(current.second)});
            current = next;
            if (current == start || groups.empty()) break;
        }
        while (ring.size() > 4 && thinRingOnce(ring)) {
        }
        if (ring.size() >= 3) rings.push_back(std::move(ring));
    }
    return rings;
}

} // namespace vesk::engine
