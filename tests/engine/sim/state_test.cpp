// The simulation state of a grid and its shared helpers: random numbers, paints, densities,
// track lookups, vehicle models, the terrain scan of map files and the state's replacement.
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/colormap.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/curve_lanes.h"
#include "engine/sim/transport/doors.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/state.h"
#include "engine/sim/transport/load.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/unit_poses.h"
#include "render/model_files.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;
using testing::HasSubstr;
using testing::Not;

namespace {

// A fresh state starts at seed 1. Three exact draws in a row pin the generator and also that each
// draw stores its new seed in the state, so one changed constant or one extra hidden draw shifts
// the values that follow.
TEST(SimRandom, SequenceAndRange) {
    SimState s;
    EXPECT_EQ(sim::rnd(s), 41);
    EXPECT_EQ(sim::rnd(s), 18467);
    EXPECT_EQ(sim::rnd(s), 6334);
    // Find a seed whose next draw is 32767: rndFloat must then give its upper end exactly.
    SimState top;
    // The loop has no bound of its own; it ends at the first seed whose draw is 32767, the largest
    // value rndFloat has to scale.
    for (std::uint32_t seed = 0;; ++seed) {
        top.seed = seed;
        if (sim::rnd(top) == 32767) {
            // The draw has already moved the seed on, so the seed that led to 32767 is put back
            // for rndFloat to draw the same value again.
            top.seed = seed;
            break;
        }
    }
    EXPECT_EQ(sim::rndFloat(top, 2, 4), 4.0f);
    SimState low;
    low.seed = 0;  // first draw 38
    // Over the range 0 to 32767 the draw comes through unscaled: 38 / 32767 * 32767 = 38. With the
    // exact upper end above, this fixes the divisor at 32767; with 32768 the top of the range
    // would never be reached.
    EXPECT_FLOAT_EQ(sim::rndFloat(low, 0, 32767), 38.0f);
}

TEST(SimPaint, SeedPicksAPixel) {
    // The pixel is the first draw of the given seed modulo the pixel count. Seed 0 draws 38, so
    // 100 and 39 pixels both give 38, 38 pixels wrap to 0 and 10 pixels give 8. Seed 1 gives
    // 5490048 >> 17 = 41, the same number as the first draw of a fresh state.
    struct Case {
        std::size_t pixels;
        unsigned seed;
        std::uint32_t expected;  // pixel values are their own index
    } cases[] = {{100, 0, 38}, {39, 0, 38}, {38, 0, 0}, {10, 0, 8}, {100, 1, (428026u + 5062022u) >> 17}};
    for (const Case& c : cases) {
        ColormapObj map(nullptr);
        for (std::uint32_t i = 0; i < c.pixels; ++i) map.pixels.push_back(i);
        SimState s;
        s.models.push_back({});
        s.models[0].colorMap = &map;
        EXPECT_EQ(sim::paint(s, 0, c.seed), c.expected) << c.pixels << " " << c.seed;
        // Index -1 means a unit without a model; it has to be caught before the model list is
        // indexed, and gives colour 0.
        EXPECT_EQ(sim::paint(s, -1, c.seed), 0u);
    }
    // A model that is present but has no colour map gives 0 as well.
    SimState s;
    s.models.push_back({});
    EXPECT_EQ(sim::paint(s, 0, 5), 0u);
    s.models[0].frontOffset = 2.5f;
    s.models[0].rearOffset = 1.5f;
    // The length of a unit is the sum of its two offsets, 2.5 + 1.5 = 4. A unit without a model
    // still takes up room and counts as 6.
    EXPECT_EQ(sim::unitLength(s, {0}), 4.0f);
    EXPECT_EQ(sim::unitLength(s, {-1}), 6.0f);
}

// The lookup gives the last node whose start is not beyond the distance: 24.9 is still in node 1,
// which starts at 10, and 25 is already in node 2. Distances before the track give the first node,
// distances past it the last, and an empty track gives 0 and not an error. The result is an index
// into the nodes, not the node number stored there.
TEST(SimTrack, AtFindsTheNodeOfADistance) {
    sim::Track t;
    EXPECT_EQ(t.at(3), 0u);
    t.nodes = {7, 8, 9};
    t.starts = {0, 10, 25};
    const std::pair<float, std::size_t> cases[] = {{-5, 0}, {0, 0}, {9.9f, 0}, {10, 1}, {24.9f, 1}, {25, 2}, {100, 2}};
    for (auto [d, index] : cases) EXPECT_EQ(t.at(d), index) << d;
}

// Looking forward from a held node gives the same index as the full search: on a long track with
// repeated starts (zero-length nodes), from every starting point, for distances before, on, between
// and past the starts, across the short scan and the binary search behind it.
TEST(SimTrack, AtFromAStartingNodeMatchesTheFullSearch) {
    sim::Track t;
    EXPECT_EQ(t.at(3, 0), 0u);
    for (int i = 0; i < 40; ++i) {
        t.nodes.push_back(i);
        // Every fifth entry leaves out the i term, which makes starts collide: i = 2 gives 2 + 2 =
        // 4 and i = 5 gives 4 + 0 = 4. The largest start is 38 + 39 = 77, so distances up to 89.5
        // run well past the end.
        t.starts.push_back(static_cast<float>(i / 2 * 2 + (i % 5 == 0 ? 0 : i)));
    }
    // The formula does not rise steadily (i = 4 gives 8, i = 5 gives 4), and both searches need
    // ascending starts.
    std::sort(t.starts.begin(), t.starts.end());
    // The starting index runs to two past the last node, and it may also lie behind the node
    // wanted; a stale or too large starting node must change nothing in the result.
    for (std::size_t from = 0; from <= t.starts.size() + 1; ++from)
        for (float d = -3; d < 90; d += 0.5f) EXPECT_EQ(t.at(d, from), t.at(d)) << "from " << from << " at " << d;
}

// The scan walks the chunks after a 32-byte header and keeps the last terrain section that is long
// enough for the map. A cell takes four bytes, so a map of 2 x 3 needs 24.
TEST(SimTerrainScan, FlagsOfTheLastCompleteSection) {
    using chunk::putU32;
    using chunk::patchU32;
    // Builds one section: tag, payload length, then two 16-bit words for each cell. The first word
    // is zero and the second is the flag word the scan has to return, so reading the wrong half
    // shows up at once.
    auto terrain = [](int cells, std::uint16_t base) {
        Bytes b;
        putU32(b, 0x07010000u);
        putU32(b, static_cast<std::uint32_t>(cells * 4));
        for (int i = 0; i < cells; ++i) {
            chunk::putU16(b, 0);
            chunk::putU16(b, static_cast<std::uint16_t>(base + i));
        }
        return b;
    };
    // Puts the sections behind an empty header and writes the outer length at byte 4. That length
    // leaves out its own 8-byte tag and length, hence the size minus 8.
    auto file = [](const std::vector<Bytes>& sections) {
        Bytes b(32, 0);
        for (const Bytes& s : sections) b.insert(b.end(), s.begin(), s.end());
        patchU32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
        return b;
    };
    const Bytes one = file({terrain(6, 10)});
    auto flags = simTerrainFlags(one, 2, 3);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, (std::vector<std::uint16_t>{10, 11, 12, 13, 14, 15}));
    // The second section replaces the first, so the flags start at 50. The third has 5 cells, 20
    // bytes of the 24 needed, and must not wipe out the good one before it.
    flags = simTerrainFlags(file({terrain(6, 10), terrain(6, 50), terrain(5, 90)}), 2, 3);
    ASSERT_TRUE(flags);  // the short third section is ignored
    EXPECT_EQ((*flags)[0], 50);
    EXPECT_FALSE(simTerrainFlags(file({terrain(5, 0)}), 2, 3));  // too short
    // One byte short of the header: refused even for a map of no cells, which needs no section
    // data at all.
    EXPECT_FALSE(simTerrainFlags(Bytes(31, 0), 0, 0));
    // Each case overwrites one length word of the 64-byte file: byte 4 is the outer length, byte
    // 36 the length of the section that starts at 32. 0xFFFFFFFC + 8 is 4 in 32 bits, yet the
    // section must still be found. An outer length of 30 ends the chunk at byte 38, inside the
    // section's header. A section length of zero holds no cells, and the walk must step over the
    // header or it would never end.
    struct Crafted {
        const char* title;
        std::size_t pos;
        std::uint32_t value;
        bool found;
    } cases[] = {
        {"outer size word wraps when 8 is added", 4, 0xFFFFFFFCu, true},
        {"outer chunk ends before the first section", 4, 30, false},
        {"section length past the end is cut there", 36, 0xFFFFFFF8u, true},
        {"section length of zero still moves on", 36, 0, false},
    };
    for (const Crafted& c : cases) {
        Bytes b = one;
        patchU32(b, c.pos, c.value);
        EXPECT_EQ(simTerrainFlags(b, 2, 3).has_value(), c.found) << c.title;
    }
    // A map too large for the section's length must not be filled from beyond the file.
    EXPECT_FALSE(simTerrainFlags(one, 65536, 65536));
}

