// Map edits reaching the running simulation: a road item placed in an edit batch brings its lanes
// and a route over them, removing it takes the traffic on its lanes off; lines losing stops,
// stop controllers numbered again, curve lanes rebuilt beside curved roads; the rectangle merge,
// the mover take-off and the tunnel query on their own; and edits replayed while `vesk-tool run`
// runs the synthetic city.
#include "engine/sim/run/map_edits.h"

#include "engine/curves/edits.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_file.h"
#include "engine/map/item_edits.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/traffic.h"
#include "engine/sim/transport_obj.h"
#include "script/vm.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/line_world.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/city_game_folder.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeline_file_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using vesk::script::Value;

namespace {

// A 32 x 32 grid with template "road" (type 2): one road lane through the middle of its cell
// along z, so items one cell apart along z link end to start; "stop" (type 2, no lanes) and
// "house" (type 20).
struct RoadGame {
    // The "road" script adds a single path 3 units long, from z = +1.5 to z = -1.5 around the
    // item's middle. Neighbours one cell apart therefore meet exactly, while a missing cell leaves
    // 3 units between the ends. "stop" and "house" call no addPath, so placing them is an edit
    // that brings no lanes.
    ScriptedGame g{"$g = new_grid(this);\n$g.setSize(32, 32);\n$g.loadGridObject(\"road\", \"/m/road.object\");\n"
                   "$g.loadGridObject(\"stop\", \"/m/stop.object\");\n"
                   "$g.loadGridObject(\"house\", \"/m/house.object\");\n",
                   {{"m/stop.object", "x"},
                    {"m/house.object", "x"},
                    {"m/house.script", "this.type = 20;\nthis.width = 2;\nthis.length = 2;\n"},
                    {"m/stop.script", "this.type = 2;\nthis.flags = 8192;\nthis.width = 2;\n"},
                    {"m/road.object", "x"},
                    {"m/road.script", "this.type = 2;\n"
                                      "this.addPath(\"a\", 256, vector(0, 0, 1.5), quat(0, 0, 0, 1), "
                                      "vector(0, 0, -1.5), quat(0, 0, 0, 1));\n"}}};
    // Bound to the simulation of the grid that g's script made, so it has to stay declared after
    // g: members are initialised in the order they are declared.
    SimState& s = *sim::simOf(g.grid());

