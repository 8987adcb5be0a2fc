// Phase 3 of the applier: buildings on the imported footprints, time-sliced by footprint.
#include "engine/realmap/apply/buildings.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/members.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/plots.h"
#include "engine/realmap/build/proc_buildings.h"
#include "engine/realmap/state.h"
#include "engine/realmap/build/streets/graph.h"
#include "engine/realmap/build/yards.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// The applier's progress step of the building phase.
constexpr std::int32_t kBuildingsProgressStep = 7;

// VESK_DEBUG_OSM_BUILDINGS: every category of the building list table with its templates.
void logBuildingCategories(script::VM& vm, GridObj* grid, const script::Value& catalogue) {
    // A catalogue that does not resolve to a map lists nothing; only this debug output is skipped,
    // and the phase goes on.
    const script::Value table = vm.resolve(catalogue);
    if (!table.is(script::Tag::Map)) return;
    // Keys are copied first: listing a category runs no script, but the map is the script's.
    std::vector<std::string> categories;
    for (const script::MapPair& pair : *table.mapObj()) categories.push_back(utf16ToUtf8(vm.toStr(pair.key)));
    for (const std::string& category : categories) {
        std::string list;
        for (const OsmCategoryTemplate& t : osmCategoryTemplates(vm, grid, catalogue, category))
            list += formatString("%s(%dx%d) ", t.name.c_str(), t.width, t.length);
        logWrite(LogLevel::Info, formatString("osm: buildings '%s': %s", category.c_str(), list.c_str()));
    }
}

// VESK_DEBUG_OSM_PROPS: every template of the grid's catalogue, in name order.
void logCatalogueTemplates(script::VM& vm, GridObj* grid) {
    // Names and object pointers are gathered first, so the member lookups below do not run inside
    // a walk over templateObjects.
    std::vector<std::pair<std::string, script::Object*>> templates;
    for (const auto& [name, object] : grid->templateObjects) templates.emplace_back(name, object.get());
    for (const auto& [name, object] : templates) {
        const OsmFootprint fp = osmTemplateFootprint(vm, grid, name);
        // Stays -1 in the log when the name has no object or the object has no type member.
        std::int32_t type = -1;
        if (object)
            if (const std::optional<script::Value> v = templateMember(vm, object, u"type")) type = vm.toInt(*v);
        logWrite(LogLevel::Info, formatString("osm: template %s %dx%d type %d", name.c_str(), fp.width, fp.length, type));
    }
}

// Where VESK_DEBUG_OSM_PAINT asks for left-out footprints: world x, z and a radius.
struct LeftOutProbe {
    bool on = false;
    double x = 0, z = 0, r = 60;
};

// Reads the probe as "x,z,r". Numbers are taken from the left and stop at the first that does not
// parse, so the rest keep their defaults: "100,-50" gives x 100, z -50 and radius 60. Without the
// variable the probe stays off.
LeftOutProbe leftOutProbe() {
    LeftOutProbe probe;
    const char* value = envVar("VESK_DEBUG_OSM_PAINT");
    if (!value) return probe;
    probe.on = true;
    float x = 0, z = 0, r = 60;
    std::sscanf(value, "%f,%f,%f", &x, &z, &r);
    probe.x = x;
    probe.z = z;
    probe.r = r;
    return probe;
}