// A game with a grid and templates "car" (model values) and "box" (2 x 3 cells).
struct StateGame {
    ScriptedGame g;
    // The car's script sets braking to 0 and leaves acceleration out, so that the model test can
    // see a lower limit and a default at work. setSize installs the first map, and with it the
    // first state.
    StateGame()
        : g("$g = new_grid(this);\n$g.setSize(16, 16);\n$g.loadGridObject(\"car\", \"/m/car.object\");\n"
            "$g.loadGridObject(\"box\", \"/m/box.object\");\n",
            {{"m/car.object", "x"},
             {"m/car.script", "this.frontOffset = 2.5;\nthis.rearOffset = 1;\nthis.braking = 0;\n"
                              "this.length = 3;\nthis.displayName = \"Car\";\n"},
             {"m/box.object", "x"},
             {"m/box.script", "this.width = 2;\nthis.length = 3;\n"}}) {}
    // Looked up anew on each call, because installing a map replaces the state. A reference kept
    // from before a reload must not be used after it.
    SimState* sim() { return sim::simOf(g.grid()); }
    // Installs another map (12 or 16 cells wide, not the present size): a new state.
    void reload() {
        const int side = g.grid()->data->width == 16 ? 12 : 16;
        g.call(u"setSize", {Value::integer(side), Value::integer(side)});
    }
    script::Ref<script::Object> make(const char* cls) { return g.vm().newObject(g.vm().findClass(cls), nullptr); }
};