    // Places items of `name` ("road" by default) at (x, z) for each z, in one edit batch; their indices.
    std::vector<std::uint32_t> place(int x, std::vector<int> zs, const char* name = "road") {
        // All the items go between one begin and one end, so the simulation gets them as a single
        // edit. An item that is refused fails the check but is still pushed, so the result keeps
        // one entry per z; its -1 turns into 4294967295, which lane() rejects by its range check.
        std::vector<std::uint32_t> out;
        gridEditBegin(g.vm(), g.grid());
        for (const int z : zs) {
            const std::int32_t item = gridEditAddItem(g.vm(), g.grid(), name, x, 512, z, 0, 0, -1, false);
            EXPECT_GE(item, 0) << z;
            out.push_back(static_cast<std::uint32_t>(item));
        }
        gridEditEnd(g.vm(), g.grid());
        return out;
    }
    // A batch of its own, so one call makes one map edit, with its own line in the log.
    void remove(std::uint32_t item) {
        gridEditBegin(g.vm(), g.grid());
        gridEditRemoveItem(g.vm(), g.grid(), item);
        gridEditEnd(g.vm(), g.grid());
    }
    // The graph node of an item that has exactly one, otherwise -1. An index beyond itemNodes, an
    // item without lanes and an item with several all give -1, which route() takes as "no route".
    int lane(std::uint32_t item) {
        if (item >= s.graph.itemNodes.size() || s.graph.itemNodes[item].size() != 1) return -1;
        return s.graph.itemNodes[item][0];
    }
    // Removed nodes stay in the graph's list with kLaneRemoved set, so the size of the list is not
    // the number of usable lanes. After the bridge goes in the first test, the log still says 4
    // lane nodes while this returns 3.
    std::size_t openLanes() const {
        std::size_t n = 0;
        for (const LaneNode& node : s.graph.nodes) n += !(node.flags & kLaneRemoved);
        return n;
    }
    // A route between the lanes of two items, whichever way the lanes run, its first lane
    // included; empty when none.
    std::vector<int> route(std::uint32_t a, std::uint32_t b) {
        std::vector<int> path;
        float time = 0;
        if (lane(a) < 0 || lane(b) < 0) return path;
        // Lanes are one way, so at most one of the two directions works on a straight road. The
        // caller can't tell which one was found except from the path itself: its front is the lane
        // to start from.
        for (const auto& [from, to] : {std::pair{lane(a), lane(b)}, std::pair{lane(b), lane(a)}})
            if (s.graph.search(from, to, false, path, time)) {
                path.insert(path.begin(), from);
                return path;
            }
        // Returned as a fresh empty vector, so nothing here depends on what a failed search leaves
        // in path.
        return {};
    }
};

TEST(MapEdits, APlacedRoadBringsLanesAndARouteAndItsRemovalTakesTheCarOff) {
    RoadGame r;
    ASSERT_TRUE(r.g.grid()->data) << r.g.log();
    ASSERT_TRUE(r.g.errors.empty()) << r.g.errors.front();
    // A road with a gap at z = 12.
    const std::vector<std::uint32_t> road = r.place(10, {10, 11, 13});
    ASSERT_EQ(road.size(), 3u);
    EXPECT_EQ(r.openLanes(), 3u) << r.g.log();
    EXPECT_TRUE(r.route(road[0], road[2]).empty()) << "no route over the gap";
    EXPECT_FALSE(r.route(road[0], road[1]).empty()) << "neighbours link";

    // Closing the gap adds one lane and a route over it.
    std::string log;
    std::uint32_t bridge = 0;
    // The placing runs inside logOf so that the messages of just this edit are captured; the
    // item's index leaves the lambda through bridge.
    log = logOf([&] { bridge = r.place(10, {12})[0]; });
    EXPECT_EQ(r.openLanes(), 4u);
    // nodeRt holds the running state of each graph node under the same index. An edit that adds
    // nodes has to lengthen it too, or the new lane's index would lie past its end.
    EXPECT_EQ(r.s.nodeRt.size(), r.s.graph.nodes.size());
    const std::vector<int> path = r.route(road[0], road[2]);
    ASSERT_FALSE(path.empty()) << log;
    EXPECT_NE(std::find(path.begin(), path.end(), r.lane(bridge)), path.end());
    EXPECT_NE(log.find("sim: map edit, 1 items added, 0 removed: 4 lane nodes now, 0 vehicles taken off, lines "
                       "unchanged, 1 walk areas, "),
              std::string::npos)
        << log;

    // A car driving that route, then the bridge removed under it.
    const int start = path.front();
    // spawnTraffic takes the first lane apart from the ones that follow, so the path is split:
    // with four lanes in it, one goes in as the start and three as the rest.
    const std::vector<int> rest(path.begin() + 1, path.end());
    const int car = sim::spawnTraffic(r.g.vm(), r.s, {sim::Unit{}}, start, rest, false);
    ASSERT_GE(car, 0);
    // Checked before the edit, so that the Free state found afterwards can only come from the
    // removal.
    ASSERT_EQ(r.s.movers[static_cast<std::size_t>(car)].state, sim::MoverState::Active);
    log = logOf([&] { r.remove(bridge); });
    EXPECT_EQ(r.s.movers[static_cast<std::size_t>(car)].state, sim::MoverState::Free) << log;
    EXPECT_EQ(r.openLanes(), 3u);
    EXPECT_TRUE(r.route(road[0], road[2]).empty());
    // The node total stays at 4 because the bridge's node is marked and not erased. The indices of
    // the other three lanes therefore remain valid for movers and for nodeRt.
    EXPECT_NE(log.find("sim: map edit, 0 items added, 1 removed: 4 lane nodes now, 1 vehicles taken off"),
              std::string::npos)
        << log;
    for (const sim::NodeRt& rt : r.s.nodeRt) EXPECT_EQ(rt.owner, -1) << "no lane stays held by the car";
}

TEST(MapEdits, NearRectanglesMerge) {
    // With a margin of 4 the limit itself still merges: 4 > 0 + 4 is false, so cells 0 and 4 join,
    // while 5 > 0 + 4 keeps 0 and 5 apart. In the chain, 0 joins 4, the wide box 8 to 32 is 4 away
    // from both 4 and 36, and 36 joins 40, which leaves one box from 0 to 40.
    const struct Case {
        const char* what;
        std::vector<TouchRect> in;
        std::vector<TouchRect> out;
    } cases[] = {
        {"5 cells apart stay two", {{0, 0, 0, 0}, {5, 0, 5, 0}}, {{0, 0, 0, 0}, {5, 0, 5, 0}}},
        {"4 cells apart merge", {{0, 0, 0, 0}, {4, 0, 4, 0}}, {{0, 0, 4, 0}}},
        {"a chain merges end to end", {{0, 0, 0, 0}, {40, 0, 40, 0}, {4, 0, 4, 0}, {36, 0, 36, 0}, {8, 2, 32, 2}},
         {{0, 0, 40, 2}}},
        {"groups in the order of their lowest member",
         {{100, 100, 101, 101}, {0, 0, 1, 1}, {103, 100, 103, 100}},
         {{100, 100, 103, 101}, {0, 0, 1, 1}}},
        {"one stays as it is", {{3, 4, 5, 6}}, {{3, 4, 5, 6}}},
        {"negative corners", {{-20, -20, -18, -18}, {-14, -18, -14, -18}}, {{-20, -20, -14, -18}}},
    };
    for (const Case& c : cases) {
        std::vector<TouchRect> rects = c.in;
        mergeNearRects(rects, 4);
        // The sizes must agree before the loop, which indexes c.out with positions of rects. The
        // comparison is by position, so the order of the groups is part of what is checked.
        ASSERT_EQ(rects.size(), c.out.size()) << c.what;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i].x0, c.out[i].x0) << c.what << " " << i;
            EXPECT_EQ(rects[i].y0, c.out[i].y0) << c.what << " " << i;
            EXPECT_EQ(rects[i].x1, c.out[i].x1) << c.what << " " << i;
            EXPECT_EQ(rects[i].y1, c.out[i].y1) << c.what << " " << i;
        }
    }
}

