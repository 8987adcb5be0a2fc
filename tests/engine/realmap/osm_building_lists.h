#pragma once
// What the game's scripts hand the import's building stages: item templates made through
// "loadGridObject" with the "width" and "length" a script gives them, and script values (the
// building list table) made by running a piece of script. Also a rectangle outline and a
// street curve along cells of an OsmApplyWorld.
#include "core/text.h"
#include "engine/realmap/import_data.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/geometry.h"
#include "script/vm.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// Runs `source` as a script file of its own and returns its variable `name` (undefined when the
// script did not set it).
inline script::Value osmScriptValue(OsmApplyWorld& w, const std::string& source, const char16_t* name) {
    const script::Ref<script::Code> code = w.vm().compileSource(utf8ToUtf16(source), u"lists.script");
    if (!code) return {};
    const script::Value obj = w.vm().loadCompiled(code, u"lists.script", {}, {});
    if (!obj.is(script::Tag::Object)) return {};
    const script::Value* v = obj.objectPtr()->findVar(name);
    return v ? *v : script::Value();
}

// The building list table of `source`, which sets $lists.
inline script::Value osmListTable(OsmApplyWorld& w, const std::string& source) {
    return osmScriptValue(w, source, u"lists");
}

// A template whose "width" and "length" are set by script expressions (nullopt: not set).
inline void osmScriptTemplate(OsmApplyWorld& w, const std::string& name, std::optional<std::string> width,
                              std::optional<std::string> length) {
    const script::Value obj = w.call(u"loadGridObject", {script::Value::string(utf8ToUtf16(name)), script::Value::string(u"/t/a.object")});
    if (width) w.vm().setMember(obj, u"width", osmScriptValue(w, "$v = " + *width + ";", u"v"));
    if (length) w.vm().setMember(obj, u"length", osmScriptValue(w, "$v = " + *length + ";", u"v"));
}

// The axis-aligned rectangle [x0, x1] x [z0, z1], counter-clockwise from its low corner.
inline std::vector<engine::OsmPoint> osmRectOutline(double x0, double z0, double x1, double z1) {
    return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
}

// The rectangle of extents ex x ez centred on (cx, cz), turned by `degrees`.
inline std::vector<engine::OsmPoint> osmTurnedRect(double cx, double cz, double ex, double ez, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    std::vector<engine::OsmPoint> out;
    for (const auto& [u, v] : {std::pair{-1.0, -1.0}, std::pair{1.0, -1.0}, std::pair{1.0, 1.0}, std::pair{-1.0, 1.0}})
        out.push_back({cx + u * ex / 2 * c - v * ez / 2 * s, cz + u * ex / 2 * s + v * ez / 2 * c});
    return out;
}

// A small-road curve between two points given in cells of the world's map (world units are
// (x - W/2) * 3), added to the map; the street-point index is rebuilt from the map's curves.
inline void osmStreetBetween(OsmApplyWorld& w, double x0, double z0, double x1, double z1) {
    const auto wx = [&](double x) { return static_cast<float>((x - w.shape.width / 2.0) * 3.0); };
    const auto wz = [&](double z) { return static_cast<float>((z - w.shape.length / 2.0) * 3.0); };
    w.map().curves.push_back(straightCurve(wx(x0), wz(z0), wx(x1), wz(z1)));
    engine::osmRebuildStreetIndex(w.map());
}

// A fresh building phase: no cached lists, outside Europe, nothing excluded, no streets.
inline void osmFreshBuildingPhase(OsmApplyWorld& w) {
    engine::osmCategoryCache().clear();
    engine::osmSetInEurope(false);
    engine::osmSetExcludedTemplates({});
    w.map().curves.clear();
    engine::osmRebuildStreetIndex(w.map());
}

// Leaves the process-wide state as a fresh process has it (the street-point index outlives the
// map it was built from).
inline void osmEndBuildingPhase() {
    engine::osmCategoryCache().clear();
    engine::osmSetInEurope(false);
    engine::osmSetExcludedTemplates({});
    engine::osmRebuildStreetIndex(curveMap(1, 1, 3.0f));
}

// Runs `build` twice, each time on a world of its own: both give the same items, and some.
inline void osmExpectSameTwice(const std::function<std::string()>& build) {
    const std::string first = build();
    EXPECT_EQ(build(), first);
    EXPECT_NE(first.find("item"), std::string::npos);
}

// A footprint of the import: a single way of zone `zone` with this outline and id.
inline engine::OsmBuilding osmFootprintRecord(std::vector<engine::OsmPoint> outline, std::uint64_t id = 1,
                                              const char* zone = "residential") {
    engine::OsmBuilding b;
    b.zone = zone;
    b.osmId = id;
    b.outline = std::move(outline);
    b.isWay = 1;
    return b;
}

// A 64 x 48 world (or width x length) in a fresh building phase with an (empty) import and the
// building list table of `tableSource`; the phase ends with it.
struct OsmBuildingWorld : OsmApplyWorld {
    script::Value table;
    explicit OsmBuildingWorld(const std::string& tableSource = "$lists = map[];", OsmGround ground = OsmGround::Flat,
                              int width = 64, int length = 48)
        : OsmApplyWorld({width, length, ground}) {
        osmFreshBuildingPhase(*this);
        state.data = std::make_shared<engine::ImportData>();
        table = osmListTable(*this, tableSource);
    }
    ~OsmBuildingWorld() { osmEndBuildingPhase(); }
};

} // namespace vesk::test
