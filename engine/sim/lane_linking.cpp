// Joining a new lane node to the nodes that meet its ends, filing it in its coarse cell and in
// the start and end lists.
#include "engine/sim/lane_cells.h"
#include "engine/sim/lane_graph.h"
#include "engine/runtime/vec3_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

using render::Vec3;

namespace {

// Squared distances (world units) within which an end meets a start.
constexpr float kStrictSq = 0.01f;
constexpr float kLooseSq = 20.0f;
constexpr float kLooseAirSq = 500.0f;

// A node being linked as the walks compare it: its index and cell, flags, ends and directions.
struct FiledLane {
    std::int32_t node = -1;
    std::int32_t cellX = 0, cellZ = 0;
    std::uint32_t flags = 0;
    Vec3 p0, p1, t0, t1;
};

// Beyond the square root of a bound: a point that passes mayReach within `bound` lies less than
// sqrt(bound) * (1 + 2^-22) from p along each axis, so within sqrt(bound) plus this, whatever the
// rounding of their distance.
constexpr double kReachMargin = 0.01;

// Whether a filed point at (x, z) may lie within `bound` (squared) of p: false only when the
// horizontal terms alone reach it. They are the first terms of distSq's sum, which adding the
// height term can only round up, so a node passed over here fails a distance test within `bound`;
// a NaN passes.
bool mayReach(float x, float z, const Vec3& p, float bound) {
    const float dx = x - p.x, dz = z - p.z;
    return !(dx * dx + dz * dz >= bound);
}

// Whether an end (flags, point p1, direction t1 of `from`) meets a start (of `to`): the same link
// class, directions that do not turn back (a NaN direction does not count as turning back), and
// ends within the strict distance, or the loose one when `from`'s end or `to`'s start is loose.
// Computed whole, without branches.
bool endMeetsStart(std::uint32_t fromFlags, const Vec3& fromP1, const Vec3& fromT1, std::uint32_t toFlags, const Vec3& toP0,
                   const Vec3& toT0) {
    const std::uint32_t cls = sim::linkClass(toFlags);
    const bool loose = ((fromFlags & kLaneLooseEnd) | (toFlags & kLaneLooseStart)) != 0;
    const float reach = loose ? (cls == kLaneAir ? kLooseAirSq : kLooseSq) : kStrictSq;
    const unsigned same = sim::linkClass(fromFlags) == cls, ahead = !(dot(toT0, fromT1) <= 0.1f);
    const unsigned near = distSq(fromP1, toP0) < reach;
    return (same & ahead & near) != 0;
}

// A node a walk found, with what orders it: its coarse cell and when it was filed.
struct FoundEnd {
    std::size_t cell;
    std::uint64_t filed;
    int node;
};

// An entry of a start or end list a scan left for the distance test, with the bound it is
// tested within.
struct EndCandidate {
    const FiledEnd* end;
    float bound;
};

// Appends to `candidates` the entries of `lists` (the start or the end lists) whose place in their
// list lies within reach of p: the strict reach, or the loose one where n's end at p (`nLoose`)
// or an end of the list is loose. Only the lists of the points within reach are read; each
// candidate's entry is asked for at once, so the entries of both walks of a node arrive together.
void scanEnds(const LaneGraph& graph, const std::vector<FiledEnds>& lists, const FiledLane& n, const Vec3& p, bool nLoose,
              std::vector<EndCandidate>& candidates) {
    if (graph.cellHeads.empty() || lists.size() != graph.cellHeads.size()) return;
    // Distances from a point that is not finite are infinite or NaN: it meets nothing.
    if (!std::isfinite(p.x) || !std::isfinite(p.z)) return;
    const bool air = sim::linkClass(n.flags) == kLaneAir;
    const float widest = air ? kLooseAirSq : kLooseSq;
    // The coordinates (in coarse cells) of p -+ the reach of the widest and the strict bound:
    // every point within reach lies in a list and at a place between theirs (both never decrease
    // along an axis).
    struct Reach {
        double x0, x1, z0, z1;
    };
    const auto reachOf = [&](float bound) {
        const double r = std::sqrt(static_cast<double>(bound)) + kReachMargin;
        const double x = p.x, z = p.z;
        return Reach{sim::endListCoordinate(x - r, graph.width, graph.cellSize), sim::endListCoordinate(x + r, graph.width, graph.cellSize),
                     sim::endListCoordinate(z - r, graph.height, graph.cellSize), sim::endListCoordinate(z + r, graph.height, graph.cellSize)};
    };
    const Reach wide = reachOf(widest), strict = reachOf(kStrictSq);
    const int wx0 = sim::endListAxisAt(wide.x0, graph.cellsX), wx1 = sim::endListAxisAt(wide.x1, graph.cellsX);
    const int wz0 = sim::endListAxisAt(wide.z0, graph.cellsZ), wz1 = sim::endListAxisAt(wide.z1, graph.cellsZ);
    const int sx0 = sim::endListAxisAt(strict.x0, graph.cellsX), sx1 = sim::endListAxisAt(strict.x1, graph.cellsX);
    const int sz0 = sim::endListAxisAt(strict.z0, graph.cellsZ), sz1 = sim::endListAxisAt(strict.z1, graph.cellsZ);
    // The place test rules out nearly all of a list, in no order a branch could predict: each
    // block is filtered without branches into `hits`.
    constexpr std::size_t kBlock = 64;
    std::uint32_t hits[kBlock];
    for (int cz = wz0; cz <= wz1; ++cz) {
        for (int cx = wx0; cx <= wx1; ++cx) {
            const FiledEnds& list = lists[sim::endListAt(graph, cx, cz)];
            const bool loose = nLoose || list.loose != 0;
            if (!loose && (cx < sx0 || cx > sx1 || cz < sz0 || cz > sz1)) continue;
            const float bound = loose ? widest : kStrictSq;
            const Reach& r = loose ? wide : strict;
            const std::uint32_t xLow = sim::endListPlaceAt(r.x0, cx), xSpan = sim::endListPlaceAt(r.x1, cx) - xLow;
            const std::uint32_t zLow = sim::endListPlaceAt(r.z0, cz), zSpan = sim::endListPlaceAt(r.z1, cz) - zLow;
            const std::array<std::uint8_t, 2>* places = list.places.data();
            for (std::size_t begin = 0; begin < list.places.size(); begin += kBlock) {
                const std::size_t end = std::min(begin + kBlock, list.places.size());
                std::size_t count = 0;
                for (std::size_t k = begin; k < end; ++k) {
                    hits[count] = static_cast<std::uint32_t>(k);
                    count += static_cast<std::size_t>(std::uint32_t{places[k][0]} - xLow <= xSpan) &
                             static_cast<std::size_t>(std::uint32_t{places[k][1]} - zLow <= zSpan);
                }
                for (std::size_t i = 0; i < count; ++i) {
                    const FiledEnd* e = list.ends.data() + hits[i];
                    __builtin_prefetch(e);
                    candidates.push_back({e, bound});
                }
            }
        }
    }
}

// Gathers into `found` the candidates (of a scan around p) filed before `filedBelow` that
// `meets(const FiledEnd&)` accepts and whose cell lies in the box around p's cell (3 cells, air
// lanes 9), in the order a walk of the coarse cell lists takes them (rows, then columns, each
// list newest first).
template <class Meets>
void pickEnds(const LaneGraph& graph, const std::vector<EndCandidate>& candidates, const FiledLane& n, const Vec3& p,
              std::uint64_t filedBelow, Meets&& meets, std::vector<FoundEnd>& found) {
    found.clear();
    if (candidates.empty()) return;
    const int boxReach = sim::linkClass(n.flags) == kLaneAir ? 9 : 3;
    const std::int64_t x0 = std::int64_t{sim::pointCell(graph.width, p.x, graph.cellSize)} - boxReach;
    const std::int64_t z0 = std::int64_t{sim::pointCell(graph.height, p.z, graph.cellSize)} - boxReach;
    const auto span = static_cast<std::uint64_t>(2 * boxReach);
    for (const EndCandidate& c : candidates) {
        const FiledEnd& e = *c.end;
        if (!mayReach(e.point.x, e.point.z, p, c.bound) || e.filed >= filedBelow || static_cast<std::uint64_t>(e.cellX - x0) > span ||
            static_cast<std::uint64_t>(e.cellZ - z0) > span || !meets(e))
            continue;
        found.push_back({static_cast<std::size_t>(sim::coarseCellOf(graph, e.cellX, e.cellZ)), e.filed, e.node});
    }
    // The cell walk's order: coarse cells by index, newest first in each.
    if (found.size() > 1)
        std::sort(found.begin(), found.end(), [](const FoundEnd& a, const FoundEnd& b) {
            return a.cell != b.cell ? a.cell < b.cell : a.filed > b.filed;
        });
}

// The entries of the end lists around n's start, and of the start lists around n's end.
void scanPredecessors(const LaneGraph& graph, const FiledLane& n, std::vector<EndCandidate>& candidates) {
    scanEnds(graph, graph.endLists, n, n.p0, (n.flags & kLaneLooseStart) != 0, candidates);
}
void scanSuccessors(const LaneGraph& graph, const FiledLane& n, std::vector<EndCandidate>& candidates) {
    scanEnds(graph, graph.startLists, n, n.p1, (n.flags & kLaneLooseEnd) != 0, candidates);
}

// The scanned nodes whose end meets n's start.
void pickPredecessors(const LaneGraph& graph, const std::vector<EndCandidate>& candidates, const FiledLane& n,
                      std::uint64_t filedBelow, std::vector<FoundEnd>& found) {
    pickEnds(graph, candidates, n, n.p0, filedBelow,
             [&](const FiledEnd& pred) { return endMeetsStart(pred.flags, pred.point, pred.dir, n.flags, n.p0, n.t0); }, found);
}

// The scanned nodes whose start meets n's end.
void pickSuccessors(const LaneGraph& graph, const std::vector<EndCandidate>& candidates, const FiledLane& n,
                    std::uint64_t filedBelow, std::vector<FoundEnd>& found) {
    pickEnds(graph, candidates, n, n.p1, filedBelow,
             [&](const FiledEnd& succ) { return endMeetsStart(n.flags, n.p1, n.t1, succ.flags, succ.point, succ.dir); }, found);
}

// Appends `to` to an out-link list unless it is there; true when appended.
bool appendLink(std::vector<int>& next, int to) {
    if (std::find(next.begin(), next.end(), to) != next.end()) return false;
    // Most lanes have one to four successors: room for four at once spares two regrowths.
    if (next.capacity() == 0) next.reserve(4);
    next.push_back(to);
    return true;
}

// Appends `to` to `from`'s out-links once; the in-count follows only a new link.
void addLink(LaneGraph& graph, int from, int to) {
    if (appendLink(graph.nodes[static_cast<std::size_t>(from)].next, to)) graph.nodes[static_cast<std::size_t>(to)].inCount += 1;
}

// Files a node with its cell set at the head of its coarse cell's list, and by its start and end
// (in the lists and at the places `start` and `end` of its points).
void fileLane(LaneGraph& graph, std::size_t cell, const FiledLane& copy, const sim::EndListSpot& start, const sim::EndListSpot& end) {
    int& head = graph.cellHeads[cell];
    graph.nodes[static_cast<std::size_t>(copy.node)].nextInCell = head;
    head = copy.node;
    FiledLanes& list = graph.cellLanes[cell];
    list.cells.push_back({copy.cellX, copy.cellZ});
    list.nodes.push_back(copy.node);
    list.highestNode = std::max(list.highestNode, copy.node);
    const std::uint64_t filed = graph.filedCount++;
    FiledEnds& starts = graph.startLists[start.list];
    starts.places.push_back(start.place);
    starts.ends.push_back({copy.node, copy.cellX, copy.cellZ, copy.flags, copy.p0, copy.t0, filed});
    starts.loose += (copy.flags & kLaneLooseStart) != 0;
    FiledEnds& ends = graph.endLists[end.list];
    ends.places.push_back(end.place);
    ends.ends.push_back({copy.node, copy.cellX, copy.cellZ, copy.flags, copy.p1, copy.t1, filed});
    ends.loose += (copy.flags & kLaneLooseEnd) != 0;
}

// A list filed in for the first time by a node linked alone takes room for its share of the
// nodes the graph has room for, half as much again (lists near each other hold about the same
// number): when that room was reserved up front, a list of an evenly filled map never regrows,
// so its entries are written once instead of copied at each doubling. All first-filled lists
// together take at most 1.5 times the graph's room, plus a little each.
std::size_t firstListRoom(const LaneGraph& graph) {
    return graph.nodes.capacity() / graph.cellHeads.size() * 3 / 2 + 4;
}
template <class T>
void reserveFirst(std::vector<T>& list, std::size_t room) {
    if (list.capacity() == 0) list.reserve(room);
}

// Sizes the start and end lists to the grid (a graph made without resetLaneGraph has none).
void sizeEndLists(LaneGraph& graph) {
    if (graph.startLists.size() != graph.cellHeads.size()) graph.startLists.resize(graph.cellHeads.size());
    if (graph.endLists.size() != graph.cellHeads.size()) graph.endLists.resize(graph.cellHeads.size());
}

FiledLane filedCopyOf(int index, const LaneNode& node) {
    return {index, node.cellX, node.cellZ, node.flags, node.p0, node.p1, node.t0, node.t1};
}

// The walks' gathering space, one per thread (linking runs on one thread per graph).
struct LinkScratch {
    std::vector<EndCandidate> predCandidates, succCandidates;
    std::vector<FoundEnd> preds, succs;
};
LinkScratch& linkScratch() {
    thread_local LinkScratch scratch;
    return scratch;
}

// Asks for a list's header (it may straddle two lines).
void prefetchHeader(const FiledEnds& list) {
    __builtin_prefetch(&list);
    __builtin_prefetch(&list.loose);
}

// Asks for the first places a scan of the list reads.
void prefetchPlaces(const FiledEnds& list) {
    const char* at = reinterpret_cast<const char*>(list.places.data());
    const std::size_t bytes = std::min<std::size_t>(list.places.size() * sizeof list.places[0], 4 * 64);
    for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(at + o);
}

// Asks for the room the next entry of a list goes to.
template <class T>
void prefetchTail(const std::vector<T>& v) {
    __builtin_prefetch(v.data() + v.size(), 1);
}

// One link found by a batch: `to` joins `from`'s out-links.
struct BatchLaneLink {
    int from, to;
};

} // namespace