// All pairs compared, again and again, until no two groups lie within the margin: the groups in
// the order of their lowest member.
std::vector<TouchRect> mergeAllPairs(std::vector<TouchRect> rects, int m) {
    // The search starts afresh after each merge, because the grown box may now reach a rectangle
    // that was compared and passed over before. It ends because each merge makes the list one
    // shorter, and a pass without a merge stops it.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
                const TouchRect& a = rects[i];
                const TouchRect& b = rects[j];
                // Two boxes are apart when a gap wider than m separates them along x or along y;
                // near in one axis alone is not enough to merge.
                if (a.x0 > b.x1 + m || b.x0 > a.x1 + m || a.y0 > b.y1 + m || b.y0 > a.y1 + m) continue;
                // The union is complete before it is stored, which matters because a refers to the
                // element being overwritten. It goes to the lower index i and j is erased, which
                // keeps the groups in order. The erase can leave b dangling, so merged ends both
                // loops before either reference is read again.
                rects[i] = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
                rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
    }
    return rects;
}

TEST(MapEdits, RectangleMergeAgreesWithAllPairsOnRandomSets) {
    // The fixed seed makes the sets the same in each run, so the set number in a failure message
    // can be found again. The standard fixes the output of mt19937, and plain remainders avoid the
    // distributions, whose results differ between libraries.
    std::mt19937 rng(20261217u);
    for (int set = 0; set < 10000; ++set) {
        // From 0 to 39 rectangles, so empty and single lists come up too. The margin runs from 0
        // to 6 and the spread from 20 to 319: small spreads give crowded sets that merge in long
        // chains, large ones leave many groups apart.
        const int count = static_cast<int>(rng() % 40);
        const int margin = static_cast<int>(rng() % 7);
        const int spread = 20 + static_cast<int>(rng() % 300);
        std::vector<TouchRect> rects;
        for (int i = 0; i < count; ++i) {
            // The remainder is cast to int before the subtraction, since unsigned arithmetic would
            // wrap below zero. With a spread of 20 the corner lies between -6 and 13, so negative
            // coordinates are covered.
            const int x = static_cast<int>(rng() % static_cast<unsigned>(spread)) - spread / 3;
            const int y = static_cast<int>(rng() % static_cast<unsigned>(spread)) - spread / 3;
            // A width or height of 0 is a rectangle one cell wide, because both corners are
            // inclusive. The braces fix the order of the two rng calls from left to right, which
            // keeps the sets repeatable.
            rects.push_back({x, y, x + static_cast<int>(rng() % 12), y + static_cast<int>(rng() % 12)});
        }
        // Worked out first, from a copy, because mergeNearRects replaces the contents of rects.
        const std::vector<TouchRect> want = mergeAllPairs(rects, margin);
        mergeNearRects(rects, margin);
        ASSERT_EQ(rects.size(), want.size()) << "set " << set;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(rects[i].x0, want[i].x0) << "set " << set << " group " << i;
            ASSERT_EQ(rects[i].y0, want[i].y0) << "set " << set << " group " << i;
            ASSERT_EQ(rects[i].x1, want[i].x1) << "set " << set << " group " << i;
            ASSERT_EQ(rects[i].y1, want[i].y1) << "set " << set << " group " << i;
        }
    }
}

