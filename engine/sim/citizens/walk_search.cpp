// Pedestrian path search on the layered walk grid.
#include "engine/sim/citizens/walk_search.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/walk_cells.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vesk::engine::sim {

namespace {

// Neighbour order of both searches: the four axis steps, then the four diagonals.
constexpr int kSearchDx[8] = {1, 0, -1, 0, 1, 1, -1, -1};
constexpr int kSearchDy[8] = {0, 1, 0, -1, 1, -1, 1, -1};
constexpr float kDiagonalStep = 1.4142135f;
// The diagonal step less 1: what one diagonal adds over a straight step in the octile distance.
constexpr float kOctileFactor = 0.4142135f;
// Up to 4194304 nodes go in the dense table; at 16 bytes a record it stays within 64 MiB per
// thread.
constexpr std::uint32_t kDenseNodeLimit = 0x400000;
// Four times this value no longer fits in 32 bits, so searchWalk restarts the count at 1 before a
// stamp could overflow.
constexpr std::uint32_t kDenseGenerationEnd = 0x40000000;  // the stamp holds generation x 4

// Production node record: stamp = generation x 4 + bit 0 closed + bit 1 reached; generation x 4
// alone means only the height is valid for this search.
struct WalkNode {
    float g = 0;
    // Index of the node stepped from; -1 marks the start and ends the walk back.
    std::int32_t parent = -1;
    std::uint32_t stamp = 0;
    float height = 0;
};

// The cost g is not stored: f less the heuristic gives it back, which is how an outdated entry is
// recognised when popped.
struct OpenEntry {
    float f;
    std::uint32_t word;  // y offset << 16 | x offset << 3 | layer: ties go to lower y, x, layer
};
// Ties must be settled the same way as in the reference search. Its node index also orders by y,
// then x, then layer, so both expand nodes in one sequence.
inline bool openBefore(const OpenEntry& a, const OpenEntry& b) { return a.f < b.f || (a.f == b.f && a.word < b.word); }

// A one-entry side slot in front of a 4-ary min-heap: the slot never holds more than the heap's
// top, so the common push-then-pop of the best neighbour skips the heap. Push and pop O(log4 n).
class WalkOpenList {
public:
    // Keeps the heap's capacity for the next search.
    void clear() {
        heap_.clear();
        slotFull_ = false;
    }
    bool empty() const { return !slotFull_ && heap_.empty(); }
    void push(OpenEntry e) {
        if (slotFull_) {
            // The better entry takes the slot and the other goes to the heap, which keeps the slot
            // ahead of the heap's top.
            if (openBefore(e, slot_)) std::swap(e, slot_);
            heapPush(e);
        } else if (heap_.empty() || openBefore(e, heap_.front())) {
            slot_ = e;
            slotFull_ = true;
        } else {
            heapPush(e);
        }
    }
    // Must not be called on an empty list. A popped slot is not refilled from the heap; a later
    // push may fill it.
    OpenEntry pop() {
        if (slotFull_) {
            slotFull_ = false;
            return slot_;
        }
        const OpenEntry top = heap_.front();
        const OpenEntry last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) siftDown(last);
        return top;
    }

private:
    // Parents move down into the hole and e is written once at the end. The children of i are 4i +
    // 1 to 4i + 4, so entry 6 has parent (6 - 1) / 4 = 1.
    void heapPush(OpenEntry e) {
        std::size_t i = heap_.size();
        heap_.push_back(e);
        while (i > 0) {
            const std::size_t up = (i - 1) / 4;
            if (!openBefore(e, heap_[up])) break;
            heap_[i] = heap_[up];
            i = up;
        }
        heap_[i] = e;
    }
    // Places e, already taken off the end, from the top down: the best of up to four children
    // moves up until none comes before e. The heap must not be empty.
    void siftDown(OpenEntry e) {
        std::size_t i = 0;
        const std::size_t n = heap_.size();
        for (;;) {
            const std::size_t first = 4 * i + 1;
            if (first >= n) break;
            std::size_t best = first;
            for (std::size_t c = first + 1; c < first + 4 && c < n; ++c)
                if (openBefore(heap_[c], heap_[best])) best = c;
            if (!openBefore(heap_[best], e)) break;
            heap_[i] = heap_[best];
            i = best;
        }
        heap_[i] = e;
    }

    std::vector<OpenEntry> heap_;
    OpenEntry slot_{};
    bool slotFull_ = false;
};

// Records by node index, one per node of the box; grown, never shrunk; a generation replaces
// clearing. O(1) per access.
struct DenseWalkTable {
    // Sized before a search begins, so references from at stay good throughout it. It may be
    // larger than the box and hold records of earlier searches, which the stamp tells apart.
    std::vector<WalkNode> nodes;
    std::uint32_t generation = 0;
    WalkNode& at(std::uint32_t index) { return nodes[index]; }
};

