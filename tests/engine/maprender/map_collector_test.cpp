// The per-frame map collector on the recording device: build budgets and time limits, distances
// and levels of detail, colour changes, the view mode, underground marking, catchment slots and
// the surface map handed to shader hooks.
#include "engine/buildings/render_cache.h"
#include "engine/display.h"
#include "engine/map/colormap.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/stop_circles.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/engine/building_fixture.h"
#include "tests/engine/cache_world.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk::engine {
namespace {

using render::Vec3;
using script::Value;
using test::flatMap;
using test::mapItem;

// A view-projection whose six planes hold every point: nothing is culled.
render::Mat4 seeAll() {
    render::Mat4 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[15] = 1;
    return m;
}

struct CollectorWorld : test::CacheWorld {
    std::function<double()> savedClock = mapCollectorClock;
    double now = 0;  // what the collector's clock reads unless a test sets `clock`
    std::function<double()> clock;

    CollectorWorld() { mapCollectorClock = [this] { return clock ? clock() : now; }; }
    ~CollectorWorld() {
        mapCollectorClock = savedClock;
        visibleStopCirclesOverride = nullptr;
        render::gWaitForPipelines = 0;
    }
    std::vector<render::DrawItem> collect(Vec3 camera, float farDistance = 4000, float viewScale = 1,
                                          float detailScale = 1, float cornerFactor = 1,
                                          const render::Mat4& viewProjection = seeAll()) {
        std::vector<render::DrawItem> out;
        collectGrid(*display, vm(), grid.get(), camera, viewProjection, farDistance, viewScale, detailScale, out,
                    cornerFactor);
        return out;
    }
    bool built(int division, int level) {
        const TerrainCache::Division& d = cache().divisions[static_cast<std::size_t>(division)];
        return d.terrainBuilt[level] && d.itemsBuilt[level];
    }
    int builtDivisions() {
        if (!grid->renderCache) return 0;
        int n = 0;
        for (const TerrainCache::Division& d : cache().divisions)
            n += d.terrainBuilt[0] || d.terrainBuilt[1] || d.itemsBuilt[0] || d.itemsBuilt[1];
        return n;
    }
    // An item template "name" of width x length cells with a one-triangle model.
    ObjectObj* sizedTemplate(const std::string& name, int width = 1, int length = 1, std::uint32_t flags = 0) {
        ObjectObj* o = templateObject(name);
        o->var(u"width") = Value::integer(width);
        o->var(u"length") = Value::integer(length);
        o->var(u"flags") = Value::integer(static_cast<std::int32_t>(flags));
        return o;
    }
};

TEST(MapCollector, NoMapOrNoHeightsCollectsNothing) {
    CollectorWorld w;
    EXPECT_TRUE(w.collect({0, 10, 0}).empty());
    GridData map = flatMap(16, 16);
    map.heights.clear();
    w.install(std::move(map));
    EXPECT_TRUE(w.collect({0, 10, 0}).empty());
    EXPECT_FALSE(w.grid->renderCache);
}

// 10 x 10 divisions of 16 cells, all in view, none built yet.
struct HundredDivisions : CollectorWorld {
    Vec3 camera{7, 50, 3};  // off the centre lines: no two divisions at the same distance
    HundredDivisions() { install(flatMap(160, 160, 4)); }
    float distanceTo(int i) {
        const Vec3 c = cache().divisions[static_cast<std::size_t>(i)].centre;
        return std::sqrt((c.x - camera.x) * (c.x - camera.x) + (c.y - camera.y) * (c.y - camera.y) +
                         (c.z - camera.z) * (c.z - camera.z));
    }
};

TEST(MapCollector, BuildsSixtyFourInOrderThenTheSixNearestPostponed) {
    HundredDivisions w;
    render::gWaitForPipelines = 1;
    w.now = 0;
    w.clock = [&w] { return w.now += 1.0; };  // long past every time limit: they are off while waiting
    w.collect(w.camera);
    EXPECT_EQ(w.builtDivisions(), 64 + 6);
    std::vector<int> rest;
    for (int i = 0; i < 100; ++i) {
        if (i < 64) EXPECT_TRUE(w.built(i, 0) || w.built(i, 1)) << "division " << i;
        else rest.push_back(i);
    }
    std::sort(rest.begin(), rest.end(), [&](int a, int b) { return w.distanceTo(a) < w.distanceTo(b); });
    for (std::size_t k = 0; k < rest.size(); ++k) {
        const int i = rest[k];
        EXPECT_EQ(w.built(i, 0) || w.built(i, 1), k < 6) << "division " << i << ", " << k << " nearest of the rest";
    }
    // Postponed builds of this call are drawn from the next one on.
    EXPECT_EQ(std::count(w.cache().divisionLod.begin(), w.cache().divisionLod.end(), -1), 36);
    w.collect(w.camera);
    EXPECT_EQ(w.builtDivisions(), 100);
    EXPECT_EQ(std::count(w.cache().divisionLod.begin(), w.cache().divisionLod.end(), -1), 0);
}

TEST(MapCollector, TimeLimitsStopBuildsOnceOneWasMade) {
    struct Case {
        const char* name;
        int wait;
        double msPerBuiltDivision;  // the clock advances with the work done
        int built;
    };
    const Case cases[] = {
        // 0, 3 ms: two builds; the third would start at 6 ms. Postponed ones stop past 2.5 ms.
        {"three ms a division", 0, 3.0, 2},
        {"one build always happens", 0, 100.0, 1},
        // 64 builds within 3.2 ms: past 2.5 ms no postponed one is served.
        {"a twentieth of a millisecond", 0, 0.05, 64},
        {"a hundredth of a millisecond", 0, 0.01, 64 + 6},
        {"waiting for pipelines", 1, 3.0, 64 + 6},
    };
    for (const Case& c : cases) {
        HundredDivisions w;
        render::gWaitForPipelines = c.wait;
        w.clock = [&w, &c] { return w.builtDivisions() * c.msPerBuiltDivision / 1000.0; };
        w.collect(w.camera);
        EXPECT_EQ(w.builtDivisions(), c.built) << c.name;
    }
}

// One division of 16 x 16 cells at the origin, radius 48 * 0.7071.
struct OneDivision : CollectorWorld {
    OneDivision() { install(flatMap(16, 16, 4)); }
    float radius() { return cache().divisions[0].radius; }
};

TEST(MapCollector, DrawAndKeepDistances) {
    // viewScale 2 and a far plane of 2000: farDistance 4000, drawDistance min(4000, 1760) x
    // cornerFactor (at least 1), keepDistance 2000.
    struct Case {
        const char* name;
        float beyondRadius;  // camera distance minus the division's radius
        float cornerFactor;
        bool built, drawn;
    };
    const Case cases[] = {
        {"inside the draw distance", 1759, 1, true, true},
        {"past the draw distance", 1761, 1, false, false},
        {"a corner factor widens it", 1761, 1.1f, true, true},
        {"a corner factor below 1 counts as 1", 1761, 0.5f, false, false},
        {"wide corners reach the keep distance", 1999, 1.2f, true, true},
    };
    for (const Case& c : cases) {
        OneDivision w;
        const float d = c.beyondRadius + 48 * 0.7071f;
        w.collect({d, 0, 0}, 4000, 2, 1, c.cornerFactor);
        EXPECT_EQ(w.builtDivisions() == 1, c.built) << c.name;
        EXPECT_EQ(w.cache().divisionLod[0] >= 0, c.drawn) << c.name;
    }
}

TEST(MapCollector, MeshesAreKeptUpToTheKeepDistanceAndReleasedPastIt) {
    OneDivision w;
    w.collect({0, 100, 0}, 4000, 2);
    ASSERT_TRUE(w.built(0, 0));
    const float r = w.radius();
    w.collect({2000 + r - 1, 0, 0}, 4000, 2);  // skipped but kept
    EXPECT_TRUE(w.built(0, 0));
    EXPECT_EQ(w.cache().divisionLod[0], -1);
    w.collect({2000 + r + 1, 0, 0}, 4000, 2);
    EXPECT_EQ(w.builtDivisions(), 0);
}

TEST(MapCollector, DISABLED_TopDownDistances) {
    if (!test::isChildProcess()) return;
    OneDivision w;
    const float r = 48 * 0.7071f;
    w.collect({3990 + r, 0, 0}, 4000, 2);
    std::printf("drawn at 3990: %d\n", w.cache().divisionLod[0] >= 0);
    w.collect({0, 100, 0}, 4000, 2);
    w.collect({5990 + r, 0, 0}, 4000, 2);
    std::printf("kept at 5990: %d\n", w.builtDivisions());
    w.collect({6010 + r, 0, 0}, 4000, 2);
    std::printf("kept at 6010: %d\n", w.builtDivisions());
}

TEST(MapCollector, TopDownSwitchDrawsToTheFarPlane) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"1", "drawn at 3990: 1\nkept at 5990: 1\nkept at 6010: 0\n"},
        {"", "drawn at 3990: 0\nkept at 5990: 0\nkept at 6010: 0\n"},
    };
    for (const Case& c : cases) {
        test::ChildOptions opts;
        opts.env["VESK_DEBUG_TOPDOWN"] = c.value;
        const test::ChildResult r = test::runTestInChild("MapCollector.DISABLED_TopDownDistances", opts);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(test::has(r.out, c.expected)) << "VESK_DEBUG_TOPDOWN=\"" << c.value << "\"\n" << r.out;
    }
}

