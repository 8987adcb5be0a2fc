// The "gsGrid" object: loading, saving, new maps and the resize, driven by the scripts of a
// fixture game on a real engine and through `vesk-tool run`.
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/engine.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/registrations.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/geos_peer.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/sim_sections_builder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::GridData;
using engine::GridObj;
using script::Value;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A tag without a registered section row: such a section must come through a save byte for byte.
constexpr std::uint32_t kUnknownTag = 0x07ABCD00;

// The file of the acceptance case: base height 600, 8 x 6 cells with one flag 0xC000, two
// templates, three items (item 2 links to item 3, item 3 to item 1), names, extras with a scale
// of 20 (item 2) and with an offset of 3.0 (item 3), and an unknown section of 5 bytes.
struct SampleMap {
    // File heights run from 500 for cell 0 to 970 for cell 47. With the base of 600 they become
    // 412 to 882 in the map, so forgetting the conversion shows in every cell.
    static std::int16_t fileHeight(int i) { return static_cast<std::int16_t>(600 + 10 * i - 100); }
    // `saved` gives the cells as they are after a load and a save. Cell 5 loses both its flag
    // bits: loading clears bit 14, and the writer masks out bit 15. The 0x1003 of cell 6 passes
    // through both.
    static std::vector<std::pair<std::int16_t, std::uint16_t>> cells(bool saved) {
        std::vector<std::pair<std::int16_t, std::uint16_t>> c;
        for (int i = 0; i < 48; ++i) c.emplace_back(fileHeight(i), i == 5 ? (saved ? 0 : 0xC000) : (i == 6 ? 0x1003 : 0));
        return c;
    }
    static GridHeader header() { return {.width = 8, .height = 6, .baseHeight = 600}; }
    // The flag words mix bits that are saved with bits that are dropped. The save keeps those in
    // 0x725800FF, so 0x80000003 becomes 0x00000003, 0x00081002 becomes 0x00080002 and 0x40000200
    // becomes 0x40000000.
    static std::vector<GridItemRecord> items() {
        return {{.templateIndex = 0, .rotation = 1, .x = 1, .height = 600, .z = 2, .link = 0, .flagWord = 0x80000003},
                {.templateIndex = 1, .rotation = 2, .x = 3, .height = 620, .z = 4, .link = 3, .flagWord = 0x00081002},
                {.templateIndex = 1, .rotation = 3, .x = 5, .height = 590, .z = 1, .link = 1, .flagWord = 0x40000200}};
    }
    static std::string unknown() { return gridChunk(kUnknownTag, "hello"); }
    // The unknown section stands between items and extras on purpose: a writer that collected
    // unknown sections at the end would change the order and fail the byte comparison.
    static std::string file() {
        return gridFile(header(), {gridTerrain(cells(false)), gridItemSection({"road", "house"}, items(), {"a", "bcd", ""}),
                                   unknown(),
                                   gridExtrasSection({{2, 0.5f, 1.0f, -2.0f, 20.0f}, {3, 0.25f, 3.0f, 0.0f, 1.0f}}, true, true)});
    }
};

// The scripted game with the archive "maps.gs" holding the sample map at "maps/a.grid" and any
// further files.
struct MapGame : ScriptedGame {
    // The sample goes in before the prefix loop, so it gets its "maps/" folder in the same pass as
    // the files of the test.
    static std::vector<std::pair<std::string, std::string>> mapFiles(std::vector<std::pair<std::string, std::string>> files) {
        files.insert(files.begin(), {"a.grid", SampleMap::file()});
        for (auto& [name, content] : files) name = "maps/" + name;
        return files;
    }
    explicit MapGame(const std::string& init, std::vector<std::pair<std::string, std::string>> files = {})
        : ScriptedGame(init, mapFiles(std::move(files))) {}
    // Null when the variable is missing, holds no object or holds an object that is not a grid.
    // Tests that use the result directly rely on their init script having created it.
    GridObj* grid(const char16_t* name = u"g") {
        script::Value* v = engine->root->findVar(name);
        return v && v->is(script::Tag::Object) ? engine::asGrid(v->objectPtr()) : nullptr;
    }
    Value call(script::Object* obj, const char16_t* method, std::vector<Value> args) {
        return ScriptedGame::call(obj, method, std::move(args));
    }
    Value call(const char16_t* method, std::vector<Value> args) { return call(grid(), method, std::move(args)); }
    std::string saved(const std::string& vpath) {
        Vfs::waitForWrites();
        Bytes b;
        if (!engine->vfs.read(vpath, b)) return "<none>";
        return std::string(b.begin(), b.end());
    }
};

Value str(const char* s) { return Value::string(s); }
Value num(int i) { return Value::integer(i); }

// The sample map as "saveToFile" writes it, built from the same parts: terrain as read with
// the flags masked, the unknown section as it was, links renumbered, one extras record.
std::string expectedSave(bool firstRemoved) {
    // Starts from the records of the input file, not from the loaded map, so an error made in
    // loading cannot slip into the expected bytes.
    std::vector<GridItemRecord> items = SampleMap::items();
    for (GridItemRecord& i : items) i.flagWord &= 0x725800FF;
    std::string itemSection;
    std::uint32_t extrasRef = 2;
    if (firstRemoved) {
        items.erase(items.begin());
        // Without the first item nothing uses "road" any more. "house" moves from index 1 to 0,
        // and both remaining items must follow it.
        items[0].templateIndex = items[1].templateIndex = 0;
        // The old link 3 now has to say 2, since its target moved up by one. The other item
        // pointed at the removed one and gets 0.
        items[0].link = 2;
        items[1].link = 0;
        itemSection = gridItemSection({"house"}, items, {"bcd", ""});
        extrasRef = 1;
    } else {
        itemSection = gridItemSection({"road", "house"}, items, {"a", "bcd", ""});
    }
    // One extras record without scale is left of the two in the file. The scale of 20 was never
    // applied, and the record with the offset of 3.0 was void, so item 3 has nothing to write. The
    // reference follows the renumbering, 2 or 1.
    return gridFile(SampleMap::header(), {gridTerrain(SampleMap::cells(true)), itemSection, SampleMap::unknown(),
                                          gridExtrasSection({{extrasRef, 0.5f, 1.0f, -2.0f}}, true, false)});
}

