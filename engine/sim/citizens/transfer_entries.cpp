// Transfer entries: per line-stop entry, the entries a rider may change to after riding to the
// line's next stop. Two builds of one rule: the plain pair loop, and the index by cell buckets
// that the simulation uses; a test checks them against each other.
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/lane_graph.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::sim {

namespace {

// One entry's stop as the rule sees it: whether it has an item, its box centre in cells (integer
// halves) and the catchment of its stop object.
struct TransferStop {
    bool hasItem = false;
    std::int64_t cx = 0, cy = 0;
    float catchment = 100.0f;
};

std::vector<TransferStop> transferStops(SimState& state) {
    std::vector<TransferStop> out(state.lineStops.size());
    for (std::size_t e = 0; e < out.size(); ++e) {
        const LineStopState* stop = entryStop(state, static_cast<int>(e));
        if (!stop || stop->item < 0) continue;
        const ItemInfo box = itemInfo(state, stop->item);
        TransferStop& t = out[e];
        t.hasItem = true;
        t.cx = std::int64_t{box.x} + box.width / 2;
        t.cy = std::int64_t{box.y} + box.length / 2;
        if (stop->controller && state.vm) t.catchment = fieldFloat(*state.vm, stop->controller.get(), u"catchmentArea", 100.0f);
    }
    return out;
}

float transferCellSize(const SimState& state) {
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    return map ? laneCellSize(*map) : 3.0f;
}

// j joins when the larger catchment reaches the distance between the centres.
bool transferReaches(const TransferStop& n, const TransferStop& j, float s) {
    const float r = std::max(n.catchment, j.catchment);
    const auto dx = static_cast<float>(n.cx - j.cx), dy = static_cast<float>(n.cy - j.cy);
    return r * r >= (dx * dx + dy * dy) * s * s;
}

// The (i, n) pairs the rule runs over: entries whose stop and next stop have an item.
template <typename Join>
void forEachTransferSource(SimState& state, const std::vector<TransferStop>& stops, Join&& join) {
    for (std::size_t i = 0; i < state.lineStops.size(); ++i) {
        if (LineStopState* stop = entryStop(state, static_cast<int>(i))) stop->transfers.clear();
        const int n = nextStopEntry(state, static_cast<int>(i));
        if (n < 0 || !stops[i].hasItem || !stops[static_cast<std::size_t>(n)].hasItem) continue;
        join(i, static_cast<std::size_t>(n));
    }
}

} // namespace

void buildTransferEntriesByPairs(SimState& state) {
    const std::vector<TransferStop> stops = transferStops(state);
    const float s = transferCellSize(state);
    forEachTransferSource(state, stops, [&](std::size_t i, std::size_t n) {
        std::vector<std::uint64_t>& list = entryStop(state, static_cast<int>(i))->transfers;
        for (std::size_t j = 0; j < stops.size(); ++j)
            if (j != n && stops[j].hasItem && transferReaches(stops[n], stops[j], s)) list.push_back(j);
    });
}

void buildTransferEntries(SimState& state) {
    const std::vector<TransferStop> stops = transferStops(state);
    const float s = transferCellSize(state);
    // Buckets of 8 x 8 cells over the stop centres, each a list of entries in ascending order.
    // A query visits the buckets within the largest reach of any pair, then sorts its finds:
    // O(candidates log candidates) per entry instead of O(entries).
    constexpr std::int64_t kBucket = 8;
    float widest = 0;
    bool finite = std::isfinite(s) && s > 0;
    std::int64_t minX = 0, minY = 0, maxX = -1, maxY = -1;
    for (const TransferStop& t : stops) {
        if (!t.hasItem) continue;
        if (!std::isfinite(t.catchment)) finite = false;
        widest = std::max(widest, std::fabs(t.catchment));
        if (maxX < minX) minX = maxX = t.cx, minY = maxY = t.cy;
        minX = std::min(minX, t.cx), maxX = std::max(maxX, t.cx), minY = std::min(minY, t.cy), maxY = std::max(maxY, t.cy);
    }
    const float reachCells = finite ? widest / s + 1.0f : 0.0f;
    const std::int64_t spanX = (maxX - minX) / kBucket + 1, spanY = (maxY - minY) / kBucket + 1;
    // Catchments that are not numbers, or reach across the whole box, gain nothing from buckets.
    if (!finite || maxX < minX || reachCells >= static_cast<float>(std::max(maxX - minX, maxY - minY)) || spanX * spanY > 1 << 22) {
        buildTransferEntriesByPairs(state);
        return;
    }
    std::vector<std::vector<std::uint32_t>> buckets(static_cast<std::size_t>(spanX * spanY));
    auto bucketOf = [&](std::int64_t x, std::int64_t y) {
        return static_cast<std::size_t>((y - minY) / kBucket * spanX + (x - minX) / kBucket);
    };
    for (std::size_t j = 0; j < stops.size(); ++j)
        if (stops[j].hasItem) buckets[bucketOf(stops[j].cx, stops[j].cy)].push_back(static_cast<std::uint32_t>(j));
    const auto reach = static_cast<std::int64_t>(std::ceil(reachCells));
    std::vector<std::uint32_t> found;
    forEachTransferSource(state, stops, [&](std::size_t i, std::size_t n) {
        const TransferStop& at = stops[n];
        const std::int64_t bx0 = (std::max(at.cx - reach, minX) - minX) / kBucket, bx1 = (std::min(at.cx + reach, maxX) - minX) / kBucket;
        const std::int64_t by0 = (std::max(at.cy - reach, minY) - minY) / kBucket, by1 = (std::min(at.cy + reach, maxY) - minY) / kBucket;
        found.clear();
        for (std::int64_t by = by0; by <= by1; ++by)
            for (std::int64_t bx = bx0; bx <= bx1; ++bx)
                for (const std::uint32_t j : buckets[static_cast<std::size_t>(by * spanX + bx)])
                    if (j != n && transferReaches(at, stops[j], s)) found.push_back(j);
        std::sort(found.begin(), found.end());
        std::vector<std::uint64_t>& list = entryStop(state, static_cast<int>(i))->transfers;
        list.assign(found.begin(), found.end());
    });
}

} // namespace vesk::engine::sim