TEST(MapCollector, LevelFollowsTheDetailDistanceAndTheReadyLevelIsDrawnMeanwhile) {
    // Three divisions along x, centres at -48, 0 and 48.
    CollectorWorld w;
    w.install(flatMap(48, 16, 4));
    w.collect({48, 266.3f, 0});
    EXPECT_TRUE(w.built(2, 0));
    EXPECT_FALSE(w.built(2, 1));
    EXPECT_EQ(w.cache().divisionLod[2], 0);
    // Far off with a tiny draw distance: division 0 is released, the others kept.
    w.collect({508, 0, 0}, 10, 0.5f);
    ASSERT_EQ(w.builtDivisions(), 2);
    // At 266.4 division 2 wants level 1; division 0 is built first and the clock is then past every
    // limit, so division 2 waits and is drawn at level 0 this frame.
    w.clock = [&w] { return w.builtDivisions() == 2 ? 0.0 : 1.0; };
    w.collect({48, 266.4f, 0});
    EXPECT_FALSE(w.built(2, 1));
    EXPECT_EQ(w.cache().divisionLod[2], 0);
    w.clock = nullptr;
    w.collect({48, 266.4f, 0});
    EXPECT_TRUE(w.built(2, 1));
    EXPECT_EQ(w.cache().divisionLod[2], 1);
}