// Open addressing with linear probing for boxes too large for the dense table; an entry belongs
// to the current search when its generation is the table's. Doubles (moving the current
// search's entries) whenever the capacity is below twice the entries plus 2.
struct SparseWalkTable {
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t generation = 0;
        WalkNode node;
    };
    std::vector<Entry> entries;
    std::uint32_t generation = 0;
    std::size_t count = 0;

    void begin() {
        // The size starts as a power of two and doubling keeps it one, which `size - 1` as a mask
        // relies on.
        if (entries.empty()) entries.assign(65536, Entry{});
        // Raising the generation empties the table at once. When it wraps to 0 the entries are
        // reset, since old marks could otherwise match a reused generation.
        if (++generation == 0) {
            for (Entry& e : entries) e.generation = 0;
            generation = 1;
        }
        count = 0;
    }
    // The multiplication spreads neighbouring indexes. The shift skips the lowest product bits,
    // which depend only on the lowest key bits.
    std::size_t slotOf(std::uint64_t key, std::size_t mask) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    }
    // Finds the record or creates it. The returned reference holds only until the next call,
    // because growing moves the entries. With 65536 slots the table doubles on the call after
    // 32768 entries, so a probe always meets a free slot.
    WalkNode& at(std::uint32_t index) {
        if (entries.size() < 2 * count + 2) grow();
        const std::size_t mask = entries.size() - 1;
        for (std::size_t s = slotOf(index, mask);; s = (s + 1) & mask) {
            Entry& e = entries[s];
            // A slot of another generation counts as free and ends the probe: nothing is removed
            // during a search, so the key cannot lie further on.
            if (e.generation != generation) {
                e = Entry{index, generation, WalkNode{}};
                count += 1;
                return e.node;
            }
            if (e.key == index) return e.node;
        }
    }
    void grow() {
        std::vector<Entry> old(entries.size() * 2);
        // After the swap `entries` is the larger table, its generations 0. The current generation
        // is at least 1 during a search, so its slots read as free.
        old.swap(entries);
        const std::size_t mask = entries.size() - 1;
        for (const Entry& e : old) {
            // Leftovers of earlier searches are dropped here; count needs no change, as it covers
            // the current search only.
            if (e.generation != generation) continue;
            std::size_t s = slotOf(e.key, mask);
            while (entries[s].generation == generation) s = (s + 1) & mask;
            entries[s] = e;
        }
    }
};

// The reference search's arrays by reference node index.
struct ReferenceWalkTable {
    std::vector<float> g, height;
    std::vector<std::int32_t> parent;
    // Holds the bare generation, without a closed bit, so a duplicate entry with the same cost is
    // expanded again.
    std::vector<std::uint32_t> stamp;
    std::uint32_t generation = 0;
    std::vector<std::pair<float, std::uint32_t>> heap;  // (f, node index), binary min-heap
};

// Buffers kept between searches to avoid allocation. Each kind of search has its own table, so
// comparing two searches does not mix their records.
struct WalkScratch {
    DenseWalkTable dense;
    SparseWalkTable sparse;
    ReferenceWalkTable reference;
    WalkOpenList open;
    std::vector<WalkPos> comparePath;
    WalkTable lastTable = WalkTable::Dense;
};

// One set per thread, so searches on different threads share no records. Within a thread a
// production search must finish before the next begins.
WalkScratch& walkScratch() {
    thread_local WalkScratch scratch;
    return scratch;
}

// Totals over all threads, unlike the scratch data, and therefore atomic.
std::atomic<long long> compareSearches{0}, compareDiffers{0}, compareMicros{0}, compareReferenceMicros{0};
std::atomic<int> loggedWalkFailures{0};

// The cost over flat ground without a multiplier: offsets 5 and 2 give 5 + 2 * 0.4142 = 5.83, two
// diagonals and three straight steps. stepCost charges no less than that per step, so apart from
// rounding the estimate does not exceed the real cost.
float octile(int x, int y, int gx, int gy) {
    const int dx = std::abs(x - gx), dy = std::abs(y - gy);
    return static_cast<float>(std::max(dx, dy)) + kOctileFactor * static_cast<float>(std::min(dx, dy));
}

// Expects a cell inside the walk grid. Only array sizes are tested here, and a column past the
// right edge would read the next row; groundValue has the same precondition.
const std::vector<WalkLayer>* decksOf(const SimState& state, int x, int y) {
    const std::size_t cell = static_cast<std::size_t>(y >> 2) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(x >> 2);
    if (cell >= state.walkLayerIndex.size()) return nullptr;
    const std::int32_t index = state.walkLayerIndex[cell];
    if (index < 0 || static_cast<std::size_t>(index) >= state.walkLayers.size()) return nullptr;
    return &state.walkLayers[static_cast<std::size_t>(index)];
}