TEST(GridObject, LoadsTheSampleMapAndSavesItWithARemovedItemExactly) {
    MapGame g("$g = new_grid(this);\nprint($g.loadFromFile(\"maps/a.grid\"));\nprint(\"\" + $g.width + \"x\" + $g.length);\n");
    EXPECT_THAT(g.errors, ElementsAre());
    EXPECT_THAT(g.printed, ElementsAre("true", "8x6"));
    GridObj* grid = g.grid();
    // The grid has no data until a load succeeds, so this has to stop the test before the
    // dereference below.
    ASSERT_TRUE(grid && grid->data);
    const GridData& map = *grid->data;
    EXPECT_EQ(grid->mapGeneration, 1u);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(map.heights[i], SampleMap::fileHeight(i) - 600 + 512) << i;
    EXPECT_EQ(map.cellFlags[5], 0x8000);  // bit 14 cleared after loading
    EXPECT_EQ(map.cellFlags[6], 0x1003);
    EXPECT_EQ(map.items[1].angle, 0.5f);
    EXPECT_EQ(map.items[1].offsetX, 1.0f);
    EXPECT_EQ(map.items[1].offsetZ, -2.0f);
    EXPECT_EQ(map.items[1].scale, 1.0f);  // 20 is out of range
    EXPECT_EQ(map.items[2].angle, 0.0f);  // an offset of 3.0 voids the record
    EXPECT_THAT(g.log(), HasSubstr("grid maps/a.grid: 8x6 cells, 3 items of 2 types (2 without a template)"));

    // Changes the grid's own map, the way a removal in play leaves it: the item stays in the list
    // and is skipped and renumbered at saving.
    grid->data->items[0].removed = true;
    EXPECT_TRUE(g.call(u"saveToFile", {str("userdata/a.grid")}).toBool());
    // Compares every byte, so section order, renumbered links, dropped templates and masked flags
    // are checked together. The wrapper adds the simulation sections that a save appends when the
    // map has none.
    EXPECT_EQ(g.saved("userdata/a.grid"), withEmptySimSections(expectedSave(true)));
    EXPECT_THAT(g.log(), HasSubstr("grid save: 2 items of 1 types, 1 removed since load"));
    // The grid keeps the file it was loaded from.
    EXPECT_EQ(grid->fileBytes->size(), SampleMap::file().size());
}

TEST(GridObject, LoadFailuresKeepThePreviousMap) {
    const std::string noTerrain = gridFile({.width = 2, .height = 2}, {});
    MapGame g("$g = new_grid(this);\n$g.loadFromFile(\"maps/a.grid\");\n",
              {{"bad.grid", "not a map at all, but long enough to have a header"},
               {"empty.grid", noTerrain}});
    GridObj* grid = g.grid();
    ASSERT_TRUE(grid && grid->data);
    // Kept for comparing the pointer, not the content: a failed load that put an equal copy in its
    // place would fail too.
    const auto before = grid->data;
    struct Case {
        const char* path;
        const char* log;
    } cases[] = {
        {"maps/missing.grid", "grid maps/missing.grid: not found"},
        {"maps/bad.grid", "grid maps/bad.grid: not a grid file"},
        {"maps/empty.grid", "grid maps/empty.grid: terrain section missing"},
    };
    // The three paths fail at different depths: no file, a wrong header, and a good header without
    // terrain. The last is the one where a parser working directly on the live map would already
    // have changed its size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(g.call(u"loadFromFile", {str(c.path)}).toBool());
        EXPECT_THAT(g.log(), HasSubstr(c.log));
        EXPECT_EQ(grid->data, before);
        // The generation counts installed maps, so an unchanged number means that users of the map
        // are not told of a new one.
        EXPECT_EQ(grid->mapGeneration, 1u);
    }
}

TEST(GridObject, SizeFieldsAndNativesOnOtherObjects) {
    MapGame g("$g = new_grid(this);\nprint(\"\" + $g.width + \",\" + $g.length);\n"
              "$o = new_gridTimeline(this);\n");
    EXPECT_THAT(g.printed, ElementsAre("0,0"));
    // The grid's methods called on an object that is not a grid change nothing.
    script::Value* other = g.engine->root->findVar(u"o");
    ASSERT_TRUE(other);
    // Fetching the method from the class and calling its body directly gets past the lookup by the
    // object's own class. The body itself has to check what it was called on.
    const script::MethodInfo* load = g.vm().findClass("gsGrid")->findMethod(u"loadFromFile");
    const Value args[] = {str("maps/a.grid")};
    EXPECT_FALSE(load->body(g.vm(), other->objectPtr(), 1, args).toBool());
    const Value resize[] = {num(32), num(32), num(0), num(0)};
    EXPECT_FALSE(g.vm().findClass("gsGrid")->findMethod(u"veskResize")->body(g.vm(), other->objectPtr(), 4, resize).toBool());
    // An argument count of 2 hands over just the two sizes of the four values.
    g.vm().findClass("gsGrid")->findMethod(u"setSize")->body(g.vm(), other->objectPtr(), 2, resize);
    EXPECT_EQ(engine::asGrid(other->objectPtr()), nullptr);
    EXPECT_EQ(g.grid()->data, nullptr);
    // A grid without a map has nothing to save: the call gives false and names the path in the
    // log.
    EXPECT_FALSE(g.call(u"saveToFile", {str("userdata/x.grid")}).toBool());
    EXPECT_THAT(g.log(), HasSubstr("grid saveToFile userdata/x.grid: no loaded map"));
}

