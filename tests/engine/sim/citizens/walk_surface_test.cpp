// The walk surface of maps loaded the way a script loads them: item templates with their walk
// and height bitmaps beside the model file, "loadFromFile", and the walk grid, decks, access
// points and entrances that result; the rebuild of an edited rectangle.
#include "engine/map/grid_object.h"
#include "engine/map/walk_maps.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/state.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/citizens/walk_surface.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using namespace engine::sim;
using engine::SimState;

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

// A picture of w x h pixels (24-bit, stored bottom-up) of one colour, with `paint` pixels
// (x, y from the top, colour) over it.
std::string walkBitmap(int w, int h, std::uint32_t fill, const std::vector<std::array<std::uint32_t, 3>>& paint = {}) {
    BmpSpec b;
    b.width = w;
    b.height = h;
    b.pixels.assign(static_cast<std::size_t>(w * h), fill);
    for (const auto& [x, y, c] : paint) b.pixels[y * static_cast<std::uint32_t>(w) + x] = c;
    return bmpFile(b);
}

struct WalkTemplate {
    std::string name;
    std::string script;  // the companion script: fields of the template
    std::string bitmap;  // beside the model as NAME.bmp; empty: none
    std::string heightBitmap;  // NAME-y.bmp; empty: none
};

// A map of w x h cells (terrain heights given per cell, 512 elsewhere) with the templates, items
// and curves given, loaded by a script.
struct WalkWorld {
    std::unique_ptr<ScriptedGame> game;
    WalkWorld(int w, int h, const std::vector<WalkTemplate>& templates, const std::vector<GridItemRecord>& items,
              const std::vector<GridCurveRecord>& curves = {}, const std::map<int, std::int16_t>& terrain = {}) {
        std::vector<std::pair<std::int16_t, std::uint16_t>> cells(static_cast<std::size_t>(w * h), {512, 0});
        for (const auto& [cell, height] : terrain) cells[static_cast<std::size_t>(cell)].first = height;
        std::vector<std::string> names;
        std::string init = "$g = new_grid(this);\n";
        std::vector<std::pair<std::string, std::string>> files;
        for (const WalkTemplate& t : templates) {
            names.push_back(t.name);
            init += "$g.loadGridObject(\"" + t.name + "\", \"/metro/w/" + t.name + ".object\");\n";
            files.push_back({"metro/w/" + t.name + ".object", "no model"});
            files.push_back({"metro/w/" + t.name + ".script", t.script});
            if (!t.bitmap.empty()) files.push_back({"metro/w/" + t.name + ".bmp", t.bitmap});
            if (!t.heightBitmap.empty()) files.push_back({"metro/w/" + t.name + "-y.bmp", t.heightBitmap});
        }
        std::vector<std::string> sections{gridTerrain(cells), gridItemSection(names, items, {})};
        if (!curves.empty()) sections.push_back(gridCurveSection(curves));
        GridHeader header;
        header.width = w;
        header.height = h;
        files.push_back({"maps/a.grid", gridFile(header, sections)});
        game = std::make_unique<ScriptedGame>(init + "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n", files);
    }
    SimState& s() {
        SimState* state = simOf(game->grid());
        if (!state) {
            std::string all;
            for (const std::string& e : game->errors) all += e + "\n";
            ADD_FAILURE() << "no simulation: " << all;
            static SimState none;
            return none;
        }
        return *state;
    }
    engine::ObjectObj* templateObject(const std::string& name) {
        auto it = game->grid()->templateObjects.find(name);
        return it == game->grid()->templateObjects.end() ? nullptr : dynamic_cast<engine::ObjectObj*>(it->second.get());
    }
};

GridItemRecord walkItem(std::uint16_t templ, std::int16_t x, std::int16_t z, std::int16_t height = 512) {
    GridItemRecord r;
    r.templateIndex = templ;
    r.x = x;
    r.z = z;
    r.height = height;
    return r;
}