bool insideWalkGrid(const SimState& state, int x, int y) {
    return x >= 0 && y >= 0 && x < 4 * state.walkWidth && y < 4 * state.walkLength;
}

int groundValue(const SimState& state, int x, int y) {
    const std::size_t cell = static_cast<std::size_t>(y >> 2) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(x >> 2);
    return cell < state.walkBits.size() ? walkValue(state.walkBits[cell], 4 * (y & 3) + (x & 3)) : 0;
}

// The value of walk cell (x, y) on a layer; 0 outside the grid or on a missing layer.
int layerValue(const SimState& state, int x, int y, int layer) {
    if (!insideWalkGrid(state, x, y)) return 0;
    if (layer == 0) return groundValue(state, x, y);
    const std::vector<WalkLayer>* decks = decksOf(state, x, y);
    return decks && static_cast<std::size_t>(layer) <= decks->size()
               ? walkValue((*decks)[static_cast<std::size_t>(layer) - 1].bits, 4 * (y & 3) + (x & 3))
               : 0;
}

// The step onto neighbour (x, y) from a node at height h on `layer`: its layer, value and height;
// false when it cannot be entered. `groundHeight` gives the neighbour's ground height.
template <class GroundHeight>
bool chooseStep(const SimState& state, const WalkSearch& r, int x, int y, int layer, float h, GroundHeight&& groundHeight, int& toLayer,
                int& value, float& toHeight) {
    // Preference order: ground within the step limit, the first deck within it, then the fallback
    // at the end. The ground wins even over a deck closer in height.
    const int ground = groundValue(state, x, y);
    if (ground != 0) {
        // Asked for only when needed, since a ground height may take a terrain interpolation.
        const float gh = groundHeight();
        if (std::fabs(gh - h) <= kWalkStepLimit) {
            toLayer = 0;
            value = ground;
            toHeight = gh;
            return true;
        }
    }
    if (const std::vector<WalkLayer>* decks = decksOf(state, x, y)) {
        const int slot = 4 * (y & 3) + (x & 3);
        for (std::size_t i = 0; i < decks->size(); ++i) {
            const int v = walkValue((*decks)[i].bits, slot);
            if (v != 0 && std::fabs(static_cast<float>((*decks)[i].height) - h) <= kWalkStepLimit) {
                toLayer = static_cast<int>(i) + 1;
                value = v;
                toHeight = static_cast<float>((*decks)[i].height);
                // A deck at or past the layer count has no node in this search. Later decks have
                // higher numbers still, so the step is refused at once.
                return toLayer < r.layers;
            }
        }
    }
    // From ground to walkable ground a step may cross any height difference and pays for it in
    // stepCost. The goal cell can be entered as ground from any height and even with value 0.
    if ((layer == 0 && ground != 0) || (x == r.goalX && y == r.goalY)) {
        toLayer = 0;
        value = ground;
        toHeight = groundHeight();
        return true;
    }
    return false;
}

// Height counts 0.05 per unit, so the step limit of 160 adds 8. Value 1 costs three times and
// value 3 four times as much; others are plain. A straight step onto value 1 with a rise of 20
// costs (1 + 1) * 3 = 6.
float stepCost(int d, float fromHeight, float toHeight, int value) {
    float cost = (d < 4 ? 1.0f : kDiagonalStep) + 0.05f * std::fabs(toHeight - fromHeight);
    if (value == 1) cost *= 3;
    else if (value == 3) cost *= 4;
    return cost;
}

