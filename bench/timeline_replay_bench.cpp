// Replay of a year of the player's timeline against the same edits applied directly.
//
// BM_TimelineReplay: 365 days of 200 actions each on a 1024 x 1024 map: 140 houses placed (1 x 1,
// at distinct cells), 40 of the previous day's houses demolished (houses instead on day 1) and 20
// round raise brushes.
// Ours replays the days with one applyChanges call (items found by snapshot, conflicts tested,
// one edit batch). The peer makes the same edits directly through the edit-batch calls in one
// batch, knowing every item's index. "ratio" is our time over the peer's: the timeline's overhead.
#include "core/log.h"
#include "core/vfs.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/terrain_brushes.h"
#include "engine/map/timeline.h"
#include "engine/map/timeline_replay.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

// Builds one random year in two forms from the same Edit values: days, a plain list for the peer,
// and the action lists held by the timeline. Each iteration plays both into fresh copies of one
// start map, with the clock around the edits but not the resets. Afterwards the heights must match
// exactly and the numbers of standing items must agree, or the run is marked as failed. Edits are
// numbered through the whole year, and on the peer's side that number links a delete to its
// create.
constexpr int kSide = 1024;
constexpr int kDays = 365;

// x and z are the cell of a house or the centre of a brush. A Delete repeats the cell of its
// target, since the timeline action names the item by template and cell, while the peer goes by
// the edit number.
struct Edit {
    enum Kind { Create, Delete, Brush } kind;
    int x, z;
    int target = -1;  // Delete: the edit that created the item
};

