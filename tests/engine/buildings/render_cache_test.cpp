// The procedural-building render cache on the recording device: the material set, the night glow,
// rebuilds on the grid's counters and serial, the display closing, and slot 65's game texture.
#include "engine/buildings/render_cache.h"

#include "engine/buildings/textures.h"
#include "engine/buildings/game_texture_cuts.h"
#include "engine/map/grid_object.h"
#include "engine/night/lights.h"
#include "tests/engine/building_fixture.h"
#include "tests/engine/display_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::DrawItem;
using test::rectangle;

// CacheWorld stores the test texture under this path, and the slot 65 case loads it from the same
// path for comparison, so the two must stay one constant.
constexpr const char* kConcretePlates = "metro/graphics/concreteplates04.dds";

// A 16 x 8 uncompressed texture with a colour gradient.
std::vector<std::uint8_t> concretePlates() {
    test::DdsShape shape;
    shape.width = 16;
    shape.height = 8;
    // Four bytes a pixel, in the order blue, green, red, alpha. Blue grows by 15 a column up to
    // 225 and green by 30 a row up to 210, while red falls from 200 to 125. Nothing wraps past 255
    // and no two pixels are equal, so a shifted or flipped cut shows up in a byte comparison.
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            bgra.insert(bgra.end(), {static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 30),
                                     static_cast<std::uint8_t>(200 - x * 5), 255});
    return test::buildDds(shape, bgra);
}

// A display on the recording device installed as current, and grid objects with maps.
struct CacheWorld {
    test::DisplayWorld world;
    Display* display = nullptr;
    // Declared before the grids, whose objects keep a pointer to it: members are destroyed in
    // reverse order, so the class info outlives them.
    script::ClassInfo cls{"gsGrid"};
    std::vector<script::Ref<GridObj>> grids;

    // The texture is stored before the display is installed, so it is in place before the first
    // collect. The cache and the night value are shared by the whole process, hence the reset of
    // both: a test must not start with what an earlier one left behind.
    explicit CacheWorld(bool withConcrete = true) {
        if (withConcrete) world.gui.put(kConcretePlates, concretePlates());
        display = world.installAsCurrent();
        dropProcBuildingRenderCache();
        vehicleNight01() = 0;
    }
    // The body of a destructor runs before the members go, so the cache gives up its textures and
    // buffers while the device in `world` still exists.
    ~CacheWorld() { dropProcBuildingRenderCache(); }

    // The returned reference stays good when further grids are added: the vector may move its
    // handles, but the objects they refer to stay where they are.
    GridObj& grid(std::vector<GridData::ProcBuilding> buildings) {
        grids.emplace_back(new GridObj(&cls));
        GridObj& g = *grids.back();
        g.data = std::make_shared<GridData>();
        g.data->procBuildings = std::move(buildings);
        g.mapGeneration = 1;
        return g;
    }
    // Each call starts from an empty list, so the size of the result is exactly what this one call
    // appended.
    std::vector<DrawItem> collect(GridObj& g) {
        std::vector<DrawItem> items;
        collectProcBuildings(*display, world.vm, g, items);
        return items;
    }
    test::RecordingDevice& device() { return *world.device; }
};

// The cache's only division (a test's buildings all in one).
ProcBuildingDivision& onlyDivision() {
    // The expectation reports a wrong count but does not stop the test, so an empty cache still
    // needs something to refer to: the static division, which has no mesh of its own. Use this
    // only where the buildings share a division; with several, the first by iteration order is
    // returned.
    ProcBuildingRenderCache& cache = procBuildingRenderCache();
    EXPECT_EQ(cache.divisions.size(), 1u);
    static ProcBuildingDivision none;
    return cache.divisions.empty() ? none : cache.divisions.begin()->second;
}

TEST(BuildingRenderCache, AMapWithoutBuildingsAppendsNothing) {
    CacheWorld w;
    GridObj& g = w.grid({});
    // The count is taken before the collect, so the test shows that the material set is made only
    // once there is a building to draw.
    const std::size_t textures = w.device().textures.size();
    EXPECT_TRUE(w.collect(g).empty());
    EXPECT_EQ(w.device().textures.size(), textures);
    EXPECT_TRUE(procBuildingRenderCache().materials.empty());
}

