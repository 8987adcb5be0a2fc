// The fences of the furnishing phase: the imported barrier lines as rows of fence pieces, short
// fences between neighbouring back yards, then the yards' own furnishing.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace vesk::engine {

namespace {

constexpr std::int32_t kBarrierFenceBudget = 12000;
constexpr std::int32_t kYardFenceBudget = 6000;

double barrierLength(const OsmBarrier& barrier) {
    double length = 0;
    for (std::size_t i = 1; i < barrier.line.size(); ++i)
        length += std::hypot(barrier.line[i].x - barrier.line[i - 1].x, barrier.line[i].z - barrier.line[i - 1].z);
    return length;
}

// Every barrier by its kind's row, shortest first, until the budget is spent. Returns the pieces.
std::int32_t placeBarrierFences(OsmFurnishing& phase, const std::vector<OsmBarrier>& barriers) {
    std::vector<double> lengths(barriers.size());
    std::transform(barriers.begin(), barriers.end(), lengths.begin(), barrierLength);
    std::vector<std::size_t> order(barriers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    std::int32_t total = 0;
    for (std::size_t b : order) {
        if (total >= kBarrierFenceBudget) break;
        const std::optional<OsmFenceRow> row = osmFenceTemplates(phase.grid, barriers[b].kind);
        if (!row) continue;
        total += osmPlaceFence(phase.vm, phase.grid, phase.state, *row, barriers[b].line, false, kBarrierFenceBudget - total);
    }
    return total;
}

// The row of a yard join's tag: plank fences, hedges, wire fences and garden fences by its last
// decimal digit.
std::optional<OsmFenceRow> yardJoinRow(const GridObj* grid, std::int32_t tag) {
    switch (static_cast<std::uint32_t>(tag) % 10) {
    case 5:
    case 6:
    case 7: return osmFenceTemplates(grid, OsmBarrierKind::Hedge);
    case 8:
        return osmTemplateKnown(grid, osmGardenFenceRow().name) ? osmGardenFenceRow()
                                                                : osmFenceTemplates(grid, OsmBarrierKind::PlankFence);
    case 9: return osmFenceTemplates(grid, OsmBarrierKind::WireFence);
    default: return osmFenceTemplates(grid, OsmBarrierKind::PlankFence);
    }
}

// Two joins in three get a seven-cell fence out from the join, ending at the first obstacle.
std::int32_t placeYardJoinFences(OsmFurnishing& phase) {
    std::int32_t total = 0;
    for (const OsmYardJoin& join : phase.state.yardJoins) {
        if (total >= kYardFenceBudget) break;
        if (!std::isfinite(join.at.x) || !std::isfinite(join.at.z)) continue;
        const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::int64_t>(join.tag)) * 977u +
                                  static_cast<std::uint64_t>(std::llround(join.at.x * 16)) * 31u +
                                  static_cast<std::uint64_t>(std::llround(join.at.z * 16));
        if ((osmFmix64(key) & 0xFFFFFFFFu) % 3 == 0) continue;
        const std::optional<OsmFenceRow> row = yardJoinRow(phase.grid, join.tag);
        if (!row) continue;
        const OsmPoint d = join.direction;
        const std::vector<OsmPoint> line{{join.at.x + 0.3 * d.x, join.at.z + 0.3 * d.z},
                                         {join.at.x + 7.3 * d.x, join.at.z + 7.3 * d.z}};
        total += osmPlaceFence(phase.vm, phase.grid, phase.state, *row, line, true, kYardFenceBudget - total);
    }
    return total;
}

} // namespace

void osmPlaceFencesAndYards(OsmFurnishing& phase) {
    static const std::vector<OsmBarrier> kNoBarriers;
    const std::vector<OsmBarrier>& barriers = phase.state.data ? phase.state.data->barriers : kNoBarriers;
    const std::int32_t barrierPieces = placeBarrierFences(phase, barriers);
    const std::int32_t yardPieces = placeYardJoinFences(phase);
    logWrite(LogLevel::Info, formatString("osm: fences: %zu OSM barriers (%d pieces), %d pieces between yards (%zu joins)",
                                          barriers.size(), barrierPieces, yardPieces, phase.state.yardJoins.size()));
    osmFurnishFromTemplates(phase.vm, phase.grid, phase.state, phase.planting, phase.paint);
}

} // namespace vesk::engine