void linkLaneNode(LaneGraph& graph, int index, std::vector<int>& scratch) {
    LaneNode& node = graph.nodes[static_cast<std::size_t>(index)];
    sim::setNodeCell(graph, node);
    const FiledLane self = filedCopyOf(index, node);
    // Room for the node's out-links now, whether or not it finds successors yet (appendLink's
    // four): the link lists of nodes linked one after another then lie in the heap in node order,
    // as a batch lays them out, not wherever each node's first successor happened to arrive, and
    // walking or freeing them by node reads memory in order.
    if (node.next.capacity() == 0) node.next.reserve(4);
    scratch.clear();
    const bool filing = !graph.cellHeads.empty();
    if (filing) {
        if (graph.cellLanes.size() != graph.cellHeads.size()) graph.cellLanes.resize(graph.cellHeads.size());
        sizeEndLists(graph);
    }

    // A node linked as an edit adds it lies anywhere, so nearly all it reads misses the cache:
    // the lists around its ends, the entries the scans leave, the nodes it links with and the
    // tails of the lists it is filed in. Each step asks for what the next reads, for both walks
    // and the filing at once, so their misses overlap instead of following one another.
    std::size_t cell = 0;
    sim::EndListSpot start, end;
    if (filing) {
        cell = static_cast<std::size_t>(sim::coarseCellOf(graph, self.cellX, self.cellZ));
        start = sim::endListSpotOf(graph, self.p0);
        end = sim::endListSpotOf(graph, self.p1);
        const std::size_t startList = start.list, endList = end.list;
        const std::size_t room = firstListRoom(graph);
        reserveFirst(graph.cellLanes[cell].cells, room);
        reserveFirst(graph.cellLanes[cell].nodes, room);
        reserveFirst(graph.startLists[startList].places, room);
        reserveFirst(graph.startLists[startList].ends, room);
        reserveFirst(graph.endLists[endList].places, room);
        reserveFirst(graph.endLists[endList].ends, room);
        // The walks read the end lists around the start and the start lists around the end; the
        // node is filed in the start list of its start and the end list of its end.
        prefetchHeader(graph.endLists[startList]);
        prefetchHeader(graph.startLists[endList]);
        prefetchHeader(graph.startLists[startList]);
        prefetchHeader(graph.endLists[endList]);
        __builtin_prefetch(&graph.cellLanes[cell]);
        __builtin_prefetch(&graph.cellHeads[cell], 1);
        prefetchPlaces(graph.endLists[startList]);
        prefetchPlaces(graph.startLists[endList]);
        prefetchTail(graph.startLists[startList].places);
        prefetchTail(graph.startLists[startList].ends);
        prefetchTail(graph.endLists[endList].places);
        prefetchTail(graph.endLists[endList].ends);
        prefetchTail(graph.cellLanes[cell].cells);
        prefetchTail(graph.cellLanes[cell].nodes);
    }

    // The candidates that pass are gathered first, so links are added in the walk's order.
    LinkScratch& walk = linkScratch();
    walk.predCandidates.clear();
    walk.succCandidates.clear();
    scanPredecessors(graph, self, walk.predCandidates);
    scanSuccessors(graph, self, walk.succCandidates);
    pickPredecessors(graph, walk.predCandidates, self, ~std::uint64_t{0}, walk.preds);
    pickSuccessors(graph, walk.succCandidates, self, ~std::uint64_t{0}, walk.succs);
    for (const FoundEnd& r : walk.preds) __builtin_prefetch(&graph.nodes[static_cast<std::size_t>(r.node)].next, 1);
    for (const FoundEnd& c : walk.succs) __builtin_prefetch(&graph.nodes[static_cast<std::size_t>(c.node)].inCount, 1);

    // Filing changes the cell lists, never the link lists, and the walks are done: it goes
    // first while the nodes to link arrive.
    if (filing) {
        // Filing twice would put the node in its list twice, or make the list a cycle. A node
        // above every index the list ever held (a node just appended) is not in it; otherwise a
        // filed copy holds the node's cell (its ends do not change), so only copies of that cell
        // are read.
        const FiledLanes& list = graph.cellLanes[cell];
        bool filed = false;
        if (index <= list.highestNode)
            for (std::size_t k = 0; k < list.cells.size() && !filed; ++k) filed = list.nodes[k] == index;
        if (!filed) fileLane(graph, cell, self, start, end);
    }
    // Then the lists of the predecessors are asked for (their nodes are in by now, mostly) and
    // the successors linked while they come. The two kinds write different lists unless the
    // node is its own predecessor (only a node linked again finds itself): its list then takes
    // that link before its successors.
    if (std::any_of(walk.preds.begin(), walk.preds.end(), [&](const FoundEnd& f) { return f.node == index; })) {
        for (const FoundEnd& r : walk.preds) addLink(graph, r.node, index);
        for (const FoundEnd& c : walk.succs) addLink(graph, index, c.node);
        return;
    }
    for (const FoundEnd& r : walk.preds) {
        const std::vector<int>& next = graph.nodes[static_cast<std::size_t>(r.node)].next;
        __builtin_prefetch(next.data() + next.size(), 1);
    }
    for (const FoundEnd& c : walk.succs) addLink(graph, index, c.node);
    for (const FoundEnd& r : walk.preds) addLink(graph, r.node, index);
}