TEST(TemplateWalkMaps, BitmapsBesideTheModel) {
    // 8 x 4 for a 2 x 1 template: the top pixel row (stored last) is walk row 0 of both cells.
    const std::string topRow = walkBitmap(8, 4, 0, {{0, 0, kRed}, {1, 0, kRed}, {2, 0, kRed}, {3, 0, kRed}, {4, 0, kRed}, {5, 0, kRed},
                                                    {6, 0, kRed}, {7, 0, kRed}});
    const std::string colours =
        walkBitmap(4, 4, 0, {{0, 0, 0xFFFF00}, {1, 0, 0x00FFFF}, {2, 0, kBlue}, {3, 0, kGreen}, {0, 1, 0xFF00FF}, {1, 1, 0xFEFEFE}});
    BmpSpec cut;
    cut.width = 4;
    cut.height = 4;
    cut.pixels.assign(16, kRed);
    cut.cutTo = 54 + 20;
    WalkWorld w(4, 4,
                {{"wide", "this.width = 2;\n", topRow, ""},
                 {"colours", "", colours, ""},
                 {"narrow", "this.width = 2;\n", walkBitmap(7, 4, kRed), ""},
                 {"cut", "", bmpFile(cut), ""},
                 {"garbage", "", "BM not a picture", ""},
                 {"none", "", "", ""}},
                {});
    script::VM& vm = w.game->vm();
    const std::vector<std::uint32_t>* wide = templateWalkMap(vm, w.templateObject("wide"), 2, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(*wide, (std::vector<std::uint32_t>{0xAAu, 0xAAu}));
    const std::vector<std::uint32_t>* colour = templateWalkMap(vm, w.templateObject("colours"), 1, 1);
    ASSERT_NE(colour, nullptr);
    // Yellow 2, cyan 3, blue 1, green 3; magenta 2 (red decides), near-white 0.
    EXPECT_EQ((*colour)[0], 2u | 3u << 2 | 1u << 4 | 3u << 6 | 2u << 8);
    struct NoneCase {
        const char* name;
        int width;
    } none[] = {{"narrow", 2}, {"cut", 1}, {"garbage", 1}, {"none", 1}};
    for (const NoneCase& c : none) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(templateWalkMap(vm, w.templateObject(c.name), c.width, 1), nullptr);
        const std::uint64_t reads = walkBitmapReads;
        EXPECT_EQ(templateWalkMap(vm, w.templateObject(c.name), c.width, 1), nullptr);
        EXPECT_EQ(walkBitmapReads, reads);  // remembered: the file is not read again
    }
    // A ported map answers without the disk; an empty one means none.
    setPortWalkMap(w.templateObject("wide"), {});
    EXPECT_EQ(templateWalkMap(vm, w.templateObject("wide"), 2, 1), nullptr);
    setPortWalkMap(w.templateObject("none"), {0x5u});
    ASSERT_NE(templateWalkMap(vm, w.templateObject("none"), 1, 1), nullptr);
}

// Walk values as words: every slot at v, or the slots listed at v over `base`.
std::uint32_t allSlots(int v) {
    std::uint32_t word = 0;
    for (int k = 0; k < 16; ++k) word |= static_cast<std::uint32_t>(v) << (2 * k);
    return word;
}