TEST(MapEdits, OnlyMoversWithARemovedNodeAheadAreTakenOff) {
    SimGame t;
    std::vector<int> lanes;
    for (int i = 0; i < 6; ++i)
        lanes.push_back(t.lane({6.0f * static_cast<float>(i), 0, 0}, {6.0f * static_cast<float>(i + 1), 0, 0}));
    // Car a has lane 4 ahead; car b passed lane 0 already (its first held index is past it); car
    // c never reaches lane 4.
    const int a = sim::spawnTraffic(t.vm(), t.s, {sim::Unit{}}, lanes[0], {lanes[1], lanes[2], lanes[3], lanes[4]}, false);
    const int b = sim::spawnTraffic(t.vm(), t.s, {sim::Unit{}}, lanes[0], {lanes[1], lanes[2]}, false);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Set by hand in place of driving: the part of the track before firstHeld counts as left
    // behind, so lane 0 at index 0 no longer concerns this car.
    t.s.movers[static_cast<std::size_t>(b)].firstHeld = 1;
    const int c = sim::spawnTraffic(t.vm(), t.s, {sim::Unit{}}, lanes[5], {}, false);
    ASSERT_GE(c, 0);
    // One byte for each graph node, indexed by node number; a nonzero byte marks the node as
    // removed.
    std::vector<std::uint8_t> removed(t.s.graph.nodes.size(), 0);
    removed[static_cast<std::size_t>(lanes[4])] = 1;
    removed[static_cast<std::size_t>(lanes[0])] = 1;
    // The value only has to differ from -1, so that the reset below can be seen; no mover 7 is
    // made here.
    t.s.nodeRt[static_cast<std::size_t>(lanes[4])].waiter = 7;
    // The result counts movers, not nodes: car a has both marked lanes, 0 and 4, in its track and
    // still counts once.
    EXPECT_EQ(takeOffRemovedNodes(t.vm(), t.s, removed), 1);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(a)].state, sim::MoverState::Free);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(b)].state, sim::MoverState::Active);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(c)].state, sim::MoverState::Active);
    EXPECT_EQ(t.s.nodeRt[static_cast<std::size_t>(lanes[4])].waiter, -1) << "a removed node is freed";
    // A mask shorter than the graph marks nothing beyond its end.
    EXPECT_EQ(takeOffRemovedNodes(t.vm(), t.s, {}), 0);
}

TEST(MapEdits, RemovedStopsLoseTheirControllersAndTheRestAreNumberedAgain) {
    RoadGame r;
    ASSERT_TRUE(r.g.errors.empty()) << r.g.errors.front();
    const std::vector<std::uint32_t> stops = r.place(4, {4, 10, 16, 22}, "stop");
    ASSERT_EQ(stops.size(), 4u);
    ASSERT_EQ(r.s.stopObjects.size(), 4u) << r.g.log();
    // The controller of the last stop holds an "<item>" that is no number: it counts as absent,
    // so the controller stays and maps no item; one holding nothing at all stays likewise.
    const script::Ref<script::Object> odd = r.s.stopObjects[3];
    const script::Ref<script::Object> empty = r.s.stopObjects[2];
    odd->var(u"<item>") = Value::string(u"0");
    empty->var(u"<item>") = Value();
    // These references keep the controllers alive after the simulation drops them from its list,
    // so destroyed can be read and the pointers compared after the edit.
    const script::Ref<script::Object> first = r.s.stopObjects[0];
    const script::Ref<script::Object> second = r.s.stopObjects[1];

    const std::string log = logOf([&] { r.remove(stops[0]); });
    EXPECT_TRUE(r.g.errors.empty()) << r.g.errors.front();
    EXPECT_TRUE(first->destroyed) << "the removed stop's controller goes";
    ASSERT_EQ(r.s.stopObjects.size(), 3u) << log;
    // The survivors close up in their old order: positions 1, 2 and 3 become 0, 1 and 2. An index
    // left at its old value would point at the wrong controller or past the end.
    EXPECT_EQ(r.s.stopObjects[0].get(), second.get());
    EXPECT_EQ(r.s.stopObjects[1].get(), empty.get());
    EXPECT_EQ(r.s.stopObjects[2].get(), odd.get());
    EXPECT_FALSE(odd->destroyed);
    for (std::size_t k = 0; k < r.s.stopObjects.size(); ++k) {
        TransportObj* t = sim::transport(r.s.stopObjects[k].get());
        ASSERT_TRUE(t) << k;
        EXPECT_EQ(t->index, static_cast<std::int32_t>(k)) << "each controller's index is its position";
    }
    // Only the second stop still has a readable item, so the map from item to position holds that
    // one entry although three controllers remain.
    EXPECT_EQ(r.s.stopByItem.size(), 1u);
    EXPECT_EQ(r.s.stopByItem.at(stops[1]), 0);
    EXPECT_TRUE(r.g.grid()->data->items[stops[0]].removed) << "the map keeps the edit";
}