TEST(BuildingRenderCache, FirstCallMakesTheMaterialsAndOneItem) {
    CacheWorld w;
    GridObj& g = w.grid({rectangle(0, 0, 10, 8, 1, 8)});
    const std::vector<DrawItem> items = w.collect(g);
    const ProcBuildingRenderCache& cache = procBuildingRenderCache();
    ASSERT_EQ(cache.materials.size(), 66u);
    for (int s = 0; s < 66; ++s) {
        const render::GpuMaterial& m = cache.materials[static_cast<std::size_t>(s)];
        ASSERT_EQ(m.textures.size(), 1u) << s;
        EXPECT_NE(m.textures[0], 0u) << s;
        EXPECT_EQ(w.device().textures.count(m.textures[0]), 1u) << s;
        // Slots 16 to 19 and slot 41 are the shiny ones: they carry an extra flag bit and a
        // specular term, while the other slots expect a specular of 0 and a shininess of 1. Slot
        // 41 also differs in its ambient and diffuse values.
        const bool glass = s >= 16 && s <= 19;
        EXPECT_EQ(m.flags, glass || s == 41 ? 0x4004u : 0x4000u) << s;
        EXPECT_FLOAT_EQ(m.specular[0], glass ? 0.5f : s == 41 ? 1.0f : 0.0f) << s;
        EXPECT_FLOAT_EQ(m.shininess, glass ? 40.0f : s == 41 ? 90.0f : 1.0f) << s;
        EXPECT_FLOAT_EQ(m.ambient[0], s == 41 ? 0.75f : 0.6f) << s;
        EXPECT_FLOAT_EQ(m.diffuse[1], s == 41 ? 0.45f : 0.55f) << s;
        EXPECT_EQ(m.surfaceClass, 0) << s;
    }
    ASSERT_EQ(items.size(), 1u);
    // The item points into the cache and holds no copies, so a list of items must not be drawn
    // after the cache has been dropped or its division rebuilt.
    EXPECT_EQ(items[0].mesh, &onlyDivision().mesh);
    EXPECT_EQ(items[0].materials, &cache.materials);
    // The transform is the identity because the mesh's vertices are already in world coordinates.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(items[0].transform.m[i], render::Mat4{}.m[i]);
    EXPECT_EQ(items[0].alpha, 1.0f);
    EXPECT_EQ(items[0].materialOverride, -1);
    EXPECT_NE(onlyDivision().mesh.vertexBuffer, 0u);

    // A second view of the same frame uploads nothing and draws the same mesh.
    const std::size_t from = w.device().calls.size();
    const std::vector<DrawItem> again = w.collect(g);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].mesh, &onlyDivision().mesh);
    EXPECT_EQ(w.device().countSince(from, "createBuffer"), 0);
    EXPECT_EQ(w.device().countSince(from, "createTexture"), 0);
}

// Only the night value changes between the cases, never the grid, so each collect has to refresh
// the emission even when the meshes are still current.
TEST(BuildingRenderCache, NightGlow) {
    CacheWorld w;
    GridObj& g = w.grid({rectangle(0, 0, 10, 8, 1, 8)});
    struct Case {
        float night;
        int slot;
        float r, gr, b;
    };
    // The slots do not brighten in step. At night 0.25, slot 17 is at half its full glow (0.26 of
    // 0.52), slot 40 at about 0.35 of its own (0.1584 of 0.45), and slots 18 and 19 are still
    // dark. A night of 1.5 gives slot 19 the same glow as 1, so the value is capped. Slots 16 and
    // 41 stay dark in their cases.
    const Case cases[] = {
        {0, 17, 0, 0, 0},
        {0, 40, 0, 0, 0},
        {0.25f, 17, 0.26f, 0.2028f, 0.117f},
        {0.25f, 18, 0, 0, 0},
        {0.25f, 19, 0, 0, 0},
        {0.25f, 40, 0.1584f, 0.1346f, 0.0950f},
        {0.25f, 28, 0.2514f, 0.2514f, 0.2514f},
        {0.25f, 31, 0.2514f, 0.2514f, 0.2514f},
        {0.25f, 16, 0, 0, 0},
        {1, 17, 0.52f, 0.4056f, 0.234f},
        {1, 18, 0.52f, 0.4056f, 0.234f},
        {1, 19, 0.4f, 0.312f, 0.18f},
        {1, 40, 0.45f, 0.3825f, 0.27f},
        {1, 30, 0.35f, 0.35f, 0.35f},
        {1.5f, 19, 0.4f, 0.312f, 0.18f},
        {1, 41, 0, 0, 0},
    };
    for (const Case& c : cases) {
        vehicleNight01() = c.night;
        w.collect(g);
        const float* e = procBuildingRenderCache().materials[static_cast<std::size_t>(c.slot)].emission;
        EXPECT_NEAR(e[0], c.r, 1e-4f) << c.night << " slot " << c.slot;
        EXPECT_NEAR(e[1], c.gr, 1e-4f) << c.night << " slot " << c.slot;
        EXPECT_NEAR(e[2], c.b, 1e-4f) << c.night << " slot " << c.slot;
        EXPECT_EQ(e[3], 1.0f);
    }
    // The value outlives this test, and a test that builds no CacheWorld would not reset it.
    vehicleNight01() = 0;
}