TEST(MapCollector, DrawItemsOfBuiltDivisionsCarryTheCacheMaterialsAndTransform) {
    OneDivision w;
    const std::vector<render::DrawItem> items = w.collect({0, 100, 0});
    // Flat terrain has parts; the division holds no items, so its item mesh has none.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mesh, &w.cache().divisions[0].terrain[0]);
    EXPECT_EQ(items[0].materials, &w.cache().materials);
    EXPECT_EQ(items[0].shadowOnly, 0);
    EXPECT_EQ(items[0].materialOverride, -1);
}

TEST(MapCollector, FrustumDecidesBuildNowLaterOrNot) {
    CollectorWorld w;
    w.install(flatMap(320, 16, 4));  // twenty divisions along x, centres -456, -408, ..., 456
    // Planes x >= -10 and x <= 10, the rest open. With radius r = 33.94 the tight sphere of
    // 2 (r + 60) reaches centres up to 197.9 away, the padded one of 120 + r + 60 up to 223.9.
    render::Mat4 slab = seeAll();
    slab.m[0] = 0.1f;
    w.collect({0, 50, 0}, 4000, 1, 1, 1, slab);
    for (int i = 0; i < 20; ++i) {
        const bool now = i >= 6 && i <= 13;     // |x| <= 168: built and drawn
        const bool later = i == 5 || i == 14;   // |x| = 216: postponed, built after the walk
        EXPECT_EQ(w.built(i, 0) || w.built(i, 1), now || later) << "division " << i;
        EXPECT_EQ(w.cache().divisionLod[static_cast<std::size_t>(i)] >= 0, now) << "division " << i;
    }
}