TEST(GridObject, SetSizeCases) {
    MapGame g("$g = new_grid(this);\n");
    GridObj* grid = g.grid();
    // A negative side becomes 0 and a missing third argument gives a division shift of 4. An
    // explicit 0 is raised to 1, so the default and the lower limit are different values.
    struct Case {
        std::vector<Value> args;
        int width, height, shift;
    } cases[] = {
        {{num(-5), num(10)}, 0, 10, 4},
        {{num(64), num(64), num(0)}, 64, 64, 1},
        {{num(20), num(8), num(6)}, 20, 8, 6},
    };
    for (const Case& c : cases) {
        g.call(u"setSize", c.args);
        ASSERT_TRUE(grid->data);
        EXPECT_EQ(grid->data->width, c.width);
        EXPECT_EQ(grid->data->height, c.height);
        EXPECT_EQ(grid->data->divisionShift, c.shift);
        // The case with width 0 gives a map with data but no cells, which is not the same as a
        // grid without a map.
        EXPECT_EQ(grid->data->heights.size(), static_cast<std::size_t>(c.width * c.height));
    }
    EXPECT_THAT(g.log(), HasSubstr("grid: new empty map 20x8 cells"));
    // The same size again keeps what was placed meanwhile.
    const std::uint64_t generation = grid->mapGeneration;
    // The item marks the map: a `setSize` that built a new one of the same size would lose it.
    grid->data->items.push_back({});
    g.call(u"setSize", {num(20), num(8), num(6)});
    EXPECT_EQ(grid->data->items.size(), 1u);
    EXPECT_EQ(grid->mapGeneration, generation);
    // Above the cap: refused, the map stays.
    g.call(u"setSize", {num(8193), num(16)});
    EXPECT_EQ(grid->data->width, 20);
    EXPECT_THAT(g.log(), HasSubstr("grid setSize 8193x16: bad map size"));
}