// The x of the first vertex in the cache's uploaded vertex buffer (60-byte vertices, position first).
float firstUploadedX(test::RecordingDevice& device) {
    const auto it = device.buffers.find(onlyDivision().mesh.vertexBuffer);
    if (it == device.buffers.end() || it->second.size() < 4) return -1e9f;
    float x;
    // Copying the bytes avoids reading a float through a pointer into a byte array, which the
    // language does not allow.
    std::memcpy(&x, it->second.data(), 4);
    return x;
}

TEST(BuildingRenderCache, RebuildsOnTheGridsCountersAndSerial) {
    CacheWorld w;
    GridObj& a = w.grid({rectangle(0, 0, 10, 8, 1, 8)});
    w.collect(a);
    std::uint32_t buffer = onlyDivision().mesh.vertexBuffer;
    EXPECT_LT(firstUploadedX(w.device()), 20);

    struct Step {
        const char* what;
        void (*change)(GridObj&);
    };
    // Both steps raise a counter directly and log no edit, so the cache cannot tell which building
    // changed. The added building falls in the same division as the first, which is why one item
    // is still expected.
    const Step steps[] = {
        {"a building added", [](GridObj& g) {
             g.data->procBuildings.push_back(rectangle(30, 0, 6, 6, 2, 6));
             ++g.procBuildingGeneration;
         }},
        {"another map", [](GridObj& g) { ++g.mapGeneration; }},
    };
    for (const Step& s : steps) {
        s.change(a);
        const std::size_t from = w.device().calls.size();
        ASSERT_EQ(w.collect(a).size(), 1u) << s.what;
        EXPECT_EQ(w.device().countSince(from, "destroyBuffer"), 2) << s.what;  // vertices and indices
        EXPECT_EQ(w.device().buffers.count(buffer), 0u) << s.what;
        buffer = onlyDivision().mesh.vertexBuffer;
        EXPECT_EQ(w.device().buffers.count(buffer), 1u) << s.what;
    }

    // A second grid object whose counters equal the first's draws its own buildings.
    GridObj& b = w.grid({rectangle(500, 0, 10, 8, 1, 8)});
    // With equal counters, only the grid's serial tells the two apart; a cache that compared
    // counters alone would go on drawing the first grid's mesh. The buildings of `a` lie between x
    // 0 and 36 and that of `b` starts at 500, so the first vertex shows whose mesh was uploaded.
    b.procBuildingGeneration = a.procBuildingGeneration;
    b.mapGeneration = a.mapGeneration;
    ASSERT_EQ(w.collect(b).size(), 1u);
    EXPECT_GE(firstUploadedX(w.device()), 499);
    ASSERT_EQ(w.collect(a).size(), 1u);
    EXPECT_LT(firstUploadedX(w.device()), 50);
}

TEST(BuildingRenderCache, BuildingsWithoutVerticesGiveNoItemAndRebuildEachCall) {
    CacheWorld w;
    GridData::ProcBuilding line;
    // Two corners enclose no area, so the list is not empty and yet yields no vertices.
    line.corners = {{0, 0}, {5, 0}};
    GridObj& g = w.grid({line});
    EXPECT_TRUE(w.collect(g).empty());
    EXPECT_TRUE(w.collect(g).empty());
    EXPECT_FALSE(procBuildingRenderCache().meshReady);
    // Nothing raised a counter, yet the next call builds what is there now.
    g.data->procBuildings.push_back(rectangle(0, 0, 10, 8, 1, 8));
    EXPECT_EQ(w.collect(g).size(), 1u);
}