TEST(MapCollector, ProceduralBuildingsOutsideTheViewAreNotDrawn) {
    CollectorWorld w;
    GridData map = flatMap(320, 16, 4);  // twenty divisions along x, centres -456, -408, ..., 456
    map.procBuildings = {test::rectangle(-5, -4, 10, 8, 1, 8), test::rectangle(395, -4, 10, 8, 1, 8)};
    w.install(std::move(map));
    const auto buildings = [](const std::vector<render::DrawItem>& items) {
        std::vector<render::DrawItem> out;
        for (const render::DrawItem& item : items)
            if (item.materials == &procBuildingRenderCache().materials) out.push_back(item);
        return out;
    };
    // What the items give on the device.
    const auto draws = [&](const std::vector<render::DrawItem>& items) {
        render::Renderer3D& r3 = w.display->renderer3d;
        const std::size_t from = w.world.device->calls.size();
        r3.begin(nullptr, 0, 0, 64, 64, 0, true, 0, 64);
        r3.draw(render::SceneView{}, items);
        r3.end(64, 64);
        return w.world.device->countSince(from, "drawElements");
    };

    const std::vector<render::DrawItem> all = buildings(w.collect({0, 50, 0}));
    ASSERT_EQ(all.size(), 2u);
    // Planes x >= -10 and x <= 10: the building at x 400 lies far outside.
    render::Mat4 slab = seeAll();
    slab.m[0] = 0.1f;
    const std::vector<render::DrawItem> seen = buildings(w.collect({0, 50, 0}, 4000, 1, 1, 1, slab));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LT(std::abs(seen[0].mesh->center.x), 10);
    EXPECT_FALSE(seen[0].shadowOnly);

    const std::vector<render::DrawItem> inView{all[0].mesh == seen[0].mesh ? all[0] : all[1]};
    const int drawnSeen = draws(seen);
    EXPECT_GT(drawnSeen, 0);
    EXPECT_EQ(drawnSeen, draws(inView));
    EXPECT_LT(drawnSeen, draws(all));
    dropProcBuildingRenderCache();
}

// Items in a 64 x 16 map (four divisions along x).
struct ItemWorld : CollectorWorld {
    ItemWorld() {}
    void installItems(std::vector<GridData::Item> items, std::vector<std::string> names) {
        GridData map = flatMap(64, 16, 4);
        map.templateNames = std::move(names);
        map.items = std::move(items);
        install(std::move(map));
    }
};

TEST(MapCollector, LinkedColourChangesFollowTheRootAndStopRoundACycle) {
    ItemWorld w;
    w.sizedTemplate("house");
    auto* painted = w.sizedTemplate("painted");
    painted->var(u"colorMap") = Value::object(w.colorMap({0xFF000001}));
    std::vector<GridData::Item> items;
    auto item = [&](int t, int x, std::uint32_t link) {
        GridData::Item i = mapItem(static_cast<std::uint16_t>(t), x, 4);
        i.link = link;
        items.push_back(i);
    };
    item(0, 1, 2);  // 0 -> 1 -> 0 -> ...: a cycle
    item(0, 2, 1);  // 1
    item(0, 20, 0);  // 2: a root
    item(0, 21, 3);  // 3 -> 2
    item(0, 22, 4);  // 4 -> 3 -> 2
    item(1, 23, 3);  // 5 -> 2, but its template has a colour map
    item(0, 24, 0);  // 6: unrelated
    w.installItems(std::move(items), {"house", "painted"});
    w.collect({0, 100, 0});
    std::vector<std::uint32_t> expected = w.cache().itemColors;
    expected.resize(7);
    const std::uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
    queueItemColor(w.grid.get(), 4, red);
    queueItemColor(w.grid.get(), 0, blue);
    queueItemColor(w.grid.get(), 99, blue);  // beyond the items: consumed, ignored
    w.collect({0, 100, 0});
    EXPECT_TRUE(w.grid->itemStateChanges.empty());
    std::vector<std::uint32_t> colors = w.cache().itemColors;
    colors.resize(7);
    // After 64 steps the walk from item 0 is back at 0: its root. Item 1's own walk ends at 1, so
    // it is not tied to that root and keeps its colour.
    expected[0] = blue;
    expected[2] = expected[3] = expected[4] = red;
    EXPECT_EQ(colors, expected);
    EXPECT_TRUE(w.cache().dirtyItems.empty());
}