sim::LineState makeLine(script::Ref<script::Object> object, sim::LineType type) {
    sim::LineState line;
    line.object = std::move(object);
    line.type = type;
    return line;
}

// Sets a process-wide override for the life of one test.
template <typename F>
struct OverrideGuard {
    F& slot;
    // The slot goes back to empty, not to the value it had before, so two guards on the same slot
    // must not overlap.
    OverrideGuard(F& s, F value) : slot(s) { slot = std::move(value); }
    ~OverrideGuard() { slot = nullptr; }
};

TEST(SimState, ItemCentreAndExtents) {
    StateGame s;
    GridData& map = *s.g.grid()->data;
    const float cs = map.cellSize;
    map.templateNames = {"box", "gone"};
    GridData::Item item;
    item.x = 4;
    item.z = 5;
    item.height = map.baseHeight;  // lanes sit 512 units (two cells) up
    item.offsetX = 0.5f;
    item.offsetZ = -0.25f;
    // Odd rotations swap width and length, so the 2 x 3 box covers 3 x 2 cells. The name "gone"
    // has no template object and counts as a single cell.
    struct Case {
        std::uint16_t templateIndex;
        std::uint8_t rotation;
        int width, length;
    } cases[] = {{0, 0, 2, 3}, {0, 1, 3, 2}, {0, 2, 2, 3}, {0, 3, 3, 2}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        item.templateIndex = c.templateIndex;
        item.rotation = c.rotation;
        map.items = {item};
        int w = 0, l = 0;
        const render::Vec3 p = sim::itemCentre(s.g.vm(), s.g.grid(), 0, &w, &l);
        EXPECT_EQ(w, c.width) << int(c.rotation);
        EXPECT_EQ(l, c.length) << int(c.rotation);
        // The map's middle is the origin, so half of its 16 cells is taken off. For rotation 1
        // that is (1.5 + 4 - 8) = -2.5 cells, and the item's own offset of 0.5 is added unscaled.
        EXPECT_FLOAT_EQ(p.x, (c.width * 0.5f + 4 - 8) * cs + 0.5f);
        EXPECT_FLOAT_EQ(p.y, 2 * cs);
        EXPECT_FLOAT_EQ(p.z, (c.length * 0.5f + 5 - 8) * cs - 0.25f);
        sim::itemCentre(s.g.vm(), s.g.grid(), 0, nullptr, nullptr);  // the outputs are optional
    }
    int w = 0, l = 0;
    // The outputs are written for a missing item too: both start at 0 here and come back as 1, so
    // callers may divide by them or loop over them.
    sim::itemCentre(s.g.vm(), s.g.grid(), 7, &w, &l);  // no such item
    EXPECT_EQ(w, 1);
    EXPECT_EQ(l, 1);
}

