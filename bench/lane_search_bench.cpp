// Lane graph searches and linking on road lattices of 10k, 50k and 200k lane nodes, against the
// Boost Graph Library's A* and Dijkstra on the same graph.
//
// The lattice: a square grid of two-way streets, one lane per direction between junctions, and
// at every junction a turn lane (flag 0x10) from each incoming lane to each outgoing lane except
// the U-turn. Street lanes get speeds from 3 to 10 at random, so the cheapest route is not simply
// the shortest.
//
// The peer works on the same nodes and links with static weights: entering node v costs
// length(v) / speed(v), the cost our search reports as `time`. Our search settles nodes on first
// reach and weighs them with its own terms (distance to the target, distance from the origin,
// junction entry), so its route can be dearer than the optimum: "cost_ratio" is the mean of our
// route's time over the optimal one (Dijkstra's), "worst_ratio" the largest.
//
// BM_Compare reports per size the microseconds per search of each side and the time ratios;
// BM_CompareFar moves a 10k lattice away from the origin, where the weight term
// -0.001 * max(|x|, |z|) stops growing (at 1000 units) so that weights stay positive, and reports
// the route cost there against the centre's. BM_LinkAll times building the graph (append every node, link them in one batch), in
// lattice order and in random order; BM_LinkOneByOne links each node as it is appended.
#include "engine/map/grid.h"
#include "engine/sim/lane_graph.h"

#include <benchmark/benchmark.h>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

using namespace vesk;
using engine::LaneGraph;
using engine::LaneNode;
using render::Vec3;

namespace {

constexpr float kSpacing = 12.0f;  // between junctions, world units
constexpr float kCellSize = 3.0f;

struct Lattice {
    engine::GridData map;
    std::vector<LaneNode> lanes;  // in lattice order
    std::vector<int> streets;     // indices of street lanes (search ends)
    float maxSpeed = 0;
};

LaneNode lane(Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1, std::uint32_t flags, float speed) {
    LaneNode n;
    n.flags = flags;
    n.p0 = p0;
    n.p1 = p1;
    n.t0 = t0;
    n.t1 = t1;
    const float dx = p1.x - p0.x, dz = p1.z - p0.z;
    n.length = std::sqrt(dx * dx + dz * dz);
    n.speed = speed;
    n.curveSpeed = 20.0f;
    return n;
}

// side x side junctions centred on (ox, oz): about 16 * side^2 lane nodes.
Lattice makeLattice(int side, float ox, float oz, std::uint32_t seed) {
    Lattice l;
    std::mt19937 rng(seed);
    const Vec3 dirs[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
    const auto right = [](Vec3 d) { return Vec3{-d.z, 0, d.x}; };
    const float half = (side - 1) * kSpacing * 0.5f;
    const auto junction = [&](int i, int j) { return Vec3{ox - half + i * kSpacing, 0, oz - half + j * kSpacing}; };
    const auto inside = [&](int i, int j) { return i >= 0 && j >= 0 && i < side && j < side; };
    const auto at = [](Vec3 c, Vec3 d, float along, Vec3 r, float aside) {
        return Vec3{c.x + d.x * along + r.x * aside, 0, c.z + d.z * along + r.z * aside};
    };
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const Vec3 c = junction(i, j);
            for (int d = 0; d < 4; ++d) {
                const int ni = i + static_cast<int>(dirs[d].x), nj = j + static_cast<int>(dirs[d].z);
                if (inside(ni, nj)) {
                    const Vec3 b = junction(ni, nj), r = right(dirs[d]);
                    const float speed = 3.0f + static_cast<float>(rng() % 8);
                    l.maxSpeed = std::max(l.maxSpeed, speed);
                    l.streets.push_back(static_cast<int>(l.lanes.size()));
                    l.lanes.push_back(lane(at(c, dirs[d], 2, r, 1.5f), at(b, dirs[d], -2, r, 1.5f), dirs[d], dirs[d], 0x100, speed));
                }
                // Turns at this junction for traffic arriving in direction d.
                const int pi = i - static_cast<int>(dirs[d].x), pj = j - static_cast<int>(dirs[d].z);
                if (!inside(pi, pj)) continue;
                for (int e = 0; e < 4; ++e) {
                    if (e == (d + 2) % 4) continue;
                    const int oi = i + static_cast<int>(dirs[e].x), oj = j + static_cast<int>(dirs[e].z);
                    if (!inside(oi, oj)) continue;
                    const float speed = e == d ? 6.0f : 3.0f;
                    l.maxSpeed = std::max(l.maxSpeed, speed);
                    l.lanes.push_back(lane(at(c, dirs[d], -2, right(dirs[d]), 1.5f), at(c, dirs[e], 2, right(dirs[e]), 1.5f),
                                           dirs[d], dirs[e], 0x110, speed));
                }
            }
        }
    }
    const float reach = std::max(std::fabs(ox), std::fabs(oz)) + half + 40.0f;
    l.map.width = l.map.height = 2 * static_cast<int>(std::ceil(reach / kCellSize));
    l.map.cellSize = kCellSize;
    return l;
}