TEST(BuildingRenderCache, ClosingTheDisplayReleasesTheCache) {
    CacheWorld w;
    GridObj& g = w.grid({rectangle(0, 0, 10, 8, 6, 8)});
    ASSERT_EQ(w.collect(g).size(), 1u);
    const ProcBuildingRenderCache& cache = procBuildingRenderCache();
    // The names are copied out first, because closing the display empties the cache's own lists.
    // The cache object itself stays in place, so the reference to it can still be read afterwards.
    const std::vector<std::uint32_t> textures = cache.textures;
    const std::uint32_t vertices = onlyDivision().mesh.vertexBuffer, indices = onlyDivision().mesh.indexBuffer;
    ASSERT_EQ(textures.size(), 66u);
    installDisplay(nullptr);
    w.world.installed = false;
    for (std::uint32_t t : textures) EXPECT_EQ(w.device().textures.count(t), 0u) << t;
    EXPECT_EQ(w.device().buffers.count(vertices), 0u);
    EXPECT_EQ(w.device().buffers.count(indices), 0u);
    EXPECT_TRUE(cache.materials.empty());
    EXPECT_TRUE(cache.divisions.empty());
    EXPECT_FALSE(cache.meshReady);
}

// The vertex buffer of each division mesh, by division key.
std::map<std::int64_t, std::uint32_t> divisionBuffers() {
    std::map<std::int64_t, std::uint32_t> out;
    // A division whose mesh is not ready is left out. The buffer's name stands for the mesh: the
    // same name before and after a collect means that the mesh was kept.
    for (const auto& [key, division] : procBuildingRenderCache().divisions)
        if (division.meshReady) out[key] = division.mesh.vertexBuffer;
    return out;
}

// A 64 x 64-cell map of 3-unit cells in 16-cell divisions: four columns and rows of 48 units,
// the first from -96 to -48.
std::shared_ptr<GridData> dividedMap(std::vector<GridData::ProcBuilding> buildings) {
    auto map = std::make_shared<GridData>();
    map->width = map->height = 64;
    map->cellSize = 3;
    // A shift of 4 means 1 << 4 = 16 cells a division, so 16 * 3 = 48 units. The map spans 64 * 3
    // = 192 units centred on the origin.
    map->divisionShift = 4;
    map->procBuildings = std::move(buildings);
    return map;
}

TEST(BuildingRenderCache, BuildingsAreFiledInTheDivisionThatHoldsTheirCentre) {
    const std::shared_ptr<GridData> map = dividedMap({});
    struct Case {
        const char* what;
        GridData::ProcBuilding building;
        int column, row;
    };
    GridData::ProcBuilding lost;
    // Only x is spoilt here: the column falls back to 0, while the row is still worked out from z.
    lost.corners = {{std::nanf(""), 0}, {1, 0}, {1, 1}};
    GridData::ProcBuilding far;
    // Far beyond what a 32-bit index can hold, so the division is limited to 2^20 on either side
    // instead of overflowing.
    far.corners = {{1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, -1e30f}};
    // The index is floor((centre + 96) / 48). A width of 20.2 from x -10 puts the centre at 0.1,
    // giving 2.002 and column 2; a width of 19.8 puts it at -0.1, giving 1.998 and column 1.
    // Outside the map the index runs on: a centre z of -195 gives -2.06, so row -3 and not -2.
    const Case cases[] = {
        {"first division", rectangle(-90, -90, 10, 10, 1, 8), 0, 0},
        {"centre just right of a border", rectangle(-10, 10, 20.2f, 8, 1, 8), 2, 2},
        {"centre just left of a border", rectangle(-10, 10, 19.8f, 8, 1, 8), 1, 2},
        {"across a border, by its centre", rectangle(40, -30, 20, 4, 1, 8), 3, 1},
        {"outside the map", rectangle(200, -200, 10, 10, 1, 8), 6, -3},
        {"no corners", GridData::ProcBuilding{}, 0, 0},
        {"a corner not a number: column 0", lost, 0, 2},
        {"far out", far, 1 << 20, -(1 << 20)},
    };
    for (const Case& c : cases) {
        // The row sits in the upper 32 bits of the key and the column in the lower. Both are
        // signed, so the lower half is narrowed to 32 bits to get its sign back.
        const std::int64_t key = procBuildingDivisionKey(*map, c.building);
        EXPECT_EQ(static_cast<std::int32_t>(key & 0xFFFFFFFF), c.column) << c.what;
        EXPECT_EQ(static_cast<std::int32_t>(key >> 32), c.row) << c.what;
    }
}