TEST(SimState, TransportObjectsResolveWhileTheirStateLives) {
    StateGame s;
    SimState& st = *s.sim();
    script::Ref<script::Object> line = s.make("gsTransportLine");
    script::Ref<script::Object> vehicle = s.make("gsTransportVehicle");
    script::Ref<script::Object> stop = s.make("gsTransportStopController");
    // New transport objects belong to no state: index -1 and an expired link. Both have to be set
    // before the object resolves to anything.
    for (script::Object* obj : {line.get(), vehicle.get(), stop.get()}) {
        TransportObj* t = sim::transport(obj);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->index, -1);
        EXPECT_TRUE(t->sim.expired());
    }
    script::Ref<script::Object> plain = s.make("gsObjectVariant");
    EXPECT_EQ(sim::transport(plain.get()), nullptr);
    EXPECT_EQ(sim::lineOf(plain.get()), nullptr);
    EXPECT_EQ(sim::lineOf(nullptr), nullptr);
    EXPECT_EQ(sim::lineOf(line.get()), nullptr);  // not linked yet

    st.lines.resize(2);
    st.vehicles.resize(1);
    st.movers.resize(1);
    sim::transport(line.get())->sim = s.g.grid()->simulation;
    sim::transport(line.get())->index = 1;
    sim::transport(vehicle.get())->sim = s.g.grid()->simulation;
    sim::transport(vehicle.get())->index = 0;
    // The index picks the entry in the list of the kind asked for, and it is checked against that
    // list's size, not against the object's class.
    EXPECT_EQ(sim::lineOf(line.get()), &st.lines[1]);
    EXPECT_EQ(sim::vehicleOf(line.get()), nullptr);  // index 1 is beyond the vehicles
    EXPECT_EQ(sim::vehicleOf(vehicle.get()), &st.vehicles[0]);
    // A vehicle is on the road only if its mover index is valid and that mover is Active. In the
    // last case mover 0 is Active, but index 1 is past the single mover, so the vehicle is not
    // spawned.
    struct Case {
        std::int32_t mover;
        sim::MoverState state;
        bool spawned;
    } cases[] = {{-1, sim::MoverState::Active, false},
                 {0, sim::MoverState::Free, false},
                 {0, sim::MoverState::Active, true},
                 {1, sim::MoverState::Active, false}};
    for (const Case& c : cases) {
        st.vehicles[0].mover = c.mover;
        st.movers[0].state = c.state;
        EXPECT_EQ(sim::vehicleSpawned(vehicle.get()), c.spawned) << c.mover << " " << int(c.state);
    }
    sim::transport(line.get())->index = 2;
    EXPECT_EQ(sim::lineOf(line.get()), nullptr);
    // The index is made valid again so that the empty result after the reload can come only from
    // the lost state, not from the range check.
    sim::transport(line.get())->index = 0;
    // A new map drops the state: the objects now resolve to nothing.
    s.reload();
    EXPECT_EQ(sim::lineOf(line.get()), nullptr);
    EXPECT_EQ(sim::vehicleOf(vehicle.get()), nullptr);
    EXPECT_FALSE(sim::vehicleSpawned(vehicle.get()));
}

// A script object that notes, when destroyed, which state the grid held and whether it was
// retired then.
struct DestroyProbe : script::Object {
    GridObj* grid;
    std::vector<std::string>* events;
    const char* name;
    DestroyProbe(const script::ClassInfo* cls, GridObj* g, std::vector<std::string>* e, const char* n)
        : script::Object(cls), grid(g), events(e), name(n) {}
    // Asks the grid for its state and not a stored pointer, so the note shows what other code
    // would find at that moment: whether the old state is still installed, already marked retired,
    // and still has all its lines.
    void onDestroy(script::VM&) override {
        const SimState* st = sim::simOf(grid);
        events->push_back(std::string(name) + (st && st->retired ? " retired" : " live") + " lines " +
                          std::to_string(st ? st->lines.size() : 0));
    }
};

TEST(SimState, ASecondLoadDestroysTheOldTransportObjectsFirst) {
    StateGame s;
    SimState& st = *s.sim();
    std::vector<std::string> events;
    const script::ClassInfo* cls = s.g.vm().findClass("gsObjectVariant");
    auto probe = [&](const char* name) {
        return script::Ref<script::Object>(new DestroyProbe(cls, s.g.grid(), &events, name));
    };
    st.lines.push_back(makeLine(probe("line"), sim::LineType::Bus));
    // Has to be passed over without a call, and still counts towards the two lines in the notes.
    st.lines.push_back(makeLine(nullptr, sim::LineType::Tram));  // a line without an object
    st.movers.push_back({});
    st.movers.back().controller = probe("mover");
    st.stopObjects.push_back(probe("stop"));
    script::Ref<script::Object> done = probe("already");
    // Marked as destroyed beforehand; its absence from the notes shows that no object is destroyed
    // twice.
    done->destroyed = true;
    st.stopObjects.push_back(done);
    s.reload();
    // Lines go first, then the controllers of movers, then stops. Each still sees two lines, so
    // the lists are emptied only after the last object is gone; script code that runs on
    // destruction can still read them.
    EXPECT_EQ(events, (std::vector<std::string>{"line retired lines 2", "mover retired lines 2", "stop retired lines 2"}));
    EXPECT_TRUE(s.sim() && !s.sim()->retired);
}