// Member order matters: vm is built on vfs, and the objects point at ClassInfo members declared
// before them, which are therefore destroyed after them.
struct World {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo objectClass{"gsGridObject"};
    script::ClassInfo timelineClass{"gsGridTimeline"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    script::Ref<engine::TimelineObj> timeline{new engine::TimelineObj(&timelineClass)};
    std::shared_ptr<const engine::GridData> start;
    std::vector<std::vector<Edit>> days;

    World() {
        auto map = std::make_shared<engine::GridData>();
        map->width = map->height = kSide;
        map->heights.assign(static_cast<std::size_t>(kSide) * kSide, 0);
        map->cellFlags.assign(static_cast<std::size_t>(kSide) * kSide, 0);
        start = map;
        script::Ref<script::Object> t(new script::Object(&objectClass));
        t->var(u"type") = script::Value::integer(20);
        grid->templateObjects["house"] = t;
        // replayTimeline is passed the timeline but no grid; this variable is the link between the
        // two.
        timeline->var(u"grid") = script::Value::object(grid.get());

        std::vector<int> cells(static_cast<std::size_t>(kSide) * kSide);
        std::iota(cells.begin(), cells.end(), 0);
        std::mt19937 rng(11);
        // Walking through a shuffled list gives each house its own cell without a search. The year
        // takes 180 + 364 * 140 = 51140 of the 1048576 cells, so next stays in range.
        std::shuffle(cells.begin(), cells.end(), rng);
        std::uniform_int_distribution<int> coord(8, kSide - 8);
        std::size_t next = 0;
        std::vector<int> yesterday;  // edit numbers of the previous day's creates
        int number = 0;
        engine::TimelineData& data = engine::timelineDataOf(timeline.get());
        for (int d = 1; d <= kDays; ++d) {
            std::vector<Edit>& day = days.emplace_back();
            std::vector<int> today;
            engine::ActionList& list = data[static_cast<std::uint32_t>(d)];
            for (int i = 0; i < 200; ++i, ++number) {
                Edit e{Edit::Create, 0, 0};
                // Of every ten edits, 0 to 6 create, 7 and 8 delete and 9 brushes. On day 1
                // yesterday is empty, so 7 and 8 create as well and the day gets 180 houses.
                if (i % 10 < 7 || (i % 10 < 9 && static_cast<std::size_t>(i / 10) * 2 >= yesterday.size())) {
                    const int c = cells[next++];
                    e = Edit{Edit::Create, c % kSide, c / kSide};
                    today.push_back(number);
                } else if (i % 10 < 9) {
                    // Gives each delete of a day its own target: i = 17 takes entry 2, i = 18
                    // entry 3, and so on up to entry 39 for i = 198. Only the previous day's
                    // houses are candidates, so none is demolished twice.
                    const int target = yesterday[static_cast<std::size_t>(i / 10) * 2 + (i % 10 - 7)];
                    e = Edit{Edit::Delete, 0, 0, target};
                } else {
                    e = Edit{Edit::Brush, coord(rng), coord(rng)};
                }
                if (e.kind == Edit::Delete) {
                    const Edit& made = editNumbered(e.target);
                    e.x = made.x;
                    e.z = made.z;
                }
                day.push_back(e);
                engine::Action a(e.kind == Edit::Create ? engine::kActionCreate
                                 : e.kind == Edit::Delete ? engine::kActionDelete : engine::kActionBrush);
                if (e.kind == Edit::Brush) {
                    a.brushKind = 0x54;
                    a.brushSize = 2;
                    a.brushAmount = 40;
                    // The action stores eight times the coordinate; the largest, 8 * 1016 = 8128,
                    // fits 16 bits. These brush values must have the same effect as the peer's
                    // gridRoundBrush call, or the height comparison fails.
                    a.brushPoints = {{static_cast<std::int16_t>(8 * e.x), static_cast<std::int16_t>(8 * e.z)}};
                } else {
                    a.item.templateName = "house";
                    a.item.x = static_cast<std::uint16_t>(e.x);
                    a.item.z = static_cast<std::uint16_t>(e.z);
                }
                list.push_front(std::move(a));  // newest first
            }
            yesterday = std::move(today);
        }
    }
    // Relies on every day having exactly 200 edits: number 203 is entry 3 of days[1], which the
    // timeline holds under day 2.
    const Edit& editNumbered(int n) const { return days[static_cast<std::size_t>(n / 200)][static_cast<std::size_t>(n % 200)]; }
    // Copies the whole start map, so edits never reach start and both sides begin from the same
    // state.
    void reset() { grid->data = std::make_shared<engine::GridData>(*start); }
};

void BM_TimelineReplay(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    World w;
    double ours = 0, peer = 0;
    std::size_t oursItems = 0, peerItems = 0;
    for (auto _ : state) {
        w.reset();
        // Called before the clock starts on both sides, so its cost counts for neither.
        engine::gridEditState(w.vm, w.grid.get());
        auto t0 = Clock::now();
        engine::replayTimeline(w.vm, w.timeline.get(), 0, kDays, 0);
        ours += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Copied after the clock is read, and needed because the next reset replaces the grid's
        // data.
        const std::vector<std::int16_t> replayed = w.grid->data->heights;
        for (const auto& item : w.grid->data->items) oursItems += !item.removed;

        w.reset();
        engine::gridEditState(w.vm, w.grid.get());
        t0 = Clock::now();
        engine::gridEditBegin(w.vm, w.grid.get());
        // Item index by edit number, filled by creates and read by later deletes; entries of other
        // edits stay -1.
        std::vector<std::int32_t> made(static_cast<std::size_t>(kDays) * 200, -1);
        int number = 0;
        for (const std::vector<Edit>& day : w.days)
            for (const Edit& e : day) {
                if (e.kind == Edit::Create)
                    made[static_cast<std::size_t>(number)] =
                        engine::gridEditAddItem(w.vm, w.grid.get(), "house", e.x, 0, e.z, 0, 0, -1, true);
                else if (e.kind == Edit::Delete)
                    engine::gridEditRemoveItem(w.vm, w.grid.get(), static_cast<std::uint32_t>(made[static_cast<std::size_t>(e.target)]));
                else
                    engine::gridRoundBrush(w.grid.get(), 20, 2.5f, static_cast<float>(e.x), static_cast<float>(e.z), 40, false, 0,
                                           nullptr);
                // Must advance for every kind of edit, or the indexes in made would drift from the
                // targets set in World.
                ++number;
            }
        engine::gridEditEnd(w.vm, w.grid.get());
        peer += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        for (const auto& item : w.grid->data->items) peerItems += !item.removed;
        if (replayed != w.grid->data->heights) state.SkipWithError("the terrain differs");
    }
    if (oursItems != peerItems) state.SkipWithError("the items differ");
    state.counters["ms_ours"] = ours / static_cast<double>(state.iterations());
    state.counters["ms_peer"] = peer / static_cast<double>(state.iterations());
    // With every edit applied, an iteration leaves 51140 - 364 * 40 = 36580 houses.
    state.counters["items"] = static_cast<double>(oursItems) / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / peer;
}
// The library's own time for an iteration covers both sides and the resets, so the counters are
// the figures to read.
BENCHMARK(BM_TimelineReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