TEST(MapEdits, AParkedCarOnARemovedNodeLeavesItsCitizen) {
    SimGame t;
    const int lane = t.lane({0, 0, 0}, {6, 0, 0});
    const int car = sim::parkCar(t.vm(), t.s, {sim::Unit{}}, lane);
    ASSERT_GE(car, 0);
    // Citizen 1 owns the car; citizen 0 names the same mover but does not own it.
    t.s.citizens.resize(2);
    for (sim::Citizen& c : t.s.citizens) {
        c.mover = car;
        // The extra low bit shows whether the edit clears just the parked bit or wipes the whole
        // field.
        c.flags = sim::kCitizenParked | 1u;
    }
    t.s.citizens[0].mover = car + 1;
    // The mover's own citizen field decides whose link is cut. It names citizen 1, so that citizen
    // alone loses the car.
    t.s.movers[static_cast<std::size_t>(car)].citizen = 1;
    std::vector<std::uint8_t> removed(t.s.graph.nodes.size(), 0);
    removed[static_cast<std::size_t>(lane)] = 1;
    EXPECT_EQ(takeOffRemovedNodes(t.vm(), t.s, removed), 1);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(car)].state, sim::MoverState::Free);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(car)].citizen, -1);
    EXPECT_EQ(t.s.citizens[1].mover, -1);
    EXPECT_EQ(t.s.citizens[1].flags, 1u) << "only the parked bit goes";
    EXPECT_EQ(t.s.citizens[0].mover, car + 1) << "a citizen that does not own the car keeps its link";
    EXPECT_EQ(t.s.citizens[0].flags, sim::kCitizenParked | 1u);
}

// The line world's lanes are its own; its stop and house items add none.
void editLineWorld(LineWorld& w, const std::function<void()>& edit) {
    // The simulation is told of changes when the batch ends, so whatever edit does reaches it as
    // one map edit, and the checks must come after this call.
    gridEditBegin(w.vm(), w.grid());
    edit();
    gridEditEnd(w.vm(), w.grid());
}

TEST(MapEdits, ALineThatLosesOneOfItsTwoStopsKeepsTheOtherAndItsBusesLeave) {
    LineWorld w;
    const script::Ref<script::Object> line = w.lineWithStops({kStopA, kStopB});
    const script::Ref<script::Object> later = w.lineWithStops({kStopC, kStopD});
    const script::Ref<script::Object> bus = w.addBus(line.get());
    // The bus has to be on the road before the edit, otherwise there would be nothing to take off
    // and "unspawn" would not be printed.
    ASSERT_TRUE(w.tickUntil([&] { return sim::vehicleSpawned(bus.get()); }));
    ASSERT_EQ(w.s.lineStops.size(), 4u);
    // Drops what was printed while the bus was spawning, so that the later check sees the output
    // of the edit alone.
    w.takePrinted();

    const std::string log = logOf([&] { editLineWorld(w, [&] { gridEditRemoveItem(w.vm(), w.grid(), kStopB); }); });
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_EQ(w.stopsOf(line.get()), "A");
    EXPECT_EQ(line->var(u"stopCount").toInt(), 1);
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"unspawn"});
    EXPECT_FALSE(sim::vehicleSpawned(bus.get()));
    EXPECT_EQ(sim::vehicleOf(bus.get())->stopTime, 0.0f);
    // The count of vehicles taken off covers movers with a removed node ahead. This stop has no
    // lanes, so the count stays 0 even though the bus has left: it goes because its line changed.
    EXPECT_NE(log.find("0 vehicles taken off, lines changed, "), std::string::npos) << log;
    // The entries are numbered again: the later line's stops follow the one left of the first.
    ASSERT_EQ(w.s.lineStops.size(), 3u);
    // The entries of all lines lie in one list. A B C D becomes A C D, so the later line's first
    // entry moves from 2 to 1; with the old number it would begin at D.
    EXPECT_EQ(w.lineRec(later.get()).firstEntry, 1);
    EXPECT_EQ(w.stopsOf(later.get()), "C D");
    EXPECT_EQ(simStopController(w.grid(), kStopB), nullptr);
    EXPECT_NE(simStopController(w.grid(), kStopC), nullptr);
    EXPECT_TRUE(w.map().items[kStopB].removed) << "the map keeps the edit";
}

