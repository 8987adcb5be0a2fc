// The traffic maps on the GPU: the lane texture's layout and incremental refreshes, the trodden
// marks reaching the surface map, the footprint texture's uploads, the size bounds, the textures
// ending with their record, and the grid's "veskFootprints" property. The record exists only once
// a shader hook is registered (hooks are never removed), so the cases run in one child process.
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "engine/map/grid_object.h"
#include "engine/sim/traffic_maps.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;
using testing::HasSubstr;

namespace {

// Checks what the traffic maps put on the GPU by letting a recording device receive it. Each case
// builds a TextureSim, ticks the simulation to fill the CPU record in s.trafficMaps, calls lanes()
// or feet() to upload and get the texture id, and compares the recorded bytes and calls with that
// record. Refreshes are paced by a clock, so cases move gTextureClockNow forward by hand; the
// value carries over between cases of one process. The cases return at once unless run in the
// child process that the last test starts.
double gTextureClockNow = 100.0;
double textureTestClock() { return gTextureClockNow; }

// A recording device installed before the game and removed after it, a shader hook, and the test
// clock for the refresh pacing.
struct DeviceFirst {
    RecordingDevice* dev = nullptr;
    double (*steadyClock)() = trafficMapsClock;
    DeviceFirst() {
        auto d = std::make_unique<RecordingDevice>();
        // The device is handed over to setDevice; dev is a plain pointer for looking at it, good
        // until the destructor removes the device.
        dev = d.get();
        render::gpu::setDevice(std::move(d));
        if (render::shaderHooks().empty()) {
            render::ShaderHook hook;
            hook.function = "veskTextureTestHook";
            hook.source = "void veskTextureTestHook(inout vec3 c, VeskSurface s) {}\n";
            hook.name = "test/textures.glsl";
            render::addShaderHook(hook);
        }
        trafficMapsClock = textureTestClock;
    }
    ~DeviceFirst() {
        render::gpu::setDevice(nullptr);
        trafficMapsClock = steadyClock;
    }
};

// The order of the bases matters: DeviceFirst is built before SimGame and destroyed after it, so a
// device is present for the game's whole life.
struct TextureSim : DeviceFirst, SimGame {
    std::uint32_t texture = 0;
    float rect[4] = {-1, -1, -1, -1}, cells[4] = {-1, -1, -1, -1};
    ~TextureSim() { s.trafficMaps.reset(); }  // while the device lives
    TrafficMaps& maps() { return *s.trafficMaps; }
    void tick(float dt = 0.1f) { simTrafficMapsTick(vm(), grid(), s, dt); }
    // Writes the same texture and rect as feet(), so a case that needs both ids copies the first
    // before the second call.
    bool lanes() { return gridTrafficMaps(grid(), texture, rect, cells); }
    bool feet() { return gridFootprints(grid(), texture, rect); }
    // As a script assigns the grid's property.
    void footprints(const Value& v) { vm().setMember(Value::object(grid()), u"veskFootprints", v); }
    // `n` short road lanes side by side.
    void roadLanes(int n) {
        for (int i = 0; i < n; ++i) {
            // Lane 61 runs from (-87, -87) to (-87, -85). Rows are 3 apart and lanes 2 long, so no
            // lane's end meets another's start.
            const float x = -90.0f + float(i % 60) * 3, z = -90.0f + float(i / 60) * 3;
            lane({x, 0, z}, {x, 0, z + 2});
        }
    }
    const RecordingDevice::TextureLevel& level(std::uint32_t t) { return dev->textures.at(t).images.at({0, 0}); }
    // Counts four floats to a texel, so it suits the Rgba32F lane texture and not the footprint
    // bytes.
    const float* texel(std::uint32_t t, int x, int y) {
        const RecordingDevice::TextureLevel& l = level(t);
        return reinterpret_cast<const float*>(l.bytes.data()) + 4 * (std::size_t(y) * std::size_t(l.width) + std::size_t(x));
    }
};

TEST(TrafficTexturesHooked, DISABLED_LaneRowsFollowTheLaneCount) {
    if (!isChildProcess()) return;
    struct Case {
        int lanes, laneRows;
    };
    // A lane row holds 256 lanes: 256 still fit in one, 257 need a second, and no lanes at all
    // still take one.
    for (const Case c : {Case{0, 1}, Case{256, 1}, Case{257, 2}}) {
        TextureSim t;
        t.roadLanes(c.lanes);
        t.tick();
        ASSERT_EQ(t.maps().lanes.size(), std::size_t(c.lanes));
        ASSERT_TRUE(t.lanes()) << c.lanes;
        const auto& l = t.level(t.texture);
        // A row is 1024 texels of four floats, so it holds 4096 entries; 4097 would take two rows.
        // Cells take two floats each, hence 2048 to a row below.
        const int entryRows = std::max<int>(1, int((t.maps().laneEntries.size() + 4095) / 4096));
        const int cellRows = std::max(1, (t.maps().laneGridWidth * t.maps().laneGridHeight + 2047) / 2048);
        EXPECT_EQ(l.width, 1024);
        EXPECT_EQ(l.height, c.laneRows + entryRows + cellRows) << c.lanes;
        EXPECT_EQ(l.format, render::gpu::Format::Rgba32F);
        EXPECT_EQ(t.maps().cellTableStart, std::uint32_t((c.laneRows + entryRows) * 1024));
        EXPECT_EQ(t.cells[2], float(t.maps().cellTableStart));
        EXPECT_EQ(t.cells[0], float(t.maps().laneGridWidth));
        EXPECT_EQ(t.rect[0], t.maps().originX);
        EXPECT_FLOAT_EQ(t.rect[2], 1.0f / float(t.maps().mapWidth));
        const RecordingDevice::Texture& tex = t.dev->textures.at(t.texture);
        EXPECT_EQ(tex.sampling.minFilter, 0);
        EXPECT_EQ(tex.sampling.wrapS, 1);
        EXPECT_EQ(tex.sampling.maxLevel, -1);
        if (c.lanes == 257) {
            // Lane 256 sits at row 1, column 0; its curve in columns 256 and 512 of that row.
            const LaneNode& n = t.s.graph.nodes[std::size_t(t.maps().lanes[256])];
            EXPECT_EQ(t.texel(t.texture, 256, 1)[0], n.p0.x);
            EXPECT_EQ(t.texel(t.texture, 256, 1)[1], n.p0.z);
            // The fourth value is the z of the point a third of the lane's length along its start
            // tangent, the second control point of a cubic curve.
            EXPECT_FLOAT_EQ(t.texel(t.texture, 256, 1)[3], n.p0.z + n.t0.z * n.length / 3);
            EXPECT_EQ(t.texel(t.texture, 512, 1)[3], n.p1.z);
        }
    }
}

TEST(TrafficTexturesHooked, DISABLED_CellTableValues) {
    if (!isChildProcess()) return;
    TextureSim t;
    t.roadLanes(257);
    t.tick();
    // The first cell with lanes, moved to start at entry 5000 and to hold 7 lanes, 3 near.
    TrafficMaps& m = t.maps();
    std::size_t cell = 0;
    while (m.laneCells[4 * cell + 3] == 0) ++cell;
    // 5100 entries take two rows, which with two lane rows puts the cell table at row 4;
    // cellTableStart is therefore read only after lanes() below.
    m.laneEntries.resize(5100, 0.0f);
    // The first entry's index is stored in two parts, the low 16 bits first; 5000 fits in those.
    m.laneCells[4 * cell] = 5000 & 0xFFFF;
    m.laneCells[4 * cell + 1] = 0;
    m.laneCells[4 * cell + 2] = 3;
    m.laneCells[4 * cell + 3] = 7;
    ASSERT_TRUE(t.lanes());
    // Two cells share a texel: cell 5 is the second pair of floats in texel 2 of the table.
    const std::uint32_t at = m.cellTableStart + std::uint32_t(cell / 2);
    const float* v = t.texel(t.texture, int(at % 1024), int(at / 1024)) + 2 * (cell % 2);
    // Stored as an offset in floats from the start of the texture: the two lane rows before the
    // entries hold 4096 floats each.
    EXPECT_EQ(v[0], 13192.0f) << "2 x 4096 + 5000";
    EXPECT_EQ(v[1], 451.0f) << "7 x 64 + 3";
    // The entries start at the first texel of row C = 2, four a texel.
    EXPECT_EQ(t.texel(t.texture, 0, 2)[1], m.laneEntries[1]);
}

TEST(TrafficTexturesHooked, DISABLED_RefreshesArePacedAndRebuildsAreWhole) {
    if (!isChildProcess()) return;
    TextureSim t;
    t.roadLanes(300);
    const int car = sim::newMover(t.s);
    sim::Mover& mv = t.s.movers[std::size_t(car)];
    mv.state = sim::MoverState::Active;
    mv.units.assign(1, sim::Unit{});
    mv.track.nodes = {5};
    mv.track.starts = {0};
    t.tick();
    ASSERT_TRUE(t.lanes());
    EXPECT_EQ(t.dev->count("textureImage"), 1);
    const std::size_t start = t.dev->calls.size();
    t.tick();  // busy values changed
    gTextureClockNow += 0.1;
    ASSERT_TRUE(t.lanes());
    EXPECT_EQ(t.dev->countSince(start, "textureSubImage"), 0) << "within 0.2 s: nothing";
    gTextureClockNow += 0.15;
    ASSERT_TRUE(t.lanes());
    EXPECT_EQ(t.dev->countSince(start, "textureImage"), 0);
    ASSERT_EQ(t.dev->countSince(start, "textureSubImage"), 1);
    // 300 lanes need two rows of 256; entries and cells have not changed and stay out of the
    // upload.
    EXPECT_EQ(t.dev->calls.back(), "textureSubImage " + std::to_string(t.texture) + " 0 0 0 256x2")
        << "only the 256 x C lane block";
    // The busy lane's value: 1 - e^(-0.25 b) of its smoothed busy seconds (it has no links).
    const int lane5 = t.maps().laneOfNode[5];
    const float b = t.maps().busySeconds[5];
    // Lane 5 would be column 5 of row 0. A b of 4 would give 1 - e^-1, about 0.63, and longer busy
    // times approach 1.
    EXPECT_FLOAT_EQ(t.texel(t.texture, lane5 % 256, lane5 / 256)[0], 1.0f - std::exp(-0.25f * b));
    // Busy values unchanged since: a paced call uploads nothing.
    gTextureClockNow += 1;
    const std::size_t quiet = t.dev->calls.size();
    ASSERT_TRUE(t.lanes());
    EXPECT_EQ(t.dev->countSince(quiet, "textureSubImage"), 0);
    // A lane-list rebuild: the whole texture again, on the same texture.
    const std::uint32_t first = t.texture;
    t.lane({60, 0, 60}, {60, 0, 62});
    // The bump marks the graph as changed, and has to come between adding the lane and the tick
    // that rebuilds the list.
    bumpLaneVersion(t.s.graph);
    t.tick();
    ASSERT_EQ(t.maps().lanes.size(), 301u);
    const std::size_t rebuilt = t.dev->calls.size();
    ASSERT_TRUE(t.lanes());
    EXPECT_EQ(t.dev->countSince(rebuilt, "textureImage"), 1);
    EXPECT_EQ(t.dev->countSince(rebuilt, "createTexture"), 0);
    EXPECT_EQ(t.texture, first);
}

TEST(TrafficTexturesHooked, DISABLED_TroddenMarksReachALaterSurfaceMap) {
    if (!isChildProcess()) return;
    TextureSim t;
    t.lane({0, 0, 0}, {6, 0, 0});
    sim::Walker w;
    w.active = 1;
    w.kind = 0;
    w.timer = -1;
    w.pos = {10.5f, 0, 20.5f};
    t.s.walkers.push_back(w);
    for (int i = 0; i < 15; ++i) t.tick();  // 1.5 s in the cell
    ASSERT_TRUE(t.lanes());
    TrafficMaps& m = t.maps();
    const std::size_t cell = std::size_t(20.5f - m.originZ) * std::size_t(m.mapWidth) + std::size_t(10.5f - m.originX);
    EXPECT_EQ(m.troddenGrid[cell], 161) << "255 x (1 - e^-1), rounded";
    EXPECT_EQ(m.troddenDirty, 1) << "no surface map: the marks wait";
    // A surface map made later gets the whole grid at once.
    t.grid()->renderCache = std::make_shared<TerrainCache>();
    auto surface = std::make_shared<SurfaceMap>();
    surfaceMapInit(*surface, m.originX, m.originZ, float(m.mapWidth), float(m.mapHeight));
    t.grid()->renderCache->surfaceMap = surface;
    gTextureClockNow += 1;
    ASSERT_TRUE(t.lanes());
    EXPECT_EQ(m.surfaceStamped, 1);
    EXPECT_EQ(m.troddenDirty, 0);
    // The surface map has its own texel size, so the walker's position is converted anew instead
    // of reusing the cell index.
    const float tx = (10.5f - surface->originX) / surface->topTexelSize, tz = (20.5f - surface->originZ) / surface->topTexelSize;
    EXPECT_EQ(surface->trodden[std::size_t(tz) * std::size_t(surface->topWidth) + std::size_t(tx)], 161);
    t.grid()->renderCache.reset();
}

TEST(TrafficTexturesHooked, DISABLED_FootprintUploadsGoSlotBySlotUpToAQuarterOfTheAtlas) {
    if (!isChildProcess()) return;
    TextureSim t;
    t.footprints(Value::number(60));
    t.tick();
    TrafficMaps& m = t.maps();
    ASSERT_GT(m.footTileCols, 0);
    ASSERT_TRUE(t.feet());
    const auto& l = t.level(t.texture);
    // The atlas is 2048 wide and the tile table below it needs two bytes a tile; 1500 tile columns
    // would widen the texture to 3000.
    EXPECT_EQ(l.width, std::max(2048, 2 * m.footTileCols));
    EXPECT_EQ(l.height, 2048 + m.footTileRows);
    EXPECT_EQ(t.rect[2], 0.05f);
    EXPECT_EQ(t.rect[3], 64.0f);
    EXPECT_EQ(t.dev->count("textureSubImage"), 2) << "the tile table and the whole atlas";
    struct Case {
        int dirty, uploads;
        const char* size;
    };
    // Slots are 32 texels square, so the atlas has 64 x 64 = 4096 and a quarter is 1024. Up to
    // there each dirty slot is its own upload; one more and the whole atlas goes at once.
    for (const Case c : {Case{1024, 1024, "32x32"}, Case{1025, 1, "2048x2048"}}) {
        for (int s = 0; s < c.dirty; ++s) m.footSlotDirty[std::size_t(s)] = 1;
        // Slot 1 covers columns 32 to 63, so column 33 is its column 1.
        m.footAtlas[std::size_t(31) * 2048 + 33] = 77;  // slot 1, row 31, column 1
        const std::size_t start = t.dev->calls.size();
        ASSERT_TRUE(t.feet());
        EXPECT_EQ(t.dev->countSince(start, "textureSubImage"), c.uploads) << c.dirty;
        EXPECT_THAT(t.dev->calls.back(), HasSubstr(c.size));
        EXPECT_EQ(t.level(t.texture).bytes[std::size_t(31) * std::size_t(l.width) + 33], 77);
    }
    // A tile's slot reaches the tile table: row 2048 + r, bytes 2c and 2c + 1.
    m.footTileSlot[std::size_t(m.footTileCols) + 2] = 0x0102;
    // First and last tile, both included, so the same pair twice marks a single tile.
    m.footDirtyRect = {2, 1, 2, 1};
    ASSERT_TRUE(t.feet());
    const auto& after = t.level(t.texture);
    // Low byte first: 0x0102 for column 2 of tile row 1 lands as 0x02 at byte 4 and 0x01 at byte 5
    // of row 2049.
    EXPECT_EQ(after.bytes[std::size_t(2049) * std::size_t(after.width) + 4], 0x02);
    EXPECT_EQ(after.bytes[std::size_t(2049) * std::size_t(after.width) + 5], 0x01);
}

TEST(TrafficTexturesHooked, DISABLED_TexturesBeyondTheDeviceAreRefused) {
    if (!isChildProcess()) return;
    TextureSim t;
    t.dev->caps.maxTextureSize = 2;
    t.roadLanes(3);
    t.footprints(Value::number(60));
    t.tick();
    const std::string before = t.g.log();
    // The second round checks that a refusal repeats without logging again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(t.lanes());
        EXPECT_FALSE(t.feet());
    }
    EXPECT_EQ(t.texture, 0u);
    EXPECT_EQ(t.rect[0], -1.0f) << "outputs untouched";
    EXPECT_EQ(t.dev->count("createTexture"), 0);
    const std::string log = t.g.log().substr(before.size());
    EXPECT_THAT(log, HasSubstr("traffic maps: lane texture of 1024x7 texels"));
    EXPECT_EQ(log.find("lane texture"), log.rfind("lane texture")) << "one line";
    EXPECT_THAT(log, HasSubstr("traffic maps: footprint texture of"));
    // Cell values past 2^24 would not be exact floats.
    t.dev->caps.maxTextureSize = 16384;
    // 2^24 entries take 4096 rows, well inside the raised device limit, so the refusal comes from
    // the values: with a lane row of 4096 floats in front, the last offsets pass 2^24.
    t.maps().laneEntries.resize(16777216, 0.0f);
    EXPECT_FALSE(t.lanes());
}