TEST(MapCollector, ViewBitsOneToSevenReleaseDivisionMeshesOtherBitsChangeNothing) {
    OneDivision w;
    w.collect({0, 100, 0});
    ASSERT_TRUE(w.built(0, 0));
    // A data view alone: the grid object leaves viewGeneration as it is.
    w.grid->viewMode = kViewDefault | 0x70000;
    w.collect({0, 100, 0}, 1);
    EXPECT_TRUE(w.built(0, 0));
    EXPECT_EQ(w.cache().viewMode, kViewDefault);
    // The underground view with a data view: bits 1-7 changed, so the generation rises.
    w.grid->viewMode = kViewUnderground | 0x70000;
    ++w.grid->viewGeneration;
    w.collect({0, 100, 0}, 1);  // draw distance 1: nothing is built again
    EXPECT_EQ(w.builtDivisions(), 0);
    EXPECT_EQ(w.cache().viewMode, kViewUnderground);
}

TEST(MapCollector, UndergroundViewMarksTheDivisionsAroundTunnels) {
    ItemWorld w;
    w.sizedTemplate("tunnel", 4, 1, kItemTunnel);
    w.sizedTemplate("house");
    w.installItems({mapItem(0, 30, 5), mapItem(1, 60, 5)}, {"tunnel", "house"});
    w.grid->viewMode = kViewUnderground;
    ++w.grid->viewGeneration;
    w.collect({0, 100, 0});
    // Cells 29 .. 35 (one cell wider on each side), shifted by 4: columns 1 and 2.
    EXPECT_THAT(w.cache().markedDivisions, testing::ElementsAre(0, 1, 1, 0));
    // A tunnel added near the right edge changes column 3 on the next item stamp.
    w.grid->data->items.push_back(mapItem(0, 56, 5));
    ++w.grid->itemStamp;
    w.collect({0, 100, 0});
    EXPECT_THAT(w.cache().markedDivisions, testing::ElementsAre(0, 1, 1, 1));
}

// Catchment slots of the single division at the origin.
TEST(MapCollector, CatchmentSlotsHoldTheEightNearestCircles) {
    struct Case {
        const char* name;
        std::vector<StopCircle> circles;
        std::vector<std::array<float, 4>> slots;  // expected, in order
        bool drawn;                                // a catchment draw of the division
    };
    const std::array<float, 4> untouched{7, 7, 7, 7}, empty{0, 0, 0, -1000};
    // Distances 9, 8, 7, 6, 5, 3, 3, 2, 1 from the division's centre; the two at 3 in input order.
    const std::vector<StopCircle> nine{{9, 0, 10}, {8, 0, 10}, {7, 0, 10}, {6, 0, 10}, {5, 0, 10},
                                       {3, 0, 12}, {0, 3, 11}, {2, 0, 10}, {1, 0, 10}};
    const Case cases[] = {
        {"no circles", {}, std::vector<std::array<float, 4>>(8, untouched), false},
        {"none within four cells", {{200, 0, 1}}, std::vector<std::array<float, 4>>(8, empty), false},
        {"nine circles",
         nine,
         {{1, 0, 0, 10}, {2, 0, 0, 10}, {3, 0, 0, 12}, {0, 0, 3, 11}, {5, 0, 0, 10}, {6, 0, 0, 10}, {7, 0, 0, 10},
          {8, 0, 0, 10}},
         true},
    };
    for (const Case& c : cases) {
        OneDivision w;
        w.collect({0, 100, 0});
        for (auto& slot : w.cache().divisions[0].catchmentCircles) std::fill(slot, slot + 4, 7.0f);
        visibleStopCirclesOverride = [&c](script::VM&, GridObj*, std::vector<StopCircle>& out) { out = c.circles; };
        const std::vector<render::DrawItem> items = w.collect({0, 100, 0});
        for (std::size_t k = 0; k < 8; ++k) {
            const float* slot = w.cache().divisions[0].catchmentCircles[k];
            EXPECT_EQ((std::array<float, 4>{slot[0], slot[1], slot[2], slot[3]}), c.slots[k]) << c.name << " slot " << k;
        }
        const auto catchment = std::count_if(items.begin(), items.end(), [&](const render::DrawItem& i) {
            return i.materialOverride == w.cache().dataMaterial && i.custom == w.cache().divisions[0].catchmentCircles;
        });
        EXPECT_EQ(catchment, c.drawn ? 1 : 0) << c.name;
    }
}