TEST(GridObject, ResizeCases) {
    MapGame g("$g = new_grid(this);\n");
    GridObj* grid = g.grid();
    EXPECT_FALSE(g.call(u"veskResize", {num(32), num(32), num(0), num(0)}).toBool());  // no map yet

    g.call(u"setSize", {num(20), num(20)});
    // Sides out of range are adjusted here and the call still succeeds: 10 is raised to 16 and
    // 10000 lowered to 8192.
    EXPECT_TRUE(g.call(u"veskResize", {num(10), num(10000), num(0), num(0)}).toBool());
    EXPECT_EQ(grid->data->width, 16);
    EXPECT_EQ(grid->data->height, 8192);

    // Items: removed and temporary ones go, the others move; links to dropped items become 0.
    auto map = std::make_shared<GridData>();
    Bytes file = engine::emptyGridFile(20, 20, 3);
    ASSERT_TRUE(engine::parseGridFile(file, *map));
    // Differs from the 3.0 of a new map, so the checks can tell which of the two cell sizes a
    // result was built with.
    map->cellSize = 2.0f;
    map->templateNames = {"a", "b"};
    // With the x offset of -5 the first item lands at -3 and is dropped, the second at 2 and the
    // third at 4. The fourth would fit at 7 but is marked temporary below. The links cover a
    // dropped target (1) and a kept one that gets a new number (2).
    map->items = {{.templateIndex = 1, .x = 2, .height = 515, .z = 3},
                  {.x = 7, .height = 500, .z = 4, .link = 1},
                  {.x = 9, .z = 9, .link = 2},
                  {.x = 12, .z = 1}};
    map->items[3].flags = engine::kItemTemp;
    map->itemNames = {"first", "second"};
    // Marks the cell under the second item, so terrain, flags and items can be seen to move by the
    // same offset: from (7,4) to (2,4).
    map->heights[4 * 20 + 7] = 1234;
    map->cellFlags[4 * 20 + 7] = 0x2001;
    GridData::CurveRoad curve;
    curve.startPoint = {1.0f, 2.0f, 3.0f};
    curve.endPoint = {4.0f, 5.0f, 6.0f};
    map->curves.push_back(curve);
    GridData::ProcBuilding building;
    building.corners = {{1.0f, 2.0f}, {5.0f, 2.0f}, {5.0f, 7.0f}};
    building.base = 4.0f;
    building.passages.push_back({.x0 = 1.0f, .z0 = 2.0f, .x1 = 3.0f, .z1 = 4.0f, .halfWidth = 1.0f, .top = 3.0f});
    map->procBuildings = {building, building};
    map->curveAnchors = {0, 1};  // old indices: refreshed by the resize
    // Paint edges are keyed by z in the upper 16 bits and x in the lower. The first moves to x 2,
    // just where the second was, and the second falls off at -3. The kinds tell them apart, which
    // a key alone would not.
    map->paintEdges[(4u << 16) | 7] = {.kind = 3};
    map->paintEdges[(4u << 16) | 2] = {.kind = 4};
    // Puts the hand-made map in place with the file bytes it came from. These still say 20 x 20,
    // which the later save must not repeat.
    grid->install(g.vm(), map, file);
    EXPECT_TRUE(g.call(u"veskResize", {num(30), num(18), num(-5), num(0)}).toBool());
    const GridData& n = *grid->data;
    EXPECT_EQ(n.width, 30);
    EXPECT_EQ(n.height, 18);
    // The cell size comes from the new map, while the division shift is carried over from the old
    // one.
    EXPECT_EQ(n.cellSize, 3.0f);
    EXPECT_EQ(n.divisionShift, 3);
    EXPECT_THAT(n.templateNames, ElementsAre("a", "b"));
    ASSERT_EQ(n.items.size(), 2u);
    EXPECT_EQ(n.items[0].x, 2);
    EXPECT_EQ(n.items[0].z, 4);
    EXPECT_EQ(n.items[0].link, 0u);
    EXPECT_EQ(n.items[1].x, 4);
    // The old link 2 named the second item, which is now the first.
    EXPECT_EQ(n.items[1].link, 1u);
    // Names follow their items. There were two names for four items, so the third item had none
    // and gets an empty one.
    EXPECT_THAT(n.itemNames, ElementsAre("second", ""));
    EXPECT_EQ(n.heights[4 * 30 + 2], 1234);
    EXPECT_EQ(n.cellFlags[4 * 30 + 2], 0x2001);
    EXPECT_EQ(n.heights[0], 512);  // not covered: the empty map's value
    ASSERT_EQ(n.curves.size(), 1u);
    // Moved by (ox - (W - w) / 2) * old cell size along x and (oz - (H - h) / 2) * old cell size along z.
    EXPECT_EQ(n.curves[0].startPoint[0], 1.0f + (-5 - 5) * 2.0f);
    EXPECT_EQ(n.curves[0].startPoint[1], 2.0f);
    EXPECT_EQ(n.curves[0].endPoint[2], 6.0f + (0 - (-1)) * 2.0f);
    // Procedural buildings move alike, passages too, and keep their heights.
    ASSERT_EQ(n.procBuildings.size(), 2u);
    // Looks at the second building, so moving just the first would not pass.
    EXPECT_EQ(n.procBuildings[1].corners[2], (std::pair<float, float>{5.0f - 20.0f, 7.0f + 2.0f}));
    EXPECT_EQ(n.procBuildings[1].base, 4.0f);
    EXPECT_EQ(n.procBuildings[1].passages[0].x1, 3.0f - 20.0f);
    EXPECT_EQ(n.procBuildings[1].passages[0].z0, 2.0f + 2.0f);
    EXPECT_TRUE(n.curveAnchors.empty());
    ASSERT_EQ(n.paintEdges.size(), 1u);
    EXPECT_EQ(n.paintEdges.begin()->first, (4u << 16) | 2);
    EXPECT_EQ(n.paintEdges.begin()->second.kind, 3);
    EXPECT_THAT(g.log(), HasSubstr("grid: resized 20x20 -> 30x18, offset -5,0, 2 items"));
    // The next save writes the header of the new size.
    EXPECT_TRUE(g.call(u"saveToFile", {str("userdata/r.grid")}).toBool());
    // Bytes 8 to 15 are width and height as little-endian words, 30 and 18. The explicit length is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(g.saved("userdata/r.grid").substr(8, 8), std::string("\x1E\0\0\0\x12\0\0\0", 8));
}

TEST(GridObject, ResizeKeepsTerrainWithItemsWhateverTheBaseHeight) {
    MapGame g("$g = new_grid(this);\n$g.loadFromFile(\"maps/a.grid\");\n");
    GridObj* grid = g.grid();
    const std::int16_t terrain = grid->data->heights[1 * 8 + 3];
    // Taken through `mapHeightOf` because the base height goes from 600 to 512 in the resize. The
    // raw item height may change with it, while the height in map units must not.
    const std::int16_t itemMap = engine::mapHeightOf(*grid->data, grid->data->items[1].height);
    EXPECT_TRUE(g.call(u"veskResize", {num(16), num(16), num(0), num(0)}).toBool());
    const GridData& n = *grid->data;
    EXPECT_EQ(n.baseHeight, 512);
    // The same cell (3,1) as before: the offset is 0, but a row is now 16 cells long instead of 8.
    EXPECT_EQ(n.heights[1 * 16 + 3], terrain);
    EXPECT_EQ(engine::mapHeightOf(n, n.items[1].height), itemMap);
}

