// The applier's frame: the apply state's life, binding it to its grid, the phases in order with
// their budget tests and progress, the start (phase 0) and the finish (phase 6).
#include "engine/realmap/apply/applier.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/timeline.h"
#include "engine/realmap/ground_overlay.h"
#include "engine/realmap/apply/buildings.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/build/level_crossings.h"
#include "engine/realmap/state.h"
#include "engine/realmap/build/streets/graph.h"
#include "engine/tools/object_placement.h"
#include "script/vm.h"

#include <exception>
#include <utility>

namespace vesk::engine {

namespace {

// Sets the import state (with its step, progress and message) under the module lock.
void publishApplyState(OsmImportState state, std::int32_t step, float progress, const std::string& message) {
    OsmState& s = osmState();
    std::lock_guard<std::mutex> lock(s.importMutex);
    s.importState = state;
    s.importStep = step;
    s.importProgress = progress;
    s.importMessage = message;
}

// Takes the apply state out of its slot and undoes what a running apply holds: the timeline
// group and the simulation hold of its grid. The map keeps every edit made so far.
void closeApply(script::VM& vm) {
    std::unique_ptr<OsmApplyState> state = std::move(osmApplySlot());
    if (!state) return;
    if (state->timeline) timelineEndGroup(vm, state->timeline.get());
    if (GridObj* grid = asGrid(state->grid.get()); grid && grid->data) gridEditHoldSimulation(vm, grid, false);
}

// Phase 0: Europe, the timeline group, the cell-class map, the road mode and, when the record
// asks for it, an empty grid.
void applyStart(script::VM& vm, GridObj* grid, script::Object* control, OsmApplyState& state) {
    const ImportData& data = *state.data;
    state.inEurope = osmCentreInEurope(data.centreLat, data.centreLon);
    osmSetInEurope(state.inEurope);  // read by the building-template lists
    state.timeline = playerTimeline(vm, control);
    if (state.timeline) timelineBeginGroup(vm, state.timeline.get(), "%9 OpenStreetMap");
    state.cells.assign(grid->data->cells(), static_cast<std::uint8_t>(OsmCellClass::Free));
    // Phase 1 paints the owners; without paint work every cell stays unowned.
    state.cellArea.assign(grid->data->cells(), -1);
    state.gridRoads = envVar("VESK_OSM_GRID") != nullptr;
    if (!(data.flags & kOsmClearGrid)) return;
    GridEditBatch batch(vm, grid);
    // Removing an item also removes what hangs on it, so the loop reads the map afresh.
    for (std::size_t i = 0; grid->data && i < grid->data->items.size(); ++i) {
        const GridData::Item& item = grid->data->items[i];
        if (item.removed || item.link != 0) continue;
        const auto index = static_cast<std::uint32_t>(i);
        timelineRecordDelete(vm, state.timeline.get(), grid, index);
        gridEditRemoveItem(vm, grid, index);
    }
    if (grid->data && !grid->data->procBuildings.empty()) {
        grid->data->procBuildings.clear();
        grid->procBuildingChanged(GridObj::kAllProcBuildings);
    }
}

// Phase 6: the timeline, the creation events, the overlay picture and the summary.
void applyFinish(script::VM& vm, GridObj* grid, OsmApplyState& state) {
    const double t0 = osmNow();
    timelineRecordCreateMany(vm, state.timeline.get(), grid, state.items);
    if (state.timeline) timelineEndGroup(vm, state.timeline.get());
    // Closed: an abandoned apply must not close it a second time.
    state.timeline = nullptr;
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
    if (debug) {
        logWrite(LogLevel::Info, formatString("osm: %zu objects on the timeline in %.1f s", state.items.size(), osmNow() - t0));
        if (grid->data) {
            int curve = -1;
            const float above = osmGroundAboveCurves(*grid->data, grid->data->curves, curve);
            logWrite(LogLevel::Info, formatString("osm: ground above pavement at the end: %.2f (curve %d)", above, curve));
        }
    }

    // Items removed by a later phase or hanging on another item get no event of their own.
    std::vector<std::uint32_t> created;
    created.reserve(state.items.size());
    for (std::int32_t index : state.items) {
        if (!grid->data || index < 0 || static_cast<std::size_t>(index) >= grid->data->items.size()) continue;
        const GridData::Item& item = grid->data->items[static_cast<std::size_t>(index)];
        if (item.removed || item.link != 0) continue;
        created.push_back(static_cast<std::uint32_t>(index));
    }
    fireOnCreateInstance(vm, grid, created);
    if (debug) logWrite(LogLevel::Info, formatString("osm: their creation events after %.1f s", osmNow() - t0));

    const ImportData& data = *state.data;
    if (!data.satellite.empty()) {
        GroundOverlay& overlay = groundOverlay();
        overlay.pixels = data.satellite;
        overlay.width = data.satelliteWidth;
        overlay.height = data.satelliteHeight;
        overlay.shown = false;
        overlay.gridSerial = static_cast<std::int64_t>(grid->mapGeneration);
        ++overlay.revision;
    }
    logWrite(LogLevel::Info,
             formatString("osm: applied: %d curves, %d road pieces, %d blocks without, %d buildings, %d trees",
                          state.curveCount, state.roadPieceCount, state.blocksWithout, state.buildingCount,
                          state.treeCount));
    publishApplyState(OsmImportState::Applied, 0, 1.0f, std::string());
}

} // namespace

std::unique_ptr<OsmApplyState>& osmApplySlot() {
    static auto* slot = new std::unique_ptr<OsmApplyState>;
    return *slot;
}

bool osmCentreInEurope(double lat, double lon) { return lat > 34.0 && lat < 72.0 && lon > -25.0 && lon < 45.0; }

void osmPublishImport(std::shared_ptr<ImportData> record) {
    OsmState& s = osmState();
    std::shared_ptr<ImportData> previous;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(s.importMutex);
    previous = std::exchange(s.importResult, std::move(record));
    s.importState = OsmImportState::Ready;
    s.importStep = 0;
    s.importProgress = 0;
    s.importMessage.clear();
}

bool osmAbandonApply(script::VM& vm) {
    std::unique_ptr<OsmApplyState>& slot = osmApplySlot();
    if (!slot || slot->vm != &vm) return false;
    closeApply(vm);
    OsmState& s = osmState();
    std::lock_guard<std::mutex> lock(s.importMutex);
    s.importState = OsmImportState::Idle;
    s.importStep = 0;
    s.importProgress = 0;
    ++s.importGeneration;
    return true;
}

bool osmApplyCall(script::VM& vm, GridObj* grid, const script::Value& control, const script::Value& buildingCatalogue,
                  const script::Value& plantTemplates, double budget) {
    script::Object* controlObject = control.is(script::Tag::Object) ? control.objectPtr() : nullptr;
    if (!grid || !grid->data || !controlObject) return true;
    std::unique_ptr<OsmApplyState>& slot = osmApplySlot();
    if (slot && slot->vm != &vm) {
        // Left behind by an engine that is gone: its script objects cannot be released safely.
        (void)slot.release();
    }
    if (slot && (slot->grid.get() != grid || slot->mapGeneration != grid->mapGeneration)) {
        closeApply(vm);
        publishApplyState(OsmImportState::Failed, 0, 0.0f, "map changed");
        return true;
    }
    if (!slot) {
        OsmState& s = osmState();
        std::lock_guard<std::mutex> lock(s.importMutex);
        if (s.importState != OsmImportState::Ready || !s.importResult) return true;
        auto state = std::make_unique<OsmApplyState>();
        state->data = s.importResult;
        state->grid = script::Ref<script::Object>(grid);
        state->mapGeneration = grid->mapGeneration;
        state->vm = &vm;
        slot = std::move(state);
        s.importState = OsmImportState::Applying;
        gridEditHoldSimulation(vm, grid, true);
    }

    bool done = false;
    try {
        done = osmApplyStep(vm, grid, controlObject, buildingCatalogue, plantTemplates, budget);
    } catch (const std::exception& e) {
        // Every batch of the phases is scoped, so none is left open here.
        logWrite(LogLevel::Error, formatString("osm: import failed: %s: an exception ended the apply in phase %d", e.what(),
                                               static_cast<int>(slot->phase)));
        closeApply(vm);
        publishApplyState(OsmImportState::Failed, 0, 0.0f, e.what());
        return true;
    }
    if (done) {
        slot.reset();
        const double t = osmNow();
        gridEditHoldSimulation(vm, grid, false);
        logWrite(LogLevel::Info, formatString("osm: the simulation took in the import in %.1f s", osmNow() - t));
    }
    return done;
}

bool osmApplyStep(script::VM& vm, GridObj* grid, script::Object* control, const script::Value& buildingCatalogue,
                  const script::Value& plantTemplates, double budget) {
    OsmApplyState& state = *osmApplySlot();
    const ImportData& data = *state.data;
    const GridData& map = *grid->data;
    const double start = osmNow();
    if (data.width != map.width || data.length != map.height) {
        publishApplyState(OsmImportState::Failed, 0, 0.0f, "size");
        logWrite(LogLevel::Warn, formatString("osm: import failed: size: the import is %d x %d cells, the map %d x %d",
                                              data.width, data.length, map.width, map.height));
        return true;
    }
    const auto spent = [&] { return osmNow() - start > budget; };
    for (;;) {
        switch (state.phase) {
        case OsmApplyPhase::Start:
            applyStart(vm, grid, control, state);
            state.phase = OsmApplyPhase::Terrain;
            break;
        case OsmApplyPhase::Terrain:
            osmReportApplyProgress(5, 0.0f);
            if (state.gridRoads) osmRecordGridRoads(state);
            osmApplyTerrain(vm, grid, state);
            state.phase = OsmApplyPhase::Streets;
            state.cursor = 0;
            if (spent()) return false;
            break;
        case OsmApplyPhase::Streets:
            if (!osmApplyStreets(vm, grid, control, state, start, budget)) return false;
            break;
        case OsmApplyPhase::Buildings:
            if (!osmApplyBuildings(vm, grid, state, buildingCatalogue, start, budget)) return false;
            state.phase = OsmApplyPhase::Furnishing;
            state.cursor = 0;
            break;
        case OsmApplyPhase::Furnishing:
            // Undivided: the budget is tested once the whole phase is done.
            osmApplyFurnishing(vm, grid, state, buildingCatalogue, plantTemplates);
            state.phase = OsmApplyPhase::Trees;
            state.cursor = 0;
            if (spent()) return false;
            break;
        case OsmApplyPhase::Trees:
            if (!osmApplyTrees(vm, grid, state, plantTemplates, start, budget)) return false;
            state.phase = OsmApplyPhase::Finish;
            break;
        case OsmApplyPhase::Finish:
            applyFinish(vm, grid, state);
            return true;
        }
    }
}

} // namespace vesk::engine
