// The street phase of the applier as the scripts drive it: a record with roads published as
// ready, then "veskOsmApply" called until the import is done; the street curves in the map, the
// summary line, track spurs that end in the open, and the road cells under every item.
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/realmap/osm_apply.h"
#include "engine/realmap/osm_apply_state.h"
#include "script/binding.h"
#include "tests/engine/item_game.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

const char* const kStreetsApplyInit =
    "$g = new_grid(this);\n$g.setSize(64, 64);\n"
    "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
    "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
    "$catalogue = map[];\n$plants = [];\n";

struct StreetsApplyGame : ItemGame {
    StreetsApplyGame() : ItemGame(kStreetsApplyInit) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        map().heights.assign(64 * 64, 0);
        map().cellFlags.assign(64 * 64, 0);
        map().cellSize = 3.0f;
    }
    bool apply(double budget) {
        const Value r = ScriptedGame::call(grid(), u"veskOsmApply",
                                           {Value::object(var(u"mv")), *engine->root->findVar(u"catalogue"),
                                            *engine->root->findVar(u"plants"), Value::number(static_cast<float>(budget))});
        return vm().truthy(r);
    }
    engine::OsmApplyState* running() { return engine::osmApplySlot().get(); }
    // The import status as the dialog reads it: state, step, progress, message.
    std::string status() {
        const Value v = vm().call(*vm().findGlobal(u"veskOsmImportStatus"), {});
        std::string out;
        for (const Value& e : v.arrayObj()->elements) out += (out.empty() ? "" : ",") + utf16ToUtf8(vm().toStr(e));
        return out;
    }
};

} // namespace

// The curve pass is skipped without roads; a map with one street gets it as a curve.
TEST(OsmApplyStreets, AStreetBecomesACurveAndTheSummaryCountsIt) {
    StreetsApplyGame g;
    ImportRecordBuilder b(64, 64);
    b.road(0, {{20, 30}, {44, 30}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    ASSERT_EQ(g.map().curves.size(), 1u);
    const engine::GridData::CurveRoad& c = g.map().curves[0];
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.level, 0);
    EXPECT_NEAR(c.startPoint[0], (20 - 32) * 3.0f, 0.01f);
    EXPECT_NEAR(c.endPoint[0], (44 - 32) * 3.0f, 0.01f);
    EXPECT_NE(g.log().find("osm: streets: 1 curves, 0 edge stubs, "), std::string::npos) << g.log();
    EXPECT_NE(g.log().find("osm: applied: 1 curves, "), std::string::npos) << g.log();
}

// Tracks that end in the open inside the map go; one that reaches the edge zone stays.
TEST(OsmApplyStreets, TrackChainsEndingInTheOpen) {
    struct Case {
        const char* name;
        std::vector<engine::OsmPoint> line;
        std::size_t curves;
        bool droppedLine;
    };
    const std::vector<Case> cases = {
        {"isolated inside", {{10, 30}, {50, 30}}, 0, true},
        {"reaching the edge zone", {{1, 30}, {50, 30}}, 1, false},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.road(5, c.line);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        EXPECT_EQ(g.map().curves.size(), c.curves) << c.name;
        EXPECT_EQ(g.log().find("track legs ending in the open dropped") != std::string::npos, c.droppedLine)
            << c.name << g.log();
    }
}

// Without roads, blocks or runs the phase only marks the cells under every item, also those that
// stood before the import, as road, and the buildings phase follows in the same call.
TEST(OsmApplyStreets, WithoutRoadsOnlyRoadCellsAreMarked) {
    StreetsApplyGame g;
    g.tpl("box", Tpl{2, 3});
    g.build({"box"}, {at(0, 10, 12)});
    ImportRecordBuilder b(64, 64);
    engine::osmPublishImport(b.record);
    EXPECT_FALSE(g.apply(0));  // phases 0 and 1
    EXPECT_FALSE(g.apply(0));  // phases 2, 3 and 4
    ASSERT_NE(g.running(), nullptr);
    EXPECT_GE(g.running()->phase, 4);
    std::vector<std::string> road;
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x)
            if (g.running()->cells[static_cast<std::size_t>(z) * 64 + x] == static_cast<std::uint8_t>(engine::OsmCellClass::Road))
                road.push_back(std::to_string(x) + "," + std::to_string(z));
    EXPECT_EQ(road, (std::vector<std::string>{"10,12", "11,12", "10,13", "11,13", "10,14", "11,14"}));
    EXPECT_TRUE(g.map().curves.empty());
}

// A roundabout with four arms becomes a ring of four one-way quarter arcs whose handles make
// circular arcs of radius 4 + 4.5 x 4 = 22; the arms end on the ring.
TEST(OsmApplyStreets, ARoundaboutBecomesARingOfArcs) {
    StreetsApplyGame g;
    ImportRecordBuilder b(64, 64);
    std::vector<engine::OsmPoint> ring;
    for (int k = 0; k <= 8; ++k) {
        const double a = k * 3.14159265358979 / 4;
        ring.push_back({32 + 4 * std::cos(a), 32 + 4 * std::sin(a)});
    }
    b.road(0, ring);
    b.record->roads.back().roundabout = 1;
    b.record->roads.back().lanes = 2;
    b.road(0, {{36, 32}, {52, 32}}).road(0, {{28, 32}, {12, 32}}).road(0, {{32, 36}, {32, 52}}).road(0, {{32, 28}, {32, 12}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    std::vector<const engine::GridData::CurveRoad*> arcs;
    for (const engine::GridData::CurveRoad& c : g.map().curves)
        if (c.flags & 0x80) arcs.push_back(&c);
    ASSERT_EQ(arcs.size(), 4u) << g.log();
    const float handle = static_cast<float>(std::tan(3.14159265358979 / 8) * 22 * 4 / 3);
    for (const engine::GridData::CurveRoad* c : arcs) {
        EXPECT_EQ(c->flags, 0xA0);
        EXPECT_EQ(c->kind, 0);
        EXPECT_NEAR(c->startHandle, handle, 1e-3f);
        EXPECT_NEAR(c->endHandle, handle, 1e-3f);
        // Both ends on the circle of radius 22 around the ring's centre.
        EXPECT_NEAR(std::hypot(c->startPoint[0], c->startPoint[2]), 22.0f, 0.05f);
        EXPECT_NEAR(std::hypot(c->endPoint[0], c->endPoint[2]), 22.0f, 0.05f);
    }
    EXPECT_EQ(g.map().curves.size(), 8u) << g.log();
}

// A street sampled along a tram line over 60 % of its length gets tram tracks (flag bit 2);
// about half of it does not. The street runs from cell 20 to 44, one sample per cell, and a
// sample counts within 2.5 cells of the line.
TEST(OsmApplyStreets, TramTracksOnStreetsAlongATramLine) {
    struct Case {
        double tramEnd;
        std::uint8_t flags;
        const char* line;
    };
    for (const Case& c : {Case{36, 0x04, "osm: 1 tram lines, 1 street curves with tram tracks"},
                          Case{30, 0x00, "osm: 1 tram lines, 0 street curves with tram tracks"}}) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.road(0, {{20, 30}, {44, 30}});
        b.record->tramLines.push_back({{20, 30.5}, {c.tramEnd, 30.5}});
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10));
        ASSERT_EQ(g.map().curves.size(), 1u) << c.tramEnd;
        EXPECT_EQ(g.map().curves[0].flags & 0x04, c.flags) << c.tramEnd;
        EXPECT_NE(g.log().find(c.line), std::string::npos) << c.tramEnd << g.log();
    }
}