TEST(BuildingRenderCache, AnEditRebuildsOnlyTheDivisionsItTouches) {
    CacheWorld w;
    // Three buildings in three divisions: (2, 2), (3, 2) and (1, 1).
    GridObj& g = w.grid({});
    g.data = dividedMap({rectangle(5, 5, 10, 8, 1, 8), rectangle(60, 5, 10, 8, 2, 12), rectangle(-40, -40, 10, 8, 1, 8)});
    ASSERT_EQ(w.collect(g).size(), 3u);

    struct Step {
        const char* what;
        void (*edit)(GridObj&);
        int created, destroyed;  // division meshes
        std::size_t items;
    };
    // The steps build on each other: each edits the list the one before it left, so their order
    // and the building indices belong together. A step changes the data first and then reports the
    // index.
    const Step steps[] = {
        {"one building made taller", [](GridObj& g) {
             g.data->procBuildings[1].height = 20;
             g.procBuildingChanged(1);
         }, 1, 1, 3},
        {"a building appended beside another", [](GridObj& g) {
             // Its centre (28, 28) lies in division (2, 2) with building 0, so that mesh is
             // replaced and the number of items stays at three.
             g.data->procBuildings.push_back(rectangle(25, 25, 6, 6, 2, 6));
             g.procBuildingChanged(3);
         }, 1, 1, 3},
        {"a building appended in a division of its own", [](GridObj& g) {
             // The centre (-87, 63) falls in division (0, 3), which held nothing before: a mesh is
             // created and none destroyed.
             g.data->procBuildings.push_back(rectangle(-90, 60, 6, 6, 2, 6));
             g.procBuildingChanged(4);
         }, 1, 0, 4},
        {"a building moved to another division", [](GridObj& g) {
             // The building leaves (1, 1), which is then empty and goes, and opens (3, 3). The
             // edit is reported after the corners have changed, so its old division has to be
             // known from the earlier filing.
             g.data->procBuildings[2] = rectangle(60, 60, 10, 8, 1, 8);
             g.procBuildingChanged(2);
         }, 1, 1, 4},
        {"two edits before one frame", [](GridObj& g) {
             g.data->procBuildings[0].height = 9;
             g.procBuildingChanged(0);
             g.data->procBuildings[4].height = 9;
             g.procBuildingChanged(4);
         }, 2, 2, 4},
        {"nothing changed", [](GridObj&) {}, 0, 0, 4},
        {"the whole list changed", [](GridObj& g) { g.procBuildingChanged(GridObj::kAllProcBuildings); }, 4, 4, 4},
        {"a rise that was not logged", [](GridObj& g) { ++g.procBuildingGeneration; }, 4, 4, 4},
        {"more edits than the log keeps", [](GridObj& g) {
             // The `<=` makes one edit more than the log can hold. All of them name building 0,
             // yet every division is rebuilt, since a lost entry could have named any building.
             for (std::size_t i = 0; i <= GridObj::kProcBuildingEditLog; ++i) g.procBuildingChanged(0);
         }, 4, 4, 4},
    };
    for (const Step& s : steps) {
        const std::map<std::int64_t, std::uint32_t> before = divisionBuffers();
        s.edit(g);
        const std::size_t from = w.device().calls.size();
        EXPECT_EQ(w.collect(g).size(), s.items) << s.what;
        // Two buffers a mesh: vertices and indices.
        EXPECT_EQ(w.device().countSince(from, "createBuffer"), 2 * s.created) << s.what;
        EXPECT_EQ(w.device().countSince(from, "destroyBuffer"), 2 * s.destroyed) << s.what;
        const std::map<std::int64_t, std::uint32_t> after = divisionBuffers();
        int kept = 0;
        // Counts the divisions that still have their old buffer; the count() test guards at(),
        // which throws for a new key. After the move, for example, four divisions exist and one
        // was created, so three must have been kept.
        for (const auto& [key, buffer] : after) kept += before.count(key) && before.at(key) == buffer;
        EXPECT_EQ(kept, static_cast<int>(after.size()) - s.created) << s.what;
    }

    // What the edits left is what a fresh build of the same list gives, division by division.
    std::map<std::int64_t, std::vector<std::uint8_t>> edited;
    // The bytes are copied because the full rebuild below destroys these buffers.
    for (const auto& [key, division] : procBuildingRenderCache().divisions)
        edited[key] = w.device().buffers.at(division.mesh.vertexBuffer);
    g.procBuildingChanged(GridObj::kAllProcBuildings);
    w.collect(g);
    ASSERT_EQ(procBuildingRenderCache().divisions.size(), edited.size());
    for (const auto& [key, division] : procBuildingRenderCache().divisions)
        EXPECT_TRUE(edited[key] == w.device().buffers.at(division.mesh.vertexBuffer)) << key;
}

