#pragma once
// The transit route search with every random factor at its lower bound (line and stop
// attractiveness 1.25, vehicles 1, no waiting: waits 0 at a first stop and 12 at a change, ride
// factors 1), one line type and fare 1, as a plain shortest path for the Boost Graph Library's
// Dijkstra. Vertices are the line-stop entries of a TransitNet (lines in order, stops in order)
// plus a source; only entries with a next stop are used. Riding on from e to its next entry n
// costs leg(n) + 5; changing from e to a transfer entry j costs 12 + the walk from e's next stop
// to j's stop + leg(j). A trip seeds every entry within 100 world units of its start (walk +
// leg + fare) and ends from any entry whose next stop lies within 50 cells of the target on both
// axes (plus the walk there).
#include "tests/support/transit_network_builder.h"

// GCC 12 warns of a maybe-uninitialized iterator inside Boost's graph copy when it inlines it
// into an optimised build: a false alarm in the library's own code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vesk::test {

class TransitRouteOracle {
public:
    // `transfers`: per entry, the entries a rider may change to after its next stop.
    TransitRouteOracle(const TransitNet& net, const std::vector<std::vector<int>>& transfers, double cellSize, double speed)
        : net_(net), cell_(cellSize), k_(cellSize / speed) {
        for (std::size_t l = 0; l < net.lines.size(); ++l) {
            first_.push_back(static_cast<int>(line_.size()));
            for (std::size_t p = 0; p < net.lines[l].stops.size(); ++p) {
                line_.push_back(static_cast<int>(l));
                pos_.push_back(static_cast<int>(p));
            }
        }
        const int entries = static_cast<int>(line_.size());
        source_ = entries;
        graph_ = Graph(static_cast<std::size_t>(entries + 1));
        for (int e = 0; e < entries; ++e) {
            const int n = next(e);
            if (n < 0) continue;
            if (next(n) >= 0) boost::add_edge(e, n, leg(n) + 5.0, graph_);
            for (const int j : transfers[static_cast<std::size_t>(e)])
                if (next(j) >= 0) boost::add_edge(e, j, 12.0 + k_ * distance(at(j), at(n)) + leg(j), graph_);
        }
        dist_.resize(static_cast<std::size_t>(entries + 1));
    }

    // The cheapest trip from cell a to cell b; infinity when no route serves it.
    double cost(std::pair<int, int> a, std::pair<int, int> b) {
        const int entries = source_;
        boost::clear_out_edges(source_, graph_);
        for (int e = 0; e < entries; ++e) {
            if (next(e) < 0) continue;
            const double d = distance(at(e), a);
            if (cell_ * d <= 100.0) boost::add_edge(source_, e, k_ * d + leg(e) + 1.0, graph_);
        }
        boost::dijkstra_shortest_paths(graph_, static_cast<std::size_t>(source_), boost::distance_map(dist_.data()));
        double best = std::numeric_limits<double>::infinity();
        for (int e = 0; e < entries; ++e) {
            const int n = next(e);
            if (n < 0 || dist_[static_cast<std::size_t>(e)] >= std::numeric_limits<double>::max()) continue;
            const std::pair<int, int> cn = at(n);
            if (std::abs(cn.first - b.first) <= 50 && std::abs(cn.second - b.second) <= 50)
                best = std::min(best, dist_[static_cast<std::size_t>(e)] + k_ * distance(cn, b));
        }
        return best;
    }

private:
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;

    int next(int e) const {
        const TransitNetLine& line = net_.lines[static_cast<std::size_t>(line_[static_cast<std::size_t>(e)])];
        if (pos_[static_cast<std::size_t>(e)] + 1 < static_cast<int>(line.stops.size())) return e + 1;
        return line.circular ? first_[static_cast<std::size_t>(line_[static_cast<std::size_t>(e)])] : -1;
    }
    std::pair<int, int> at(int e) const {
        const TransitNetLine& line = net_.lines[static_cast<std::size_t>(line_[static_cast<std::size_t>(e)])];
        return net_.stops[static_cast<std::size_t>(line.stops[static_cast<std::size_t>(pos_[static_cast<std::size_t>(e)])])];
    }
    double leg(int e) const {
        return net_.lines[static_cast<std::size_t>(line_[static_cast<std::size_t>(e)])].legs[static_cast<std::size_t>(pos_[static_cast<std::size_t>(e)])];
    }
    static double distance(std::pair<int, int> p, std::pair<int, int> q) {
        return std::hypot(static_cast<double>(p.first - q.first), static_cast<double>(p.second - q.second));
    }

    const TransitNet& net_;
    double cell_, k_;
    std::vector<int> first_, line_, pos_;
    int source_ = 0;
    Graph graph_;
    std::vector<double> dist_;
};

} // namespace vesk::test