// A* over the box's (x, y, layer) nodes. An improved node is pushed again instead of being moved
// in the open list, and outdated entries are skipped when popped. The table may be dense or
// hashed, so records are reached only through at, and no reference may be used after a later at
// call.
template <class Table>
bool runProductionSearch(const SimState& state, const WalkSearch& r, Table& table, std::uint32_t generation, WalkOpenList& open,
                         std::vector<WalkPos>& path, std::int64_t& expanded) {
    const std::uint32_t w = static_cast<std::uint32_t>(r.width), hgt = static_cast<std::uint32_t>(r.height);
    const std::uint32_t plane = w * hgt;
    const std::uint32_t reached = generation * 4 + 2;
    // x runs fastest, then y, then layer: in a 100 x 50 box, (3, 2) on layer 1 is 3 + 100 * (2 +
    // 50) = 5203. The walk back undoes this with 5203 % 100 = 3, 52 % 50 = 2 and 5203 / 5000 = 1.
    auto indexOf = [&](int x, int y, int layer) {
        return static_cast<std::uint32_t>(x - r.x0) + w * (static_cast<std::uint32_t>(y - r.y0) + hgt * static_cast<std::uint32_t>(layer));
    };
    auto wordOf = [&](int x, int y, int layer) {
        // y has 16 bits, x 13 and the layer 3. searchWalk hands larger boxes to the reference
        // search, because their fields would overlap.
        return static_cast<std::uint32_t>(y - r.y0) << 16 | static_cast<std::uint32_t>(x - r.x0) << 3 | static_cast<std::uint32_t>(layer);
    };
    open.clear();
    {
        WalkNode& start = table.at(indexOf(r.startX, r.startY, r.startLayer));
        start = WalkNode{0, -1, reached, walkHeight(state, r.startX, r.startY | r.startLayer << 13)};
    }
    open.push({octile(r.startX, r.startY, r.goalX, r.goalY), wordOf(r.startX, r.startY, r.startLayer)});
    // The cap is per layer: a cap of 60000 with 2 layers allows 120000 expansions.
    const std::int64_t limit = std::int64_t{r.layers} * r.cap;
    expanded = 0;
    while (!open.empty() && expanded < limit) {
        const OpenEntry e = open.pop();
        const int x = r.x0 + static_cast<int>((e.word >> 3) & 0x1FFF), y = r.y0 + static_cast<int>(e.word >> 16);
        const int layer = static_cast<int>(e.word & 7);
        const std::uint32_t index = indexOf(x, y, layer);
        WalkNode& node = table.at(index);
        // The entry is outdated when its g exceeds the record's. The tolerance covers the rounding
        // from adding and subtracting the heuristic.
        if (e.f - octile(x, y, r.goalX, r.goalY) > node.g + 0.001f) continue;
        // Tested on popping, not on pushing, because a cheaper way may turn up while the goal
        // waits in the list. The layer does not matter.
        if (x == r.goalX && y == r.goalY) {
            for (std::int32_t at = static_cast<std::int32_t>(index); at >= 0; at = table.at(static_cast<std::uint32_t>(at)).parent) {
                const std::uint32_t u = static_cast<std::uint32_t>(at);
                path.push_back(walkPos(r.x0 + static_cast<int>(u % w), r.y0 + static_cast<int>((u / w) % hgt), static_cast<int>(u / plane)));
            }
            std::reverse(path.begin(), path.end());
            return true;
        }
        // Counted before the closed test. The reference search expands such duplicates too, so
        // both report the same count and meet the cap at the same point.
        expanded += 1;
        if (node.stamp & 1) continue;
        node.stamp |= 1;
        // Copied because the at calls below may grow the hashed table and leave `node` dangling.
        const float g = node.g, h = node.height;
        for (int d = 0; d < 8; ++d) {
            const int nx = x + kSearchDx[d], ny = y + kSearchDy[d];
            if (nx < r.x0 || nx > r.x1 || ny < r.y0 || ny > r.y1) continue;
            auto groundHeight = [&]() {
                WalkNode& ground = table.at(indexOf(nx, ny, 0));
                // Shifting drops the two state bits, leaving the generation. A height cached here
                // leaves both bits clear, so the node still counts as unreached and its g of 0 is
                // not compared.
                if ((ground.stamp >> 2) != generation) {
                    ground = WalkNode{0, -1, generation * 4, walkHeight(state, nx, ny)};
                }
                return ground.height;
            };
            int toLayer = 0, value = 0;
            float toHeight = 0;
            if (!chooseStep(state, r, nx, ny, layer, h, groundHeight, toLayer, value, toHeight)) continue;
            const float tentative = g + stepCost(d, h, toHeight, value);
            const std::uint32_t target = indexOf(nx, ny, toLayer);
            WalkNode& t = table.at(target);
            // The closed bit is masked out, so a closed node can still be improved. Only a
            // strictly lower cost replaces the record; on a tie the first parent stays.
            if ((t.stamp & ~1u) == reached && !(tentative < t.g)) continue;
            t.g = tentative;
            t.parent = static_cast<std::int32_t>(index);
            // Also clears the closed bit, so an improved node is expanded again.
            t.stamp = reached;
            t.height = toHeight;
            open.push({tentative + octile(nx, ny, r.goalX, r.goalY), wordOf(nx, ny, toLayer)});
        }
    }
    return false;
}

// A box of the stated size holding both ends, the start on a layer below the count.
bool walkRequestValid(const WalkSearch& r) {
    // Size and corners are stored separately and must agree, because the indexes are built from
    // both: corners 10 and 19 need a width of 10.
    if (r.width <= 0 || r.height <= 0 || r.layers <= 0 || r.x1 - r.x0 + 1 != r.width || r.y1 - r.y0 + 1 != r.height) return false;
    auto inside = [&](int x, int y) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; };
    return inside(r.startX, r.startY) && inside(r.goalX, r.goalY) && r.startLayer >= 0 && r.startLayer < r.layers;
}

// Only presence counts: a variable set to 0 turns the mode on as well.
bool walkSwitch(const char* value) { return value != nullptr; }