// The level-0 bytes of a device texture.
std::vector<std::uint8_t> levelZero(test::RecordingDevice& device, std::uint32_t texture) {
    // An unknown texture or a missing level gives an empty vector, so a caller that compares two
    // results should also make sure they are not empty.
    const auto it = device.textures.find(texture);
    if (it == device.textures.end()) return {};
    const auto level = it->second.images.find({0, 0});
    return level == it->second.images.end() ? std::vector<std::uint8_t>{} : level->second.bytes;
}

// The decoded game textures are kept per path for the whole process: both cases of slot 65 run
// in a fresh process, which has never seen the concrete plates.
TEST(BuildingRenderCache, DISABLED_Slot65WithTheGameTexture) {
    // The prefix keeps this case out of ordinary runs, and this check makes it do nothing if
    // disabled tests are run in the parent process.
    if (!test::isChildProcess()) return;
    CacheWorld w;
    GridObj& g = w.grid({rectangle(0, 0, 10, 8, 1, 8)});
    w.collect(g);
    const std::uint32_t slot65 = procBuildingRenderCache().materials[65].textures[0];
    const std::uint32_t direct = loadGameTextureCut(w.world.vm, kConcretePlates, 0, 0, 0, 0, 0.55f, 0.6f, false);
    ASSERT_NE(direct, 0u);
    const std::vector<std::uint8_t> got = levelZero(w.device(), slot65);
    // The stored texture is 16 wide and a drawn one 256, so the width alone shows which source the
    // slot used.
    EXPECT_EQ(w.device().textures.at(slot65).images.at({0, 0}).width, 16);
    EXPECT_EQ(got, levelZero(w.device(), direct));
    w.display->renderer2d.destroyTexture(direct);
    // The parent looks for this word, because an exit code of 0 could also come from a case that
    // returned early.
    if (!testing::Test::HasFailure()) std::printf("cut\n");
}

TEST(BuildingRenderCache, DISABLED_Slot65WithoutTheGameTexture) {
    if (!test::isChildProcess()) return;
    // Without the stored file the load of the concrete plates fails, and slot 65 has to take its
    // drawn texture.
    CacheWorld w(false);
    GridObj& g = w.grid({rectangle(0, 0, 10, 8, 1, 8)});
    w.collect(g);
    const std::uint32_t slot65 = procBuildingRenderCache().materials[65].textures[0];
    const DrawnTexture drawn = detail::drawSlotTexture(65);
    const std::uint32_t direct = w.display->renderer2d.createTextureMipmapped(drawn.data(), 256, 256, true, false, 0);
    const std::vector<std::uint8_t> got = levelZero(w.device(), slot65);
    // Two missing levels would compare equal, hence the check for emptiness. The byte count is
    // printed for the parent to check as well.
    std::printf("%s %zu\n", !got.empty() && got == levelZero(w.device(), direct) ? "drawn" : "other", got.size());
}

TEST(BuildingRenderCache, Slot65CutsTheConcretePlatesOrTakesItsDrawnTexture) {
    const test::ChildResult with = test::runTestInChild("BuildingRenderCache.DISABLED_Slot65WithTheGameTexture");
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_NE(with.out.find("cut\n"), std::string::npos) << with.out;
    const test::ChildResult without = test::runTestInChild("BuildingRenderCache.DISABLED_Slot65WithoutTheGameTexture");
    ASSERT_EQ(without.exitCode, 0) << without.err;
    // 262144 is 256 * 256 pixels of four bytes: the whole drawn texture at level 0.
    EXPECT_NE(without.out.find("drawn 262144"), std::string::npos) << without.out;
}

} // namespace
} // namespace vesk::engine
