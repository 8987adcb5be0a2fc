// The terrain cache of a grid: layout, materials, rebuilds, dirty marking, item templates for
// drawing, item meshes and the loading-screen prewarm.
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/map/colormap.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/registrations.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "script/script_error.h"
#include "script/vm.h"
#include "tests/engine/cache_world.h"
#include "tests/engine/display_world.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace vesk::engine {
namespace {

using script::Value;
using test::flatMap;
using test::mapItem;

using test::CacheWorld;

// Builds small worlds, installs a map into their grid and checks the cache that ensure() leaves
// behind, along with the log text it returns. Layout, materials, templates and filed items are
// read straight from the cache, while division marking, item sync and cover rewriting are called
// directly on a cache or map. Template objects are created before ensure(), because the build
// resolves the map's template names against them. The prewarm cases call the script function
// veskPrewarmGrid with a draw override that records what it was asked to draw. The override, the
// shader hooks and the pipeline wait counter are process-wide, so the fixture resets the override
// and the post-hook case gets its own process.
TEST(TerrainCache, LayoutOfDivisions) {
    CacheWorld w;
    w.install(flatMap(100, 60, 4));
    const std::string log = w.ensure();
    EXPECT_TRUE(test::has(log, "terrain: 7x4 divisions of 16 cells")) << log;
    const TerrainCache& c = w.cache();
    EXPECT_EQ(c.divisions.size(), 28u);
    // A fresh build leaves each division at -1, so no level of detail carries over from an earlier
    // cache.
    EXPECT_THAT(c.divisionLod, testing::Each(-1));
    // The last column reaches past the map: its centre is at cell 6 * 16 - 42 = 54 (cells 96..111).
    EXPECT_FLOAT_EQ(c.divisions[6].centre.x, 54 * 3.0f);
    EXPECT_FLOAT_EQ(c.divisions[0].centre.z, (0 - 22) * 3.0f);
    // Half the diagonal of a square division: 16 cells of 3 units are 48 units a side, and 48 *
    // 0.7071 is about 33.9.
    EXPECT_FLOAT_EQ(c.divisions[0].radius, 16 * 3.0f * 0.7071f);
    // Division 7 is the first of the second row, since a row has 7 columns. Element 14 is the z
    // translation, here (16 - 22) * 3 = -18.
    EXPECT_EQ(c.divisions[7].transform.m[14], c.divisions[7].centre.z);

    // The division size is 1 << shift up to 256 cells. Both 12 and -1 come out as 256, so a
    // negative shift does not fall back to the smallest size. On the 20-cell width the rounded-up
    // count is 20 divisions for shift 0 and 1 for the others.
    for (const auto& [shift, cells] : {std::pair{0, 1}, std::pair{8, 256}, std::pair{12, 256}, std::pair{-1, 256}}) {
        CacheWorld v;
        v.install(flatMap(20, 10, shift));
        v.ensure();
        EXPECT_EQ(v.cache().divisionCells, cells) << shift;
        EXPECT_EQ(v.cache().divisionsX, (20 + cells - 1) / cells) << shift;
    }
    CacheWorld narrow;
    narrow.install(flatMap(15, 15, 4));
    narrow.ensure();
    // The halving has to round down, as the shift does. Dividing -1 by 2 would give 0 and put the
    // centre at 0 instead of one cell (3 units) along x.
    EXPECT_FLOAT_EQ(narrow.cache().divisions[0].centre.x, 3.0f) << "(15 - 16) >> 1 is -1";
}

// These 25 slots are present even when the map has no templates, and template materials are
// appended after them. Inserting a slot here moves the indices that the DrawTemplates cases
// expect.
TEST(TerrainCache, TwentyFiveMaterialsWithoutMembers) {
    CacheWorld w;
    w.install(flatMap(16, 16));
    w.ensure();
    const TerrainCache& c = w.cache();
    ASSERT_EQ(c.materials.size(), 25u);
    EXPECT_EQ(c.positiveMaterial, 22);
    EXPECT_EQ(c.negativeMaterial, 23);
    EXPECT_EQ(c.dataMaterial, 24);
    const int classes[25] = {1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 6, 0, 0, 0, 0, 8, 8, 8};
    for (int i = 0; i < 25; ++i) EXPECT_EQ(c.materials[i].surfaceClass, classes[i]) << i;
}

TEST(TerrainCache, RebuildsOnlyForANewMap) {
    CacheWorld w;
    w.install(flatMap(16, 16));
    w.ensure();
    // The entry serves as a marker: a rebuild empties dirtyItems, so finding it again after the
    // second ensure() proves that the cache was kept.
    w.cache().dirtyItems.insert(0);
    EXPECT_EQ(w.ensure(), "") << "nothing rebuilt, nothing logged";
    EXPECT_THAT(w.cache().dirtyItems, testing::ElementsAre(0));
    w.install(flatMap(32, 32));
    EXPECT_TRUE(test::has(w.ensure(), "terrain: 2x2 divisions of 16 cells"));
    EXPECT_TRUE(w.cache().dirtyItems.empty());
    EXPECT_EQ(w.cache().mapGeneration, w.grid->mapGeneration);

    CacheWorld none;
    // A default GridData has no heights. The cache pointer must stay null rather than point to an
    // empty cache, so users of renderCache have to allow for null.
    none.grid->data = std::make_shared<GridData>();
    none.ensure();
    EXPECT_EQ(none.grid->renderCache, nullptr) << "a map without heights builds nothing";
}

TEST(TerrainCache, EditMarksTheDivisionsAroundAChangedCell) {
    TerrainCache c;
    test::layoutCache(c, flatMap(64, 64));
    // Cell (16, 16) is the first cell of division 5 in a 4 x 4 layout. Its neighbours at 15 lie in
    // divisions 0, 1 and 4, which have to be redone as well because the change reaches across the
    // border.
    markTerrainDivisions(c, 16, 16, 16, 16);
    EXPECT_THAT(c.dirtyTerrain, testing::ElementsAre(0, 1, 4, 5));
    c.dirtyTerrain.clear();
    // The rectangle touches the far edges of the map, so growing it must not run past column or
    // row 3. Columns 40 to 63 are divisions 2 and 3 of each of the four rows.
    markTerrainDivisions(c, 40, 0, 63, 63);
    EXPECT_THAT(c.dirtyTerrain, testing::ElementsAre(2, 3, 6, 7, 10, 11, 14, 15));
}

TEST(DrawTemplates, MembersAndTheirDefaults) {
    CacheWorld w;
    ObjectObj* a = w.templateObject("a");
    // A width of 0 is raised to 1, as the check on ta.width shows, so that an item covers at least
    // one cell.
    a->var(u"width") = Value::integer(0);
    a->var(u"length") = Value::integer(3);
    a->var(u"doorOpenLen") = Value::number(2.5f);
    a->var(u"frontOffset") = Value::number(0.3f);
    a->var(u"storeMesh") = Value::integer(1);
    ObjectObj* b = w.templateObject("b", 2);
    b->var(u"doorOpenLen") = Value::number(2.5f);
    // An eighth of a turn (pi / 4) is what makes the template count as diagonal.
    b->placeAngle = 0.7853982f;
    b->placeA = 2;
    GridData map = flatMap(16, 16);
    map.templateNames = {"a", "missing", "b"};
    w.install(std::move(map));
    const std::string log = w.ensure();
    EXPECT_TRUE(test::has(log, "grid items: 0 of 0 placed, 2 templates, 28 materials in")) << log;
    const TerrainCache& c = w.cache();
    // One slot per map template name, holding an index into the packed templates list. The name
    // without an object gets -1 and takes no place there, so name 2 ("b") leads to template 1.
    EXPECT_EQ(c.templateSlots, (std::vector<int>{0, -1, 1}));
    const DrawTemplate& ta = c.templates[0];
    EXPECT_EQ(ta.width, 1);
    EXPECT_EQ(ta.length, 3);
    // The same doorOpenLen of 2.5 survives on b, which sets neither frontOffset nor storeMesh, but
    // reads as 0 here.
    EXPECT_EQ(ta.doorOpenLen, 0.0f);
    EXPECT_TRUE(ta.storeMesh);
    // Slots 0 to 24 belong to the terrain, so the first template's material is 25 and the next
    // template starts at 26.
    EXPECT_EQ(ta.material, 25);
    const DrawTemplate& tb = c.templates[1];
    EXPECT_EQ(tb.doorOpenLen, 2.5f);
    EXPECT_TRUE(tb.diagonal);
    EXPECT_EQ(tb.stretchX, 2.0f);
    EXPECT_EQ(tb.material, 26);
    EXPECT_EQ(tb.variationMaterial, (std::array<int, 4>{-1, -1, -1, -1}));
}

TEST(DrawTemplates, VariationMaterialsAreSharedAndMissingFilesWarnedOnce) {
    CacheWorld w;
    test::MaterialRecord record;
    record.name = "brick";
    w.world.gui.put("t/brick.material", test::materialFile(record));
    // Gives a template the member "<variationN>", an object whose "<materialFile>" names the file.
    // N is written as a single digit and counts from 1, while variationMaterial counts from 0. The
    // holder is also put in w.keep, which outlives the lambda.
    auto variation = [&](ObjectObj* o, int v, const char16_t* file) {
        auto* holder = new ObjectObj(&w.objectClass);
        w.keep.emplace_back(holder);
        holder->var(u"<materialFile>") = Value::string(file);
        o->var(u"<variation" + std::u16string(1, static_cast<char16_t>(u'0' + v)) + u">") = Value::object(holder);
    };
    ObjectObj* a = w.templateObject("a");
    ObjectObj* b = w.templateObject("b");
    variation(a, 1, u"t/brick.material");
    variation(b, 2, u"t/brick.material");
    variation(a, 3, u"t/none.material");
    variation(b, 3, u"t/none.material");
    GridData map = flatMap(16, 16);
    map.templateNames = {"a", "b"};
    w.install(std::move(map));
    const std::string log = w.ensure();
    // Both templates ask for the missing file, so a failed load has to be remembered as well as a
    // successful one.
    EXPECT_EQ(test::occurrences(log, "texture variation t/none.material: not found"), 1u) << log;
    const TerrainCache& c = w.cache();
    ASSERT_EQ(c.templates.size(), 2u);
    // Sharing goes by file, not by variation number: it is variation 1 of a and variation 2 of b.
    EXPECT_EQ(c.templates[0].variationMaterial[0], c.templates[1].variationMaterial[1]);
    EXPECT_GE(c.templates[0].variationMaterial[0], 25);
    EXPECT_EQ(c.templates[0].variationMaterial[2], -1);
    EXPECT_EQ(c.materials.size(), 25u + 2 + 1) << "two model materials and one shared variation";
}

TEST(DrawTemplates, FilingSkipsItemsThatAreNeverDrawn) {
    CacheWorld w;
    w.templateObject("house");
    w.templateObject("spawn")->var(u"type") = Value::integer(22);
    w.templateObject("special")->var(u"flags") = Value::integer(0x80000);
    GridData map = flatMap(32, 32);
    map.templateNames = {"house", "spawn", "special"};
    GridData::Item removed = mapItem(0, 3, 3);
    removed.removed = true;
    // The list position is the item's index in the cache: 0 and 4 are plain houses, 1 has type 22,
    // 2 is removed and 3 carries flag 0x80000.
    map.items = {mapItem(0, 1, 1), mapItem(1, 2, 2), removed, mapItem(2, 4, 4), mapItem(0, 20, 20)};
    w.install(std::move(map));
    w.ensure();
    const TerrainCache& c = w.cache();
    EXPECT_THAT(c.divisionItems[0], testing::ElementsAre(0u));
    // Cell (20, 20) lies in column 1, row 1 of the 2 x 2 divisions, which is 1 * 2 + 1 = 3. Its
    // index stays 4 although three items before it were skipped.
    EXPECT_THAT(c.divisionItems[3], testing::ElementsAre(4u));
    // Skipped items count too. A sync returns the item count and files only what was added since,
    // so leaving them out would make it look at old items again.
    EXPECT_EQ(c.placedItems, 5u);
}

TEST(DrawTemplates, ColourMapPicksAPixelByPosition) {
    CacheWorld w;
    w.templateObject("house")->var(u"colorMap") = Value::object(w.colorMap({0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}));
    GridData map = flatMap(32, 32);
    map.baseHeight = 512;
    map.templateNames = {"house"};
    map.items = {mapItem(0, 10, 20, 0, 0, 512)};
    w.install(std::move(map));
    w.ensure();
    // ((20 * 101 + 10 * 13 + 0) * 428026 + 224211334) >> 17 = 8731; 8731 mod 4 = 3.
    EXPECT_EQ(w.cache().itemColors[0], 0xFF000004u);
}

TEST(DrawTemplates, SyncFilesOnlyNewItems) {
    CacheWorld w;
    w.templateObject("house");
    GridData map = flatMap(32, 32);
    map.templateNames = {"house"};
    map.items = {mapItem(0, 1, 1)};
    w.install(std::move(map));
    w.ensure();
    TerrainCache& c = w.cache();
    EXPECT_EQ(syncGridItems(*w.display, w.vm(), w.grid.get(), c), 1u) << "nothing new: the item count";
    EXPECT_TRUE(c.dirtyItems.empty());
    // The item goes straight into the map's data without a new map generation, so it is the sync
    // and not a rebuild that has to pick it up.
    w.grid->data->items.push_back(mapItem(0, 20, 3));
    EXPECT_EQ(syncGridItems(*w.display, w.vm(), w.grid.get(), c), 1u);
    EXPECT_THAT(c.dirtyItems, testing::ElementsAre(1));
    // Item 0 is still listed once, so the sync did not file it a second time. The new item at cell
    // (20, 3) lands in division 1 and is the only dirty one.
    EXPECT_THAT(c.divisionItems[0], testing::ElementsAre(0u));
    EXPECT_THAT(c.divisionItems[1], testing::ElementsAre(1u));
    // A new template name is resolved on the next sync.
    w.templateObject("shed");
    w.grid->data->templateNames.push_back("shed");
    syncGridItems(*w.display, w.vm(), w.grid.get(), c);
    EXPECT_EQ(c.templateSlots, (std::vector<int>{0, 1}));
}

TEST(CoverArea, RewritesOnlyTheRectangleFromTheTemplateObjects) {
    CacheWorld w;
    ObjectObj* road = w.templateObject("road");
    road->var(u"width") = Value::integer(4);
    road->var(u"flags") = Value::integer(static_cast<std::int32_t>(kItemCover));
    // The road is 4 cells wide from x = 2, so it covers cells 2 to 5 of row 2. The rectangle below
    // starts at x = 3 and therefore cuts through it: cell 2 keeps its old flags and cells 3 to 5
    // are rewritten.
    GridData map = flatMap(16, 16);
    map.templateNames = {"road", "unknown"};
    map.items = {mapItem(0, 2, 2), mapItem(1, 9, 9)};
    map.cellFlags[9 * 16 + 9] = 0x0F07;  // stale cover inside the rectangle, paint kept
    map.cellFlags[2 * 16 + 2] = 0x0100;  // outside the rectangle: left alone
    w.install(std::move(map));
    // The rectangle may reach past the map. From (3, -5) to (40, 15) it is clipped to columns 3 to
    // 15 and rows 0 to 15.
    const std::string log = test::logOf([&] { fixGridCoverArea(w.vm(), w.grid.get(), 3, -5, 40, 15); });
    EXPECT_EQ(log, "");
    const GridData& m = *w.grid->data;
    EXPECT_EQ(m.cellFlags[2 * 16 + 2], 0x0100);
    for (int x = 3; x <= 5; ++x) EXPECT_EQ(m.cellFlags[2 * 16 + x], 0x0F00) << x;
    EXPECT_EQ(m.cellFlags[2 * 16 + 6], 0);
    // Cover sits in bits 0x0F00 and is cleared before items are applied. The item here has no
    // template object, so nothing sets it again, and the low paint bits 0x07 survive.
    EXPECT_EQ(m.cellFlags[9 * 16 + 9], 0x0007);
    // The normals are allocated for the whole 16 x 16 map but filled only inside the rectangle, so
    // cell (2, 2) still holds 0.
    ASSERT_EQ(m.cellNormals.size(), 256u);
    EXPECT_EQ(m.cellNormals[2 * 16 + 2], 0u);
    EXPECT_EQ(m.cellNormals[2 * 16 + 3], 0x7FFE7Fu);
    // Without this view bit the rewrite still clears old cover and writes normals, but puts no new
    // cover down.
    w.grid->viewMode = kViewDefault & ~0x20u;
    fixGridCoverArea(w.vm(), w.grid.get(), 0, 0, 15, 15);
    EXPECT_EQ(m.cellFlags[2 * 16 + 3], 0) << "no cover without view bit 0x20";
    EXPECT_EQ(m.cellNormals[2 * 16 + 3], 0x7FFE7Fu);
}

// --- The prewarm ----------------------------------------------------------------------------

struct Prewarm : CacheWorld {
    script::Ref<script::Object> viewport, scene, camera;
    std::vector<std::string> draws;  // "scene veskPostHooks" per draw
    Prewarm() {
        registerTerrainNatives(vm());
        install(flatMap(16, 16));
        viewport = vm().newObject(vm().findClass("gsViewPort"), nullptr);
        scene = vm().newObject(nullptr, nullptr);
        camera = vm().newObject(nullptr, nullptr);
        world.main->var(u"grid") = Value::object(grid.get());
        world.main->var(u"viewport") = Value::object(viewport.get());
        world.main->var(u"scene") = Value::object(scene.get());
        world.main->var(u"camera") = Value::object(camera.get());
        prewarmDrawOverride = [this](Display&, script::VM& v, script::Object* c) {
            // The scene is read from the control during the draw, because the prewarm lends the
            // viewport MAIN's scene only for that time.
            const Value s = v.getMember(Value::object(c), u"scene");
            const Value* hooks = s.is(script::Tag::Object) ? s.objectPtr()->findVar(u"veskPostHooks") : nullptr;
            // Each entry has three parts: whether the scene is MAIN's, its veskPostHooks value or
            // "none", and the wait counter during the draw. A normal entry is "scene 1.000000 1",
            // with the six decimals coming from std::to_string.
            draws.push_back(std::string(s.is(script::Tag::Object) && s.objectPtr() == scene.get() ? "scene" : "other") +
                            " " + (hooks ? std::to_string(hooks->toFloat()) : "none") + " " +
                            std::to_string(render::gWaitForPipelines));
        };
    }
    // The override captures this fixture, so it must not outlive it. This also clears an override
    // that a test has put in its place.
    ~Prewarm() { prewarmDrawOverride = nullptr; }
    std::string run() {
        return test::logOf([&] { vm().call(*vm().findGlobal(u"veskPrewarmGrid"), {}); });
    }
};

TEST(PrewarmGrid, DrawsTheViewOnceWhenTheSceneHasPostHooksOn) {
    Prewarm p;
    ASSERT_NE(dynamic_cast<ControlObj*>(p.viewport.get()), nullptr);
    // Post hooks are process-wide: with the scene's own switch on there is one draw either way.
    p.scene->var(u"veskPostHooks") = Value::integer(1);
    const std::string log = p.run();
    EXPECT_THAT(p.draws, testing::ElementsAre("scene 1.000000 1"));
    EXPECT_EQ(p.scene->findVar(u"veskPostHooks")->toInt(), 1);
    // The counter was 1 during the draw and has to be back at 0, or later draws in this process
    // would go on waiting for pipelines.
    EXPECT_EQ(render::gWaitForPipelines, 0);
    EXPECT_NE(p.grid->renderCache, nullptr);
    EXPECT_TRUE(test::has(log, "grid cache prepared on the loading screen in ")) << log;
    // The counts are zero because the override only records and creates no shaders or pipelines.
    EXPECT_TRUE(test::has(log, "(0 shader programs, 0 ms linking them, 0 pipelines)")) << log;
    // The viewport's own scene came back.
    EXPECT_FALSE(p.vm().getMember(Value::object(p.viewport.get()), u"scene").is(script::Tag::Object));
}

TEST(PrewarmGrid, WithoutAGridNothingHappens) {
    Prewarm p;
    p.world.main->removeVar(u"grid");
    EXPECT_EQ(p.run(), "");
    EXPECT_TRUE(p.draws.empty());
}

TEST(PrewarmGrid, AnyErrorWhileDrawingRestoresTheWaitCounter) {
    for (const bool scriptError : {true, false}) {
        Prewarm p;
        // Set after the fixture is built, since its constructor installs the recording override.
        prewarmDrawOverride = [scriptError](Display&, script::VM&, script::Object*) {
            if (scriptError) throw script::ScriptError(5, "bad member");
            throw std::runtime_error("device lost");
        };
        if (scriptError) {
            const std::string log = p.run();
            EXPECT_TRUE(test::has(log, "grid cache prepared")) << "the log still comes after a script error";
        } else {
            bool thrown = false;
            try {
                p.vm().call(*p.vm().findGlobal(u"veskPrewarmGrid"), {});
            } catch (const std::exception&) {
                thrown = true;  // other errors pass on to the caller
            }
            EXPECT_TRUE(thrown);
        }
        // Checked for both kinds of error: the counter has to come down whether the exception is
        // swallowed or passes through.
        EXPECT_EQ(render::gWaitForPipelines, 0) << scriptError;
    }
}

// Post hooks are process-wide and never removed: these cases run in a child process.
TEST(PrewarmGrid, DISABLED_PostHookDraws) {
    render::ShaderHook hook;
    hook.post = true;
    hook.function = "post";
    render::addShaderHook(hook);
    {
        // The block ends this fixture before the next one starts, so the second run has a fresh
        // scene while the shader hook stays registered.
        Prewarm p;
        p.run();
        std::printf("absent: %s\n", testing::PrintToString(p.draws).c_str());
        // A switch that the scene did not have must be deleted again, not left at 0.
        std::printf("after: %s\n", p.scene->findVar(u"veskPostHooks") ? "present" : "removed");
    }
    {
        Prewarm p;
        p.scene->var(u"veskPostHooks") = Value::integer(1);
        p.run();
        std::printf("set: %s\n", testing::PrintToString(p.draws).c_str());
    }
}

// With a post hook registered, a scene without the switch is drawn as it is and then again with
// veskPostHooks at 1, so both variants are prepared. A scene that already has it on needs one
// draw. The expected strings repeat the child's printf formats and have to change with them.
TEST(PrewarmGrid, PostHooksDrawTwiceUnlessTheSceneHasThem) {
    const test::ChildResult r = test::runTestInChild("PrewarmGrid.DISABLED_PostHookDraws");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(test::has(r.out, "absent: { \"scene none 1\", \"scene 1.000000 1\" }")) << r.out;
    EXPECT_TRUE(test::has(r.out, "after: removed")) << r.out;
    EXPECT_TRUE(test::has(r.out, "set: { \"scene 1.000000 1\" }")) << r.out;
}

} // namespace
} // namespace vesk::engine
