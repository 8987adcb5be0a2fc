#pragma once
// The transit route search's queue: a binary min-heap of (cost, type mask, entry) on a vector.
// Items of equal cost and mask leave in an order that only the heap's own steps decide, and that
// order picks the route and the draws after it; so the steps are those of libstdc++'s
// std::push_heap and std::pop_heap, move for move, and must stay so. The difference is the
// child picked on the way down, chosen without a branch: a pop's compares are coin flips.
// Push and pop are O(log n).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk::engine::sim {

// The cost's float order as an unsigned order: negative costs flipped whole, the others with
// the sign bit set; -0 counts as 0 (added to 0 first), as the float compare has them equal.
// Costs are never NaN: an item is queued only with a cost below the entry's best.
inline std::uint32_t routeCostOrder(float cost) {
    const float c = cost + 0.0f;
    std::uint32_t u;
    std::memcpy(&u, &c, sizeof u);
    return u ^ ((0u - (u >> 31)) | 0x80000000u);
}

struct RouteQueueItem {
    // Heap order in one number: the cost's order above the type mask (the lowest leaves first).
    std::uint64_t key;
    float cost;
    std::int32_t entry;
    RouteQueueItem() = default;
    RouteQueueItem(float c, std::uint32_t mask, std::int32_t e) : key(std::uint64_t{routeCostOrder(c)} << 32 | mask), cost(c), entry(e) {}
    std::uint32_t mask() const { return static_cast<std::uint32_t>(key); }  // line-type bits of the fares paid
};

// True when `a` leaves after `b`: the higher cost, or the same cost and the higher mask; for
// costs that are not NaN the same answer as (a.cost != b.cost ? a.cost > b.cost : a.mask >
// b.mask), in one compare.
inline bool routeQueueAfter(const RouteQueueItem& a, const RouteQueueItem& b) { return a.key > b.key; }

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