TEST(GridObject, PaintEdgesSurviveSaveLoadAndResize) {
    const std::string paint = gridChunk(
        0x07F20000, gridPaintPayload({{.x = 1, .z = 0, .kind = 2, .lines = 0x01, .planes = {1, 0, -0.5f, 0, 0, 0}},
                                      {.x = 0, .z = 1, .kind = 7, .lines = 0x12, .planes = {1, 0, -0.5f, 0, 1, -0.25f}}}));
    const std::string withPaint =
        gridFile({.width = 2, .height = 2}, {gridTerrain({{0, 0}, {0, 0}, {0, 0}, {0, 0}}), paint});
    MapGame g("$g = new_grid(this);\n$g.loadFromFile(\"maps/c.grid\");\n", {{"c.grid", withPaint}});
    GridObj* grid = g.grid();
    ASSERT_TRUE(grid->data);
    ASSERT_EQ(grid->data->paintEdges.size(), 2u);
    // The key is row 1, column 0. Its `lines` byte of 0x12 carries the combine value 1 in the
    // upper four bits.
    EXPECT_EQ(grid->data->paintEdges.at(1u << 16).combine, 1);
    // Save, load, save: the same bytes, the paint edges where they were.
    EXPECT_TRUE(g.call(u"saveToFile", {str("userdata/c.grid")}).toBool());
    const std::string first = g.saved("userdata/c.grid");
    EXPECT_EQ(first, withEmptySimSections(withPaint));
    EXPECT_TRUE(g.call(u"loadFromFile", {str("userdata/c.grid")}).toBool());
    EXPECT_TRUE(g.call(u"saveToFile", {str("userdata/c2.grid")}).toBool());
    // The first save adds the empty simulation sections. The second must find them in the file and
    // not append them again.
    EXPECT_EQ(g.saved("userdata/c2.grid"), first);
    // The resize moves them with the terrain by its offset.
    EXPECT_TRUE(g.call(u"veskResize", {num(16), num(16), num(5), num(6)}).toBool());
    const GridData& n = *g.grid()->data;
    std::vector<std::uint32_t> keys;
    for (const auto& [key, edge] : n.paintEdges) keys.push_back(key);
    // Cell (1,0) moves to (6,6) and cell (0,1) to (5,7). The list is in key order, where the row
    // counts before the column.
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{(6u << 16) | 6u, (7u << 16) | 5u}));
    EXPECT_EQ(n.paintEdges.at((7u << 16) | 5u).kind, 7);
}

TEST(GridObject, ResizeRefreshesTheStopAnchors) {
    MapGame g("$g = new_grid(this);\n$g.setSize(256, 256);\n");
    GridData& map = *g.grid()->data;
    map.templateNames = {"stop_bus01_small"};
    // Both items stand in the same cell and have the same template, and the first is removed. The
    // anchor has to be the live one, so choosing by place alone would not do.
    map.items = {{.x = 126, .z = 129}, {.x = 126, .z = 129}};
    map.items[0].removed = true;
    GridData::CurveRoad road;
    road.startPoint = {-12, 0, 0};
    road.endPoint = {12, 0, 0};
    road.startHandle = road.endHandle = 8;
    road.stops = {{.position = 12, .side = 1}};
    map.curves = {road};
    // The stop is anchored to item index 1. The resize drops the removed item in front of it, so
    // keeping the old index would point past the end of the list.
    map.curveAnchors = {1};
    // The curve moves 6 units in x, the item 2 cells, and the item is now the first.
    EXPECT_TRUE(g.call(u"veskResize", {num(256), num(256), num(2), num(0)}).toBool());
    const GridData& n = *g.grid()->data;
    ASSERT_EQ(n.items.size(), 1u);
    EXPECT_EQ(n.items[0].x, 128);
    // 2 cells of 3 units make 6. The size stays 256, so the middle does not move and adds nothing.
    EXPECT_EQ(n.curves[0].startPoint[0], -6.0f);
    EXPECT_THAT(n.curveAnchors, ElementsAre(0u));
}

// The bytes of the chunk with `tag` in a map file (its first one), empty when there is none.
std::string chunkOf(const std::string& file, std::uint32_t tag) {
    // Sections begin after the 32-byte header, and the condition makes sure that a whole tag and
    // size can be read. Each step goes forward by at least 8 bytes, so a section of size 0 does
    // not stall the loop.
    for (std::size_t pos = 32; pos + 8 <= file.size();) {
        // The bytes are cast to unsigned first: where `char` is signed, a byte of 0x80 or more
        // would otherwise become negative and spoil the bits above it.
        auto u32 = [&](std::size_t p) {
            return std::uint32_t{static_cast<std::uint8_t>(file[p])} | std::uint32_t{static_cast<std::uint8_t>(file[p + 1])} << 8 |
                   std::uint32_t{static_cast<std::uint8_t>(file[p + 2])} << 16 | std::uint32_t{static_cast<std::uint8_t>(file[p + 3])} << 24;
        };
        const std::size_t end = pos + 8 + u32(pos + 4);
        // The result includes the 8 bytes of tag and size, so it compares directly with what the
        // section builders return.
        if (u32(pos) == tag) return file.substr(pos, end - pos);
        pos = end;
    }
    return {};
}