// As the map build does it: every node appended, then all linked in one batch.
void buildGraph(LaneGraph& g, const Lattice& l, const std::vector<int>& order) {
    engine::resetLaneGraph(g, l.map);
    g.nodes.reserve(l.lanes.size());
    for (int k : order) g.nodes.push_back(l.lanes[static_cast<std::size_t>(k)]);
    engine::linkLaneNodes(g, 0);
}

// Each node linked as it is appended, as edits add lanes.
void buildGraphOneByOne(LaneGraph& g, const Lattice& l, const std::vector<int>& order) {
    engine::resetLaneGraph(g, l.map);
    g.nodes.reserve(l.lanes.size());
    std::vector<int> scratch;
    for (int k : order) {
        g.nodes.push_back(l.lanes[static_cast<std::size_t>(k)]);
        engine::linkLaneNode(g, static_cast<int>(g.nodes.size()) - 1, scratch);
    }
}

std::vector<int> identity(std::size_t n) {
    std::vector<int> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
    return v;
}

// The peer's graph: compressed sparse rows, edge u -> v weighing v's travel time.
struct EdgeWeight {
    float w = 0;
};
using PeerGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, EdgeWeight>;

struct Found {};  // thrown by the visitors to stop at the goal

struct GoalVisitor : boost::default_dijkstra_visitor {
    int goal;
    explicit GoalVisitor(int g) : goal(g) {}
    template <class V, class G> void examine_vertex(V u, const G&) {
        if (static_cast<int>(u) == goal) throw Found{};
    }
};

struct GoalAstarVisitor : boost::default_astar_visitor {
    int goal;
    explicit GoalAstarVisitor(int g) : goal(g) {}
    template <class V, class G> void examine_vertex(V u, const G&) {
        if (static_cast<int>(u) == goal) throw Found{};
    }
};

// Admissible: every remaining node covers at least the straight distance at the top speed.
struct Heuristic : boost::astar_heuristic<PeerGraph, float> {
    const LaneGraph* g;
    Vec3 goal;
    float maxSpeed;
    float operator()(std::size_t v) const {
        const Vec3& p = g->nodes[v].p1;
        return std::sqrt((p.x - goal.x) * (p.x - goal.x) + (p.z - goal.z) * (p.z - goal.z)) / maxSpeed;
    }
};

struct Peer {
    PeerGraph graph;
    std::vector<std::size_t> pred;
    std::vector<float> dist, cost;
    std::vector<boost::default_color_type> color;

    explicit Peer(const LaneGraph& g) {
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        std::vector<EdgeWeight> weights;
        for (std::size_t u = 0; u < g.nodes.size(); ++u)
            for (int v : g.nodes[u].next) {
                edges.emplace_back(u, static_cast<std::size_t>(v));
                const LaneNode& n = g.nodes[static_cast<std::size_t>(v)];
                weights.push_back({n.length / n.speed});
            }
        graph = PeerGraph(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), weights.begin(), g.nodes.size());
        pred.resize(g.nodes.size());
        dist.resize(g.nodes.size());
        cost.resize(g.nodes.size());
        color.resize(g.nodes.size());
    }

    template <class T> auto byVertex(std::vector<T>& v) {
        return boost::make_iterator_property_map(v.begin(), boost::get(boost::vertex_index, graph));
    }

    float dijkstra(int from, int to) {
        try {
            boost::dijkstra_shortest_paths(graph, static_cast<std::size_t>(from),
                                           boost::predecessor_map(byVertex(pred))
                                               .distance_map(byVertex(dist))
                                               .weight_map(boost::get(&EdgeWeight::w, graph))
                                               .visitor(GoalVisitor(to)));
        } catch (const Found&) {
            return dist[static_cast<std::size_t>(to)];
        }
        return -1.0f;
    }

    float astar(const LaneGraph& g, int from, int to, float maxSpeed) {
        Heuristic h;
        h.g = &g;
        h.goal = g.nodes[static_cast<std::size_t>(to)].p1;
        h.maxSpeed = maxSpeed;
        try {
            boost::astar_search(graph, static_cast<std::size_t>(from), h,
                                boost::predecessor_map(byVertex(pred))
                                    .distance_map(byVertex(dist))
                                    .rank_map(byVertex(cost))
                                    .color_map(byVertex(color))
                                    .weight_map(boost::get(&EdgeWeight::w, graph))
                                    .visitor(GoalAstarVisitor(to)));
        } catch (const Found&) {
            return dist[static_cast<std::size_t>(to)];
        }
        return -1.0f;
    }
};

struct Sample {
    Lattice lattice;
    LaneGraph graph;
    std::vector<std::pair<int, int>> pairs;
};

int sideFor(int nodes) { return static_cast<int>(std::lround(std::sqrt(nodes / 16.0))); }