TEST(MapEdits, AnItemWithoutLanesLeavesLinesTrafficAndSourcesAlone) {
    LineWorld w;
    const script::Ref<script::Object> line = w.lineWithStops({kStopA, kStopB});
    const script::Ref<script::Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] { return sim::vehicleSpawned(bus.get()); }));
    w.takePrinted();
    // Collecting the sources again would empty this list first.
    w.s.roadStarts.push_back(987654);
    // Taken before the edits, because both log lines must show the same node total: neither adding
    // nor removing the house may change the graph.
    const std::size_t nodes = w.s.graph.nodes.size();
    std::int32_t house = -1;
    std::string log = logOf([&] {
        editLineWorld(w, [&] { house = gridEditAddItem(w.vm(), w.grid(), "house", 100, 512, 100, 0, 0, -1, false); });
    });
    ASSERT_GE(house, 0);
    EXPECT_NE(log.find("sim: map edit, 1 items added, 0 removed: " + std::to_string(nodes) +
                       " lane nodes now, 0 vehicles taken off, lines unchanged, 1 walk areas, "),
              std::string::npos)
        << log;
    log = logOf([&] { editLineWorld(w, [&] { gridEditRemoveItem(w.vm(), w.grid(), std::uint32_t(house)); }); });
    EXPECT_NE(log.find("0 items added, 1 removed: " + std::to_string(nodes) + " lane nodes now, 0 vehicles taken off, lines unchanged"),
              std::string::npos)
        << log;
    EXPECT_EQ(w.s.roadStarts.back(), 987654u) << "no lane changed: the sources stay as they were";
    EXPECT_TRUE(sim::vehicleSpawned(bus.get()));
    // Shows that the bus was not taken off and put back in between, which the spawned check above
    // could not tell.
    EXPECT_TRUE(w.takePrinted().empty());
    EXPECT_EQ(w.stopsOf(line.get()), "A B");
}

TEST(MapEdits, ABusWithARemovedNodeAheadLeavesItsStopAndOneThatPassedItStays) {
    SimGame t;
    std::vector<int> lanes;
    for (int i = 0; i < 8; ++i)
        lanes.push_back(t.lane({6.0f * static_cast<float>(i), 0, 0}, {6.0f * static_cast<float>(i + 1), 0, 0}));
    const int l = t.line(sim::LineType::Metro);
    t.stop(l, lanes[0], {lanes[1], lanes[2], lanes[3], lanes[4], lanes[5]});
    // Together with its start this track is lanes 3, 4, 5, 6, 7, so lane 5 has index 2 in it. A
    // firstHeld of 3 is the first value that puts lane 5 behind the vehicle.
    t.stop(l, lanes[3], {lanes[4], lanes[5], lanes[6], lanes[7]});
    // Taken after the line and its stops are made; adding another line could move the vector's
    // elements and leave this reference dangling.
    sim::LineState& line = t.s.lines[static_cast<std::size_t>(l)];
    const int ahead = t.vehicle(l, {sim::Unit{}});
    const int passed = t.vehicle(l, {sim::Unit{}});
    ASSERT_TRUE(sim::spawnLineVehicle(t.s, t.veh(ahead), line, 0));
    ASSERT_TRUE(sim::spawnLineVehicle(t.s, t.veh(passed), line, 1));
    // The bus at the first stop is five nodes short of lane 5; the other holds lanes 6 and 7 only.
    t.moverOf(passed).firstHeld = 3;
    // The docking and the three halt fields are set by hand, without a tick, to values that differ
    // from their cleared state, so each reset after the removal is visible.
    line.stops[0].dockedVehicle = ahead;
    line.stops[1].dockedVehicle = passed;
    t.veh(ahead).stopTime = 3;
    t.veh(ahead).halted = 1;
    t.veh(ahead).broken = 1;
    std::vector<std::uint8_t> removed(t.s.graph.nodes.size(), 0);
    removed[static_cast<std::size_t>(lanes[5])] = 1;
    EXPECT_EQ(takeOffRemovedNodes(t.vm(), t.s, removed), 1);
    EXPECT_EQ(t.moverOf(ahead).state, sim::MoverState::Free);
    EXPECT_EQ(line.stops[0].dockedVehicle, -1) << "the stop it held is free";
    EXPECT_EQ(t.veh(ahead).stopTime, 0.0f);
    EXPECT_EQ(t.veh(ahead).halted, 0);
    EXPECT_EQ(t.veh(ahead).broken, 0);
    EXPECT_EQ(t.moverOf(passed).state, sim::MoverState::Active);
    EXPECT_EQ(line.stops[1].dockedVehicle, passed);
}

TEST(MapEdits, ADrivingCarOnARemovedNodeEndsItsCitizensTrip) {
    SimGame t;
    CallLog calls;
    const int a = t.lane({0, 0, 0}, {6, 0, 0});
    const int b = t.lane({6, 0, 0}, {12, 0, 0});
    const int car = sim::spawnTraffic(t.vm(), t.s, {sim::Unit{}}, a, {b}, false);
    ASSERT_GE(car, 0);
    t.s.citizens.resize(1);
    // Ties the driving car to citizen 0; the removal then has a trip to end and not just a mover
    // to free.
    t.s.movers[static_cast<std::size_t>(car)].citizen = 0;
    std::vector<std::uint8_t> removed(t.s.graph.nodes.size(), 0);
    removed[static_cast<std::size_t>(b)] = 1;
    EXPECT_EQ(takeOffRemovedNodes(t.vm(), t.s, removed), 1);
    EXPECT_EQ(calls.count("carArrived stuck"), 1u) << "the trip ends through the car's arrival, given up";
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(car)].state, sim::MoverState::Free);
}