// The acceptance run for curves and buildings: a 16 x 16 map with a curve chunk (stops, names)
// and a building chunk (two passages) is loaded and saved unchanged, then resized in place with
// offset (2, 0); a second map holds a curve with a NaN handle.
TEST(GridObject, RunCommandKeepsAndMovesCurvesAndBuildings) {
    GridCurveRecord tram;
    tram.startPoint[0] = -20;
    tram.startPoint[2] = 4;
    tram.endPoint[0] = 18;
    tram.endPoint[1] = 2.5f;
    tram.endPoint[2] = -6;
    tram.startHandle = 10;
    tram.endHandle = 12;
    tram.flags = 0x25;
    tram.kindWord = 0x0109;
    tram.stops = {{.position = 6, .side = 1, .type = 1, .design = 2}, {.position = 20, .side = 0xFF}};
    tram.name = "Linden Avenue";
    GridCurveRecord lane;
    // The second curve has no stops and no name, so the chunk mixes records with and without these
    // parts.
    lane.endPoint[2] = 15;
    lane.endDir[0] = 0;
    lane.endDir[1] = 1;
    lane.startHandle = 5;
    lane.endHandle = 5;
    GridBuildingRecord hall;
    hall.type = 0;
    hall.base = 1.5f;
    hall.corners = {{-10, -10}, {-2, -10}, {-2, -4}, {-10, -4}};
    hall.passages = {{-10, -7, -2, -7, 1.5f, 1.5f, 5.0f}, {-6, -10, -6, -4, 1.0f, 1.5f, 4.5f}};
    GridBuildingRecord house;
    house.kind = 1;
    house.type = 1;
    house.corners = {{3, 3}, {9, 3}, {9, 8}};
    const std::string curves = gridCurveSection({tram, lane});
    const std::string buildings = gridBuildingSection({hall, house});
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(256, {512, 0});
    // Curves stand before the items and buildings behind them, so the saved file also shows that
    // each section keeps its place.
    const std::string file = gridFile({.width = 16, .height = 16},
                                      {gridTerrain(cells), curves, gridItemSection({}, {}, {}), buildings});
    GridCurveRecord broken = lane;
    // Just one field is bad, yet the whole curve is dropped. It stands between two good ones in
    // the file, which must both survive and keep their order.
    broken.startHandle = std::numeric_limits<float>::quiet_NaN();
    const std::string nanFile = gridFile({.width = 16, .height = 16},
                                         {gridTerrain(cells), gridCurveSection({lane, broken, tram})});

    GameFolder game;
    TempDir user;
    game.archive("maps.gs", GsArchive().stored("a.grid", file).stored("n.grid", nanFile));
    game.archive("metro.gs",
                 GsArchive().stored("scripts/init.script",
                                    userdataLine(user) +
                                    "$g = new_grid(this);\n"
                                    "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n"
                                    "print(\"save \" + $g.saveToFile(\"userdata/a.grid\"));\n"
                                    "print(\"resize \" + $g.veskResize(16, 16, 2, 0));\n"
                                    "print(\"save \" + $g.saveToFile(\"userdata/r.grid\"));\n"
                                    "print(\"load \" + $g.loadFromFile(\"maps/n.grid\"));\n"
                                    "print(\"save \" + $g.saveToFile(\"userdata/n.grid\"));\n"));
    const ChildResult r = runTool({"run", game.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[script] load true\n[script] save true\n[script] resize true\n[script] save true\n"
                                 "[script] load true\n[script] save true\n"));
    const std::string saved = readFile(user / "a.grid");
    EXPECT_EQ(chunkOf(saved, 0x07F00000), curves);
    EXPECT_EQ(chunkOf(saved, 0x07F30000), buildings);
    // The chunk checks above make a failure easier to place. This one covers the rest of the file.
    EXPECT_EQ(saved, withEmptySimSections(file));

    // Moved by 2 cells of 3 units along x; nothing else changes.
    for (GridCurveRecord* c : {&tram, &lane}) {
        // The size stays 16 x 16, so the offset alone counts. Heights, handles and directions are
        // left alone because a shift does not change them.
        c->startPoint[0] += 6;
        c->endPoint[0] += 6;
    }
    for (GridBuildingRecord* b : {&hall, &house}) {
        for (auto& corner : b->corners) corner.first += 6;
        for (auto& p : b->passages) {
            // Elements 0 and 2 are the x values of a passage's two ends; 1 and 3 are z and stay,
            // since the z offset is 0.
            p[0] += 6;
            p[2] += 6;
        }
    }
    const std::string resized = readFile(user / "r.grid");
    EXPECT_EQ(chunkOf(resized, 0x07F00000), gridCurveSection({tram, lane}));
    EXPECT_EQ(chunkOf(resized, 0x07F30000), gridBuildingSection({hall, house}));

    EXPECT_THAT(r.err, HasSubstr("grid: 1 curves with a value that is not finite or beyond 1e6 dropped"));
    // Undoes the shift, because the last map was read anew and never resized. Such small whole
    // numbers are exact in a float, so going there and back leaves the same bytes.
    tram.startPoint[0] -= 6;
    tram.endPoint[0] -= 6;
    lane.startPoint[0] -= 6;
    lane.endPoint[0] -= 6;
    EXPECT_EQ(chunkOf(readFile(user / "n.grid"), 0x07F00000), gridCurveSection({lane, tram}));
}

namespace {

// Rows of the four simulation tags whose writer records the tags asked and writes three of them.
std::vector<std::uint32_t> g_askedTags;
bool probeSectionWriter(script::VM&, GridObj*, std::uint32_t tag, Bytes& out) {
    // Recorded before the decision, so a tag that is refused below still shows up as asked.
    g_askedTags.push_back(tag);
    // False for 0x07060000 tells the saver that there is nothing to write, and the section is then
    // left out of the file.
    if (tag != 0x07040000 && tag != 0x07050000 && tag != 0x07070000) return false;
    const std::string s = gridChunk(tag, "new");
    out.assign(s.begin(), s.end());
    return true;
}

} // namespace