// One line for a left-out footprint near the probe: its cells by class.
void reportLeftOut(const LeftOutProbe& probe, const GridData& map, const OsmApplyState& state, const OsmBuilding& b) {
    if (!probe.on || b.outline.empty()) return;
    const OsmPoint mean = osmOutlineMean(b.outline);
    const double cell = map.cellSize;
    // Outlines are in cells counted from the map's corner, world coordinates start at its centre.
    // With a width of 200 and a cell size of 16, a mean x of 150 becomes (150 - 100) * 16 = 800.
    const double wx = (mean.x - map.width / 2.0) * cell, wz = (mean.z - map.height / 2.0) * cell;
    // Written as a negated <= so that a NaN distance or radius also leaves the footprint out of
    // the log.
    if (!(std::hypot(wx - probe.x, wz - probe.z) <= probe.r)) return;
    const OsmBounds box = osmOutlineBounds(b.outline);
    // One counter per cell class; classes of 7 and above share the last one. The log line prints
    // just some of them, so its class numbers can add up to less than the cells inside.
    std::array<std::int32_t, 8> byClass{};
    std::int32_t inside = 0;
    // Clamped to the grid before the conversion, so far outlines cost nothing.
    const auto from = [](double v, std::int32_t hi) { return static_cast<std::int32_t>(std::clamp(std::floor(v), 0.0, double(hi))); };
    // Both ends are inclusive. On a map 100 cells wide, an outline from -3.2 to 250.7 is scanned
    // from column 0 to 99.
    const std::int32_t x0 = from(box.minX, map.width - 1), x1 = from(box.maxX, map.width - 1);
    const std::int32_t z0 = from(box.minZ, map.height - 1), z1 = from(box.maxZ, map.height - 1);
    for (std::int32_t z = z0; z <= z1 && map.width > 0 && map.height > 0; ++z)
        for (std::int32_t x = x0; x <= x1; ++x) {
            // A cell belongs to the footprint when its centre lies inside the outline.
            if (!osmInsidePolygon(b.outline, {x + 0.5, z + 0.5})) continue;
            const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
            // A cell beyond the class map counts as class 0 and is reported as free.
            const std::uint8_t cls = at < state.cells.size() ? state.cells[at] : 0;
            ++byClass[std::min<std::size_t>(cls, 7)];
            ++inside;
        }
    logWrite(LogLevel::Info,
             formatString("osm: building %llu left out at world %.0f, %.0f: %s%s %.0fx%.0f, %d cells (free %d road %d bld %d "
                          "tree %d paved %d)",
                          static_cast<unsigned long long>(b.osmId), wx, wz, b.zone.c_str(), b.isTerrace ? " terraced" : "",
                          box.maxX - box.minX, box.maxZ - box.minZ, inside, byClass[0], byClass[2], byClass[3], byClass[4],
                          byClass[5]));
}

// Everything before the footprint loop that runs inside the edit batch of the first call.
void firstEntry(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& catalogue) {
    const ImportData& data = *state.data;
    const OsmBuildingOps& ops = osmBuildingOps();
    // Stations come before every footprint, because buildFootprint drops railway footprints once
    // stationCount is no longer 0.
    if (!data.stations.empty()) osmBuildStations(vm, grid, state);

    // Rows by ascending row index, each row's buildings in import order.
    std::map<std::int32_t, std::vector<const OsmBuilding*>> rows;
    // Row index -1 means the building is in no row. The pointers stay good because the apply state
    // holds the record and the vector is not changed here.
    for (const OsmBuilding& b : data.buildings)
        if (b.rowIndex != -1) rows[b.rowIndex].push_back(&b);
    // Sized before the landmark loop, which writes to it by building index; the footprint loop
    // later skips the entries set to 1.
    state.buildingDone.assign(data.buildings.size(), 0);

    std::int32_t landmarks = 0;
    for (std::size_t i = 0; i < data.buildings.size(); ++i) {
        const OsmBuilding& b = data.buildings[i];
        if (b.castleKind == 0 && b.churchStyle < 0) continue;
        if (ops.placeProc(vm, grid, state, b)) ++landmarks;
        // Done whether or not it stands: a landmark never becomes an ordinary template.
        state.buildingDone[i] = 1;
    }
    if (landmarks > 0)
        logWrite(LogLevel::Info, formatString("osm: %d palaces, castles and churches placed first", landmarks));

    // Emptied before the row builder receives the state, so that no points from before this call
    // mix with its own.
    state.rowBackPoints.clear();
    std::int32_t rowsBuilt = 0, houses = 0;
    for (const auto& [index, row] : rows) {
        const std::int32_t built = ops.houseRows(vm, grid, state, row, catalogue);
        if (built >= 1) ++rowsBuilt;
        houses += built;
    }
    logWrite(LogLevel::Info, formatString("osm: %d of %zu blocks built as rows of city houses (%d houses)", rowsBuilt,
                                          rows.size(), houses));
    // Reset after the landmarks and rows, so the closing summary counts from the footprint loop
    // on. buildingCount is not reset and keeps running.
    state.buildingsLeftOut = 0;
    state.footprintsFilled = 0;
    state.procBuildings = 0;
}

