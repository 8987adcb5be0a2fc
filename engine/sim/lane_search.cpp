// Path search over the lane graph's compact search cache: best-first, each node settled when it
// is first reached, with per-thread scratch that is never cleared between searches.
#include "engine/sim/lane_graph.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

struct HeapEntry {
    float cost;
    int node;
};

// Least cost first; equal costs pop the smaller node index first.
bool before(const HeapEntry& a, const HeapEntry& b) { return a.cost < b.cost || (a.cost == b.cost && a.node < b.node); }

// Binary min-heap over a vector: push and pop O(log n). Hand-written rather than std::push_heap
// so that a NaN cost (a node of speed 0) only misorders entries instead of breaking the
// ordering contract of the standard algorithms.
void heapPush(std::vector<HeapEntry>& heap, HeapEntry e) {
    std::size_t i = heap.size();
    heap.push_back(e);
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (!before(e, heap[parent])) break;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = e;
}

HeapEntry heapPop(std::vector<HeapEntry>& heap) {
    const HeapEntry top = heap.front();
    const HeapEntry last = heap.back();
    heap.pop_back();
    const std::size_t n = heap.size();
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && before(heap[child + 1], heap[child])) ++child;
        if (!before(heap[child], last)) break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = last;
    return top;
}

// Survives between searches on one thread and is shared by every graph searched there: a node
// is reached in the current search when its stamp equals `counter`.
struct SearchScratch {
    std::vector<std::uint32_t> stamp;
    std::vector<int> parent;
    std::uint32_t counter = 0;
    std::vector<HeapEntry> heap;
};

thread_local SearchScratch scratch;

} // namespace

bool LaneGraph::search(int from, int to, bool, std::vector<int>& path, float& time) const {
    path.clear();
    time = 0.0f;
    if (from < 0 || to < 0) return false;
    if (from == to) return true;
    refreshSearchNodes();
    const std::size_t count = searchNodes.size();
    if (static_cast<std::size_t>(from) >= count || static_cast<std::size_t>(to) >= count) return false;

    SearchScratch& s = scratch;
    if (s.stamp.size() != count) {
        s.stamp.assign(count, 0);
        s.parent.assign(count, -1);
        s.counter = 0;
    }
    if (++s.counter == 0) {
        std::fill(s.stamp.begin(), s.stamp.end(), 0);
        s.counter = 1;
    }
    const std::uint32_t mark = s.counter;
    const auto reached = [&](int n) { return s.stamp[static_cast<std::size_t>(n)] == mark; };
    const SearchNode* sn = searchNodes.data();
    const int* links = searchLinks.data();
    const float tx = sn[to].x, tz = sn[to].z;

    s.heap.clear();
    s.stamp[static_cast<std::size_t>(from)] = mark;
    heapPush(s.heap, {0.0f, from});
    bool found = false;
    while (!s.heap.empty()) {
        const HeapEntry top = heapPop(s.heap);
        const int u = top.node;
        if (u == to) {
            found = true;
            break;
        }
        const SearchNode& un = sn[u];
        for (std::uint32_t l = 0; l < un.linkCount; ++l) {
            const int v = links[un.firstLink + l];
            const SearchNode& vn = sn[v];
            if (reached(v) || (vn.flags & kLaneClosed) || (vn.linkCount == 0 && v != to)) continue;
            const float w = laneEntryCost(un, vn, tx, tz);
            s.stamp[static_cast<std::size_t>(v)] = mark;
            s.parent[static_cast<std::size_t>(v)] = u;
            if (v != to) {
                // Dead-end pruning: a one-way chain whose only way on is already taken.
                int onward = 0, last = -1;
                for (std::uint32_t m = 0; m < vn.linkCount; ++m) {
                    const int g = links[vn.firstLink + m];
                    if (g == to || sn[g].linkCount > 0) {
                        ++onward;
                        last = g;
                    }
                }
                if ((vn.linkCount == 1 || (vn.linkCount == 2 && onward == 1)) && last >= 0 && last != to &&
                    (reached(last) || (sn[last].flags & kLaneClosed)))
                    continue;
            }
            heapPush(s.heap, {top.cost + w, v});
        }
    }
    if (!found) return false;
    for (int n = to; n != from; n = s.parent[static_cast<std::size_t>(n)]) {
        path.push_back(n);
        time += sn[n].time;
    }
    std::reverse(path.begin(), path.end());
    return true;
}

} // namespace vesk::engine