TEST(GridObject, SectionRowsReplaceAndAppendSections) {
    // One section with a row and one without follow the terrain, which lets the save show
    // replacing in place, copying and appending in a single file.
    const std::string file = gridFile({.width = 1, .height = 1},
                                      {gridTerrain({{512, 0}}), gridChunk(0x07050000, "old5"), gridChunk(0x07ABCD00, "keep")});
    MapGame g("$g = new_grid(this);\n$g.loadFromFile(\"maps/h.grid\");\n", {{"h.grid", file}});
    // The list is global, so anything recorded by earlier calls has to go before the save that is
    // examined.
    g_askedTags.clear();
    // The rows belong to the process and not to this game, so every later test would save with the
    // probe if the engine's rows were not put back.
    for (const std::uint32_t tag : {0x07040000u, 0x07050000u, 0x07060000u, 0x07070000u})
        engine::registerGridSection({.tag = tag,
                                     .name = "probe",
                                     .writeFromGrid = probeSectionWriter,
                                     .appendWhenMissing = [](const GridData*) { return true; }});
    // A failure here must not end the test, or the probe rows would stay registered. That is why
    // the result is only expected and not asserted.
    EXPECT_TRUE(g.call(u"saveToFile", {str("userdata/h.grid")}).toBool());
    // The engine's own rows again: a row registered under a known tag replaces the old one.
    engine::installEngineHooks();
    // A tag without a row is kept as it is, unasked; the missing sections follow in tag order.
    EXPECT_THAT(g_askedTags, ElementsAre(0x07050000, 0x07040000, 0x07060000, 0x07070000));
    // 0x07050000 is rewritten where it stood, before the unknown section. 0x07040000 and
    // 0x07070000 follow at the end, and the refused 0x07060000 leaves no trace.
    EXPECT_EQ(g.saved("userdata/h.grid"),
              gridFile({.width = 1, .height = 1},
                       {gridTerrain({{512, 0}}), gridChunk(0x07050000, "new"), gridChunk(0x07ABCD00, "keep"),
                        gridChunk(0x07040000, "new"), gridChunk(0x07070000, "new")}));
    const std::vector<engine::GridSection> rows = engine::gridSections();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.tag == 0x07050000; });
    // Stops before the end iterator would be dereferenced in the next check.
    ASSERT_NE(row, rows.end());
    EXPECT_STREQ(row->name, "pedestrians");
}