bool compareMode() {
    // Read on the first call and then fixed, so later changes to the environment have no effect.
    static const bool on = walkSwitch(envVar("VESK_DEBUG_WALK_COMPARE"));
    return on;
}

bool sparseMode() {
    static const bool on = walkSwitch(envVar("VESK_DEBUG_WALK_SPARSE"));
    return on;
}

long long microsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

WalkTable lastWalkTable() { return walkScratch().lastTable; }
std::uint32_t walkDenseGeneration() { return walkScratch().dense.generation; }
// Affects the calling thread only; its next production search uses the value plus one. Lowering it
// can make stamps left by earlier searches pass for current ones.
void setWalkDenseGeneration(std::uint32_t generation) { walkScratch().dense.generation = generation; }

// Chooses the search and table by box size; the outcome goes to path and expanded, which are
// cleared first. The path stays empty unless the goal is reached.
bool searchWalk(SimState& state, const WalkSearch& r, std::vector<WalkPos>& path, std::int64_t& expanded) {
    path.clear();
    expanded = 0;
    WalkScratch& scratch = walkScratch();
    if (r.width > 8192 || r.height > 65536 || r.layers > 8) {
        const bool found = searchWalkReference(state, r, path, expanded);
        scratch.lastTable = WalkTable::Reference;
        return found;
    }
    // Returns before the generation or lastTable changes, so a refused request leaves both as they
    // were.
    if (!walkRequestValid(r)) return false;
    DenseWalkTable& dense = scratch.dense;
    // At the end of the range the stamps are cleared, because numbering restarts at 1 and old
    // stamps could match again.
    if (++dense.generation >= kDenseGenerationEnd) {
        for (WalkNode& n : dense.nodes) n.stamp = 0;
        dense.generation = 1;
    }
    // Multiplied in 64 bits: the largest box let through, 8192 x 65536 x 8, has 2^32 nodes.
    const std::uint64_t nodes = std::uint64_t(r.width) * std::uint64_t(r.height) * std::uint64_t(r.layers);
    if (nodes > kDenseNodeLimit || sparseMode()) {
        scratch.lastTable = WalkTable::Sparse;
        scratch.sparse.begin();
        // Every entry of an earlier search reads as new, so the records need no generation.
        return runProductionSearch(state, r, scratch.sparse, 1, scratch.open, path, expanded);
    }
    scratch.lastTable = WalkTable::Dense;
    // Added records have stamp 0, which belongs to no search, since the generation is at least 1
    // here.
    if (dense.nodes.size() < nodes) dense.nodes.resize(static_cast<std::size_t>(nodes));
    return runProductionSearch(state, r, dense, dense.generation, scratch.open, path, expanded);
}