// Records the order of the build steps of later work through their overrides.
TEST(SimState, BuildStepsInOrder) {
    StateGame s;
    std::vector<std::string> steps;
    GridObj* grid = s.g.grid();
    auto installed = [&](const SimState& st) { return sim::simOf(grid) == &st ? "installed" : "not installed"; };
    // The graph already has the new width of 8 when curve nodes are rebuilt, so this step can rely
    // on the grid's dimensions.
    OverrideGuard curves(rebuildCurveNodesOverride, std::function<void(script::VM&, GridObj*, const GridData&, LaneGraph&)>(
                             [&](script::VM&, GridObj*, const GridData&, LaneGraph& graph) {
                                 steps.push_back("curves " + std::to_string(graph.width));
                             }));
    script::Ref<script::Object> line = s.make("gsTransportLine");
    script::Ref<script::Object> stop = s.make("gsTransportStopController");
    script::Ref<script::Object> vehicle = s.make("gsTransportVehicle");
    // Stands in for the loading of saved transport. It runs when the grid already holds the new
    // state, and it only fills the lists and one index; the links from the objects to the state
    // are left for the build to make afterwards.
    OverrideGuard transport(sim::loadTransportOverride, std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)>(
                                [&](script::VM&, GridObj*, SimState& st, const Bytes&) {
                                    steps.push_back(std::string("transport ") + installed(st));
                                    st.lines.push_back(makeLine(line, sim::LineType::Bus));
                                    st.stopObjects.push_back(stop);
                                    sim::transport(line.get())->index = 0;
                                    sim::VehicleState v;
                                    v.object = vehicle;
                                    v.line = 0;
                                    v.units = {sim::Unit{-1}};
                                    st.vehicles.push_back(std::move(v));
                                }));
    // Installing a map runs the whole build. The guards are set up after the game was made, so its
    // first map leaves no steps in the list.
    s.g.call(u"setSize", {Value::integer(8), Value::integer(8)});
    EXPECT_EQ(steps, (std::vector<std::string>{"curves 8", "transport installed"}));
    EXPECT_EQ(sim::lineOf(line.get()), &s.sim()->lines[0]);
    // The loaded vehicle's members are written at once: it has no mover, so it is not placed.
    const Value* instance = vehicle->findVar(u"<instance>");
    ASSERT_TRUE(instance);
    EXPECT_TRUE(instance->is(script::Tag::Bool) && !instance->asBool());
    // Objects are linked, their index left as it was.
    EXPECT_EQ(sim::transport(stop.get())->sim.lock().get(), s.sim());
    EXPECT_EQ(sim::transport(stop.get())->index, -1);
}

TEST(SimState, MadeForEveryInstalledMapAndReplaced) {
    StateGame s;
    EXPECT_EQ(sim::simOf(nullptr), nullptr);
    SimState* first = s.sim();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->grid, s.g.grid());
    EXPECT_EQ(first->seed, 1u);
    EXPECT_EQ(first->followVehicle, -1);
    EXPECT_EQ(first->shotName, "follow-turn-");
    EXPECT_EQ(first->citizenCarAverage, -1.0f);
    // The run-time data runs parallel to the graph's nodes and is indexed by the same node number,
    // so the two sizes must agree.
    EXPECT_EQ(first->nodeRt.size(), first->graph.nodes.size());
    EXPECT_EQ(first->graph.width, 16);
    std::weak_ptr<SimState> old = s.g.grid()->simulation;
    // A stop controller of the old state is destroyed before the new state is made.
    script::Ref<script::Object> stop = s.g.vm().newObject(s.g.vm().findClass("gsObjectVariant"), nullptr);
    first->stopObjects.push_back(stop);
    // A second owner keeps the old state alive past its replacement, so that its retired flag can
    // still be read.
    std::shared_ptr<SimState> held = s.g.grid()->simulation;
    s.g.call(u"setSize", {Value::integer(12), Value::integer(12)});
    EXPECT_TRUE(held->retired);
    EXPECT_TRUE(stop->destroyed);
    EXPECT_EQ(s.sim()->graph.width, 12);
    // With this owner gone nothing may hold the old state any more; the weak pointer checked below
    // would show a leftover reference.
    held.reset();
    s.g.call(u"setSize", {Value::integer(8), Value::integer(8)});
    ASSERT_TRUE(s.sim());
    EXPECT_NE(s.g.grid()->simulation, old.lock());
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(s.sim()->graph.width, 8);
}