TEST(WalkSurface, DeckDiagonalAndFootpathStamps) {
    // 4 x 3 cells of 3 units. Item 0: a deck item (own height, flag 0x0004) 600 units over raised
    // terrain at (0, 0), paved by its bitmap. Item 1: a diagonal piece at (1, 0) covering only its
    // low-y triangle, without a walk map. A footpath curve along z = 2.25 at height 6.
    GridCurveRecord path;
    path.startPoint[0] = -9;
    path.startPoint[1] = 6;
    path.startPoint[2] = 2.25f;
    path.endPoint[0] = 9;
    path.endPoint[1] = 6;
    path.endPoint[2] = 2.25f;
    path.startHandle = path.endHandle = 6;
    path.kindWord = 3;
    WalkWorld w(4, 3, {{"deck", "this.flags = 5;\n", walkBitmap(4, 4, kRed), ""}, {"diag", "this.type = 5;\nthis.diagonals = 272;\n", "", ""}},
                {walkItem(0, 0, 0, 1112), walkItem(1, 1, 0)}, {path}, {{0, 600}});
    SimState& s = w.s();
    // Row 1's last slot row lies 1.125 from the path, row 2's first three rows within 1.5.
    const std::uint32_t open = 0xFFFFFFFFu, edge = 0xAAFFFFFFu, path3 = 0xFFAAAAAAu;
    EXPECT_EQ(s.walkBits, (std::vector<std::uint32_t>{0u, 0xFFFFC300u, open, open,  // row 0
                                                      edge, edge, edge, edge,       // row 1
                                                      path3, path3, path3, path3}));
    EXPECT_EQ(s.walkCellHeight, (std::vector<std::int32_t>{-1, -1, -1, -1, 512, 512, 512, 512, 512, 512, 512, 512}));
    EXPECT_EQ(s.walkLayerIndex, (std::vector<std::int32_t>{0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    ASSERT_EQ(s.walkLayers.size(), 1u);
    ASSERT_EQ(s.walkLayers[0].size(), 1u);
    EXPECT_EQ(s.walkLayers[0][0].height, 1112);
    EXPECT_EQ(s.walkLayers[0][0].bits, allSlots(2));
    EXPECT_EQ(s.walkLayerMax, 1);
    // The deck's access point: its first paved slot, on layer 1.
    ASSERT_EQ(s.itemAccess.count(0), 1u);
    EXPECT_EQ(s.itemAccess[0].cells, (std::vector<WalkPos>{walkPos(0, 0, 1)}));
    EXPECT_EQ(s.itemAccess.count(1), 0u);

    // Restamping a rectangle past the map's edges is clamped and gives the same surface; one
    // wholly outside changes nothing.
    const std::vector<std::uint32_t> bits = s.walkBits;
    const auto layers = s.walkLayers;
    s.walkBits.assign(s.walkBits.size(), 0x12345678u);
    restampWalk(s, 10, 10, 20, 20);
    EXPECT_EQ(s.walkBits, std::vector<std::uint32_t>(12, 0x12345678u));
    restampWalk(s, -5, -5, 100, 100);
    EXPECT_EQ(s.walkBits, bits);
    ASSERT_EQ(s.walkLayers.size(), 1u);
    EXPECT_EQ(s.walkLayers[0].size(), 1u);
    EXPECT_EQ(s.walkLayers[0][0].bits, layers[0][0].bits);
}

TEST(WalkSurface, JunctionsAreCrossedOnTheRoadAndPavedOnFootpaths) {
    // Three curves of one kind meet at the world origin, the corner of cells (3, 3) and (4, 4) of
    // an 8 x 8 map: the walk cell next to the centre is road surface (1) in a road junction and
    // pavement (2) in a footpath junction, whatever the curves stamped there first.
    struct Case {
        int kind, value;
    } cases[] = {{0, 1}, {3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<GridCurveRecord> arms;
        for (const std::array<float, 2> d : {std::array<float, 2>{-1, 0}, {1, 0}, {0, 1}}) {
            GridCurveRecord arm;
            arm.startDir[0] = d[0];
            arm.startDir[1] = d[1];
            arm.endDir[0] = d[0];
            arm.endDir[1] = d[1];
            arm.endPoint[0] = 9 * d[0];
            arm.endPoint[2] = 9 * d[1];
            arm.startHandle = arm.endHandle = 3;
            arm.kindWord = static_cast<std::uint32_t>(c.kind);
            arms.push_back(arm);
        }
        WalkWorld w(8, 8, {}, {}, arms);
        SimState& s = w.s();
        EXPECT_EQ(walkValue(s.walkBits[4 * 8 + 4], 0), c.value);
        EXPECT_EQ(walkValue(s.walkBits[3 * 8 + 3], 15), c.value);
    }
}

TEST(WalkSurface, EightHeightsOnOneCellMakeSevenDecks) {
    // Eight stacked items at eight heights, then a paved item at the first height again: its
    // values merge into that deck (a closed cell stays closed, a road cell stays road).
    std::vector<GridItemRecord> items;
    for (int i = 0; i < 8; ++i) items.push_back(walkItem(0, 2, 1, static_cast<std::int16_t>(700 + 100 * i)));
    items.push_back(walkItem(1, 2, 1, 700));
    WalkWorld w(4, 3,
                {{"stack", "this.flags = 1;\n", walkBitmap(4, 4, kRed, {{0, 0, kBlue}, {1, 0, 0}}), ""},
                 {"paved", "this.flags = 1;\n", walkBitmap(4, 4, kGreen), ""}},
                items);
    SimState& s = w.s();
    const std::int32_t index = s.walkLayerIndex[1 * 4 + 2];
    ASSERT_GE(index, 0);
    const std::vector<WalkLayer>& decks = s.walkLayers[static_cast<std::size_t>(index)];
    ASSERT_EQ(decks.size(), 7u);
    const std::uint32_t stacked = (allSlots(2) & ~0xFu) | 1u;  // slot 0 road, slot 1 closed, the rest paved
    EXPECT_EQ(decks[0].height, 700);
    EXPECT_EQ(decks[0].bits, (allSlots(3) & ~0xFu) | 1u);
    for (std::size_t n = 1; n < decks.size(); ++n) {
        EXPECT_EQ(decks[n].height, 700 + 100 * static_cast<int>(n));
        EXPECT_EQ(decks[n].bits, stacked);  // a fresh deck takes the item's values
    }
    EXPECT_EQ(s.walkLayerMax, 7);
    EXPECT_EQ(s.walkBits[1 * 4 + 2], 0xFFFFFFFFu);  // neither 0x0004 nor a height map: the ground stays
    // The eighth item found no deck: its access point is on the ground.
    EXPECT_EQ(s.itemAccess[7].cells, (std::vector<WalkPos>{walkPos(10, 4, 0)}));
    EXPECT_EQ(s.itemAccess[6].cells, (std::vector<WalkPos>{walkPos(10, 4, 7)}));
}

TEST(WalkSurface, HeightMapsRaiseTheDeckPerCell) {
    // A 2 x 1 item whose height bitmap lifts its second cell by 2 x 100 units: two decks at two
    // heights, the ground under both blocked (both decks are within 320 of the terrain).
    // Ramps (flag 0x10: 16 units a cell) rise along x, turned half round against it; with flag
    // 0x4000 the ramp ends at its base height instead of starting there.
    GridItemRecord turned = walkItem(1, 2, 2, 612);
    turned.rotation = 2;
    WalkWorld w(4, 3,
                {{"ramp", "this.width = 2;\n", walkBitmap(8, 4, kRed), walkBitmap(2, 1, 0, {{1, 0, 0x640000}})},
                 {"slope", "this.width = 2;\nthis.flags = 17;\n", walkBitmap(8, 4, kRed), ""},
                 {"sunk", "this.width = 2;\nthis.flags = 16401;\n", walkBitmap(8, 4, kRed), ""}},
                {walkItem(0, 1, 1, 612), walkItem(1, 0, 0, 612), turned, walkItem(2, 2, 0, 612)});
    SimState& s = w.s();
    struct RampCase {
        int cell, height;
    } ramps[] = {{0, 612}, {1, 628}, {10, 644}, {11, 628}, {2, 580}, {3, 596}};  // flag 0x4000 first lowers by the length
    for (const RampCase& r : ramps) {
        SCOPED_TRACE(r.cell);
        ASSERT_GE(s.walkLayerIndex[static_cast<std::size_t>(r.cell)], 0);
        EXPECT_EQ(s.walkLayers[static_cast<std::size_t>(s.walkLayerIndex[static_cast<std::size_t>(r.cell)])][0].height, r.height);
    }
    ASSERT_GE(s.walkLayerIndex[5], 0);
    ASSERT_GE(s.walkLayerIndex[6], 0);
    EXPECT_EQ(s.walkLayers[static_cast<std::size_t>(s.walkLayerIndex[5])][0].height, 612);
    EXPECT_EQ(s.walkLayers[static_cast<std::size_t>(s.walkLayerIndex[6])][0].height, 812);
    EXPECT_EQ(s.walkBits[5], 0u);
    EXPECT_EQ(s.walkBits[6], 0u);
}

TEST(WalkSurface, EntrancesComeFromVerifiedAccessPointsElseTheRingSearch) {
    // Two houses (type 16: entrances on the ground only) with paving beside them. The closed one's
    // only paved slot is walled in; the open one's paved row runs out to the paving.
    const std::string closed = walkBitmap(4, 4, 0, {{1, 1, kRed}});
    const std::string opened = walkBitmap(4, 4, 0, {{1, 1, kRed}, {2, 1, kRed}, {3, 1, kRed}});
    WalkWorld w(16, 8,
                {{"closed", "this.type = 16;\n", closed, ""},
                 {"opened", "this.type = 16;\n", opened, ""},
                 {"paving", "this.type = 5;\n", walkBitmap(4, 4, kRed), ""}},
                {walkItem(0, 2, 2), walkItem(2, 3, 2), walkItem(1, 10, 2), walkItem(2, 11, 2)});
    SimState& s = w.s();
    EXPECT_EQ(s.itemAccess[0].cells, (std::vector<WalkPos>{walkPos(9, 9, 0)}));
    EXPECT_EQ(itemEntrance(s, 0), walkPos(12, 8, 0));  // ring 1: the paving's first slot
    EXPECT_TRUE(s.itemAccess[0].verified);
    EXPECT_TRUE(s.itemAccess[0].cells.empty());
    EXPECT_EQ(itemEntrance(s, 2), walkPos(41, 9, 0));
    EXPECT_EQ(s.itemAccess[2].cells, (std::vector<WalkPos>{walkPos(41, 9, 0)}));
}

TEST(WalkSurface, RestampSendsOnlyWalkersWhosePathIsAhead) {
    WalkWorld w(8, 4, {{"paving", "this.type = 5;\n", walkBitmap(4, 4, kRed), ""}}, {walkItem(0, 1, 1)});
    SimState& s = w.s();
    s.walkers.resize(2);
    for (Walker& walker : s.walkers) {
        walker.active = 1;
        walker.speed = 1;
    }
    // Walker 0 will cross cell (5, 1); walker 1 crossed it already.
    s.walkers[0].path = {walkPos(8, 5, 0), walkPos(12, 5, 0), walkPos(21, 5, 0), walkPos(28, 5, 0)};
    s.walkers[0].pathPos = 1;
    s.walkers[1].path = {walkPos(21, 6, 0), walkPos(26, 6, 0), walkPos(29, 6, 0)};
    s.walkers[1].pathPos = 1;
    const std::vector<WalkPos> kept = s.walkers[1].path;
    restampWalk(s, 5, 1, 5, 1);
    // Far from any focus: sent off again on a timer from its last position to its goal.
    EXPECT_EQ(s.walkers[0].path, (std::vector<WalkPos>{walkPos(28, 5, 0)}));
    EXPECT_EQ(s.walkers[0].pathPos, 1u);
    EXPECT_FLOAT_EQ(s.walkers[0].timer, 20 * 3 / 4.0f);  // 20 walk cells of 0.75 units at speed 1
    EXPECT_EQ(s.walkers[1].path, kept);
    EXPECT_FLOAT_EQ(s.walkers[1].timer, -1.0f);
}

// Everything the restamping writes, comparable as a whole.
struct WalkSnapshot {
    std::vector<std::uint32_t> bits;
    std::vector<std::int32_t> heights, layerIndex;
    std::vector<std::vector<std::pair<std::int32_t, std::uint32_t>>> layers;
    std::int32_t layerMax = 0;
    std::map<std::uint32_t, std::pair<std::vector<WalkPos>, bool>> access;
    std::vector<std::vector<WalkPos>> paths;
    std::uint64_t pathsFound = 0;  // each walker sent off again finds one
    bool operator==(const WalkSnapshot&) const = default;
};

WalkSnapshot walkSnapshot(const SimState& s) {
    WalkSnapshot out{s.walkBits, s.walkCellHeight, s.walkLayerIndex, {}, s.walkLayerMax, {}, {}};
    for (const std::vector<WalkLayer>& decks : s.walkLayers) {
        auto& copy = out.layers.emplace_back();
        for (const WalkLayer& d : decks) copy.emplace_back(d.height, d.bits);
    }
    for (const auto& [item, a] : s.itemAccess) out.access[item] = {a.cells, a.verified};
    for (const Walker& w : s.walkers) out.paths.push_back(w.path);
    out.pathsFound = s.pathCount;
    return out;
}

TEST(WalkSurface, AreasRestampedTogetherMatchEachRestampedAlone) {
    // A 40 x 24 map: pavings, two 6 x 5 pavings, a deck over the ground, single cells on the
    // rectangles' edges and in the map's corner; a diagonal road, a footpath and a tunnel across
    // the rectangles' borders, three arms meeting in a junction, and a road running off the map.
    // The walk grid is emptied, then the rectangles (overlapping ones, one cutting the large
    // paving, one past the map's edge, one wholly outside) are stamped once through the batch and
    // once one by one: the same cells, decks, access lists and walker paths result. Two rectangles
    // hold only the far corner of a large paving, 4 cells from its origin.
    const auto curve = [](float x0, float z0, float x1, float z1, std::uint32_t kindWord) {
        GridCurveRecord c;
        const float dx = x1 - x0, dz = z1 - z0, len = std::sqrt(dx * dx + dz * dz);
        c.startPoint[0] = x0;
        c.startPoint[2] = z0;
        c.endPoint[0] = x1;
        c.endPoint[2] = z1;
        c.startDir[0] = c.endDir[0] = dx / len;
        c.startDir[1] = c.endDir[1] = dz / len;
        c.startHandle = c.endHandle = len / 3;
        c.kindWord = kindWord;
        return c;
    };
    const std::vector<GridCurveRecord> curves = {
        curve(-50, -30, 50, 30, 0),  curve(-55, 10, 55, 10, 3),   curve(-50, 25, -10, 25, 0 | 2 << 8),
        curve(20, -20, 35, -20, 0),  curve(20, -20, 5, -20, 0),   curve(20, -20, 20, -5, 0),
        curve(40, -40, 70, 0, 1)};
    std::vector<GridItemRecord> items = {walkItem(0, 2, 2),  walkItem(0, 10, 3),  walkItem(0, 17, 17), walkItem(1, 24, 8),
                                         walkItem(2, 30, 18, 1112), walkItem(3, 9, 9), walkItem(3, 15, 0), walkItem(3, 39, 23),
                                         walkItem(3, 20, 14), walkItem(3, 29, 16), walkItem(1, 12, 3)};
    const std::vector<WalkTemplate> templates = {{"paving", "this.type = 5;\n", walkBitmap(4, 4, kRed), ""},
                                                 {"big", "this.type = 5;\nthis.width = 6;\nthis.length = 5;\n", walkBitmap(24, 20, kGreen), ""},
                                                 {"deck", "this.flags = 5;\n", walkBitmap(4, 4, kRed), ""},
                                                 {"post", "this.type = 5;\n", walkBitmap(4, 4, kRed, {{1, 1, 0}}), ""}};
    const std::vector<std::array<int, 4>> rects = {{0, 0, 9, 9},      {8, 8, 20, 14},   {23, 7, 25, 9},   {29, 17, 29, 17},
                                                   {35, 20, 45, 30},  {50, 50, 60, 60}, {-5, -5, 3, 3},   {14, 0, 16, 23},
                                                   {18, 15, 27, 23},  {28, 11, 29, 12}, {16, 5, 17, 6},   {0, 0, 39, 23}};
    WalkWorld batch(40, 24, templates, items, curves), single(40, 24, templates, items, curves);
    const WalkSnapshot loaded = walkSnapshot(batch.s());
    for (SimState* s : {&batch.s(), &single.s()}) {
        s->walkers.resize(1);
        s->walkers[0].active = 1;
        s->walkers[0].speed = 1;
        // Its path ahead lies in the rectangle past the map's edge; sent off again there, its new
        // path from (0, 2) crosses rectangles later in the list, which send it off once more.
        s->walkers[0].path = {walkPos(2, 10, 0), walkPos(150, 90, 0), walkPos(150, 92, 0)};
        s->walkers[0].pathPos = 1;
        s->viewPosKnown = true;
        s->viewPos = {0, 0, 0};
        resetWalkGrid(*s, *batch.game->grid()->data);
    }
    const WalkSnapshot empty = walkSnapshot(batch.s());
    for (std::size_t n : {std::size_t{2}, rects.size() - 1, rects.size()}) {
        SCOPED_TRACE(n);
        const std::vector<std::array<int, 4>> some(rects.begin(), rects.begin() + static_cast<std::ptrdiff_t>(n));
        restampWalkAreas(batch.s(), some);
        for (const auto& r : some) restampWalk(single.s(), r[0], r[1], r[2], r[3]);
        const WalkSnapshot got = walkSnapshot(batch.s()), want = walkSnapshot(single.s());
        EXPECT_EQ(got.bits, want.bits);
        EXPECT_EQ(got.heights, want.heights);
        EXPECT_EQ(got.layerIndex, want.layerIndex);
        EXPECT_EQ(got.layers, want.layers);
        EXPECT_EQ(got.access, want.access);
        EXPECT_EQ(got.paths, want.paths);
        EXPECT_EQ(got.pathsFound, want.pathsFound);
        EXPECT_TRUE(got == want);
        EXPECT_NE(got.bits, empty.bits);
    }
    // The last rectangle covers the map: the surface of the load again.
    EXPECT_EQ(walkSnapshot(batch.s()).bits, loaded.bits);
    EXPECT_EQ(walkSnapshot(batch.s()).layers, loaded.layers);
}

TEST(WalkSurface, MapsTooWideForWalkPositionsGetNoWalkGrid) {
    WalkWorld w(20000, 1, {{"paving", "this.type = 5;\n", walkBitmap(4, 4, kRed), ""}}, {walkItem(0, 1, 0)});
    SimState& s = w.s();
    EXPECT_EQ(s.walkWidth, 0);
    EXPECT_TRUE(s.walkBits.empty());
    EXPECT_EQ(occurrences(w.game->log(), "citizens: off: the map of 20000 x 1 cells is larger than the walk grid allows"), 1u);
    restampWalk(s, 0, 0, 10, 0);  // no grid: nothing to do
    EXPECT_TRUE(s.walkBits.empty());
}

} // namespace
} // namespace vesk::test