// The acceptance run: a map read from an archive, saved, a new map saved, unsafe paths refused.
TEST(GridObject, RunCommandLoadsSavesAndMakesMaps) {
    GameFolder game;
    TempDir user;
    game.archive("maps.gs", GsArchive().stored("a.grid", SampleMap::file()));
    game.archive("metro.gs",
                 GsArchive()
                     .stored("scripts/init.script",
                             userdataLine(user) +
                             "$g = new_grid(this);\n"
                             "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n"
                             "print(\"save \" + $g.saveToFile(\"userdata/a.grid\"));\n"
                             "$g.setSize(16, 16);\n"
                             "print(\"size \" + $g.width + \"x\" + $g.length);\n"
                             "print(\"save \" + $g.saveToFile(\"userdata/e.grid\"));\n"
                             "print(\"up \" + $g.saveToFile(\"userdata/../x.grid\"));\n"
                             "print(\"abs \" + $g.saveToFile(\"/tmp/vesk-grid-x.grid\"));\n"
                             "print(\"back \" + $g.saveToFile(\"userdata\\\\x.grid\"));\n"));
    const ChildResult r = runTool({"run", game.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[script] load true\n[script] save true\n[script] size 16x16\n[script] save true\n"
                                 "[script] up false\n[script] abs false\n[script] back false\n"));
    // Nothing was removed here, so the items keep their numbers and both templates stay. The
    // difference to the input comes from masked flags and extras that were out of range.
    EXPECT_EQ(readFile(user / "a.grid"), withEmptySimSections(expectedSave(false)));
    const Bytes empty = engine::emptyGridFile(16, 16, 4);
    EXPECT_EQ(readFile(user / "e.grid"), withEmptySimSections(std::string(empty.begin(), empty.end())));
    // Written as plain numbers, so a change that altered the engine's empty file and the expected
    // bytes alike would still be noticed.
    EXPECT_EQ(readFile(user / "e.grid").size(), 1104u + 140u);
    // A false result is not enough, since a file could have been written before the refusal. These
    // checks look at the places where the three paths could have ended up, including a file whose
    // name contains the backslash itself.
    EXPECT_FALSE(std::filesystem::exists(user.path().parent_path() / "x.grid"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/vesk-grid-x.grid"));
    EXPECT_FALSE(std::filesystem::exists(user / "userdata\\x.grid"));
    EXPECT_FALSE(std::filesystem::exists(user / "x.grid"));
}

// The test switches are read once per process: each case runs the tool in a process of its own.
TEST(GridObject, TestHillSwitch) {
    GameFolder game;
    TempDir user;
    game.archive("maps.gs", GsArchive().stored("a.grid", SampleMap::file()));
    game.archive("metro.gs", GsArchive().stored("scripts/init.script", "$g = new_grid(this);\n$g.loadFromFile(\"maps/a.grid\");\n"));
    // Missing numbers fall back to radius 40 and height 15, and text that is no number gives the
    // default centre as well.
    struct Case {
        const char* value;
        const char* log;
    } cases[] = {
        {"0,0", "test hill at 0,0, radius 40, height 15"},
        {"3,-6,12,2", "test hill at 3,-6, radius 12, height 2"},
        {"east", "test hill at 0,0, radius 40, height 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ChildOptions opts;
        // Set for the child process alone, so the switch does not reach the test process or the
        // next case.
        opts.env["VESK_TEST_HILL"] = c.value;
        const ChildResult r = runTool({"run", game.root().string(), "0", user.path().string()}, opts);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_THAT(r.out + r.err, HasSubstr(c.log));
    }
    // An empty value still turns the switch on and means the middle of the map, cell 4,3 of 8 x 6.
    // The second centre lies outside this small map, so just the start of the message is checked.
    for (const auto& [value, log] : {std::pair<const char*, const char*>{"", "test paint areas at 4.0,3.0: 48, 0 and 0 cells, 2 edges"},
                                     {"10,12.5", "test paint areas at 10.0,12.5: "}}) {
        ChildOptions paint;
        paint.env["VESK_TEST_PAINT_AREA"] = value;
        const ChildResult r = runTool({"run", game.root().string(), "0", user.path().string()}, paint);
        EXPECT_THAT(r.out + r.err, HasSubstr(log));
    }
}

TEST(GridObject, TestHillShape) {
    GridData map;
    map.width = 8;
    map.height = 6;
    map.heights.assign(48, 100);
    map.cellFlags.assign(48, 0);
    // Marks the cell to the right of the centre, which the hill would otherwise raise almost as
    // much as the centre itself.
    map.cellFlags[3 * 8 + 5] = engine::kCellHeightFixed;
    // The position counts from the middle of the map, so 0,0 falls on cell (4,3) of the 8 x 6 map.
    // Radius and height are the defaults of 40 and 15.
    engine::applyTestHill(map, "0,0");
    // At the centre cos(0): the whole 15 units, 15 * 256 / 3 = 1280 height units.
    EXPECT_EQ(map.heights[3 * 8 + 4], 100 + 1280);
    // One cell (3 units) away: t = 3 / 40.
    EXPECT_EQ(map.heights[3 * 8 + 3], 100 + static_cast<int>(std::round((std::cos(3.14159265358979 * 3 / 40) * 0.5 + 0.5) * 1280)));
    EXPECT_EQ(map.heights[3 * 8 + 5], 100);  // fixed by an item
    // The sum is clamped.
    map.heights.assign(48, 32000);
    map.cellFlags.assign(48, 0);
    engine::applyTestHill(map, "0,0,40,15");
    // 32000 + 1280 = 33280 is beyond 16 bits. Wrapping would turn the top of the hill into a deep
    // hole.
    EXPECT_EQ(map.heights[3 * 8 + 4], 32767);
}

// The test paint on a 64 x 64 map: each area covers the cells that share some of its surface,
// counted here with GEOS (the map's edge clips what lies outside), and the pattern leaves its
// paint-edge records (the counts of this implementation, pinned).
TEST(GridObject, TestPaintCoversTheCellsOfItsAreas) {
    struct Case {
        const char* value;
        double cx, cz;
        std::size_t edges;
    } cases[] = {
        {"", 32, 32, 280},
        {"30.5,33.25", 30.5, 33.25, 273},
        {"10,12.5", 10, 12.5, 143},  // cut by the map's west and north edges
    };
    // The cells of the ring's bounding box (within the map) that share some surface with it.
    const auto covered = [](const test::PlanePoints& ring) {
        // The box starts inside out, with the low side at 64 and the high side at 0, so that the
        // first point sets it. Points outside the map can still widen it, and the loops below cut
        // it back to cells 0 to 63.
        double x0 = 64, z0 = 64, x1 = 0, z1 = 0;
        for (const auto& [x, z] : ring) {
            x0 = std::min(x0, x), z0 = std::min(z0, z), x1 = std::max(x1, x), z1 = std::max(z1, z);
        }
        // Adds 1 for each cell whose shared area exceeds 1e-9. The small threshold leaves out
        // cells that touch the ring along an edge or at a corner, where rounding could give a tiny
        // area.
        std::size_t n = 0;
        for (int z = std::max(0, static_cast<int>(std::floor(z0))); z < std::min(64, static_cast<int>(std::ceil(z1))); ++z)
            for (int x = std::max(0, static_cast<int>(std::floor(x0))); x < std::min(64, static_cast<int>(std::ceil(x1))); ++x)
                n += test::geosIntersectionArea(ring, x, z, x + 1, z + 1) > 1e-9;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Two perpendicular half axes of a rectangle turned by 27 degrees: the first is 9.5 cells
        // long, the second 4.25, so the area measures 19 x 8.5 cells.
        const double ax = 8.464561979789497, az = 4.312909747525691, bx = 1.9294596238930721, bz = -3.7867777278005645;
        const test::PlanePoints rect{{c.cx + ax + bx, c.cz + az + bz},
                                     {c.cx + ax - bx, c.cz + az - bz},
                                     {c.cx - ax - bx, c.cz - az - bz},
                                     {c.cx - ax + bx, c.cz - az + bz}};
        test::PlanePoints circle;
        // The circle is a ring of 48 points, one every 7.5 degrees. The cells have to be counted
        // against this polygon, because a true circle would reach slightly further between the
        // points.
        for (int j = 0; j < 48; ++j)
            circle.emplace_back(c.cx + 14 + 7.5 * std::cos(j * 3.14159265358979323846 / 24),
                                c.cz - 12 + 7.5 * std::sin(j * 3.14159265358979323846 / 24));
        // The six points form an L shape with an inward corner at the fourth one, so filling its
        // bounding box or its convex hull would give too many cells.
        const double px = c.cx - 18, pz = c.cz + 6;
        const test::PlanePoints hexagon{{px, pz},           {px + 12.3, pz + 3.1}, {px + 10.7, pz + 9.4},
                                        {px + 5.6, pz + 8.1}, {px + 3.4, pz + 16.6}, {px - 2.1, pz + 15.2}};
        GridData map;
        map.width = map.height = 64;
        map.heights.assign(64 * 64, 0);
        map.cellFlags.assign(64 * 64, 0);
        // The switch takes its centre in cells from the map's corner, unlike the hill, which
        // counts units from the middle. The number of cells painted is visible only in the log
        // line, so that is captured.
        const std::string log = logOf([&] { engine::applyTestPaint(map, c.value); });
        char want[160];
        std::snprintf(want, sizeof want, "test paint areas at %.1f,%.1f: %zu, %zu and %zu cells, %zu edges", c.cx, c.cz,
                      covered(rect), covered(circle), covered(hexagon), c.edges);
        EXPECT_THAT(log, HasSubstr(want));
        // The logged number must match what was really stored, so the map is counted as well.
        EXPECT_EQ(map.paintEdges.size(), c.edges);
    }
}

} // namespace