TEST(SimState, VehicleModelsFromTemplates) {
    StateGame s;
    SimState& st = *s.sim();
    const int car = sim::modelFor(s.g.vm(), s.g.grid(), st, "car");
    ASSERT_EQ(car, 0);
    const sim::UnitModel& m = st.models[0];
    EXPECT_EQ(m.frontOffset, 2.5f);
    EXPECT_EQ(m.rearOffset, 1.0f);
    // The script's 0 is raised to 0.01, so braking is never zero for code that divides by it.
    EXPECT_EQ(m.braking, 0.01f);
    EXPECT_EQ(m.acceleration, 1.0f);
    EXPECT_EQ(m.length, 3);
    EXPECT_TRUE(m.hasDisplayName);
    EXPECT_EQ(m.colorMap, nullptr);
    // Asking again returns the same entry; that box gets index 1 below confirms that no second car
    // was added.
    EXPECT_EQ(sim::modelFor(s.g.vm(), s.g.grid(), st, "car"), 0);
    EXPECT_EQ(m.bounds, (std::array<float, 6>{}));  // the template holds no model
    auto* box = dynamic_cast<ObjectObj*>(s.g.grid()->templateObjects.at("box").get());
    ASSERT_TRUE(box);
    // The mesh is given to the template before the first request for "box". The bounds come out as
    // one array, the minimum corner first and then the maximum.
    box->model = std::make_shared<render::ObjectData>();
    box->model->mesh.boundsMin = {-1, 0, -2};
    box->model->mesh.boundsMax = {1, 3, 2};
    const int boxModel = sim::modelFor(s.g.vm(), s.g.grid(), st, "box");
    ASSERT_EQ(boxModel, 1);
    EXPECT_EQ(st.models[1].bounds, (std::array<float, 6>{-1, 0, -2, 1, 3, 2}));
    // An unknown template gives -1 each time, but the failure is remembered, so repeated requests
    // do not fill the log.
    EXPECT_EQ(sim::modelFor(s.g.vm(), s.g.grid(), st, "bus"), -1);
    EXPECT_EQ(sim::modelFor(s.g.vm(), s.g.grid(), st, "bus"), -1);
    const std::string log = s.g.log();
    const std::string warning = "[warn] vehicle model bus: no template\n";
    ASSERT_THAT(log, HasSubstr(warning));
    EXPECT_EQ(log.find(warning), log.rfind(warning));  // once
}

TEST(SimState, DensityFromMembers) {
    StateGame s;
    SimState& st = *s.sim();
    EXPECT_EQ(sim::densityOf(st, nullptr, u"veskTrafficDensity"), 1.0f);
    script::Object* obj = s.g.grid();
    // Values are held between 0.25 and 8: 0.1 rises to 0.25 and 20 falls to 8. A negative or unset
    // member counts as no setting and gives 1, not the lower limit.
    const std::pair<Value, float> cases[] = {{Value::integer(-1), 1.0f}, {Value::number(0.1f), 0.25f},
                                             {Value::integer(20), 8.0f}, {Value::number(2.5f), 2.5f},
                                             {Value(), 1.0f}};
    for (const auto& [value, expected] : cases) {
        obj->var(u"veskTrafficDensity") = value;
        EXPECT_EQ(sim::densityOf(st, obj, u"veskTrafficDensity"), expected);
    }
}

// Runs in a child with the switches of the parent's case: prints whether the grid got a state
// and its traffic density.
TEST(SimState, DISABLED_SwitchesOfTheProcess) {
    StateGame s;
    SimState* st = s.sim();
    // A density of -1 cannot come from the clamped setting, so it marks the run without a state.
    std::printf("state %s density %g\n", st ? "yes" : "no", st ? sim::trafficDensity(*st) : -1.0);
}