TEST(MapCollector, AnimationClockAdvancesByAtMostAFrameScaledByTimeSpeed) {
    OneDivision w;
    w.now = 10;
    w.collect({0, 100, 0});
    EXPECT_EQ(w.grid->animationClock.total, 0);
    w.now = 10.02;
    w.collect({0, 100, 0});
    EXPECT_NEAR(w.grid->animationClock.total, 0.02, 1e-9);
    w.grid->var(u"timeSpeed") = Value::integer(3);
    w.now = 12;  // two seconds later: at most 0.05
    w.collect({0, 100, 0});
    EXPECT_NEAR(w.grid->animationClock.total, 0.02 + 0.15, 1e-9);
    w.grid->var(u"timeSpeed") = Value::integer(0);
    w.now = 12.01;
    w.collect({0, 100, 0});
    EXPECT_NEAR(w.grid->animationClock.total, 0.17, 1e-9);
}

TEST(MapCollector, SurfaceMapIsPaintedWhenMeshesAreFirstBuiltAndUploadedOnce) {
    OneDivision w;
    w.collect({0, 100, 0}, 1);  // the cache, nothing built
    std::uint32_t texture = 5, top = 6;
    float mapping[4] = {};
    EXPECT_FALSE(gridSurfaceMap(w.grid.get(), texture, mapping, &top));
    auto surface = std::make_shared<SurfaceMap>();
    test::logOf([&] { surfaceMapInit(*surface, -24, -24, 48, 48); });
    w.cache().surfaceMap = surface;
    EXPECT_FALSE(gridSurfaceMap(w.grid.get(), texture, mapping, &top)) << "not uploaded yet";
    EXPECT_EQ(texture, 5u);
    w.collect({0, 100, 0});
    // Flat base terrain: class 1 everywhere.
    EXPECT_THAT(surface->classes, testing::Each(1));
    ASSERT_TRUE(gridSurfaceMap(w.grid.get(), texture, mapping, &top));
    EXPECT_EQ(texture, surface->texture);
    EXPECT_EQ(top, surface->topTexture);
    EXPECT_NE(texture, 0u);
    EXPECT_THAT(mapping, testing::ElementsAre(-24.0f, -24.0f, 1.0f / 48, 1.0f / 48));
    EXPECT_EQ(surface->dirtyX1, -1);
    EXPECT_FALSE(surface->topDirty);
    std::uint32_t none = 0;
    EXPECT_FALSE(gridSurfaceMap(static_cast<GridObj*>(nullptr), none, mapping, nullptr));
}

// Shader hooks are process-wide and never removed: this case runs in a child process.
TEST(MapCollector, DISABLED_SurfaceMapWithAShaderHook) {
    if (!test::isChildProcess()) return;
    render::ShaderHook hook;
    hook.function = "surface";
    render::addShaderHook(hook);
    CollectorWorld w;
    w.install(flatMap(100, 60, 4));  // 7 x 4 divisions of 48 units: 336 x 192 from (-150, -90)
    std::printf("%s", test::logOf([&] { w.collect({0, 100, 0}); }).c_str());
    const SurfaceMap& s = *w.cache().surfaceMap;
    std::printf("origin %g %g top %dx%d\n", s.originX, s.originZ, s.topWidth, s.topHeight);
    std::uint32_t texture = 0, top = 0;
    float mapping[4] = {};
    std::printf("handed %d\n", gridSurfaceMap(w.grid.get(), texture, mapping, &top));
    for (std::uint32_t t : {texture, top}) {
        const auto& level = w.world.device->textures.at(t).images.at({0, 0});
        std::printf("texture %dx%d format %d\n", level.width, level.height, static_cast<int>(level.format));
    }
}

TEST(MapCollector, ShaderHooksGiveTheCacheASurfaceMapOverItsDivisions) {
    const test::ChildResult r = test::runTestInChild("MapCollector.DISABLED_SurfaceMapWithAShaderHook");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"surface map: 672x384 texels of 0.5 m", "origin -150 -90 top 336x192\n", "handed 1\n",
                             "texture 672x384 format 9\n", "texture 336x192 format 10\n"})
        EXPECT_TRUE(test::has(r.out + r.err, line)) << line << "\n" << r.out << r.err;
}

} // namespace
} // namespace vesk::engine
