// The traffic maps that shader hooks read: the hook gate, busy lanes, trodden cells, the lane
// lists, the footprint atlas and plowed lanes, and the grid values that do not convert. Shader
// hooks can only be added, never removed, so every case that needs one runs in a child process
// of its own (all of them in one child), and the gate in another.
#include "engine/sim/run/simulation.h"
#include "engine/sim/transport/snowplows.h"
#include "engine/sim/traffic_maps.h"
#include "render/shader_hook.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;
using testing::HasSubstr;

namespace {

void addTrafficTestHook() {
    render::ShaderHook hook;
    hook.function = "veskTrafficTestHook";
    hook.source = "void veskTrafficTestHook(inout vec3 c, VeskSurface s) {}\n";
    hook.name = "test/traffic.glsl";
    render::addShaderHook(hook);
}

// A citizen's pedestrian walking at `pos`.
int addWalkingPedestrian(SimState& s, render::Vec3 pos) {
    Walker w;
    w.active = 1;
    w.kind = 0;
    w.timer = -1;
    w.pos = pos;
    s.walkers.push_back(std::move(w));
    return static_cast<int>(s.walkers.size()) - 1;
}

// A mover of one modelless unit standing on `node` (it never moves).
int standOn(SimState& s, int node, bool plow = false) {
    const int m = newMover(s);
    Mover& mv = s.movers[static_cast<std::size_t>(m)];
    mv.state = MoverState::Active;
    mv.units.assign(1, Unit{});
    mv.track.nodes = {node};
    mv.track.starts = {0};
    mv.plow = plow ? 1 : 0;
    return m;
}

void trafficTicks(SimGame& t, int count, float dt) {
    for (int i = 0; i < count; ++i) simTrafficMapsTick(t.vm(), t.grid(), t.s, dt);
}

std::string troddenSetBroken(const TrafficMaps& m) {
    if (m.troddenKeys.size() != m.troddenSeconds.size() || m.troddenKeys.size() != m.troddenIndex.size())
        return "sizes differ";
    for (std::size_t i = 0; i < m.troddenKeys.size(); ++i) {
        auto it = m.troddenIndex.find(m.troddenKeys[i]);
        if (it == m.troddenIndex.end() || it->second != static_cast<std::int32_t>(i)) return "index of entry " + std::to_string(i);
    }
    return "";
}

// ---- the gate: its own process, before any hook exists ----

TEST(TrafficMapsGate, DISABLED_Child) {
    if (!isChildProcess()) return;
    SimGame t;
    const int road = t.lane({0, 0, 0}, {6, 0, 0});
    standOn(t.s, road);
    addWalkingPedestrian(t.s, {1, 0, 1});
    for (int i = 0; i < 30; ++i) tickSimulation(t.vm(), t.grid(), 1.0f / 60);
    EXPECT_FALSE(t.s.trafficMaps) << "no hook: no record";
    addTrafficTestHook();
    tickSimulation(t.vm(), t.grid(), 0.25f);
    ASSERT_TRUE(t.s.trafficMaps);
    EXPECT_FLOAT_EQ(t.s.trafficMaps->clock, 0.25f) << "the first hooked tick is the first counted";
    EXPECT_EQ(t.s.trafficMaps->built, 1);
    EXPECT_EQ(t.s.trafficMaps->mapWidth, 192);
    EXPECT_FLOAT_EQ(t.s.trafficMaps->originX, -96.0f);
    // A paused tick changes nothing.
    simTrafficMapsTick(t.vm(), t.grid(), t.s, 0);
    EXPECT_FLOAT_EQ(t.s.trafficMaps->clock, 0.25f);
}

TEST(TrafficMaps, RecordOnlyOnceAHookIsRegistered) {
    const ChildResult r = runTestInChild("TrafficMapsGate.DISABLED_Child");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// ---- cases with a hook: one child process for all of them ----

struct HookedSim : SimGame {
    HookedSim() {
        if (render::shaderHooks().empty()) addTrafficTestHook();
        s.viewPos = {0, 0, 0};
        s.viewPosKnown = true;
    }
    TrafficMaps& maps() { return *s.trafficMaps; }
};

TEST(TrafficMapsHooked, DISABLED_BusyTimeOfAStandingCarAndAnEmptyNode) {
    if (!isChildProcess()) return;
    HookedSim t;
    const int a = t.lane({0, 0, 0}, {6, 0, 0}), b = t.lane({6, 0, 0}, {12, 0, 0});
    const int car = standOn(t.s, a);
    trafficTicks(t, 100, 0.1f);  // 10 s at tau 10 (at tau 60 it would be 9.2)
    EXPECT_NEAR(t.maps().busySeconds[a], 10.0f * (1 - std::exp(-1.0f)), 0.1f);
    trafficTicks(t, 5900, 0.1f);  // 600 s in all
    EXPECT_NEAR(t.maps().busySeconds[a], 60.0f, 0.1f);
    EXPECT_EQ(t.maps().busySeconds[b], 0.0f);
    t.s.movers[static_cast<std::size_t>(car)].state = MoverState::Free;
    const float before = t.maps().busySeconds[a];
    trafficTicks(t, 600, 0.1f);
    EXPECT_NEAR(t.maps().busySeconds[a], before / std::exp(1.0f), 0.05f);
}

TEST(TrafficMapsHooked, DISABLED_TroddenCellFadesOutAndClearsItsGround) {
    if (!isChildProcess()) return;
    HookedSim t;
    const int w = addWalkingPedestrian(t.s, {100.5f - 96.0f, 0, 70.5f - 96.0f});
    trafficTicks(t, 1, 1.0f);
    TrafficMaps& m = t.maps();
    const std::uint32_t key = 100u | (70u << 16);
    ASSERT_EQ(m.troddenKeys, std::vector<std::uint32_t>{key});
    EXPECT_EQ(m.troddenSeconds[0], 1.0f);
    // The ground byte as the texture side would have written it.
    m.troddenGrid[70 * 192 + 100] = 9;
    t.s.walkers[static_cast<std::size_t>(w)].active = 0;
    trafficTicks(t, 898, 1.0f);
    ASSERT_EQ(m.troddenKeys.size(), 1u) << "e^(-898/300) is still above 0.05";
    EXPECT_EQ(m.troddenDirty, 0);
    trafficTicks(t, 1, 1.0f);
    EXPECT_TRUE(m.troddenKeys.empty());
    EXPECT_TRUE(m.troddenIndex.empty());
    EXPECT_EQ(m.troddenGrid[70 * 192 + 100], 0);
    EXPECT_EQ(m.troddenTileDirty[1 * 3 + 1], 1) << "tile (1, 1) of 64-cell tiles";
    EXPECT_EQ(m.troddenDirty, 1);
}

// Random walkers appear and stop over many ticks; after every tick the sparse set holds exactly
// what a plain map decayed the same way holds, and its index points at every key.
TEST(TrafficMapsHooked, DISABLED_TroddenChurnKeepsKeysSecondsAndIndexTogether) {
    if (!isChildProcess()) return;
    HookedSim t;
    std::mt19937 rng(98);
    std::map<std::uint32_t, float> reference;
    std::size_t dropped = 0;
    for (int i = 0; i < 40; ++i) addWalkingPedestrian(t.s, {0, 0, 0});
    for (int tick = 0; tick < 400; ++tick) {
        for (Walker& w : t.s.walkers) {
            w.active = rng() % 3 != 0;
            // Column k is visited half as often as column k - 1, so that after a long gap the
            // rarely trodden cells drop out between kept ones; some walkers just outside.
            const int column = std::min(std::countr_zero(static_cast<std::uint32_t>(rng())), 11);
            w.pos = {static_cast<float>(column) + 0.25f - 96.0f - (rng() % 17 == 0 ? 14.0f : 0.0f), 0,
                     static_cast<float>(rng() % 3) + 0.75f - 96.0f};
        }
        const float dt = tick % 25 == 24 ? 900.0f : 0.5f;  // long gaps make cells drop out
        trafficTicks(t, 1, dt);
        const float f = std::exp(-dt / 300.0f);
        for (auto it = reference.begin(); it != reference.end();) {
            it->second *= f;
            dropped += it->second < 0.05f;
            it = it->second < 0.05f ? reference.erase(it) : std::next(it);
        }
        for (const Walker& w : t.s.walkers) {
            if (!w.active || w.pos.x < -96.0f) continue;
            const auto x = static_cast<std::uint32_t>(w.pos.x + 96.0f), y = static_cast<std::uint32_t>(w.pos.z + 96.0f);
            reference[x | (y << 16)] += dt;
        }
        const TrafficMaps& m = t.maps();
        ASSERT_EQ(troddenSetBroken(m), "") << "tick " << tick;
        std::map<std::uint32_t, float> got;
        for (std::size_t i = 0; i < m.troddenKeys.size(); ++i) got[m.troddenKeys[i]] = m.troddenSeconds[i];
        ASSERT_EQ(got, reference) << "tick " << tick;
    }
    EXPECT_GT(dropped, 20u) << "cells dropped out between kept ones";
}

TEST(TrafficMapsHooked, DISABLED_WalkersAtTheLowerEdgeLandInCellZero) {
    if (!isChildProcess()) return;
    struct Case {
        float x, z;
        bool kept;
    };
    for (const Case c : {Case{-96.0f, -96.0f, true}, Case{-96.5f, -96.0f, true}, Case{-96.0f, -96.99f, true},
                         Case{-97.0f, -96.0f, false}, Case{96.0f, 0.0f, false}, Case{95.9f, 95.9f, true},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0.0f, false}, Case{1e30f, 0.0f, false}}) {
        HookedSim t;
        addWalkingPedestrian(t.s, {c.x, 0, c.z});
        trafficTicks(t, 1, 0.5f);
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        ASSERT_EQ(t.maps().troddenKeys.size(), c.kept ? 1u : 0u);
        if (c.kept && c.x < 0) EXPECT_EQ(t.maps().troddenKeys[0], 0u);
    }
}

// Lane lists. Map cells are 3 units, so the map is 192 x 192 units from -96 and the lane-list
// grid 96 x 96 two-unit cells.

// Two parallel eastbound lanes 4 apart with a connector from the first to the second, which the
// second lane also feeds where the connector joins it.
struct LaneChange {
    HookedSim t;
    int a0, connector, b1;
    explicit LaneChange(std::uint32_t connectorFlags) {
        a0 = t.lane({0, 0, 0}, {6, 0, 0});
        t.lane({6, 0, 0}, {12, 0, 0});
        connector = t.lane({6, 0, 0}, {12, 0, 4}, kLaneRoad | connectorFlags);
        t.lane({0, 0, 4}, {6, 0, 4});
        t.lane({6, 0, 4}, {12, 0, 4});
        b1 = t.lane({12, 0, 4}, {18, 0, 4});
    }
};

TEST(TrafficMapsHooked, DISABLED_DiagonalConnectorIsLeftOutUnlessFlagged) {
    if (!isChildProcess()) return;
    for (std::uint32_t flags : {0u, kLaneJunction}) {
        LaneChange c(flags);
        const std::string before = c.t.g.log();
        trafficTicks(c.t, 1, 0.1f);
        const TrafficMaps& m = c.t.maps();
        SCOPED_TRACE(flags);
        EXPECT_EQ(m.laneOfNode[static_cast<std::size_t>(c.connector)] >= 0, flags != 0);
        EXPECT_GE(m.laneOfNode[static_cast<std::size_t>(c.a0)], 0);
        EXPECT_GE(m.laneOfNode[static_cast<std::size_t>(c.b1)], 0);
        const std::string log = c.t.g.log().substr(before.size());
        EXPECT_THAT(log, HasSubstr(flags ? "(0 unflagged lane changes left out)" : "(1 unflagged lane changes left out)"));
    }
}

// A fork's sideways branch is walked while its nodes have one predecessor and one successor, at
// most 20 of them; past the walk the branch is listed.
TEST(TrafficMapsHooked, DISABLED_ForkWalkStopsAtMergesAndAfterTwentyNodes) {
    if (!isChildProcess()) return;
    HookedSim t;
    // A fork at (0, 0): straight on east, or a branch turning north-east that runs on straight for
    // 25 nodes.
    t.lane({-6, 0, 0}, {0, 0, 0});
    t.lane({0, 0, 0}, {6, 0, 0});
    t.lane({6, 0, 0}, {12, 0, 0});
    std::vector<int> branch;
    for (int k = 0; k < 25; ++k) {
        const float a = 3.0f * static_cast<float>(k);
        branch.push_back(t.lane({6 + a, 0, a}, {9 + a, 0, 3 + a}));
    }
    // A second fork whose branch is joined by another lane at its third node.
    t.lane({-6, 0, -60}, {0, 0, -60});
    t.lane({0, 0, -60}, {6, 0, -60});
    t.lane({6, 0, -60}, {12, 0, -60});
    std::vector<int> joined;
    for (int k = 0; k < 5; ++k) {
        const float a = 3.0f * static_cast<float>(k);
        joined.push_back(t.lane({6 + a, 0, -60 + a}, {9 + a, 0, -57 + a}));
    }
    t.lane({6, 0, -54}, {12, 0, -54});  // feeds joined[2]
    trafficTicks(t, 1, 0.1f);
    const TrafficMaps& m = t.maps();
    for (std::size_t k = 0; k < branch.size(); ++k)
        EXPECT_EQ(m.laneOfNode[static_cast<std::size_t>(branch[k])] < 0, k < 20) << "branch node " << k;
    for (std::size_t k = 0; k < joined.size(); ++k)
        EXPECT_EQ(m.laneOfNode[static_cast<std::size_t>(joined[k])] < 0, k < 2) << "joined branch node " << k;
}

TEST(TrafficMapsHooked, DISABLED_CellKeepsTheFortyNearestOfFortyFiveLanes) {
    if (!isChildProcess()) return;
    HookedSim t;
    // Cell (50, 50) has its centre at (5, 5). Lane k runs along x at 0.125 k above it: k = 0 passes
    // through the centre; 45 lanes reach 5.5 units.
    std::vector<int> nodes;
    for (int k = 44; k >= 0; --k) nodes.push_back(t.lane({3, 0, 5 + 0.125f * k}, {7, 0, 5 + 0.125f * k}));
    const std::string before = t.g.log();
    trafficTicks(t, 1, 0.1f);
    const TrafficMaps& m = t.maps();
    const std::size_t cell = 50 * 96 + 50;
    const std::uint16_t* rec = &m.laneCells[4 * cell];
    ASSERT_EQ(rec[3], 40);
    EXPECT_EQ(rec[2], 33) << "lanes 0 .. 32 lie within 4.0 (32 x 0.125 = 4.0 counts as near)";
    const std::size_t first = rec[0] | (static_cast<std::size_t>(rec[1]) << 16);
    for (int k = 0; k < 40; ++k) {
        const int lane = static_cast<int>(m.laneEntries[first + static_cast<std::size_t>(k)]);
        EXPECT_EQ(m.lanes[static_cast<std::size_t>(lane)], nodes[static_cast<std::size_t>(44 - k)]) << "entry " << k;
    }
    EXPECT_THAT(t.g.log().substr(before.size()), HasSubstr("(most in a cell 45, "));
}

TEST(TrafficMapsHooked, DISABLED_SixUnitsIsInsideACellAndFourIsNear) {
    if (!isChildProcess()) return;
    struct Case {
        float offset;
        int count, near;
    };
    for (const Case c : {Case{6.0f, 1, 0}, Case{6.0625f, 0, 0}, Case{4.0f, 1, 1}, Case{4.0625f, 1, 0}}) {
        HookedSim t;
        // Cell (40, 40) has its centre at (-15, -15); the lane runs along x `offset` north of it.
        t.lane({-20, 0, -15 + c.offset}, {-10, 0, -15 + c.offset});
        trafficTicks(t, 1, 0.1f);
        const std::uint16_t* rec = &t.maps().laneCells[4 * (40 * 96 + 40)];
        EXPECT_EQ(rec[3], c.count) << c.offset;
        EXPECT_EQ(rec[2], c.near) << c.offset;
    }
}

TEST(TrafficMapsHooked, DISABLED_AtMost262143LanesAreListed) {
    if (!isChildProcess()) return;
    HookedSim t;
    // Unlinked lanes far outside the map: listed, but with no cells to fill.
    t.s.graph.nodes.resize(262200, straightLane({5000, 0, 5000}, {5006, 0, 5000}, kLaneRoad));
    t.s.nodeRt.resize(t.s.graph.nodes.size());
    bumpLaneVersion(t.s.graph);
    trafficTicks(t, 1, 0.1f);
    const TrafficMaps& m = t.maps();
    EXPECT_EQ(m.lanes.size(), 262143u);
    EXPECT_EQ(m.laneOfNode[262142], 262142);
    EXPECT_EQ(m.laneOfNode[262143], -1);
    EXPECT_EQ(m.laneOfNode[262199], -1);
    EXPECT_TRUE(m.laneEntries.empty());
}

TEST(TrafficMapsHooked, DISABLED_RebuildsWhenTheLaneGraphChanges) {
    if (!isChildProcess()) return;
    HookedSim t;
    t.lane({0, 0, 0}, {6, 0, 0});
    bumpLaneVersion(t.s.graph);
    trafficTicks(t, 3, 0.1f);
    EXPECT_EQ(t.maps().lanes.size(), 1u);
    t.lane({6, 0, 0}, {12, 0, 0});
    bumpLaneVersion(t.s.graph);
    trafficTicks(t, 1, 0.1f);
    EXPECT_EQ(t.maps().lanes.size(), 2u);
    EXPECT_EQ(t.maps().graphVersion, t.s.graph.version);
}

// Footprints. Footprint texel (tx, ty) covers x from -96 + 0.05 tx.

std::uint8_t footTexel(const TrafficMaps& m, float x, float z) {
    const auto tx = static_cast<int>((x + 96.0f) / kFootTexel), ty = static_cast<int>((z + 96.0f) / kFootTexel);
    const int tile = (ty / 32) * m.footTileCols + tx / 32;
    const int slot = m.footTileSlot[static_cast<std::size_t>(tile)] - 1;
    if (slot < 0) return 0;
    const std::size_t row = static_cast<std::size_t>(slot / 64) * 32 + static_cast<std::size_t>(ty % 32);
    return m.footAtlas[row * 2048 + static_cast<std::size_t>(slot % 64) * 32 + static_cast<std::size_t>(tx % 32)];
}

// A pedestrian walking east from x0 along z in steps of `step`, for `steps` ticks after the one
// that starts its trail.
void walkEast(HookedSim& t, int w, float x0, float z, float step, int steps) {
    Walker& walker = t.s.walkers[static_cast<std::size_t>(w)];
    walker.pos = {x0, 0, z};
    trafficTicks(t, 1, 0.01f);
    for (int i = 1; i <= steps; ++i) {
        t.s.walkers[static_cast<std::size_t>(w)].pos = {x0 + step * static_cast<float>(i), 0, z};
        trafficTicks(t, 1, 0.01f);
    }
}

TEST(TrafficMapsHooked, DISABLED_FootprintsEveryPointSevenUnitsOnAlternateSides) {
    if (!isChildProcess()) return;
    HookedSim t;
    t.set(t.grid(), u"veskFootprints", Value::number(60));
    const int w = addWalkingPedestrian(t.s, {0, 0, 0});
    // 7.1 units in ten steps of 0.71. Footprint centres fall on texel centres along x and 0.01
    // off them across, so that the texel under each centre gets the full 200.
    walkEast(t, w, 0.025f, 0.025f, 0.71f, 10);
    const TrafficMaps& m = t.maps();
    for (int k = 1; k <= 11; ++k) {
        const float x = 0.025f + 0.7f * static_cast<float>(k);
        const float own = k % 2 ? 0.025f - 0.09f : 0.025f + 0.09f, other = k % 2 ? 0.025f + 0.09f : 0.025f - 0.09f;
        SCOPED_TRACE(k);
        EXPECT_EQ(footTexel(m, x, own), k <= 10 ? 200 : 0);
        EXPECT_EQ(footTexel(m, x, other), 0);
        EXPECT_EQ(footTexel(m, x, 0.025f), 0) << "nothing on the walking line";
    }
    EXPECT_NEAR(m.footTrackers[static_cast<std::size_t>(w)].carry, 0.1f, 1e-4f);
    EXPECT_EQ(m.footTrackers[static_cast<std::size_t>(w)].side, 0) << "ten footprints: back to the first foot";
}

TEST(TrafficMapsHooked, DISABLED_TwoFootprintsOnOneTexelSaturate) {
    if (!isChildProcess()) return;
    HookedSim t;
    t.set(t.grid(), u"veskFootprints", Value::number(60));
    const int a = addWalkingPedestrian(t.s, {0, 0, 0});
    const int b = addWalkingPedestrian(t.s, {0, 0, 0});
    for (int i = 0; i <= 2; ++i) {
        for (int w : {a, b}) t.s.walkers[static_cast<std::size_t>(w)].pos = {0.025f + 0.5f * static_cast<float>(i), 0, 0.025f};
        trafficTicks(t, 1, 0.01f);
    }
    EXPECT_EQ(footTexel(t.maps(), 0.725f, -0.065f), 255);
}

TEST(TrafficMapsHooked, DISABLED_FootprintsFadeAndEmptiedTilesFreeTheirSlots) {
    if (!isChildProcess()) return;
    HookedSim t;
    t.set(t.grid(), u"veskFootprints", Value::number(60));
    const int w = addWalkingPedestrian(t.s, {0, 0, 0});
    walkEast(t, w, 0.025f, 0.025f, 0.71f, 1);
    TrafficMaps& m = t.maps();
    ASSERT_EQ(footTexel(m, 0.725f, -0.065f), 200);
    const int used = kFootSlots - m.footFreeSlots;
    ASSERT_GT(used, 0);
    // A lone texel of 1 in a tile of its own far from the trail, as a faded rim would leave.
    const int slot = static_cast<int>(std::find(m.footSlotTile.begin(), m.footSlotTile.end(), -1) - m.footSlotTile.begin());
    m.footSlotTile[static_cast<std::size_t>(slot)] = 5;
    m.footTileSlot[5] = static_cast<std::uint16_t>(slot + 1);
    m.footFreeSlots -= 1;
    m.footAtlas[static_cast<std::size_t>(slot / 64) * 32 * 2048 + static_cast<std::size_t>(slot % 64) * 32] = 1;
    t.s.walkers[static_cast<std::size_t>(w)].active = 0;
    m.footFadeAccum = 0;
    trafficTicks(t, 1, 1.0f);
    EXPECT_EQ(footTexel(m, 0.725f, -0.065f), 196) << "trunc(200 e^(-1/60))";
    EXPECT_EQ(m.footSlotTile[static_cast<std::size_t>(slot)], -1) << "the emptied tile returns its slot";
    EXPECT_EQ(m.footTileSlot[5], 0);
    EXPECT_EQ(kFootSlots - m.footFreeSlots, used);
    EXPECT_LE(m.footDirtyRect[0], 5);
}

TEST(TrafficMapsHooked, DISABLED_FullAtlasEvictsTheTileStampedLongestAgo) {
    if (!isChildProcess()) return;
    HookedSim t;
    t.set(t.grid(), u"veskFootprints", Value::number(1e7));
    addWalkingPedestrian(t.s, {50, 0, 50});
    trafficTicks(t, 1, 0.01f);
    TrafficMaps& m = t.maps();
    // Every slot taken by tiles of the first rows, slot 7 stamped longest ago.
    for (int s = 0; s < kFootSlots; ++s) {
        m.footSlotTile[static_cast<std::size_t>(s)] = s;
        m.footTileSlot[static_cast<std::size_t>(s)] = static_cast<std::uint16_t>(s + 1);
        m.footSlotStamp[static_cast<std::size_t>(s)] = s == 7 ? -1.0f : 0.5f;
    }
    m.footFreeSlots = 0;
    walkEast(t, 0, 50.025f, 50.0f, 0.71f, 1);
    const int tile = static_cast<int>((50.0f + 0.09f + 96.0f) / 1.6f) * m.footTileCols + static_cast<int>((50.725f + 96.0f) / 1.6f);
    ASSERT_GE(tile, kFootSlots) << "the footprint lies on a tile without a slot";
    EXPECT_EQ(m.footTileSlot[static_cast<std::size_t>(tile)], 8) << "slot 7 reused";
    EXPECT_EQ(m.footTileSlot[7], 0) << "the evicted tile lost its slot";
    EXPECT_EQ(m.footFreeSlots, 0);
}

TEST(TrafficMapsHooked, DISABLED_FootprintsOffStillSetUpTheAtlasAndStartAfresh) {
    if (!isChildProcess()) return;
    HookedSim t;
    const int w = addWalkingPedestrian(t.s, {0.025f, 0, -0.065f});
    trafficTicks(t, 1, 0.01f);
    TrafficMaps& m = t.maps();
    EXPECT_EQ(m.footAtlas.size(), 2048u * 2048u);
    EXPECT_EQ(m.footFreeSlots, kFootSlots);
    EXPECT_EQ(m.footTileCols, 120);
    t.set(t.grid(), u"veskFootprints", Value::number(60));
    t.s.walkers[static_cast<std::size_t>(w)].pos.x = 0.725f;
    trafficTicks(t, 1, 0.01f);
    EXPECT_EQ(m.footFreeSlots, kFootSlots) << "the first tick on only records the position";
    t.s.walkers[static_cast<std::size_t>(w)].pos.x = 1.525f;
    trafficTicks(t, 1, 0.01f);
    EXPECT_LT(m.footFreeSlots, kFootSlots);
    t.set(t.grid(), u"veskFootprints", Value::integer(0));
    trafficTicks(t, 1, 0.01f);
    EXPECT_EQ(m.footFreeSlots, kFootSlots);
    EXPECT_EQ(m.footAtlasFull, 1);
    EXPECT_EQ(m.footTrackers[static_cast<std::size_t>(w)].valid, 0);
}

TEST(TrafficMapsHooked, DISABLED_PlowCoverGrowsOnlyWhereTheSnowHasReturned) {
    if (!isChildProcess()) return;
    HookedSim t;
    const int road = t.lane({0, 0, 0}, {6, 0, 0});
    const int plow = standOn(t.s, road, true);
    TrafficMaps* m = nullptr;
    struct Step {
        double footprints;  // "veskFootprints"
        float fresh, cover;
    };
    // No fading: the first visit covers 0.6 and staying adds nothing; snow back (a tiny time
    // constant fades the node to 0 in a tick): +0.6, capped at 1.
    for (const Step s : {Step{1e6, 1.0f, 0.6f}, Step{1e6, 1.0f, 0.6f}, Step{1e-3, 1.0f, 1.0f}}) {
        t.set(t.grid(), u"veskFootprints", Value::number(static_cast<float>(s.footprints)));
        trafficTicks(t, 1, 0.5f);
        m = t.s.trafficMaps.get();
        EXPECT_FLOAT_EQ(m->cleared[static_cast<std::size_t>(road)], s.fresh);
        EXPECT_FLOAT_EQ(m->plowCover[static_cast<std::size_t>(road)], s.cover);
    }
    // The road speed reads the plowed node.
    t.s.roadSpeed = 0.4f;
    t.s.roadSpeedCleared = 0.9f;
    EXPECT_EQ(roadWeatherFactor(t.s, t.s.movers[static_cast<std::size_t>(plow)]), 0.9f);
    // No snow: the marks are wiped on the next tick.
    t.set(t.grid(), u"veskFootprints", Value::integer(0));
    trafficTicks(t, 1, 0.5f);
    EXPECT_EQ(m->cleared[static_cast<std::size_t>(road)], 0.0f);
    EXPECT_EQ(m->plowCover[static_cast<std::size_t>(road)], 0.0f);
    EXPECT_EQ(m->plowDirty, 0);
}

// Grid values scripts may set to anything, and a map too wide for trodden keys: the tick runs on.
TEST(TrafficMapsHooked, DISABLED_BadValuesAndHugeMapsKeepTheTickRunning) {
    if (!isChildProcess()) return;
    for (const Value& v : {Value::string(u"x"), Value::number(std::numeric_limits<float>::quiet_NaN()),
                           Value::number(std::numeric_limits<float>::infinity()), Value::null()}) {
        HookedSim t;
        t.set(t.grid(), u"veskFootprints", v);
        t.set(t.grid(), u"veskSnowplows", v);
        t.set(t.grid(), u"veskRoadSpeed", Value::number(std::numeric_limits<float>::quiet_NaN()));
        addWalkingPedestrian(t.s, {0, 0, 0});
        for (int i = 0; i < 10; ++i) tickSimulation(t.vm(), t.grid(), 0.1f);
        EXPECT_TRUE(t.g.errors.empty());
        EXPECT_EQ(t.s.roadSpeed, 1.0f) << "NaN slows nothing";
        ASSERT_TRUE(t.s.trafficMaps);
        EXPECT_FLOAT_EQ(t.s.trafficMaps->clock, 1.0f);
        const float fade = t.s.trafficMaps->fadeSeconds;
        EXPECT_TRUE(fade == 0 || std::isinf(fade)) << fade;
    }
    // 70,400 x 300 units.
    HookedSim t;
    t.s.graph = emptyGraph(704, 3, 100.0f);
    t.s.nodeRt.clear();
    t.lane({0, 0, 0}, {6, 0, 0});
    addWalkingPedestrian(t.s, {30000, 0, 10});
    t.set(t.grid(), u"veskFootprints", Value::number(60));
    const std::string before = t.g.log();
    for (int i = 0; i < 10; ++i) tickSimulation(t.vm(), t.grid(), 0.1f);
    const TrafficMaps& m = t.maps();
    EXPECT_EQ(m.mapWidth, 70400);
    EXPECT_TRUE(m.troddenKeys.empty());
    EXPECT_TRUE(m.troddenGrid.empty());
    EXPECT_TRUE(m.footAtlas.empty()) << "no footprints";
    EXPECT_EQ(m.lanes.size(), 1u) << "lane lists still built";
    const std::string log = t.g.log().substr(before.size());
    EXPECT_THAT(log, HasSubstr("traffic maps: map 70400x300 units is too large for trodden ground and footprints"));
    EXPECT_EQ(log.find("too large"), log.rfind("too large")) << "one line";
}

TEST(TrafficMaps, HookedCasesInAProcessOfTheirOwn) {
    ChildOptions o;
    o.expectTests = 17;
    const ChildResult r = runTestInChild("TrafficMapsHooked.DISABLED_*", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// ---- road speed properties, no hook needed ----

TEST(RoadSpeed, PropertiesAreClampedAndStoredAsFloats) {
    SimGame t;
    struct Case {
        Value set;
        float factor;
    };
    for (const Case& c : {Case{Value::number(0.1f), 0.3f}, Case{Value::number(1.7f), 1.0f}, Case{Value::integer(1), 1.0f},
                          Case{Value::number(0.5f), 0.5f}, Case{Value::number(0.9995f), 0.9995f}}) {
        t.set(t.grid(), u"veskRoadSpeed", c.set);
        t.set(t.grid(), u"veskRoadSpeedCleared", c.set);
        stepSnowplows(t.vm(), t.grid(), t.s, 0.1f);
        EXPECT_FLOAT_EQ(t.s.roadSpeed, c.factor);
        EXPECT_FLOAT_EQ(t.s.roadSpeedCleared, c.factor);
        const Value got = t.vm().getMember(Value::object(t.grid()), u"veskRoadSpeed");
        EXPECT_TRUE(got.is(script::Tag::Float)) << "stored as a float";
    }
    // At 0.9995 nothing is slowed.
    const int road = t.lane({0, 0, 0}, {6, 0, 0});
    const int car = standOn(t.s, road);
    EXPECT_EQ(roadWeatherFactor(t.s, t.s.movers[static_cast<std::size_t>(car)]), 1.0f);
    // Never set: the defaults.
    SimGame fresh;
    EXPECT_TRUE(fresh.vm().getMember(Value::object(fresh.grid()), u"veskSnowplows").is(script::Tag::Int));
    EXPECT_EQ(fresh.vm().toFloat(fresh.vm().getMember(Value::object(fresh.grid()), u"veskRoadSpeedCleared")), 1.0f);
}

TEST(RoadSpeed, PlowsWantedOfValuesBeyondInt) {
    EXPECT_EQ(plowsWantedOf(5.9f), 5);
    EXPECT_EQ(plowsWantedOf(-2.5f), -2);
    EXPECT_EQ(plowsWantedOf(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(plowsWantedOf(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(plowsWantedOf(1e30f), std::numeric_limits<int>::max());
    EXPECT_EQ(plowsWantedOf(-1e30f), std::numeric_limits<int>::min());
}

} // namespace
