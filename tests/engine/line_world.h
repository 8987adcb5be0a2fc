#pragma once
// A grid with a running simulation for the line tests: a one-way loop road (eastbound along the
// map's middle, U-turn, westbound back, U-turn) with bus stop items whose platforms lie on its
// eastbound lanes, one bus stop on an isolated platform far away, a house, and the vehicle
// templates "bus01" (capacity 60) and "trailer40" (capacity 40). Lines and vehicles are made by
// the script natives ("createLine", "addVehicle"); the start script defines "watchBus", which
// prints the bus's "onSpawn" and "onUnspawn", and "setCapacity", "setStopCount" and "setClosed",
// which assign those fields as a script would, and "setType", which assigns a line's type.
#include "engine/map/grid_object.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/transport/lines.h"
#include "engine/sim/state.h"
#include "engine/sim/run/simulation.h"
#include "tests/engine/item_game.h"
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::test {

// Items of the line world, in map order. A, B, D and C lie in that order along the eastbound
// road; Far stands on its own platform, unreachable; House is no stop.
enum LineWorldItem : int { kStopA = 0, kStopB = 1, kStopC = 2, kStopD = 3, kStopFar = 4, kHouse = 5 };

// A lane node added to the world's graph with its run-time state; its index.
template <class Node>
int addWorldLane(engine::SimState& s, const Node& node) {
    const int n = addLane(s.graph, node);
    s.nodeRt.resize(s.graph.nodes.size());
    return n;
}

struct LineWorld : ItemGame {
    engine::SimState& s;
    std::vector<int> platforms;  // lane node per item kStopA .. kStopFar

    LineWorld()
        : ItemGame("function watchBus($o) { event $o.onSpawn :: () { print(\"spawn\"); }; "
                   "event $o.onUnspawn :: () { print(\"unspawn\"); }; }\n"
                   "function setCapacity($o) { $o.capacity = 5; }\n"
                   "function setStopCount($o) { $o.stopCount = 5; }\n"
                   "function setClosed($o) { $o.isClosed = true; }\n"
                   "function setType($o, $t) { $o.type = $t; }\n"
                   "$g = new_grid(this);\n$g.setSize(128, 128);\n"),
          s(*engine::sim::simOf(grid())) {
        tpl("busstop", {.type = 2, .flags = 0x2000});
        tpl("house", {.type = 20});
        vm().setMember(tpl("bus01", {.type = 0}), u"capacity", script::Value::integer(60));
        vm().setMember(tpl("trailer40", {.type = 0}), u"capacity", script::Value::integer(40));
        // Stop cells on the 128 x 128 map: the item's reference point ((x - 63.5) * 3,
        // (z - 63.5) * 3) is the middle of its platform lane. Far lies 57 cells from A.
        build({"busstop", "house"}, {at(0, 62, 63), at(0, 66, 63), at(0, 74, 63), at(0, 70, 63), at(0, 5, 5), at(1, 40, 40)});
        s.graph = emptyGraph(128, 128);
        s.nodeRt.clear();
        const auto platformAt = [](float x) { return static_cast<int>((x + 49.5f) / 6.0f); };
        std::vector<int> east(16), west(16);
        const int platformLanes[4] = {platformAt(-4.5f), platformAt(7.5f), platformAt(31.5f), platformAt(19.5f)};
        for (int k = 0; k < 16; ++k) {
            const float x = -49.5f + 6.0f * static_cast<float>(k);
            bool platform = false;
            for (int p : platformLanes) platform = platform || p == k;
            east[static_cast<std::size_t>(k)] =
                lane({x, 0, -1.5f}, {x + 6, 0, -1.5f}, engine::kLaneRoad | (platform ? engine::kLanePlatform : 0));
        }
        for (int k = 15; k >= 0; --k) {
            const float x = -49.5f + 6.0f * static_cast<float>(k);
            west[static_cast<std::size_t>(k)] = lane({x + 6, 0, 4.5f}, {x, 0, 4.5f});
        }
        bend({46.5f, 0, -1.5f}, {46.5f, 0, 4.5f}, {1, 0, 0}, {-1, 0, 0});
        bend({-49.5f, 0, 4.5f}, {-49.5f, 0, -1.5f}, {-1, 0, 0}, {1, 0, 0});
        for (int p : platformLanes) platforms.push_back(east[static_cast<std::size_t>(p)]);
        platforms.push_back(lane({-178.5f, 0, -175.5f}, {-172.5f, 0, -175.5f}, engine::kLaneRoad | engine::kLanePlatform));
        for (unsigned item = 0; item < 6; ++item)
            EXPECT_EQ(engine::sim::registerStop(vm(), grid(), s, item), item != kHouse) << item;
    }
    int lane(render::Vec3 p0, render::Vec3 p1, std::uint32_t flags = engine::kLaneRoad) {
        return addWorldLane(s, straightLane(p0, p1, flags));
    }
    int bend(render::Vec3 p0, render::Vec3 p1, render::Vec3 t0, render::Vec3 t1) {
        return addWorldLane(s, bentLane(engine::kLaneRoad, p0, p1, t0, t1));
    }
    script::Object* linesObject() { return vm().getMember(script::Value::object(grid()), u"lines").objectPtr(); }
    // A new line made by the lines object's "createLine".
    script::Ref<script::Object> newLine() {
        const script::Value made = call(linesObject(), u"createLine", {});
        EXPECT_TRUE(made.is(script::Tag::Object));
        return made.is(script::Tag::Object) ? script::Ref<script::Object>(made.objectPtr()) : nullptr;
    }
    script::Ref<script::Object> addBus(script::Object* line, bool watched = true) {
        const script::Value made = call(line, u"addVehicle", {script::Value::string(u"bus01")});
        EXPECT_TRUE(made.is(script::Tag::Object));
        if (!made.is(script::Tag::Object)) return nullptr;
        if (watched) call(engine->root.get(), u"watchBus", {made});
        return script::Ref<script::Object>(made.objectPtr());
    }
    engine::sim::LineState& lineRec(script::Object* line) { return *engine::sim::lineOf(line); }
    // The line's stop items in route order ("t" marks a temporary stop), then "closed" for a loop.
    std::string stopsOf(script::Object* line) {
        const engine::sim::LineState* l = engine::sim::lineOf(line);
        std::string all;
        if (!l) return "<unlinked>";
        for (const engine::sim::LineStopState& stop : l->stops)
            all += (all.empty() ? "" : " ") + std::string(1, static_cast<char>('A' + stop.item)) +
                   (engine::sim::isTemporaryStop(stop) ? "t" : "");
        return all + (l->closed ? " closed" : "");
    }
    // A line of the given stops, added as the add-stop tool adds them (committed).
    script::Ref<script::Object> lineWithStops(std::initializer_list<int> items) {
        script::Ref<script::Object> line = newLine();
        for (int item : items) engine::simLineAddStop(vm(), line.get(), item, false);
        return line;
    }
    // Frames of 1/60 s until `done` holds; false when it never did within `limit` frames.
    bool tickUntil(const std::function<bool()>& done, int limit = 20000) {
        for (int f = 0; f < limit; ++f) {
            if (done()) return true;
            engine::tickSimulation(vm(), grid(), 1.0f / 60);
        }
        return done();
    }
    std::vector<std::string> takePrinted() {
        std::vector<std::string> out = printed;
        printed.clear();
        return out;
    }
};

// A grid with a running simulation and a long one-way loop road: `stops` bus stop items every 4
// cells along row 7 of a (4 stops + 8) x 16 map, each on its own eastbound platform lane, items
// `stops` on also standing on the cells of the stops in `twins` (same platform); the westbound
// road back has a U-turn onto the eastbound road in its middle beside the two at the ends, and
// slow ramps over some of its lanes, so that the lane search meets forks and does not always
// take the quickest way. Stop j's platform lane runs at platformSpeeds[j % size] (6 when none are
// given).
struct LongLoopWorld : ItemGame {
    engine::SimState& s;

    LongLoopWorld(int stops, std::initializer_list<int> twins, const std::vector<float>& platformSpeeds = {})
        : ItemGame("$g = new_grid(this);\n$g.setSize(" + std::to_string(4 * stops + 8) + ", 16);\n"),
          s(*engine::sim::simOf(grid())) {
        tpl("busstop", {.type = 2, .flags = 0x2000});
        std::vector<Item> items;
        for (int j = 0; j < stops; ++j) items.push_back(at(0, 4 * j + 2, 7));
        for (int j : twins) items.push_back(at(0, 4 * j + 2, 7));
        build({"busstop"}, items);
        const int width = 4 * stops + 8;
        s.graph = emptyGraph(width, 16);
        s.nodeRt.clear();
        // Lane k spans x0 + 6k .. x0 + 6k + 6; stop j's point (x0 + 12j + 7.5) lies on lane 2j + 1.
        const float x0 = -1.5f * static_cast<float>(width);
        const int lanes = width / 2;
        for (int k = 0; k < lanes; ++k) {
            const float x = x0 + 6.0f * static_cast<float>(k);
            const bool platform = k % 2 == 1 && k / 2 < stops;
            const float speed = platform && !platformSpeeds.empty() ? platformSpeeds[static_cast<std::size_t>(k / 2) % platformSpeeds.size()] : 6.0f;
            lane({x, 0, -1.5f}, {x + 6, 0, -1.5f}, engine::kLaneRoad | (platform ? engine::kLanePlatform : 0), speed);
        }
        for (int k = lanes - 1; k >= 0; --k) {
            const float x = x0 + 6.0f * static_cast<float>(k);
            lane({x + 6, 0, 4.5f}, {x, 0, 4.5f});
        }
        // Slow ramps beside the westbound road, each over three of its lanes: the lane search
        // (which weighs ramps at 0.4) takes them although the lanes are quicker.
        for (int k = lanes - 4; k >= 3; k -= 7) {
            const float x = x0 + 6.0f * static_cast<float>(k);
            lane({x + 6, 0, 4.5f}, {x - 12, 0, 4.5f}, engine::kLaneRamp, 3.6f);
        }
        const float end = x0 + 6.0f * static_cast<float>(lanes), middle = x0 + 6.0f * static_cast<float>(lanes / 2);
        bend({end, 0, -1.5f}, {end, 0, 4.5f}, {1, 0, 0}, {-1, 0, 0});
        bend({x0, 0, 4.5f}, {x0, 0, -1.5f}, {-1, 0, 0}, {1, 0, 0});
        bend({middle, 0, 4.5f}, {middle, 0, -1.5f}, {-1, 0, 0}, {1, 0, 0});
        for (unsigned item = 0; item < items.size(); ++item) EXPECT_TRUE(engine::sim::registerStop(vm(), grid(), s, item)) << item;
    }
    int lane(render::Vec3 p0, render::Vec3 p1, std::uint32_t flags = engine::kLaneRoad, float speed = 6.0f) {
        return addWorldLane(s, straightLane(p0, p1, flags, speed));
    }
    int bend(render::Vec3 p0, render::Vec3 p1, render::Vec3 t0, render::Vec3 t1) {
        return addWorldLane(s, bentLane(engine::kLaneRoad, p0, p1, t0, t1));
    }
    script::Ref<script::Object> newLine() {
        const script::Value made = call(vm().getMember(script::Value::object(grid()), u"lines").objectPtr(), u"createLine", {});
        EXPECT_TRUE(made.is(script::Tag::Object));
        return made.is(script::Tag::Object) ? script::Ref<script::Object>(made.objectPtr()) : nullptr;
    }
    engine::sim::LineState& lineRec(script::Object* line) { return *engine::sim::lineOf(line); }
};

} // namespace vesk::test