TEST(SimState, EnvironmentSwitches) {
    // An entry without a value leaves the variable unset in the child. The switch turns the
    // simulation off for "1" but not for "0". Densities keep to the limits 0.25 and 8, and text
    // that is no number, such as "abc", ends at the lower one.
    struct Case {
        std::optional<std::string> noSim, density;
        const char* expected;
    } cases[] = {
        {"1", std::nullopt, "state no density -1"},
        {"0", std::nullopt, "state yes density 1"},
        {"", "20", "state yes density 8"},
        {std::nullopt, "0.1", "state yes density 0.25"},
        {std::nullopt, "abc", "state yes density 0.25"},
        {std::nullopt, "", "state yes density 1"},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        o.env.emplace("VESK_NO_SIM", c.noSim);
        o.env.emplace("VESK_TRAFFIC_DENSITY", c.density);
        const ChildResult r = runTestInChild("SimState.DISABLED_SwitchesOfTheProcess", o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.expected)) << c.noSim.value_or("unset") << " " << c.density.value_or("unset");
    }
}

// Runs in a child with VESK_DEBUG_SIM: three stops come with the saved transport, of which two
// are tram stops (without a template, so no bus lane). Prints the log.
TEST(SimState, DISABLED_TramStopsInTheDebugLog) {
    StateGame s;
    OverrideGuard transport(sim::loadTransportOverride, std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)>(
                                [&](script::VM& vm, GridObj* grid, SimState& st, const Bytes&) {
                                    GridData& map = *grid->data;
                                    map.templateNames = {"tram-stop", "bus-stop"};
                                    for (int i = 0; i < 3; ++i) {
                                        GridData::Item item;
                                        item.templateIndex = i == 1 ? 1 : 0;
                                        item.x = static_cast<std::int16_t>(3 + i);
                                        item.z = 7;
                                        map.items.push_back(item);
                                        script::Ref<script::Object> stop = s.make("gsTransportStopController");
                                        stop->var(u"type") = Value::integer(i == 1 ? 0 : 1);
                                        // Stops are entered against the item order: stop 0 belongs
                                        // to item 2 and stop 2 to item 0. The log can list items 0
                                        // and 2 in that order only if it goes by item and not by
                                        // stop.
                                        st.stopByItem[static_cast<std::uint32_t>(2 - i)] = static_cast<std::int32_t>(st.stopObjects.size());
                                        st.stopObjects.push_back(stop);
                                    }
                                    (void)vm;
                                }));
    // The override was set after the game was made, so it takes a new map for it to run and for
    // the log lines to be written.
    s.reload();
    std::fputs(s.g.log().c_str(), stdout);
}