// The plain form of the same A*: no height cache, no closed bit, a standard binary heap. Steps,
// costs and tie order must stay equal to the production search, because compare mode expects the
// same path and expansion count.
bool searchWalkReference(SimState& state, const WalkSearch& r, std::vector<WalkPos>& path, std::int64_t& expanded) {
    path.clear();
    expanded = 0;
    if (!walkRequestValid(r)) return false;
    ReferenceWalkTable& t = walkScratch().reference;
    const std::uint64_t L = static_cast<std::uint64_t>(r.layers), w = static_cast<std::uint64_t>(r.width);
    const std::size_t nodes = static_cast<std::size_t>(w * static_cast<std::uint64_t>(r.height) * L);
    // The four arrays grow together, so the size of one stands for all.
    if (t.g.size() < nodes) {
        t.g.resize(nodes);
        t.height.resize(nodes);
        t.parent.resize(nodes);
        t.stamp.resize(nodes, 0);
    }
    if (++t.generation == 0) {
        std::fill(t.stamp.begin(), t.stamp.end(), 0u);
        t.generation = 1;
    }
    auto indexOf = [&](int x, int y, int layer) {
        // Here the layer runs fastest: in a box 100 wide with 2 layers, (3, 2) on layer 1 is 1 + 2
        // * (3 + 200) = 407.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(layer) +
                                          L * (static_cast<std::uint64_t>(x - r.x0) + w * static_cast<std::uint64_t>(y - r.y0)));
    };
    // The standard heap functions keep the greatest element on top, so the order is reversed to
    // get the smallest f first.
    auto later = [](const std::pair<float, std::uint32_t>& a, const std::pair<float, std::uint32_t>& b) {
        return a.first > b.first || (a.first == b.first && a.second > b.second);
    };
    t.heap.clear();
    const std::uint32_t start = indexOf(r.startX, r.startY, r.startLayer);
    t.g[start] = 0;
    t.parent[start] = -1;
    t.stamp[start] = t.generation;
    t.height[start] = walkHeight(state, r.startX, r.startY | r.startLayer << 13);
    t.heap.emplace_back(octile(r.startX, r.startY, r.goalX, r.goalY), start);
    const std::int64_t limit = std::int64_t{r.layers} * r.cap;
    while (!t.heap.empty() && expanded < limit) {
        // Moves the smallest entry to the back, from where it is read and removed.
        std::pop_heap(t.heap.begin(), t.heap.end(), later);
        const auto [f, index] = t.heap.back();
        t.heap.pop_back();
        const int layer = static_cast<int>(index % L);
        const std::uint64_t cell = index / L;
        const int x = r.x0 + static_cast<int>(cell % w), y = r.y0 + static_cast<int>(cell / w);
        if (f - octile(x, y, r.goalX, r.goalY) > t.g[index] + 0.001f) continue;
        if (x == r.goalX && y == r.goalY) {
            for (std::int32_t at = static_cast<std::int32_t>(index); at >= 0; at = t.parent[static_cast<std::size_t>(at)]) {
                const std::uint64_t u = static_cast<std::uint64_t>(at), c = u / L;
                path.push_back(walkPos(r.x0 + static_cast<int>(c % w), r.y0 + static_cast<int>(c / w), static_cast<int>(u % L)));
            }
            std::reverse(path.begin(), path.end());
            return true;
        }
        expanded += 1;
        const float g = t.g[index], h = t.height[index];
        for (int d = 0; d < 8; ++d) {
            const int nx = x + kSearchDx[d], ny = y + kSearchDy[d];
            if (nx < r.x0 || nx > r.x1 || ny < r.y0 || ny > r.y1) continue;
            auto groundHeight = [&]() { return walkHeight(state, nx, ny); };
            int toLayer = 0, value = 0;
            float toHeight = 0;
            if (!chooseStep(state, r, nx, ny, layer, h, groundHeight, toLayer, value, toHeight)) continue;
            const float tentative = g + stepCost(d, h, toHeight, value);
            const std::uint32_t target = indexOf(nx, ny, toLayer);
            if (t.stamp[target] == t.generation && !(t.g[target] > tentative)) continue;
            t.g[target] = tentative;
            t.parent[target] = static_cast<std::int32_t>(index);
            t.stamp[target] = t.generation;
            t.height[target] = toHeight;
            t.heap.emplace_back(tentative + octile(nx, ny, r.goalX, r.goalY), target);
            std::push_heap(t.heap.begin(), t.heap.end(), later);
        }
    }
    return false;
}

// Scans square rings of growing radius, so the hit is the nearest by the larger of the two
// offsets; within a ring the lowest y, then x, wins. The starting cell itself is not tested. With
// no hit within 40 cells, x, y and layer stay unchanged.
void snapToWalkable(const SimState& state, const WalkSearch& box, int& x, int& y, int& layer, bool groundAnyHeight) {
    // Candidates are compared with the height of the original place, not with that of their
    // neighbours.
    const float h = walkHeight(state, x, y | layer << 13);
    for (int radius = 1; radius <= 40; ++radius) {
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                // Skips the inside of the square, which smaller radii have covered.
                if (dy != -radius && dy != radius && dx != -radius && dx != radius) continue;
                const int cx = x + dx, cy = y + dy;
                if (cx < box.x0 || cx > box.x1 || cy < box.y0 || cy > box.y1 || !insideWalkGrid(state, cx, cy)) continue;
                const int found = walkLayerAt(state, cx, cy, groundAnyHeight, h);
                if (found < 0) continue;
                x = cx;
                y = cy;
                layer = found;
                return;
            }
        }
    }
}

// Lists the template and height of each item standing on the cell, for the failure log. It scans
// the whole item list, so it does not belong in a search loop.
std::string describeWalkCell(const SimState& state, int x, int y) {
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    if (!map) return {};
    const int cx = x >> 2, cy = y >> 2;
    std::string out;
    for (std::size_t i = 0; i < map->items.size(); ++i) {
        const GridData::Item& it = map->items[i];
        if (it.removed) continue;
        const ItemInfo info = itemInfo(state, static_cast<int>(i));
        if (cx < info.x || cy < info.y || cx >= std::int64_t{info.x} + info.width || cy >= std::int64_t{info.y} + info.length) continue;
        const std::string name = it.templateIndex < map->templateNames.size() ? map->templateNames[it.templateIndex] : std::string();
        out += " " + name + "@" + std::to_string(it.height);
    }
    return out;
}