TEST(MapEdits, UnitOnTunnelLooksUnderEachUnit) {
    SimGame t;
    const int open = t.lane({0, 0, 0}, {6, 0, 0});
    // Only this lane carries the extra bit, so a true answer can come from nowhere else. Along the
    // track the open lane covers 0 to 6, this one 6 to 12 and the last 12 to 18.
    const int tunnel = t.lane({6, 0, 0}, {12, 0, 0}, kLaneRoad | 0x800000u);
    const int after = t.lane({12, 0, 0}, {18, 0, 0});
    const int car = sim::spawnTraffic(t.vm(), t.s, {sim::Unit{}, sim::Unit{}}, open, {tunnel, after}, false);
    ASSERT_GE(car, 0);
    sim::Mover& mover = t.s.movers[static_cast<std::size_t>(car)];
    // At 14, unit 1 sits 6 further back, at 8, inside the tunnel's 6 to 12. Unit 5 of this
    // two-unit car gives the same answer; five full steps of 6 would end at -16, which falls back
    // to the open first lane.
    const struct Case {
        float pos;
        int unit;
        bool tunnel;
    } cases[] = {
        {8, 0, true},    // unit 0 is under the mover's own distance
        {8, 1, false},   // 6 back: the open lane
        {14, 1, true},
        {14, 0, false},
        {14, 5, true},   // units past the consist count no further
        {2, 0, false},
        {-3, 0, false},  // before the first node: the first node
    };
    for (const Case& c : cases) {
        mover.pos = c.pos;
        EXPECT_EQ(unitOnTunnel(t.s, mover, c.unit), c.tunnel) << c.pos << " unit " << c.unit;
    }
    // With an empty track there is no first node to fall back on, so the query has to answer
    // before it looks one up.
    mover.track = {};
    EXPECT_FALSE(unitOnTunnel(t.s, mover, 0)) << "no track";
}

TEST(MapEdits, AnEditNearACurvedRoadBuildsTheCurveLanesAgain) {
    // The cases pin down both conditions: 8 cells is the last distance that counts and 9 is too
    // far, and a type 2 item triggers the rebuild even without lanes, as the stop does, while the
    // type 20 house within the same 8 cells does not.
    const struct Case {
        const char* what;
        const char* tpl;
        int dx;  // cells right of the curve's box
        bool rebuilds;
    } cases[] = {
        {"a road piece 8 cells off", "road", 8, true},
        {"a road piece 9 cells off", "road", 9, false},
        {"a house 8 cells off", "house", 8, false},
        {"a stop (type 2) 1 cell off", "stop", 1, true},
    };
    for (const Case& c : cases) {
        // A new game for each case, so that neither the curve nor an item of an earlier case lies
        // near the one being tested.
        RoadGame r;
        applyCurveEdit(r.g.vm(), r.g.grid(), test::straightCurve(-20, 0, 20, 0), true);
        const GridData& map = *r.g.grid()->data;
        ASSERT_EQ(map.curves.size(), 1u);
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        curveCells(map, map.curves[0], x0, z0, x1, z1);
        ASSERT_FALSE(r.s.graph.curveNodes.empty()) << c.what;
        // The car stands on a curve node and has no other lane, so its state tells whether the old
        // curve nodes were replaced.
        const int car = sim::spawnTraffic(r.g.vm(), r.s, {sim::Unit{}}, r.s.graph.curveNodes.front(), {}, false);
        ASSERT_GE(car, 0) << c.what;
        // The item goes into the first row of the curve's box, so it is dx cells away along x and
        // level with the box along z.
        const std::string log = logOf([&] { r.place(x1 + c.dx, {z0}, c.tpl); });
        EXPECT_NE(log.find("sim: map edit, 1 items added"), std::string::npos) << c.what << "\n" << log;
        const bool rebuilt = log.find("sim: curved roads changed: 1 curves, ") != std::string::npos;
        EXPECT_EQ(rebuilt, c.rebuilds) << c.what << "\n" << log;
        EXPECT_EQ(r.s.movers[static_cast<std::size_t>(car)].state, c.rebuilds ? sim::MoverState::Free : sim::MoverState::Active)
            << c.what << ": a mover with an old curve node ahead leaves";
        if (c.rebuilds)
            EXPECT_NE(log.find(" curve lane nodes, 1 vehicles taken off"), std::string::npos) << c.what << "\n" << log;
    }
}

