// Loading saved traffic and lines into a simulation, and writing the four simulation sections.
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/inline_nodes.h"
#include "engine/sim/save_format.h"
#include "engine/sim/save.h"
#include "engine/sim/traffic.h"
#include "engine/sim/transport/load.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/bytes_text.h"
#include "tests/support/sim_sections_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>

namespace vesk::test {
namespace {

using namespace engine::sim;
using engine::chunk::f32At;
using engine::chunk::u16At;
using engine::chunk::u32At;
using engine::GridObj;
using testing::HasSubstr;

// A simulation with a straight road of lane nodes, all paths of map item 0 (lane ids 256 + p).
struct SaveGame : SimGame {
    std::vector<int> road;
    script::Ref<script::Object> carTemplate;
    explicit SaveGame(int nodes = 6, std::uint32_t flags = engine::kLaneRoad) {
        for (int i = 0; i < nodes; ++i)
            road.push_back(lane({static_cast<float>(6 * i), 0, 0}, {static_cast<float>(6 * i + 6), 0, 0}, flags));
        s.graph.itemNodes = {road};
        // The car's template names it "car", so that saved records load back as this model.
        carTemplate = object("gsObject");
        set(carTemplate.get(), u"idName", script::Value::string(u"car"));
        engine::sim::UnitModel car = unitModel(2, 1);
        car.templateObject = dynamic_cast<engine::ObjectObj*>(carTemplate.get());
        model("car", car);
    }
    void load(const std::string& file) { loadTransport(vm(), grid(), s, bytesOf(file)); }
    // The movers placed, in slot order.
    std::vector<int> placed() const {
        std::vector<int> out;
        for (std::size_t m = 0; m < s.movers.size(); ++m)
            if (s.movers[m].state == MoverState::Active) out.push_back(static_cast<int>(m));
        return out;
    }
    // A placed mover on the given road nodes (of the fixture's state or of `on`).
    int mover(std::vector<int> nodes, std::vector<Unit> units, float pos, SimState* on = nullptr) {
        SimState& st = on ? *on : s;
        const int m = newMover(st);
        Mover& mv = st.movers[static_cast<std::size_t>(m)];
        mv.state = MoverState::Active;
        mv.units = std::move(units);
        for (int n : nodes) appendTrackNode(mv.track, st, n);
        mv.pos = pos;
        mv.bodyNodes = 2;
        mv.claimEnd = static_cast<std::int32_t>(nodes.size());
        return m;
    }
    Bytes section(std::uint32_t tag) {
        Bytes out;
        EXPECT_TRUE(simSaveWriter(vm(), grid(), tag, out)) << std::hex << tag;
        return out;
    }
};

std::uint32_t laneId(int path) { return 256u + static_cast<std::uint32_t>(path); }

// The chunks of [begin, end) of `b` with the given tag.
std::vector<ChunkRef> chunks(const Bytes& b, std::size_t begin, std::size_t end, std::uint32_t tag) {
    std::vector<ChunkRef> out;
    ChunkWalk walk(b, begin, end);
    for (ChunkRef c; walk.next(c);)
        if (c.tag == tag) out.push_back(c);
    return out;
}

std::vector<ChunkRef> agentRecords(const Bytes& section) { return chunks(section, 16, section.size(), kAgentTag); }

std::vector<std::uint32_t> listOf(const Bytes& section, std::uint32_t tag) {
    const std::vector<ChunkRef> c = chunks(section, 16, section.size(), tag);
    return c.empty() ? std::vector<std::uint32_t>{} : readU32List(section, c[0].payload, c[0].end);
}

// ---- loading ----

TEST(SimLoad, NoSectionsStillLogsTheTrafficLine) {
    SaveGame g;
    g.load(simMapFile(8, {}));
    EXPECT_THAT(g.g.log(), HasSubstr("traffic: 0 moving vehicles (0 trains, 0 boats), 0 parked, 0 not placed (0 boats with flag 1)"));
    EXPECT_TRUE(g.placed().empty());
    EXPECT_TRUE(g.s.loadedAgentRefs.empty());
}

TEST(SimLoad, ConsistsArePlacedFromTheirRecords) {
    SaveGame g;
    // 1: an agent before the names chunk; 2..4: a three-unit consist whose track the third record
    // carries; 5: a parked car whose path words would not decode.
    SimAgentRecord early;
    early.firstKey = laneId(0);
    SimAgentRecord head, second, third, parked;
    head.seed = 7;
    head.next = 3;
    head.speed = 2.5f;
    head.offset = 65536;  // 1 unit into its node
    head.firstKey = laneId(3);
    head.steps = 0;
    second.next = 4;
    second.head = 2;
    second.firstKey = laneId(2);
    third.head = 2;
    third.firstKey = laneId(1);
    third.prevKey = laneId(0);
    third.ids = {laneId(2), laneId(3), laneId(4)};
    parked.steps = -1;
    parked.firstKey = laneId(5);
    parked.path = {3, 1, 0, 0, {0x7}};  // out-link 8: would fail if decoded
    const std::string agents = simAgentsSection(
        {"car"}, 5,
        {simAgentRecord(head), simAgentRecord(second), simAgentRecord(third), simAgentRecord(parked)});
    const std::string before = gridChunk(0x07040000, [&] {
        std::string p;
        putLe32(p, 1);
        putLe32(p, 1);
        p += simAgentRecord(early);
        p += gridChunk(0x07040100, gridNameList({"car"}));
        return p;
    }());
    g.load(simMapFile(8, {before, agents}));
    EXPECT_EQ(g.s.loadedAgentRefs, (std::vector<SavedAgentRef>{-1, 0, -1, -1, 1}));
    ASSERT_EQ(g.placed(), (std::vector<int>{0, 1}));
    const Mover& train = g.s.movers[0];
    EXPECT_EQ(train.units.size(), 3u);
    EXPECT_EQ(train.units[0].seed, 7);
    EXPECT_EQ(train.id, 7);
    EXPECT_EQ(train.track.nodes, (std::vector<int>{g.road[1], g.road[2], g.road[3], g.road[4]}));
    EXPECT_FLOAT_EQ(train.pos, 1.0f + 12.0f);
    EXPECT_FLOAT_EQ(train.speed, 2.5f);
    EXPECT_EQ(train.parked, 0);
    const Mover& car = g.s.movers[1];
    EXPECT_EQ(car.parked, 1);
    EXPECT_EQ(car.track.nodes, (std::vector<int>{g.road[5]}));
    EXPECT_THAT(g.g.log(), HasSubstr("traffic: 1 moving vehicles (0 trains, 0 boats), 1 parked, 0 not placed (0 boats with flag 1)"));
    EXPECT_EQ(g.s.roadVehicles, 1u);
    EXPECT_EQ(g.s.loadedRoadVehicles, 1u);
}

TEST(SimLoad, RoutesDecodeAlongOutLinksAndBadOnesDropTheAgent) {
    SaveGame g(3);
    // A branch off node 0: its out-links are road[1] (0) and the branch (1).
    const int branch = g.lane({6, 0, 0}, {11, 0, 3});
    g.s.graph.itemNodes[0].push_back(branch);
    ASSERT_EQ(g.s.graph.nodes[static_cast<std::size_t>(g.road[0])].next.size(), 2u);
    SimAgentRecord straight;
    straight.firstKey = laneId(0);
    straight.steps = 2;
    straight.path = {2, 1, 0, 0, {0x9}};  // out-link 0 twice
    SimAgentRecord turn = straight;
    turn.steps = 1;
    turn.path = {1, 1, 0, 0, {0x0}};  // out-link 1: the branch
    SimAgentRecord bad = straight;
    bad.steps = 1;
    bad.path = {1, 1, 0, 0, {0x4}};  // out-link 5: none
    // A record with its own run-time node as its position.
    SimAgentRecord own;
    own.firstKey = kInlineLaneId;
    own.steps = 0;
    SimInlineNode n;
    n.p0[0] = 100;
    n.p1[0] = 100;
    own.nodes = {n};
    g.load(simMapFile(8, {simAgentsSection({"car"}, 4, {simAgentRecord(straight), simAgentRecord(turn),
                                                        simAgentRecord(bad), simAgentRecord(own)})}));
    EXPECT_EQ(g.s.loadedAgentRefs, (std::vector<SavedAgentRef>{0, 1, -1, 2}));
    EXPECT_EQ(g.s.movers[0].track.nodes, (std::vector<int>{g.road[0], g.road[1], g.road[2]}));
    EXPECT_EQ(g.s.movers[1].track.nodes, (std::vector<int>{g.road[0], branch}));
    const int inlineNode = g.s.movers[2].track.nodes.at(0);
    const engine::LaneNode& node = g.s.graph.nodes[static_cast<std::size_t>(inlineNode)];
    EXPECT_TRUE(node.flags & engine::kLaneRuntime);
    EXPECT_FLOAT_EQ(node.p1.z, -6.0f);
    EXPECT_FLOAT_EQ(node.t0.z, -1.0f);
    // The dropped agent made no run-time node that stays live.
    std::size_t live = 0;
    for (const engine::LaneNode& l : g.s.graph.nodes)
        live += (l.flags & (engine::kLaneRuntime | engine::kLaneRemoved)) == engine::kLaneRuntime;
    EXPECT_EQ(live, 1u);
}

TEST(SimLoad, LinesComeBackWithStopsAndUnplacedVehicles) {
    SaveGame g;
    SimLineRecord line;
    line.type = 1;
    line.interval = 90;
    line.ticketPrice = 2.5f;
    line.passengers = 12;
    line.closed = 0;
    line.stops = {SimStopRecord{0, 0, 4.0f, 3, 0.5f}};
    SimVehicleRecord v;
    v.agent = 0;  // no agent: left for its own step to place
    v.stopTime = -1;
    v.units = {{0, 1}, {1, 1}, {9, 0}};
    v.savedWord = 77;
    line.vehicles = {v};
    g.load(simMapFile(8, {simLinesSection({"car", "nothing"}, {line}, 1)}));
    ASSERT_EQ(g.s.lines.size(), 1u);
    const LineState& l = g.s.lines[0];
    ASSERT_EQ(l.stops.size(), 1u);
    EXPECT_EQ(l.stops[0].item, -1);
    EXPECT_FALSE(l.stops[0].controller);
    EXPECT_FLOAT_EQ(l.stops[0].timer, 4.0f);
    EXPECT_EQ(l.stops[0].boardedHere, 3);
    EXPECT_FLOAT_EQ(l.interval, 90.0f);
    EXPECT_EQ(g.s.lineStops, (std::vector<std::uint64_t>{0}));
    EXPECT_THAT(g.g.log(), HasSubstr("transport line 0 (type 1): 1 stops, 1 vehicles, 0 segments unreachable"));
    EXPECT_EQ(engine::sim::fieldFloat(g.vm(), l.object.get(), u"ticketPrice", 0), 2.5f);
    EXPECT_EQ(engine::sim::fieldInt(g.vm(), l.object.get(), u"passengersTransported", 0), 12);
    EXPECT_EQ(engine::sim::fieldInt(g.vm(), l.object.get(), u"stopCount", 0), 1);
    ASSERT_EQ(g.s.vehicles.size(), 1u);
    const VehicleState& vehicle = g.s.vehicles[0];
    // The first unit's reversed byte is ignored; a name outside the table gives no model.
    EXPECT_EQ(vehicle.units.size(), 3u);
    EXPECT_EQ(vehicle.units[0].reversed, 0);
    EXPECT_EQ(vehicle.units[1].reversed, 1);
    EXPECT_EQ(vehicle.units[2].model, -1);
    EXPECT_EQ(vehicle.stopTime, 0.0f);
    EXPECT_EQ(vehicle.savedWord, 77);
    EXPECT_EQ(vehicle.prevStop, -1);
    EXPECT_EQ(l.vehicles, (std::vector<std::int32_t>{0}));
    ASSERT_GE(vehicle.mover, 0);
    EXPECT_EQ(g.s.movers[static_cast<std::size_t>(vehicle.mover)].state, MoverState::Free);
    EXPECT_EQ(g.s.movers[static_cast<std::size_t>(vehicle.mover)].lineVehicle, 1);
}

TEST(SimLoad, LineTypesOutsideTheNamedOnesAreKeptAsRead) {
    // A file may hold any type word: the line keeps it, scripts and the log see it, and it is
    // saved as it was read.
    for (const std::uint32_t type : {7u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(type);
        SaveGame g;
        SimLineRecord line;
        line.type = type;
        g.load(simMapFile(8, {simLinesSection({"car"}, {line}, 1)}));
        ASSERT_EQ(g.s.lines.size(), 1u);
        const LineState& l = g.s.lines[0];
        EXPECT_EQ(l.type, static_cast<LineType>(static_cast<std::int32_t>(type)));
        EXPECT_EQ(l.object->var(u"type").toInt(), static_cast<std::int32_t>(type));
        EXPECT_THAT(g.g.log(), HasSubstr("transport line 0 (type " + std::to_string(static_cast<std::int32_t>(type)) + "):"));
        const Bytes lines = g.section(kLinesSectionTag);
        const std::vector<ChunkRef> saved = chunks(lines, 24, lines.size(), kLineTag);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(u32At(lines, saved[0].payload + 4), type);
    }
}

TEST(SimLoad, HostileFilesLoadBounded) {
    SaveGame g;
    SimAgentRecord huge;
    huge.firstKey = laneId(0);
    huge.steps = 0x7FFFFFFF;
    huge.path = {0x7FFFFFFF, 0x80000000u, 0, 0, {0x9u}};  // 2^31 codes named, one word stored
    std::string wrapping = simAgentRecord(huge);
    wrapping[4] = '\xF8';
    wrapping[5] = wrapping[6] = wrapping[7] = '\xFF';  // a length that wraps a 32-bit offset
    std::string file = simMapFile(8, {simAgentsSection({"car"}, 2, {simAgentRecord(huge), wrapping})});
    file[4] = file[5] = file[6] = '\xFF';  // a size word past the end of the file
    g.load(file);
    // Only the eight stored codes are read: two steps along the road, then a zero nibble names
    // out-link 1, which the road's nodes lack, so both agents are dropped. The record past its
    // section is cut there, not followed.
    ASSERT_EQ(g.s.loadedAgentRefs, (std::vector<SavedAgentRef>{-1, -1}));
    EXPECT_TRUE(g.placed().empty());
    EXPECT_THAT(g.g.log(), HasSubstr("0 parked, 2 not placed"));
}

// ---- writing ----

TEST(SimSave, DeclinesWithoutGridOrStateAndCitizensWhenOff) {
    SaveGame g;
    Bytes out;
    for (const std::uint32_t tag : engine::sim::kSimSectionTags) EXPECT_FALSE(simSaveWriter(g.vm(), nullptr, tag, out));
    EXPECT_FALSE(simSaveWriter(g.vm(), g.grid(), 0x07010000, out));
    EXPECT_FALSE(simSaveWriter(g.vm(), g.grid(), 0x07070000, out));  // citizensOn is false
    EXPECT_THAT(g.g.log(), testing::Not(HasSubstr("sim: saved")));
    g.s.citizensOn = true;
    g.s.citizenStats[0] = 5;
    g.s.citizenStats[34] = 9;
    const Bytes citizens = g.section(0x07070000);
    ASSERT_EQ(citizens.size(), 8u + 144u);
    EXPECT_EQ(u32At(citizens, 8), 0u);
    EXPECT_EQ(u32At(citizens, 12), 5u);
    EXPECT_EQ(u32At(citizens, 12 + 4 * 34), 9u);
    EXPECT_THAT(g.g.log(), HasSubstr("sim: saved 0 agents (0 moving vehicles incl. line vehicles, 0 parked) + 0 as loaded, "
                                     "0 pedestrians + 0 as loaded, 0 lines, 0 citizens (0 waiting, 0 riding)"));
    // A grid without a simulation declines everything.
    g.grid()->simulation.reset();
    for (const std::uint32_t tag : engine::sim::kSimSectionTags) EXPECT_FALSE(simSaveWriter(g.vm(), g.grid(), tag, out));
}

TEST(SimSave, WithoutStateTheLoadedSectionsAreCopiedAndNoneAdded) {
    SaveGame g;
    g.grid()->simulation.reset();
    // Sections this writer would never write so: a count that disagrees with the records, an odd
    // record, a citizens section of one word.
    SimAgentRecord odd;
    odd.name = 7;
    odd.steps = 5;
    const std::string agents = simAgentsSection({"x"}, 9, {simAgentRecord(odd), gridChunk(0x07040999, "abc")});
    const std::string citizens = gridChunk(kCitizensSectionTag, std::string(4, '\x01'));
    struct Case {
        const char* title;
        std::vector<std::string> sections;
    } cases[] = {{"with simulation sections", {agents, citizens}}, {"without", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        g.grid()->fileBytes = std::make_shared<const Bytes>(bytesOf(simMapFile(8, c.sections)));
        Bytes saved;
        ASSERT_TRUE(engine::savedGridFile(g.vm(), *g.grid(), saved));
        std::vector<std::string> sim;
        ChunkWalk walk(saved, 32, fileExtent(saved));
        for (ChunkRef r; walk.next(r);)
            if (r.tag >= kAgentsSectionTag && r.tag <= kCitizensSectionTag)
                sim.emplace_back(saved.begin() + static_cast<std::ptrdiff_t>(r.begin), saved.begin() + static_cast<std::ptrdiff_t>(r.end));
        EXPECT_EQ(sim, c.sections);
    }
}

TEST(SimSave, EmptySectionsKeepTheirHeadersAndLists) {
    SaveGame g;
    const Bytes agents = g.section(kAgentsSectionTag);
    Bytes expected;
    for (const std::uint32_t w : {kAgentsSectionTag, 52u, 0u, 0u, kAgentNamesTag, 0u, kTrainListTag, 4u, 0u,
                                  kAircraftListTag, 4u, 0u, kBoatListTag, 4u, 0u})
        engine::chunk::putU32(expected, w);
    EXPECT_EQ(agents, expected);
    const Bytes lines = g.section(kLinesSectionTag);
    expected.clear();
    for (const std::uint32_t w : {kLinesSectionTag, 24u, 0u, 0u, 0u, 0u, kLineNamesTag, 0u}) engine::chunk::putU32(expected, w);
    EXPECT_EQ(lines, expected);
    const Bytes walkers = g.section(kPedestriansSectionTag);
    expected.clear();
    for (const std::uint32_t w : {kPedestriansSectionTag, 40u, 0u, 0u, kWalkerNamesTag, 0u, kFlyingListTag, 4u, 0u,
                                  kGroundListTag, 4u, 0u})
        engine::chunk::putU32(expected, w);
    EXPECT_EQ(walkers, expected);
}

TEST(SimSave, ConsistRecordsNumberTheirUnits) {
    for (const bool rail : {false, true}) {
        SaveGame g;
        const int m = g.mover(g.road, {Unit{0, 0, 0, 11}, Unit{0, 1, 0, 0}, Unit{0, 0, 0, 12}}, 14.5f);
        g.s.movers[static_cast<std::size_t>(m)].rail = rail ? 1 : 0;
        g.s.movers[static_cast<std::size_t>(m)].id = 99;
        g.s.movers[static_cast<std::size_t>(m)].claimEnd = 4;
        const Bytes agents = g.section(kAgentsSectionTag);
        const std::vector<ChunkRef> r = agentRecords(agents);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(u32At(agents, r[0].payload + 16), 2u);
        EXPECT_EQ(u32At(agents, r[1].payload + 16), 3u);
        EXPECT_EQ(u32At(agents, r[2].payload + 16), 0u);
        EXPECT_EQ(u32At(agents, r[0].payload + 20), 0u);
        EXPECT_EQ(u32At(agents, r[1].payload + 20), rail ? 0u : 1u);
        EXPECT_EQ(u32At(agents, r[2].payload + 20), rail ? 0u : 1u);
        // Unit seeds; a zero seed stores the consist's id.
        EXPECT_EQ(u16At(agents, r[0].payload + 10), 11u);
        EXPECT_EQ(u16At(agents, r[1].payload + 10), 99u);
        EXPECT_EQ(u32At(agents, r[1].payload + 64), 0x2u);
        // Rear ends at 14.5, 11.5, 8.5: nodes 2, 1, 1 with offsets 2.5, 5.5, 2.5.
        EXPECT_EQ(u32At(agents, r[0].payload + 12), static_cast<std::uint32_t>(2.5 * 65536));
        EXPECT_EQ(u32At(agents, r[0].payload + 68), laneId(2));
        EXPECT_EQ(u32At(agents, r[0].payload + 72), laneId(1));
        EXPECT_EQ(u32At(agents, r[1].payload + 68), laneId(1));
        EXPECT_EQ(u32At(agents, r[2].payload + 68), laneId(1));
        EXPECT_EQ(u32At(agents, r[2].payload + 12), static_cast<std::uint32_t>(2.5 * 65536));
        // The head lists up to its last claimed node (3), then the route to the track's end.
        EXPECT_EQ(u16At(agents, r[0].payload + 8), 1u);
        EXPECT_EQ(u32At(agents, r[0].payload + 88), laneId(3));
        EXPECT_EQ(u32At(agents, r[0].payload + 48), 2u);
        EXPECT_EQ(u32At(agents, r[0].payload + 60), 2u);
        EXPECT_EQ(u32At(agents, r[1].payload + 60), 0xFFFFFFFFu);
        const std::vector<ChunkRef> path = chunks(agents, r[0].payload + 92, r[0].end, kPathChunkTag);
        ASSERT_EQ(path.size(), 1u);
        EXPECT_EQ(u32At(agents, path[0].payload), 2u);
        EXPECT_EQ(u32At(agents, path[0].payload + 4), 1u);
        EXPECT_EQ(u32At(agents, path[0].payload + 20), 9u);  // out-link 0 twice
        EXPECT_FLOAT_EQ(f32At(agents, path[0].payload + 8), 2.0f);  // two nodes of 6 at speed 6
        EXPECT_EQ(listOf(agents, kTrainListTag), rail ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{});
    }
}

TEST(SimSave, ParkedConsistAndUnpackableRoute) {
    SaveGame g(12);
    const int parked = g.mover({g.road[0]}, {Unit{0}}, 1.0f);
    g.s.movers[static_cast<std::size_t>(parked)].parked = 1;
    // A route that leaves node 6 by its tenth out-link cannot be packed.
    std::vector<int> extra;
    for (int i = 0; i < 9; ++i) extra.push_back(g.lane({42, 0, 0}, {48, 0, 0.2f * static_cast<float>(i + 1)}));
    const int far = g.lane({42, 0, 0}, {48, 0, -0.5f});
    ASSERT_EQ(g.s.graph.nodes[static_cast<std::size_t>(g.road[6])].next.size(), 11u);
    g.s.graph.itemNodes[0].insert(g.s.graph.itemNodes[0].end(), extra.begin(), extra.end());
    g.s.graph.itemNodes[0].push_back(far);
    const int moving = g.mover({g.road[5], g.road[6], far}, {Unit{0}, Unit{0}}, 7.0f);
    g.s.movers[static_cast<std::size_t>(moving)].claimEnd = 1;
    const Bytes agents = g.section(kAgentsSectionTag);
    const std::vector<ChunkRef> r = agentRecords(agents);
    ASSERT_EQ(r.size(), 3u);
    const std::size_t p = r[0].payload;
    EXPECT_EQ(u16At(agents, p + 8), 0u);
    EXPECT_EQ(u32At(agents, p + 44), 0u);
    EXPECT_EQ(u32At(agents, p + 48), 1u);
    EXPECT_EQ(u32At(agents, p + 56), 0xFFFFFFFFu);
    EXPECT_EQ(u32At(agents, p + 60), 0xFFFFFFFFu);
    const std::vector<ChunkRef> path = chunks(agents, p + 88, r[0].end, kPathChunkTag);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].size(), 20u);
    // The moving head: no route, its ids run to the track's last node; the second unit too.
    const std::size_t h = r[1].payload;
    EXPECT_EQ(u32At(agents, h + 60), 0u);
    EXPECT_EQ(u16At(agents, h + 8), 1u);
    EXPECT_EQ(u32At(agents, h + 88), laneId(static_cast<int>(g.s.graph.itemNodes[0].size()) - 1));
    EXPECT_EQ(chunks(agents, h + 92, r[1].end, kPathChunkTag).at(0).size(), 20u);
    EXPECT_EQ(u16At(agents, r[2].payload + 8), 2u);
}

// A line vehicle's records by the type of its line: from type 2 on the head and the last unit
// carry the consist's body nodes, the others the model's length word; type 3 sets flag 0x1000. A
// vehicle whose line cannot be found (none, one past the lines, no vehicle at all) is written as
// one of types 0 and 1.
TEST(SimSave, LineVehicleRecordsFollowTheTypeOfTheirLine) {
    struct Case {
        const char* name;
        int type;        // of the line
        int lineIndex;   // the vehicle's line: 0 the line, -1 none, 1 one past the lines
        bool vehicle;    // the mover names the vehicle
        std::array<std::uint16_t, 3> body;
        bool water;
    };
    const Case cases[] = {
        {"bus", 0, 0, true, {5, 5, 5}, false},
        {"tram", 1, 0, true, {5, 5, 5}, false},
        {"metro", 2, 0, true, {2, 5, 2}, false},
        {"boat", 3, 0, true, {2, 5, 2}, true},
        {"helicopter", 4, 0, true, {2, 5, 2}, false},
        {"no line", 2, -1, true, {5, 5, 5}, false},
        {"a line past the lines", 2, 1, true, {5, 5, 5}, false},
        {"no vehicle", 2, 0, false, {5, 5, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveGame g;
        g.s.models[0].length = 5;
        const int l = g.line(static_cast<LineType>(c.type));
        const int m = g.mover(g.road, {Unit{0}, Unit{0}, Unit{0}}, 14.5f);
        VehicleState v;
        v.line = c.lineIndex;
        v.mover = m;
        v.units = g.s.movers[static_cast<std::size_t>(m)].units;
        g.s.vehicles.push_back(std::move(v));
        if (c.lineIndex == l) g.s.lines[static_cast<std::size_t>(l)].vehicles.push_back(0);
        Mover& mv = g.s.movers[static_cast<std::size_t>(m)];
        mv.lineVehicle = 1;
        mv.vehicle = c.vehicle ? 0 : -1;
        const Bytes agents = g.section(kAgentsSectionTag);
        const std::vector<ChunkRef> r = agentRecords(agents);
        ASSERT_EQ(r.size(), 3u);
        for (std::size_t u = 0; u < 3; ++u) {
            EXPECT_EQ(u16At(agents, r[u].payload + 4), c.body[u]) << "unit " << u;
            EXPECT_EQ(u32At(agents, r[u].payload + 64) & 0x1200u, c.water ? 0x1200u : 0x200u) << "unit " << u;
        }
    }
}

// The slot count word: room for twice the body word plus 4, or for the listed ids when there are
// more, rounded up to an even number.
TEST(SimSave, SlotCountCoversTheBodyAndTheListedIds) {
    struct Case {
        const char* name;
        bool parked;
        int bodyNodes, claimEnd;
        std::uint16_t body, listed, slots;
    } cases[] = {
        {"parked, body 1", true, 1, 1, 1, 0, 6},
        {"parked, body 3", true, 3, 1, 3, 0, 10},
        {"parked, no body counts as 1", true, 0, 1, 1, 0, 6},
        {"moving, few ids", false, 2, 4, 2, 3, 8},
        {"moving, ids past the body's room, odd", false, 2, 10, 2, 9, 10},
        {"moving, ids past the body's room, even", false, 2, 11, 2, 10, 10},
        {"moving, longer body", false, 5, 4, 5, 3, 14},
    };
    for (const Case& c : cases) {
        SaveGame g(16);
        const std::vector<int> track = c.parked ? std::vector<int>{g.road[0]} : g.road;
        const int m = g.mover(track, {Unit{0}}, 1.0f);
        Mover& mv = g.s.movers[static_cast<std::size_t>(m)];
        mv.parked = c.parked ? 1 : 0;
        mv.bodyNodes = c.bodyNodes;
        mv.claimEnd = c.claimEnd;
        const Bytes agents = g.section(kAgentsSectionTag);
        const std::vector<ChunkRef> r = agentRecords(agents);
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(u16At(agents, r[0].payload + 4), c.body) << c.name;
        EXPECT_EQ(u16At(agents, r[0].payload + 8), c.listed) << c.name;
        EXPECT_EQ(u16At(agents, r[0].payload + 2), c.slots) << c.name;
    }
}

TEST(SimSave, RemovedItemsLeaveTheirLanesAndStopsUnnumbered) {
    SaveGame g;
    engine::GridData& map = *g.grid()->data;
    map.items.resize(2);
    map.items[0].removed = true;
    g.s.graph.itemNodes.resize(2);
    g.mover({g.road[1], g.road[2]}, {Unit{0}}, 1.0f);
    const int l = g.line(LineType::Bus);
    g.stop(l, g.road[0], {});
    g.stop(l, g.road[0], {});
    g.stop(l, g.road[0], {});
    g.s.lines[0].stops[0].item = 0;
    g.s.lines[0].stops[1].item = 1;
    g.s.lines[0].stops[2].item = 5;
    const Bytes agents = g.section(kAgentsSectionTag);
    EXPECT_TRUE(agentRecords(agents).empty());
    const Bytes lines = g.section(kLinesSectionTag);
    const std::vector<ChunkRef> line = chunks(lines, 16, lines.size(), kLineTag);
    ASSERT_EQ(line.size(), 1u);
    std::vector<std::uint32_t> items;
    for (const ChunkRef& c : chunks(lines, line[0].payload + 36, line[0].end, kLineStopTag)) items.push_back(u32At(lines, c.payload));
    EXPECT_EQ(items, (std::vector<std::uint32_t>{0, 1, 6}));
}

TEST(SimSave, LinesSkipDeletedOnesAndNameUnitsWithoutModel) {
    SaveGame g;
    script::Ref<script::Object> tpl = g.object("gsObject");
    g.set(tpl.get(), u"idName", script::Value::string(u"tram-a"));
    UnitModel tram = unitModel(4, 4);
    tram.templateObject = dynamic_cast<engine::ObjectObj*>(tpl.get());
    const int model = g.model("tram", tram);
    const int gone = g.line(LineType::Tram);
    g.s.lines[static_cast<std::size_t>(gone)].deleted = 1;
    g.vehicle(gone, {Unit{model}});
    const int l = g.line(LineType::Tram);
    const int v = g.vehicle(l, {Unit{-1}, Unit{model, 1}});
    g.veh(v).aboard = 5;
    g.veh(v).breakdown = 1;
    const Bytes lines = g.section(kLinesSectionTag);
    EXPECT_EQ(u32At(lines, 8), 2u);   // names: the empty one, then the tram's
    EXPECT_EQ(u32At(lines, 12), 1u);  // one line saved
    EXPECT_EQ(u32At(lines, 16), 1u);  // with one vehicle
    const std::vector<ChunkRef> names = chunks(lines, 24, lines.size(), kLineNamesTag);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(readStringList(lines, names[0].payload, names[0].end, 2), (std::vector<std::string>{"", "tram-a"}));
    const std::vector<ChunkRef> line = chunks(lines, 24, lines.size(), kLineTag);
    ASSERT_EQ(line.size(), 1u);
    const std::vector<ChunkRef> vehicles = chunks(lines, line[0].payload + 36, line[0].end, kLineVehicleTag);
    ASSERT_EQ(vehicles.size(), 1u);
    const std::size_t p = vehicles[0].payload;
    EXPECT_EQ(u32At(lines, p + 32), 5u);
    EXPECT_EQ(lines[p + 55], 1);
    EXPECT_EQ(u32At(lines, p + 48), 2u);
    EXPECT_EQ(u16At(lines, p + 60), 0u);  // the empty name
    EXPECT_EQ(u16At(lines, p + 64), 1u);
    EXPECT_EQ(lines[p + 66], 1);

    // Read back: the unit without model stays without one.
    SaveGame back;
    back.load(simMapFile(8, {std::string(lines.begin(), lines.end())}));
    ASSERT_EQ(back.s.vehicles.size(), 1u);
    EXPECT_EQ(back.s.vehicles[0].units[0].model, -1);
}

TEST(SimSave, CarriesOverUnplacedRecordsAndNeverTakenOverOnes) {
    SaveGame g;
    // Loaded file: a two-unit consist (1 -> 2) that a live mover took over, a single car (3)
    // left unplaced, and a consist (4 -> 5) named by a line vehicle.
    SimAgentRecord a1, a2, a3, a4, a5;
    a1.next = 2;
    a2.head = 1;
    a3.name = 1;
    a3.next = 0;
    a3.head = 4;  // renumbered to nothing
    a4.next = 5;
    a5.head = 4;
    SimLineRecord line;
    SimVehicleRecord v;
    v.agent = 4;
    line.vehicles = {v};
    const std::string file = simMapFile(
        8, {simAgentsSection({"car", "van"}, 5,
                             {simAgentRecord(a1), simAgentRecord(a2), simAgentRecord(a3), simAgentRecord(a4), simAgentRecord(a5),
                              simU32List(kTrainListTag, {1, 3}), simU32List(kBoatListTag, {4})}),
            simLinesSection({}, {line}, 0)});
    g.grid()->fileBytes = std::make_shared<const Bytes>(bytesOf(file));
    g.s.loadedAgentRefs = {0, -1, -1, -1, -1};
    g.mover({g.road[0], g.road[1]}, {Unit{0}}, 0.5f);  // the live one: a single unit
    const Bytes agents = g.section(kAgentsSectionTag);
    const std::vector<ChunkRef> r = agentRecords(agents);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(u32At(agents, 12), 2u);
    // The carried record: named anew, its numbers renumbered.
    EXPECT_EQ(u16At(agents, r[1].payload), 1u);
    EXPECT_EQ(u32At(agents, r[1].payload + 16), 0u);
    EXPECT_EQ(u32At(agents, r[1].payload + 20), 0u);
    EXPECT_EQ(r[1].end - r[1].begin, bytesOf(simAgentRecord(a3)).size());
    EXPECT_EQ(listOf(agents, kTrainListTag), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(listOf(agents, kBoatListTag).empty());
    const std::vector<ChunkRef> names = chunks(agents, 16, agents.size(), kAgentNamesTag);
    EXPECT_EQ(readStringList(agents, names[0].payload, names[0].end, u32At(agents, 8)), (std::vector<std::string>{"car", "van"}));

    // Unplaced walkers come again, renumbered in the lists.
    const std::string withWalkers =
        simMapFile(8, {simPedestriansSection({"man", "dog"}, {simWalkerRecord(1, 3, 1, 2), simWalkerRecord(0, 0, 3, 4)},
                                             {2}, {1, 7})});
    g.grid()->fileBytes = std::make_shared<const Bytes>(bytesOf(withWalkers));
    g.s.loadedWalkerRefs = {-1, 4};
    g.section(kAgentsSectionTag);
    const Bytes walkers = g.section(kPedestriansSectionTag);
    EXPECT_EQ(u32At(walkers, 8), 1u);
    EXPECT_EQ(u32At(walkers, 12), 1u);
    const std::vector<ChunkRef> w = chunks(walkers, 16, walkers.size(), kWalkerTag);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(u16At(walkers, w[0].payload), 0u);
    EXPECT_EQ(u16At(walkers, w[0].payload + 2), 3u);
    EXPECT_TRUE(listOf(walkers, kFlyingListTag).empty());
    EXPECT_EQ(listOf(walkers, kGroundListTag), (std::vector<std::uint32_t>{1}));
}

TEST(SimSave, WrittenSectionsLoadBackAndSaveTheSameBytes) {
    SaveGame g;
    const int m = g.mover(g.road, {Unit{0, 0, 0, 5}, Unit{0, 1, 0, 6}}, 9.0f);
    g.s.movers[static_cast<std::size_t>(m)].claimEnd = 3;
    g.s.movers[static_cast<std::size_t>(m)].speed = 1.5f;
    const int p = g.mover({g.road[5]}, {Unit{0, 0, 0, 9}}, 2.0f);
    g.s.movers[static_cast<std::size_t>(p)].parked = 1;
    const Bytes agents = g.section(kAgentsSectionTag);
    EXPECT_EQ(g.section(kAgentsSectionTag), agents);

    SaveGame back;
    back.load(simMapFile(8, {std::string(agents.begin(), agents.end())}));
    EXPECT_EQ(back.s.loadedAgentRefs, (std::vector<SavedAgentRef>{0, -1, 1}));
    ASSERT_EQ(back.placed().size(), 2u);
    const Mover& a = back.s.movers[0];
    const Mover& b = g.s.movers[static_cast<std::size_t>(m)];
    EXPECT_EQ(a.units.size(), 2u);
    EXPECT_EQ(a.units[1].reversed, 1);
    EXPECT_FLOAT_EQ(a.speed, 1.5f);
    // The loaded track starts at the last unit's node; the positions agree in world terms.
    EXPECT_EQ(a.track.nodes.back(), b.track.nodes.back());
    const float worldA = a.pos - a.track.starts[0] + 6.0f * static_cast<float>(std::find(g.road.begin(), g.road.end(), a.track.nodes[0]) - g.road.begin());
    EXPECT_FLOAT_EQ(worldA, b.pos);
    EXPECT_EQ(back.s.movers[1].parked, 1);
    EXPECT_EQ(back.section(kAgentsSectionTag).size(), agents.size());
}

TEST(SimSave, StaleCacheEntriesAreNeverReused) {
    SaveGame g;
    g.mover({g.road[0], g.road[1]}, {Unit{0}}, 0.5f);
    g.section(kAgentsSectionTag);  // builds the entry; the citizens section is declined: it stays
    EXPECT_NE(currentSaveCache(g.s), nullptr);
    // A new save (another serial) whose lines section comes first builds a fresh entry.
    const int l = g.line(LineType::Bus);
    const int v = g.vehicle(l, {Unit{0}});
    const int mover = g.veh(v).mover;
    g.s.movers[static_cast<std::size_t>(mover)].state = MoverState::Active;
    g.s.movers[static_cast<std::size_t>(mover)].units = {Unit{0}};
    appendTrackNode(g.s.movers[static_cast<std::size_t>(mover)].track, g.s, g.road[3]);
    const std::string file = simMapFile(8, {simLinesSection({}, {}, 0), simAgentsSection({}, 0, {})});
    g.grid()->fileBytes = std::make_shared<const Bytes>(bytesOf(file));
    Bytes saved;
    ASSERT_TRUE(engine::savedGridFile(g.vm(), *g.grid(), saved));
    const std::size_t extent = fileExtent(saved);
    ChunkWalk walk(saved, 32, extent);
    std::uint32_t vehicleAgent = 0xFFFF;
    for (ChunkRef c; walk.next(c);)
        if (c.tag == kLinesSectionTag)
            for (const ChunkRef& line : chunks(saved, c.payload + 16, c.end, kLineTag))
                for (const ChunkRef& rec : chunks(saved, line.payload + 36, line.end, kLineVehicleTag))
                    vehicleAgent = u32At(saved, rec.payload);
    EXPECT_EQ(vehicleAgent, 2u);
    // An entry dies with its state.
    const std::size_t before = saveCacheSize();
    ASSERT_GE(before, 1u);
    g.grid()->simulation.reset();
    EXPECT_EQ(saveCacheSize(), before - 1);
}

// Hands out one block of memory every time: a state made after another one died lies at its
// address. Nothing may refer to the dead one by then (its save-cache entry holds a weak reference).
struct SameBlockStore {
    alignas(64) static inline std::array<std::byte, sizeof(SimState) + 512> bytes{};
};
template <typename T>
struct SameBlock {
    using value_type = T;
    SameBlock() = default;
    template <typename U>
    SameBlock(const SameBlock<U>&) {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) > SameBlockStore::bytes.size()) throw std::bad_alloc();
        return reinterpret_cast<T*>(SameBlockStore::bytes.data());
    }
    void deallocate(T*, std::size_t) {}
    template <typename U>
    bool operator==(const SameBlock<U>&) const { return true; }
};

TEST(SimSave, ANewStateAtADeadOnesAddressBuildsItsOwnTables) {
    SaveGame g;
    const std::shared_ptr<SimState> fixture = g.grid()->simulation;
    auto fresh = [&] {
        std::shared_ptr<SimState> st = std::allocate_shared<SimState>(SameBlock<SimState>{});
        st->graph = g.s.graph;
        st->nodeRt = g.s.nodeRt;
        st->models = g.s.models;
        st->modelByName = g.s.modelByName;
        st->vm = &g.vm();
        st->grid = g.grid();
        return st;
    };
    // The first state saves slot 1 only; its citizens section is declined, so its entry stays.
    std::shared_ptr<SimState> first = fresh();
    newMover(*first);
    g.mover({g.road[0], g.road[1]}, {Unit{0}, Unit{0}}, 5.0f, first.get());
    g.grid()->simulation = first;
    g.section(kAgentsSectionTag);
    Bytes out;
    EXPECT_FALSE(simSaveWriter(g.vm(), g.grid(), kCitizensSectionTag, out));
    ASSERT_NE(currentSaveCache(*first), nullptr);
    const SimState* address = first.get();
    const std::size_t entries = saveCacheSize();
    g.grid()->simulation.reset();
    first.reset();
    ASSERT_EQ(saveCacheSize(), entries - 1);

    // In the same save, a new state at that address writes its lines before its agents: slot 0,
    // a line vehicle's mover, is its agent 1 (the dead state's tables had no agent in slot 0).
    std::shared_ptr<SimState> second = fresh();
    ASSERT_EQ(second.get(), address);
    g.grid()->simulation = second;
    engine::sim::LineState line;
    line.object = g.object("gsTransportLine");
    second->lines.push_back(std::move(line));
    engine::sim::VehicleState vehicle;
    vehicle.line = 0;
    vehicle.units = {Unit{0}};
    vehicle.mover = g.mover({g.road[3]}, {Unit{0}}, 1.0f, second.get());
    second->movers[0].lineVehicle = 1;
    second->vehicles.push_back(vehicle);
    second->lines[0].vehicles = {0};
    const Bytes lines = g.section(kLinesSectionTag);
    const std::vector<ChunkRef> l = chunks(lines, 24, lines.size(), kLineTag);
    ASSERT_EQ(l.size(), 1u);
    const std::vector<ChunkRef> v = chunks(lines, l[0].payload + kLineFixed, l[0].end, kLineVehicleTag);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(u32At(lines, v[0].payload), 1u);
    const Bytes agents = g.section(kAgentsSectionTag);
    EXPECT_EQ(u32At(agents, 12), 1u);
    g.grid()->simulation.reset();
    second.reset();
    g.grid()->simulation = fixture;
}

} // namespace
} // namespace vesk::test