// Sets up one search: chooses the box, moves unusable ends to walkable cells, counts the layers
// and runs it. Both ends must lie in the box before they are moved. False leaves path empty.
bool findWalkPath(SimState& state, int startX, int startPackedY, int goalX, int goalPackedY, std::vector<WalkPos>& path, bool wide,
                  bool logFailure) {
    path.clear();
    const int maxX = 4 * state.walkWidth - 1, maxY = 4 * state.walkLength - 1;
    int sx = startX, sy = startPackedY & 0x1FFF, sl = (startPackedY >> 13) & 7;
    int gx = goalX, gy = goalPackedY & 0x1FFF;
    WalkSearch r;
    if (wide) {
        // The wide box is centred on the goal and ignores the start, so a start more than 400
        // cells below it or 403 above on an axis fails at once. Its 804 x 804 cells with 7 layers
        // make 4524912 nodes, too many for the dense table.
        r.x0 = std::max(0, gx - 400);
        r.x1 = std::min(gx + 403, maxX);
        r.y0 = std::max(0, gy - 400);
        r.y1 = std::min(gy + 403, maxY);
        r.cap = 600000;
    } else {
        // The narrow box spans both ends with a margin of 64 walk cells for detours, cut at the
        // grid's edge.
        r.x0 = std::max(0, std::min(sx, gx) - 64);
        r.x1 = std::min(std::max(sx, gx) + 64, maxX);
        r.y0 = std::max(0, std::min(sy, gy) - 64);
        r.y1 = std::min(std::max(sy, gy) + 64, maxY);
        r.cap = 60000;
    }
    r.width = r.x1 - r.x0 + 1;
    r.height = r.y1 - r.y0 + 1;
    // An empty walk grid makes the upper corner -1 and so the size 0.
    if (r.width <= 0 || r.height <= 0) return false;
    auto inBox = [&](int x, int y) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; };
    if (!inBox(sx, sy) || !inBox(gx, gy)) return false;
    // A start on the ground may move to ground at any height, one on a deck only to a layer near
    // its level. If nothing is found the search still runs from the given cell.
    if (!insideWalkGrid(state, sx, sy) || layerValue(state, sx, sy, sl) == 0) snapToWalkable(state, r, sx, sy, sl, sl == 0);
    // The layer bits of the goal are not used: a walkable value on the ground or a deck is enough,
    // as the search ends on whichever layer it reaches.
    bool goalUsable = insideWalkGrid(state, gx, gy) && groundValue(state, gx, gy) != 0;
    if (!goalUsable && insideWalkGrid(state, gx, gy))
        if (const std::vector<WalkLayer>* decks = decksOf(state, gx, gy))
            for (const WalkLayer& deck : *decks) goalUsable = goalUsable || walkValue(deck.bits, 4 * (gy & 3) + (gx & 3)) != 0;
    if (!goalUsable) {
        int gl = 0;
        snapToWalkable(state, r, gx, gy, gl, true);
    }
    r.layers = 1;
    // Only cells inside the box are counted, which keeps the node table as small as the box
    // allows. The ground adds one to the most decks found.
    if (state.walkLayerMax > 0) {
        std::size_t most = 0;
        for (int cy = r.y0 >> 2; cy <= r.y1 >> 2; ++cy) {
            for (int cx = r.x0 >> 2; cx <= r.x1 >> 2; ++cx) {
                const std::size_t cell = static_cast<std::size_t>(cy) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(cx);
                if (cell >= state.walkLayerIndex.size()) continue;
                const std::int32_t index = state.walkLayerIndex[cell];
                if (index >= 0 && static_cast<std::size_t>(index) < state.walkLayers.size())
                    most = std::max(most, state.walkLayers[static_cast<std::size_t>(index)].size());
            }
        }
        r.layers = 1 + static_cast<int>(most);
    }
    r.startX = sx;
    r.startY = sy;
    // A start layer at or past the count would make the request invalid, so it falls back to the
    // ground.
    r.startLayer = sl < r.layers ? sl : 0;
    r.goalX = gx;
    r.goalY = gy;
    std::int64_t expanded = 0;
    bool found = false;
    if (!compareMode()) {
        found = searchWalk(state, r, path, expanded);
    } else {
        WalkScratch& scratch = walkScratch();
        std::vector<WalkPos>& other = scratch.comparePath;
        std::int64_t otherExpanded = 0;
        bool otherFound = false;
        const long long n = compareSearches.fetch_add(1) + 1;
        auto timed = [](auto&& run, std::atomic<long long>& total) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool result = run();
            total += microsSince(t0);
            return result;
        };
        auto production = [&] { return searchWalk(state, r, path, expanded); };
        auto reference = [&] { return searchWalkReference(state, r, other, otherExpanded); };
        // The order alternates so that neither timing always gains from memory the other has just
        // touched.
        if (n % 2 == 0) {
            otherFound = timed(reference, compareReferenceMicros);
            found = timed(production, compareMicros);
        } else {
            found = timed(production, compareMicros);
            otherFound = timed(reference, compareReferenceMicros);
        }
        // Paths are compared only when the production search found one. Found flags and expansion
        // counts must match in every case.
        const bool differ = found != otherFound || expanded != otherExpanded || (found && path != other);
        // Every difference is counted, but only the first 20 are logged.
        if (differ && compareDiffers.fetch_add(1) < 20)
            logWrite(LogLevel::Info,
                     formatString("walk compare: differs: (%d,%d L%d) -> (%d,%d), box %dx%d, %d layers: found %d / reference %d, "
                                  "expanded %d / %d, path %zu / %zu steps",
                                  r.startX, r.startY, r.startLayer, r.goalX, r.goalY, r.width, r.height, r.layers, found ? 1 : 0,
                                  otherFound ? 1 : 0, static_cast<int>(expanded), static_cast<int>(otherExpanded), path.size(),
                                  other.size()));
        if (n % 1000 == 0)
            logWrite(LogLevel::Info, formatString("walk compare: %lld searches, %lld differ; %.1f ms, reference %.1f ms", n,
                                                  compareDiffers.load(), compareMicros.load() / 1000.0,
                                                  compareReferenceMicros.load() / 1000.0));
    }
    if (found) return true;
    path.clear();
    if (logFailure && debugSim()) {
        // Stopping below the limit means the open list ran dry, so the box holds no way; otherwise
        // the cap ended the search.
        const bool noWay = expanded < std::int64_t{r.layers} * r.cap;
        if (noWay) state.pathsUnconnected += 1;
        else state.pathsAtCap += 1;
        if (loggedWalkFailures.fetch_add(1) < 25)
            logWrite(LogLevel::Info,
                     formatString("sim: walk failed (%s): (%d,%d L%d code %d) -> (%d,%d code %d), box %dx%d, %d layers, %d expanded; "
                                  "start:%s; goal:%s",
                                  noWay ? "no way" : "cap", r.startX, r.startY, r.startLayer, layerValue(state, r.startX, r.startY, r.startLayer),
                                  r.goalX, r.goalY, layerValue(state, r.goalX, r.goalY, 0), r.width, r.height, r.layers,
                                  static_cast<int>(expanded), describeWalkCell(state, r.startX, r.startY).c_str(),
                                  describeWalkCell(state, r.goalX, r.goalY).c_str()));
    }
    return false;
}