const Sample& sample(int nodes, float offset) {
    static std::map<std::pair<int, float>, Sample> made;
    auto key = std::make_pair(nodes, offset);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    Sample& s = made[key];
    s.lattice = makeLattice(sideFor(nodes), offset, offset, 7);
    buildGraph(s.graph, s.lattice, identity(s.lattice.lanes.size()));
    std::mt19937 rng(11);
    const auto& st = s.lattice.streets;
    for (int i = 0; i < 200; ++i)
        s.pairs.emplace_back(st[rng() % st.size()], st[rng() % st.size()]);
    return s;
}

double secondsOf(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both sides on the same pairs, each side's best of the benchmark's iterations (the search cache
// is built before timing: it is rebuilt only when the graph changes). Counters hold microseconds
// per search, the time ratios and the route costs.
void compare(benchmark::State& state, const Sample& s, std::size_t pairCount) {
    Peer peer(s.graph);
    std::vector<int> path;
    s.graph.refreshSearchNodes();
    const std::size_t n = std::min(pairCount, s.pairs.size());
    std::vector<float> ourTimes(n), bestTimes(n), astarTimes(n);
    std::vector<char> found(n);
    double ours = 1e30, astar = 1e30, dijkstra = 1e30;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i)
            found[i] = s.graph.search(s.pairs[i].first, s.pairs[i].second, false, path, ourTimes[i]);
        ours = std::min(ours, secondsOf(t0));
        t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) astarTimes[i] = peer.astar(s.graph, s.pairs[i].first, s.pairs[i].second, s.lattice.maxSpeed);
        astar = std::min(astar, secondsOf(t0));
        t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) bestTimes[i] = s.pairs[i].first == s.pairs[i].second ? 0.0f : peer.dijkstra(s.pairs[i].first, s.pairs[i].second);
        dijkstra = std::min(dijkstra, secondsOf(t0));
    }
    double ratioSum = 0, worst = 0;
    int compared = 0, missed = 0, astarOff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s.pairs[i].first == s.pairs[i].second) continue;
        if (std::fabs(astarTimes[i] - bestTimes[i]) > 1e-3f * bestTimes[i]) ++astarOff;
        if (!found[i]) {
            if (bestTimes[i] >= 0) ++missed;
            continue;
        }
        const double r = ourTimes[i] / bestTimes[i];
        ratioSum += r;
        worst = std::max(worst, r);
        ++compared;
    }
    const double per = 1e6 / static_cast<double>(n);
    state.counters["ours_us"] = ours * per;
    state.counters["astar_us"] = astar * per;
    state.counters["dijkstra_us"] = dijkstra * per;
    state.counters["astar_per_ours"] = astar / ours;
    state.counters["dijkstra_per_ours"] = dijkstra / ours;
    state.counters["cost_ratio"] = compared ? ratioSum / compared : 0.0;
    state.counters["worst_ratio"] = worst;
    state.counters["missed"] = missed;
    state.counters["astar_not_optimal"] = astarOff;
    state.counters["nodes"] = static_cast<double>(s.graph.nodes.size());
}

void BM_Compare(benchmark::State& state) {
    compare(state, sample(static_cast<int>(state.range(0)), 0.0f), 200);
}
BENCHMARK(BM_Compare)->Arg(10000)->Arg(50000)->Arg(200000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A 10k lattice centred at (offset, offset).
void BM_CompareFar(benchmark::State& state) {
    compare(state, sample(10000, static_cast<float>(state.range(0))), 200);
}
BENCHMARK(BM_CompareFar)->Arg(0)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Our search alone, cycling through the pairs: the per-search figure with Google Benchmark's
// repetition control.
void BM_Search(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)), 0.0f);
    std::vector<int> path;
    float time = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = s.pairs[i++ % s.pairs.size()];
        benchmark::DoNotOptimize(s.graph.search(p.first, p.second, false, path, time));
    }
}
BENCHMARK(BM_Search)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// Building the graph: append and link every node, in lattice order (arg 1 = 0) or shuffled (1).
void linkAll(benchmark::State& state, void (*build)(LaneGraph&, const Lattice&, const std::vector<int>&)) {
    const Sample& s = sample(static_cast<int>(state.range(0)), 0.0f);
    std::vector<int> order = identity(s.lattice.lanes.size());
    if (state.range(1)) std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::size_t links = 0;
    for (auto _ : state) {
        LaneGraph g;
        build(g, s.lattice, order);
        links = 0;
        for (const LaneNode& n : g.nodes) links += n.next.size();
        benchmark::DoNotOptimize(g.nodes.data());
    }
    state.counters["nodes"] = static_cast<double>(s.lattice.lanes.size());
    state.counters["links"] = static_cast<double>(links);
}
void BM_LinkAll(benchmark::State& state) { linkAll(state, buildGraph); }
// Sizes double from 12,500 to 200,000 nodes, so the growth per doubling shows beside the ratio
// of shuffled to lattice order.
BENCHMARK(BM_LinkAll)->ArgsProduct({{12500, 25000, 50000, 100000, 200000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The same with each node linked as it is appended: scattered placement misses the cache there.
void BM_LinkOneByOne(benchmark::State& state) { linkAll(state, buildGraphOneByOne); }
BENCHMARK(BM_LinkOneByOne)->ArgsProduct({{50000, 100000, 200000}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