// Linking one node at a time in placement order reads and writes wherever each node lies, so a
// map whose items come in scattered order misses the cache on nearly every node. The batch files
// all nodes first, then finds each node's links from the start and end lists, taking the nodes
// coarse cell by coarse cell and letting a node see only the nodes filed before it; the links
// found are then sorted into the order one-at-a-time linking gives each list, and written node
// by node.
void linkLaneNodes(LaneGraph& graph, int first) {
    const int end = static_cast<int>(graph.nodes.size());
    first = std::max(first, 0);
    if (first >= end) return;
    for (int i = first; i < end; ++i) sim::setNodeCell(graph, graph.nodes[static_cast<std::size_t>(i)]);
    // Without a grid nothing is filed, and nothing links.
    if (graph.cellHeads.empty()) return;
    if (graph.cellLanes.size() != graph.cellHeads.size()) graph.cellLanes.resize(graph.cellHeads.size());

    sizeEndLists(graph);

    // Every node filed earlier has a lower index than the batch's, and the batch files its nodes
    // in index order, so the nodes a list holds older than batch node n are those filed before n.
    const std::size_t cellCount = graph.cellLanes.size();
    std::vector<std::uint32_t> filedBefore(cellCount), added(cellCount, 0), startsAdded(cellCount, 0), endsAdded(cellCount, 0);
    for (std::size_t c = 0; c < cellCount; ++c) filedBefore[c] = static_cast<std::uint32_t>(graph.cellLanes[c].cells.size());
    std::vector<std::uint32_t> cellOf(static_cast<std::size_t>(end - first));
    for (int i = first; i < end; ++i) {
        const LaneNode& node = graph.nodes[static_cast<std::size_t>(i)];
        cellOf[static_cast<std::size_t>(i - first)] = static_cast<std::uint32_t>(sim::coarseCellOf(graph, node.cellX, node.cellZ));
        ++added[cellOf[static_cast<std::size_t>(i - first)]];
        ++startsAdded[sim::endListOf(graph, node.p0)];
        ++endsAdded[sim::endListOf(graph, node.p1)];
    }
    // Lists sized once, in cell order: no regrowth, and neighbouring cells' lists lie close.
    for (std::size_t c = 0; c < cellCount; ++c) {
        if (added[c]) {
            graph.cellLanes[c].cells.reserve(filedBefore[c] + added[c]);
            graph.cellLanes[c].nodes.reserve(filedBefore[c] + added[c]);
        }
        if (startsAdded[c]) {
            graph.startLists[c].places.reserve(graph.startLists[c].places.size() + startsAdded[c]);
            graph.startLists[c].ends.reserve(graph.startLists[c].ends.size() + startsAdded[c]);
        }
        if (endsAdded[c]) {
            graph.endLists[c].places.reserve(graph.endLists[c].places.size() + endsAdded[c]);
            graph.endLists[c].ends.reserve(graph.endLists[c].ends.size() + endsAdded[c]);
        }
    }
    // The batch's nodes as the walks compare them, grouped by coarse cell, by index in each.
    std::vector<std::uint32_t> selfBegins(cellCount + 1, 0);
    for (std::size_t c = 0; c < cellCount; ++c) selfBegins[c + 1] = selfBegins[c] + added[c];
    std::vector<FiledLane> selves(static_cast<std::size_t>(end - first));
    const std::uint64_t firstFiled = graph.filedCount;
    for (int i = first; i < end; ++i) {
        const std::uint32_t cell = cellOf[static_cast<std::size_t>(i - first)];
        FiledLane& copy = selves[selfBegins[cell]++];
        copy = filedCopyOf(i, graph.nodes[static_cast<std::size_t>(i)]);
        fileLane(graph, cell, copy, sim::endListSpotOf(graph, copy.p0), sim::endListSpotOf(graph, copy.p1));
    }

    // Taking the nodes cell by cell keeps the lists walked in the cache.
    std::vector<BatchLaneLink> links;
    links.reserve(static_cast<std::size_t>(end - first) * 2);
    LinkScratch& walk = linkScratch();
    for (const FiledLane& self : selves) {
        const std::uint64_t filed = firstFiled + static_cast<std::uint64_t>(self.node - first);
        walk.predCandidates.clear();
        scanPredecessors(graph, self, walk.predCandidates);
        pickPredecessors(graph, walk.predCandidates, self, filed, walk.preds);
        for (const FoundEnd& r : walk.preds) links.push_back({r.node, self.node});
        walk.succCandidates.clear();
        scanSuccessors(graph, self, walk.succCandidates);
        pickSuccessors(graph, walk.succCandidates, self, filed, walk.succs);
        for (const FoundEnd& s : walk.succs) links.push_back({self.node, s.node});
    }

    // One-at-a-time linking gives node n's list: what it held, then the successors found when n
    // was linked (lower indices, in the walk's order), then each later node whose predecessor n
    // is, by index. Bucket the links by `from`, the first kind before the second.
    std::vector<std::uint32_t> begins(static_cast<std::size_t>(end) + 1, 0);
    for (const BatchLaneLink& l : links) ++begins[static_cast<std::size_t>(l.from) + 1];
    for (std::size_t i = 1; i < begins.size(); ++i) begins[i] += begins[i - 1];
    std::vector<int> targets(links.size());
    std::vector<std::uint32_t> fill(begins.begin(), begins.end() - 1);
    for (const BatchLaneLink& l : links)
        if (l.to < l.from) targets[fill[static_cast<std::size_t>(l.from)]++] = l.to;
    for (const BatchLaneLink& l : links)
        if (l.to > l.from) targets[fill[static_cast<std::size_t>(l.from)]++] = l.to;

    std::vector<int> gained(static_cast<std::size_t>(end), 0);
    for (std::size_t from = 0; from + 1 < begins.size(); ++from) {
        const auto lo = targets.begin() + begins[from], hi = targets.begin() + begins[from + 1];
        if (lo == hi) continue;
        std::sort(std::partition_point(lo, hi, [&](int to) { return to < static_cast<int>(from); }), hi);
        std::vector<int>& next = graph.nodes[from].next;
        next.reserve(next.size() + static_cast<std::size_t>(hi - lo));
        for (auto it = lo; it != hi; ++it)
            if (appendLink(next, *it)) gained[static_cast<std::size_t>(*it)] += 1;
    }
    for (std::size_t i = 0; i < gained.size(); ++i)
        if (gained[i]) graph.nodes[i].inCount += gained[i];
}

} // namespace vesk::engine