// Sends a walker off in one of three ways: near the view it gets a searched path; if that fails it
// is put at the target; elsewhere it gets only a travel time. An invalid walker index is ignored.
void startWalk(SimState& state, int walker, int fromX, int fromPackedY, int toX, int toPackedY) {
    if (walker < 0 || static_cast<std::size_t>(walker) >= state.walkers.size()) return;
    // Looks the walker up by index at each use, so no reference is held across the path searches.
    auto W = [&]() -> Walker& { return state.walkers[static_cast<std::size_t>(walker)]; };
    W().pathPos = 0;
    // Stays at -1 for a walk near the view; only the distant case below sets a duration.
    W().timer = -1.0f;
    const render::Vec3 target = walkPoint(state, toX, toPackedY);
    const render::Vec3 start = walkPoint(state, fromX, fromPackedY);
    W().dest = target;
    const WalkPos goal = walkPos(toX, toPackedY & 0x1FFF, (toPackedY >> 13) & 7);
    const float dx = start.x - state.viewPos.x, dz = start.z - state.viewPos.z;
    // 202500 is 450 squared, so the search is made only for starts within 450 world units of a
    // known view position. Height is ignored.
    if (state.viewPosKnown && dx * dx + dz * dz < 202500.0f) {
        std::vector<WalkPos> path;
        bool found = findWalkPath(state, fromX, fromPackedY, toX, toPackedY, path, false, false);
        // The wide box is tried only after the narrow one fails, and only this attempt logs, so a
        // walk is reported at most once.
        if (!found) found = findWalkPath(state, fromX, fromPackedY, toX, toPackedY, path, true, true);
        Walker& w = W();
        if (found) {
            state.pathCount += 1;
            for (const WalkPos p : path) {
                // Tallies what the found path crosses, by walk value. A goal entered with value 0
                // counts as blocked.
                switch (layerValue(state, walkPosX(p), walkPosY(p), walkPosLayer(p))) {
                case 0: state.blockedCells += 1; break;
                case 1: state.crossingCells += 1; break;
                case 2: state.pavementCells += 1; break;
                default: state.openCells += 1; break;
                }
            }
            w.path = std::move(path);
            w.pathPos = 0;
        } else {
            w.path.assign(1, goal);
            // The position lies past the single path cell, so no steps are left, and the walker
            // stands at its target.
            w.pathPos = 1;
            w.pos = target;
            state.pathsFailed += 1;
        }
        return;
    }
    Walker& w = W();
    const float tx = target.x - start.x, tz = target.z - start.z;
    // Straight-line time with a floor on the speed, which avoids a division by zero: 30 units take
    // 20 at speed 1.5 and 150 at speed 0.
    w.timer = std::sqrt(tx * tx + tz * tz) / std::max(w.speed, 0.2f);
    w.path.assign(1, goal);
    w.pathPos = 1;
}

} // namespace vesk::engine::sim