TEST(SimState, TramStopsInTheDebugLog) {
    ChildOptions o;
    o.env.emplace("VESK_DEBUG_SIM", "1");
    const ChildResult r = runTestInChild("SimState.DISABLED_TramStopsInTheDebugLog", o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // In item order; item 1 holds the bus stop.
    EXPECT_THAT(r.out, HasSubstr("[info] sim: tram stop item 0 (tram-stop at 3,7): no road lane at the platform, not for buses\n"
                                 "[info] sim: tram stop item 2 (tram-stop at 5,7): no road lane at the platform, not for buses\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("item 1 ")));
    EXPECT_THAT(r.out, HasSubstr("[info] lane graph: 0 tram lanes on railway tracks, 0 of them crossing their railway lane\n"));
    // With no sources at all there is no route to search, and the node count is given as -1.
    EXPECT_THAT(r.out, HasSubstr("[info] traffic sources: 0 road starts (0 at the map's edge), 0 road ends; edge to edge no route (-1 nodes)\n"));
}

TEST(TrafficSources, ListsByLaneFlags) {
    // In these flags 0x10000 marks a start and 0x20000 an end; 0x100 is road, 0x1000 rail, 0x8000
    // water and 0x4000 air. Rail starts feed both train lists unless 0x8000000 is set, which
    // leaves cargo only. With air, 0x40 selects the gate lists. When start and end are both set,
    // water counts as a start (0x38000) but a gate as an end (0x34040).
    struct Case {
        std::uint32_t flags;
        std::vector<std::string> lists;
    } cases[] = {
        {0x10100, {"roadStarts"}},
        {0x8010100, {}},  // no source of road traffic
        {0x20300, {"roadEnds"}},
        {0x4010100, {}},  // closed
        {0x11000, {"passengerTrainStarts", "cargoTrainStarts"}},
        {0x8011000, {"cargoTrainStarts"}},
        {0x21040, {"passengerTrainEnds"}},
        {0x11200, {"passengerTrainStarts", "cargoTrainStarts"}},  // 0x200 is no type bit for rails
        {0x18000, {"boatStarts"}},
        {0x38000, {"boatStarts"}},
        {0x28000, {"boatEnds"}},
        {0x28010, {"boatEnds"}},
        {0x28200, {}},  // not exactly water
        {0x14000, {"airStarts"}},
        {0x24040, {"gateEnds"}},
        {0x14040, {"gateStarts"}},
        {0x24000, {"airEnds"}},
        {0x34040, {"gateEnds"}},
        {0x100, {}},
    };
    for (const Case& c : cases) {
        SimState st;
        st.graph.nodes.emplace_back();
        st.graph.nodes[0].flags = c.flags;
        sim::collectSources(st);
        // Names are gathered in this order, so the expected lists above must follow it too:
        // passenger trains before cargo trains.
        const std::pair<const char*, const std::vector<std::uint32_t>*> lists[] = {
            {"roadStarts", &st.roadStarts}, {"roadEnds", &st.roadEnds}, {"passengerTrainStarts", &st.passengerTrainStarts},
            {"passengerTrainEnds", &st.passengerTrainEnds}, {"cargoTrainStarts", &st.cargoTrainStarts},
            {"cargoTrainEnds", &st.cargoTrainEnds}, {"boatStarts", &st.boatStarts}, {"boatEnds", &st.boatEnds},
            {"airStarts", &st.airStarts}, {"gateEnds", &st.gateEnds}, {"gateStarts", &st.gateStarts}, {"airEnds", &st.airEnds}};
        std::vector<std::string> in;
        for (const auto& [name, list] : lists)
            if (!list->empty()) in.push_back(name);
        EXPECT_EQ(in, c.lists) << std::hex << c.flags;
    }
}

// Runs in a child with VESK_DEBUG_SIM: a road from one map edge to the other, and a second edge
// source whose lane leads nowhere. Prints the log.
TEST(TrafficSources, DISABLED_EdgeRouteLogged) {
    TempDir logDir;
    logSetFile(pathToUtf8(logDir / "log.txt"));
    SimState st;
    // 16 cells of size 3 make the map 48 wide, from -24 to 24 about its middle, which is exactly
    // what eight lanes of 6 cover.
    resetLaneGraph(st.graph, [] {
        GridData map;
        map.width = map.height = 16;
        map.cellSize = 3;
        return map;
    }());
    std::vector<int> scratch;
    // Adds a straight lane along x and links it at once. The node has to be in the graph before
    // the call, since it is passed by its index, the last one.
    auto lane = [&](float x0, float x1, std::uint32_t flags) {
        LaneNode n;
        n.flags = flags;
        n.p0 = {x0, 0, 0};
        n.p1 = {x1, 0, 0};
        n.t0 = n.t1 = {1, 0, 0};
        n.length = x1 - x0;
        n.speed = 6;
        st.graph.nodes.push_back(n);
        linkLaneNode(st.graph, static_cast<int>(st.graph.nodes.size()) - 1, scratch);
    };
    for (int i = 0; i < 8; ++i)  // eight lanes of 6 across the map
        lane(-24.0f + 6.0f * static_cast<float>(i), -18.0f + 6.0f * static_cast<float>(i), i == 0 ? 0x410100 : i == 7 ? 0x420100 : 0x100);
    // It ends at -20, where no other lane begins; the nearest one starts at -18.
    lane(-24, -20, 0x410100);  // ends nowhere; the first edge source is the one searched from
    sim::collectSources(st);
    logSetFile("");
    std::fputs(readFile(logDir / "log.txt").c_str(), stdout);
}

TEST(TrafficSources, EdgeRouteLogged) {
    ChildOptions o;
    o.env.emplace("VESK_DEBUG_SIM", "0");  // present is enough
    const ChildResult r = runTestInChild("TrafficSources.DISABLED_EdgeRouteLogged", o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both lanes that begin at -24 count as starts, and the eighth of the row is the only end. The
    // chain has eight lanes and the route is given as 7 nodes, one less.
    EXPECT_THAT(r.out, HasSubstr("[info] traffic sources: 2 road starts (2 at the map's edge), 1 road ends; "
                                 "edge to edge routed (7 nodes)\n"));
}

// The bare word "station" is not enough; the names that count here both end in "-track".
TEST(SimState, TrainStations) {
    EXPECT_TRUE(simIsTrainStation("terminal-track"));
    EXPECT_TRUE(simIsTrainStation("station-track"));
    EXPECT_FALSE(simIsTrainStation("station"));
}

} // namespace