TEST(TrafficTexturesHooked, DISABLED_TexturesEndWithTheirRecord) {
    if (!isChildProcess()) return;
    TextureSim t;
    t.roadLanes(2);
    t.footprints(Value::number(60));
    t.tick();
    ASSERT_TRUE(t.lanes());
    const std::uint32_t lanes = t.texture;
    ASSERT_TRUE(t.feet());
    const std::uint32_t feet = t.texture;
    EXPECT_EQ(t.dev->textures.size(), 2u);
    t.s.trafficMaps.reset();  // as when the map is replaced
    EXPECT_EQ(t.dev->textures.count(lanes), 0u);
    EXPECT_EQ(t.dev->textures.count(feet), 0u);
    EXPECT_FALSE(t.lanes()) << "no record";
    EXPECT_FALSE(t.feet());
}

TEST(TrafficTexturesHooked, DISABLED_FootprintPropertyIsStoredAsAssigned) {
    if (!isChildProcess()) return;
    TextureSim t;
    const Value before = t.vm().getMember(Value::object(t.grid()), u"veskFootprints");
    EXPECT_TRUE(before.is(script::Tag::Float));
    EXPECT_EQ(before.toFloat(), 0.0f);
    t.footprints(Value::string(u"many"));
    EXPECT_TRUE(t.vm().getMember(Value::object(t.grid()), u"veskFootprints").is(script::Tag::String));
    t.tick();
    EXPECT_EQ(t.maps().fadeSeconds, 0.0f) << "a string that is no number changes nothing";
    EXPECT_TRUE(t.g.errors.empty());
    // Text that reads as a number does count: the tick turns it into 45 seconds.
    t.footprints(Value::string(u"45"));
    t.tick();
    EXPECT_EQ(t.maps().fadeSeconds, 45.0f);
}

} // namespace

TEST(TrafficTextures, HookedCasesInAProcessOfTheirOwn) {
    ChildOptions o;
    // Must match the number of TrafficTexturesHooked cases above, so a new case means raising it.
    o.expectTests = 8;
    const ChildResult r = runTestInChild("TrafficTexturesHooked.DISABLED_*", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