// Offers one footprint to the operations in order until one raises the building count.
void buildFootprint(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& b,
                    const script::Value& catalogue, const LeftOutProbe& probe) {
    // Returns before the counters, so such a footprint is not reported as left out either.
    if (b.zone == "railway" && state.stationCount != 0) return;
    const OsmBuildingOps& ops = osmBuildingOps();
    // Success is read from the change in buildingCount, not from what placeGame returns, so an
    // operation that builds something has to raise that count.
    const std::int32_t before = state.buildingCount;
    // A true result ends the attempts. Otherwise placeGame runs with its flag true, then false,
    // and fill comes last, each only while nothing has been added.
    if (!ops.placeProc(vm, grid, state, b)) {
        ops.placeGame(vm, grid, state, b, catalogue, true);
        if (state.buildingCount == before) ops.placeGame(vm, grid, state, b, catalogue, false);
        // Counts footprints, not buildings: a fill that returns 4 adds one.
        if (state.buildingCount == before && ops.fill(vm, grid, state, b, catalogue) >= 1) ++state.footprintsFilled;
    }
    if (state.buildingCount != before) return;
    ++state.buildingsLeftOut;
    reportLeftOut(probe, *grid->data, state, b);
}

} // namespace

// The entries are positional and have to follow the field order of OsmBuildingOps.
OsmBuildingOps osmDefaultBuildingOps() {
    return {osmPlaceProcBuilding, osmPlaceGameBuilding, osmFillFootprint, osmBuildHouseRows};
}

// The reference is mutable and shared by the whole process. firstEntry and buildFootprint fetch it
// on each call, so a replaced operation takes effect from the next footprint and stays until it is
// set back.
OsmBuildingOps& osmBuildingOps() {
    static OsmBuildingOps ops = osmDefaultBuildingOps();
    return ops;
}

// Cursor 0 marks the first slice, so the phase must be entered with the cursor at 0. A false
// result asks to be called again with the same state, which then resumes at the cursor.
bool osmApplyBuildings(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& buildingCatalogue,
                       double start, double budget) {
    const ImportData& data = *state.data;
    // Taken before the loop moves the cursor. A slice that returns false has passed at least one
    // building, so the preparation never runs twice.
    const bool first = state.cursor == 0;
    if (first) {
        // The template lists are made afresh for every import.
        osmCategoryCache().clear();
        osmRebuildStreetIndex(*grid->data);
        if (envVar("VESK_DEBUG_OSM_BUILDINGS")) logBuildingCategories(vm, grid, buildingCatalogue);
        if (envVar("VESK_DEBUG_OSM_PROPS")) logCatalogueTemplates(vm, grid);
    }
    const std::uint64_t n = data.buildings.size();
    bool spent = false;
    {
        // The inner scope closes the batch before progress is reported, and also when an exception
        // leaves the loop; osmApplyCall relies on finding no open batch.
        GridEditBatch batch(vm, grid);
        if (first) firstEntry(vm, grid, state, buildingCatalogue);
        const LeftOutProbe probe = leftOutProbe();
        while (state.cursor < n && !spent) {
            // Advanced before the work, so a resumed slice starts with the next building.
            const std::uint64_t at = state.cursor++;
            if (state.buildingDone.size() > at && state.buildingDone[at]) continue;
            buildFootprint(vm, grid, state, data.buildings[at], buildingCatalogue, probe);
            // Tested after the footprint, so each call gets work done even if earlier phases used
            // up the budget. When the last footprint overruns, spent stays false and the phase
            // finishes in this call.
            spent = state.cursor < n && osmNow() - start > budget;
        }
    }
    if (spent) {
        // n is above 0 here, since spent needs a building left over. A cursor of 125 out of 500
        // reports 0.25.
        osmReportApplyProgress(kBuildingsProgressStep, static_cast<float>(static_cast<double>(state.cursor) / static_cast<double>(n)));
        return false;
    }
    logWrite(LogLevel::Info,
             formatString("osm: %d procedural buildings, %d footprints filled with several buildings, %d buildings left out",
                          state.procBuildings, state.footprintsFilled, state.buildingsLeftOut));
    osmReportApplyProgress(kBuildingsProgressStep, 1.0f);
    return true;
}

} // namespace vesk::engine
