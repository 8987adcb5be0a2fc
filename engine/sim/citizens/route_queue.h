#pragma once
// The transit route search's queue: a binary min-heap of (cost, type mask, entry) on a vector.
// Items of equal cost and mask leave in an order that only the heap's own steps decide, and that
// order picks the route and the draws after it; so the steps are those of libstdc++'s
// std::push_heap and std::pop_heap, move for move, and must stay so. The difference is the
// child picked on the way down, chosen without a branch: a pop's compares are coin flips.
// Push and pop are O(log n).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine::sim {

struct RouteQueueItem {
    float cost;
    std::uint32_t mask;
    std::int32_t entry;
};

// Heap order: the lowest cost on top, then the lower type mask. True when `a` leaves after `b`.
// Written without a branch; the same answer as (a.cost != b.cost ? a.cost > b.cost : a.mask >
// b.mask) for every pair, NaN included.
inline bool routeQueueAfter(const RouteQueueItem& a, const RouteQueueItem& b) {
    return (a.cost > b.cost) | ((a.cost == b.cost) & (a.mask > b.mask));
}

// Moves `item`, standing at `hole`, up towards the top (libstdc++'s __push_heap with top 0).
inline void routeQueueSiftUp(RouteQueueItem* h, std::ptrdiff_t hole, RouteQueueItem item) {
    std::ptrdiff_t parent = (hole - 1) / 2;
    while (hole > 0 && routeQueueAfter(h[parent], item)) {
        h[hole] = h[parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    h[hole] = item;
}

inline void routeQueuePush(std::vector<RouteQueueItem>& heap, RouteQueueItem item) {
    heap.push_back(item);
    routeQueueSiftUp(heap.data(), static_cast<std::ptrdiff_t>(heap.size()) - 1, item);
}

// Takes the top item off; the heap must not be empty. The last item fills the hole the top
// leaves after the hole has gone down to a leaf (libstdc++'s __pop_heap and __adjust_heap).
inline RouteQueueItem routeQueuePop(std::vector<RouteQueueItem>& heap) {
    RouteQueueItem* const h = heap.data();
    const RouteQueueItem top = h[0];
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(heap.size()) - 1;  // the items left
    if (len > 0) {
        const RouteQueueItem last = h[len];
        std::ptrdiff_t hole = 0, child = 0;
        while (child < (len - 1) / 2) {
            child = 2 * (child + 1);
            child -= static_cast<std::ptrdiff_t>(routeQueueAfter(h[child], h[child - 1]));
            h[hole] = h[child];
            hole = child;
        }
        if ((len & 1) == 0 && child == (len - 2) / 2) {
            child = 2 * (child + 1);
            h[hole] = h[child - 1];
            hole = child - 1;
        }
        routeQueueSiftUp(h, hole, last);
    }
    heap.pop_back();
    return top;
}

} // namespace vesk::engine::sim