// `vesk-tool run` on the synthetic city game whose start script replays a timeline in two steps
// while the city runs: at frame 300 a bus stop item of a line is deleted, at frame 600 a street
// piece is placed on a free cell. The simulation reports each edit once, and the run goes on to
// its last save.
TEST(MapEdits, AStopRemovedAndAStreetPlacedWhileTheCityRuns) {
    CityMapOptions o;
    // Leaves 100 frames after the second edit at frame 600, so the city also has to keep running
    // on the changed map.
    o.frames = 700;
    TempDir user;
    GameFiles files = syntheticCityGame(o, user.path().string());
    // Hands out a reference into files, so it is good only until files grows. The map's text is
    // read before the timeline is appended, and the init script is looked up after it.
    const auto file = [&](const std::string& path) -> std::string& {
        for (auto& [p, content] : files)
            if (p == path) return content;
        ADD_FAILURE() << path;
        // ADD_FAILURE records the failure and goes on, so something still has to be returned; the
        // first file stands in.
        return files.front().second;
    };
    const std::string& gridText = file("maps/city.grid");
    GridData city;
    std::string error;
    ASSERT_TRUE(parseGridFile(ByteView(reinterpret_cast<const std::uint8_t*>(gridText.data()), gridText.size()), city, &error))
        << error;
    const GridData::Item* stop = nullptr;
    std::set<std::pair<int, int>> taken;
    for (const GridData::Item& it : city.items) {
        taken.insert({it.x, it.z});
        if (!stop && city.templateNames[it.templateIndex].starts_with("stop-")) stop = &it;
    }
    ASSERT_TRUE(stop);
    std::pair<int, int> free{-1, -1};
    // The cell and its four direct neighbours must hold no item's position, which keeps the new
    // piece from landing beside an existing one. The loops leave out the border cells, so each
    // neighbour looked at lies within the grid.
    for (int z = 1; z < city.height - 1 && free.first < 0; ++z)
        for (int x = 1; x < city.width - 1 && free.first < 0; ++x)
            if (!taken.count({x, z}) && !taken.count({x - 1, z}) && !taken.count({x + 1, z}) && !taken.count({x, z - 1}) &&
                !taken.count({x, z + 1}))
                free = {x, z};
    ASSERT_GE(free.first, 0);
    // The timeline names the item by template, cell, height, rotation and one flag bit, all copied
    // from the parsed map, and not by its index.
    const std::string removal = gridChunk(0x07081040, timelineSnapshot(city.templateNames[stop->templateIndex],
                                                                       static_cast<std::uint16_t>(stop->x), stop->height,
                                                                       static_cast<std::uint16_t>(stop->z), stop->rotation,
                                                                       stop->flags & 0x02000000u));
    const std::string street = gridChunk(0x07081020, timelineSnapshot("st-x", static_cast<std::uint16_t>(free.first), 512,
                                                                      static_cast<std::uint16_t>(free.second), 0, 0));
    files.emplace_back("maps/edits.timeline", timelineFile(2, 2, timelineDay(1, removal) + timelineDay(2, street)));
    std::string& init = file("metro/scripts/init.script");
    // The timeline is created and loaded just ahead of the thread, so $t is ready before the first
    // frame is counted. The ASSERT matters because insert would throw if given npos.
    const std::size_t thread = init.find("thread :: {\n");
    ASSERT_NE(thread, std::string::npos);
    init.insert(thread, "$t = new_gridTimeline(this);\n$t.grid = $g;\nprint(\"timeline \" + $t.loadFromFile(\"maps/edits.timeline\"));\n");
    const std::string step = "    $n = $n + 1;\n";
    const std::size_t counted = init.find(step);
    ASSERT_NE(counted, std::string::npos);
    // Placed right after the counter goes up, so $n is already the number of the current frame.
    // The first call covers the step from 0 to 1, the stop's removal, and the second the step from
    // 1 to 2, the new street.
    init.insert(counted + step.size(), "    if ($n == 300) $t.applyChanges(0, 1, 0);\n    if ($n == 600) $t.applyChanges(1, 2, 0);\n");

    ChildOptions options;
    options.timeoutSeconds = 600;
    const ChildResult r = runCityGame(files, o.frames, user, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[script] timeline true\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[script] ticked 700 true\n"), std::string::npos) << r.out;
    // Both streams are joined, so the checks do not depend on which of them carries the
    // simulation's log.
    const std::string log = r.out + r.err;
    EXPECT_EQ(occurrences(log, "sim: map edit, "), 2u) << log;
    EXPECT_NE(log.find("sim: map edit, 0 items added, 1 removed: "), std::string::npos) << log;
    EXPECT_NE(log.find("lines changed"), std::string::npos) << "the stop belonged to a line";
    EXPECT_NE(log.find("sim: map edit, 1 items added, 0 removed: "), std::string::npos) << log;
    // Compares positions in the text, which says something only when both lines are there; the
    // checks above cover that.
    EXPECT_LT(log.find("0 items added, 1 removed"), log.find("1 items added, 0 removed")) << "in frame order";
}

} // namespace
