// The removal mode (8) and the rename mode (20) on curve roads. Their new move, finish and cancel
// handlers act on the curve under the pointer and hand every other event to the handlers that
// were registered before them, so the modes still work on items as they did.
#include "engine/tools/curve_road/aware_modes.h"

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/curves/sections.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/tool.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/picking.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

namespace {

constexpr int kRemovalModeNumber = 8;

// Holds a copy of the handlers mode 8 had before the curve ones went in;
// extendRemovalAndRenameModes fills it. Until then, or when nothing was registered, its handlers
// are empty, so callers test each one before calling it.
ToolMode& removalModeBelow() {
    static ToolMode mode;
    return mode;
}

ToolMode& renameModeBelow() {
    static ToolMode mode;
    return mode;
}

// The curve mode 8 shows as its target, with the map it belongs to.
struct ShownCurve {
    // Position in the map's curve list, so it means something only on the map recorded beside it.
    int index = -1;
    CurveMapKey on;
};

ShownCurve& shownCurve() {
    static ShownCurve shown;
    return shown;
}

// The curves mode 20 marked and what they were marked for. The controller shown for them is held
// by the map view's tool state alone (its list of replaced objects), so it goes with the view and
// never outlives its VM here.
struct CurveRenameState {
    // Indices into the map's curve list. The first is the curve under the pointer, which
    // curveRenameMove relies on to tell that the pointer is still on it.
    std::vector<int> marked;
    // The areaDrag setting the list was built with: true marks one curve, false the whole joined
    // road. Like curveGeneration it is read only while marked is not empty, so forgetRenameMarks
    // leaves both as they are.
    bool alternate = false;
    std::uint64_t curveGeneration = 0;
    CurveMapKey on;
};

CurveRenameState& curveRenameState() {
    static CurveRenameState state;
    return state;
}

// The curve under the pointer, -1 for none.
int curveUnderPointer(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    const ToolPick pick = toolPick(vm, control, x, y, false);
    return pick.hit && grid->data ? curveUnderPoint(*grid->data, pick.point) : -1;
}

// Resets the shared record, so a caller that still needs the index must copy it first, as
// bulldozerFinish does.
void forgetShownCurve(GridObj* grid) {
    shownCurve() = ShownCurve{};
    clearCurveHighlight(grid);
}

// Clearing replacedObjects drops the tool state's hold on the controller, so curveRenameFinish has
// to read the new name before it calls this.
void forgetRenameMarks(ControlObj* control, GridObj* grid) {
    CurveRenameState& rename = curveRenameState();
    rename.marked.clear();
    rename.on = CurveMapKey{};
    toolState(toolObjectOf(control))->replacedObjects.clear();
    if (grid) clearCurveHighlight(grid);
}

// The road of curves joined end to end through `first`: at each end point the walk goes on only
// where exactly one other curve meets it and that curve has the same kind.
std::vector<int> joinedRoad(const GridData& map, int first) {
    std::vector<int> road{first};
    std::set<int> visited{first};
    // The result doubles as the work queue: curves appended here get their own turn later, so the
    // road grows from both ends of the first curve, which stays in front. The visited set ends the
    // walk on a closed ring.
    for (std::size_t at = 0; at < road.size(); ++at) {
        const GridData::CurveRoad& listed = map.curves[static_cast<std::size_t>(road[at])];
        for (const std::array<float, 3>* point : {&listed.startPoint, &listed.endPoint}) {
            std::vector<int> meeting;
            for (std::size_t i = 0; i < map.curves.size(); ++i) {
                if (static_cast<int>(i) == road[at]) continue;
                const GridData::CurveRoad& c = map.curves[i];
                if (curveEndsMeet(c.startPoint, *point) || curveEndsMeet(c.endPoint, *point)) meeting.push_back(static_cast<int>(i));
            }
            // No other curve means the road ends here, two or more mean it branches. With curves
            // 0, 1 and 2 in a row and curve 3 also touching the joint of 1 and 2, a walk from 0
            // gives 0 and 1, because at that joint curve 1 meets both 2 and 3.
            if (meeting.size() != 1) continue;
            const int next = meeting.front();
            if (map.curves[static_cast<std::size_t>(next)].kind != listed.kind || visited.count(next)) continue;
            visited.insert(next);
            road.push_back(next);
        }
    }
    return road;
}

} // namespace

// Staying on the shown curve does nothing, entering a curve replaces what the older handlers
// showed, and leaving one takes its highlight down before the move is passed on.
void bulldozerMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    if (!grid || !grid->data) return;
    ShownCurve& shown = shownCurve();
    if (shown.index >= 0 && !onCurveMap(shown.on, grid)) shown = ShownCurve{};
    const int under = curveUnderPointer(vm, control, grid, x, y);
    if (under >= 0 && under == shown.index) return;
    if (under >= 0) {
        const ToolMode& saved = savedRemovalMode();
        // The older mode drops its own target first, so that an item and a curve are not both up
        // for removal. The index is checked again afterwards because that handler is given the
        // grid and could change its curves.
        if (saved.cancel) saved.cancel(vm, control, grid);
        if (!grid->data || static_cast<std::size_t>(under) >= grid->data->curves.size()) return;
        shown = {under, curveMapKeyOf(grid)};
        showCurveHighlight(vm, grid, grid->data->curves[static_cast<std::size_t>(under)], {}, true);
        if (curveToolDebug()) logWrite(LogLevel::Info, formatString("bulldozer: curve %d shown", under));
        return;
    }
    if (shown.index >= 0) forgetShownCurve(grid);
    if (const ToolMode& saved = savedRemovalMode(); saved.move) saved.move(vm, control, grid, x, y);
}

bool bulldozerFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    ShownCurve& shown = shownCurve();
    if (grid && shown.index >= 0) {
        // Index and map check are both taken before forgetShownCurve, which resets the record that
        // shown refers to.
        const int index = shown.index;
        const bool sameMap = onCurveMap(shown.on, grid);
        forgetShownCurve(grid);
        // A curve shown on another map is only dropped: the index names another curve here.
        const script::Value mode = storedMember(vm, toolObjectOf(control), u"toolMode");
        // A toolMode of 1 keeps the curve; a missing member counts as not blocked. The event is
        // used up either way, so the older handler does not act on an item as well.
        const bool blocked = !mode.is(script::Tag::Undefined) && vm.toInt(mode) == 1;
        if (sameMap && !blocked) removeCurveRoad(vm, control, grid, index);
        return true;
    }
    const ToolMode& saved = savedRemovalMode();
    return saved.finish ? saved.finish(vm, control, grid) : true;
}

void bulldozerCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    ShownCurve& shown = shownCurve();
    if (curveToolDebug()) logWrite(LogLevel::Info, formatString("bulldozer: cancel (curve %d)", shown.index));
    if (grid && shown.index >= 0) forgetShownCurve(grid);
    if (const ToolMode& saved = savedRemovalMode(); saved.cancel) saved.cancel(vm, control, grid);
}

void curveRenameMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    if (!grid || !grid->data) return;
    ToolState& state = *toolState(toolObjectOf(control));
    CurveRenameState& rename = curveRenameState();
    // Indices marked on another map would pick out unrelated curves here, so they go before
    // anything compares them.
    if (!rename.marked.empty() && !onCurveMap(rename.on, grid)) forgetRenameMarks(control, grid);
    const int under = curveUnderPointer(vm, control, grid, x, y);
    if (under < 0) {
        if (!rename.marked.empty()) forgetRenameMarks(control, grid);
        if (const ToolMode& saved = savedRenameMode(); saved.move) saved.move(vm, control, grid, x, y);
        return;
    }
    // Only the step from no marks to marks cancels the older mode; going from one curve to the
    // next finds that already done. With marks present, the list is kept while the curve, areaDrag
    // and the curve generation are all unchanged, and built again otherwise.
    if (rename.marked.empty()) {
        if (const ToolMode& saved = savedRenameMode(); saved.cancel) saved.cancel(vm, control, grid);
    } else if (rename.marked.front() == under && rename.alternate == state.areaDrag &&
               rename.curveGeneration == grid->curveGeneration) {
        return;
    }
    if (!grid->data || static_cast<std::size_t>(under) >= grid->data->curves.size()) return;
    const GridData& map = *grid->data;
    rename.marked = state.areaDrag ? std::vector<int>{under} : joinedRoad(map, under);
    rename.alternate = state.areaDrag;
    rename.on = curveMapKeyOf(grid);
    std::vector<GridData::CurveRoad> curves;
    std::string name;
    for (int index : rename.marked) {
        curves.push_back(map.curves[static_cast<std::size_t>(index)]);
        // The first name found in walking order stands for the whole road: an unnamed curve
        // followed by "Hill" and "Lake" gives "Hill".
        if (name.empty()) name = curves.back().name;
    }
    markCurveCells(vm, grid, curves, false);
    // Cells marked above raise no curve generation; keep the one the list was built with.
    rename.curveGeneration = grid->curveGeneration;
    const script::Ref<script::Object> controller = vm.newObject(vm.findClass("gsGridItemController"), nullptr);
    // The controller carries the name to the scripts and back: curveRenameFinish reads this same
    // variable as the new name.
    if (controller) controller->var(u"<curveName>") = script::Value::string(utf8ToUtf16(name));
    state.replacedObjects.clear();
    if (controller) state.replacedObjects.push_back(controller);
    if (curveToolDebug())
        logWrite(LogLevel::Info, formatString("rename: curve %d, %zu curves marked, name \"%s\"", under,
                                              rename.marked.size(), name.c_str()));
    // Fired last, when marks, name and controller are all in place for the script handler.
    vm.fireEvent(toolObjectOf(control), u"onHoverRename", {script::Value::object(controller.get())});
}

bool curveRenameFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    CurveRenameState& rename = curveRenameState();
    const ToolState& state = *toolState(toolObjectOf(control));
    // A raw pointer kept alive by replacedObjects, so it must not be used once forgetRenameMarks
    // has emptied that list.
    script::Object* controller = state.replacedObjects.empty() ? nullptr : state.replacedObjects.front().get();
    if (grid && grid->data && !rename.marked.empty() && controller) {
        if (!onCurveMap(rename.on, grid)) {
            // Marked on another map: those indices name other curves here.
            forgetRenameMarks(control, grid);
            return true;
        }
        const std::string newName = utf16ToUtf8(vm.toStr(vm.resolve(controller->var(u"<curveName>"))));
        const script::Ref<script::Object> timeline(playerTimeline(vm, toolObjectOf(control)));
        std::vector<int> renamed;
        // Curves that already carry the new name are left out, so they add nothing to the
        // timeline.
        for (int index : rename.marked)
            if (index >= 0 && static_cast<std::size_t>(index) < grid->data->curves.size() &&
                grid->data->curves[static_cast<std::size_t>(index)].name != newName)
                renamed.push_back(index);
        {
            // Two or more renames are recorded as one group. The flag is fixed before the loop so
            // that begin and end stay paired.
            const bool grouped = timeline && renamed.size() > 1;
            if (grouped) timelineBeginGroup(vm, timeline.get(), "%2");
            for (int index : renamed) {
                // Tested again on each turn, so a curve list that changed during the recording
                // call is not read past its end.
                if (!grid->data || static_cast<std::size_t>(index) >= grid->data->curves.size()) continue;
                GridData::CurveRoad& curve = grid->data->curves[static_cast<std::size_t>(index)];
                // The name is set first, so the record call is handed the curve with its new name.
                curve.name = newName;
                if (timeline) timelineRecordCurveName(vm, timeline.get(), curve);
            }
            if (grouped) timelineEndGroup(vm, timeline.get());
        }
        logWrite(LogLevel::Info, formatString("rename: %zu curves named \"%s\"", renamed.size(), newName.c_str()));
        forgetRenameMarks(control, grid);
        return true;
    }
    const ToolMode& saved = savedRenameMode();
    return saved.finish ? saved.finish(vm, control, grid) : true;
}

void curveRenameCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    if (!curveRenameState().marked.empty()) forgetRenameMarks(control, grid);
    if (const ToolMode& saved = savedRenameMode(); saved.cancel) saved.cancel(vm, control, grid);
}

const ToolMode& savedRemovalMode() { return removalModeBelow(); }
const ToolMode& savedRenameMode() { return renameModeBelow(); }

// The base modes must be registered before this runs. Call it again only after they have been
// registered anew: otherwise the saved copy would hold bulldozerMove itself, which would then pass
// events to itself without end.
void extendRemovalAndRenameModes() {
    const auto extend = [](int mode, ToolMode& saved, ToolMode replacement) {
        const ToolMode* registered = findToolMode(mode);
        saved = registered ? *registered : ToolMode{};
        // Starts from the registered mode, so press, release and its other handlers stay in force;
        // only move, finish and cancel are replaced.
        ToolMode extended = saved;
        extended.move = std::move(replacement.move);
        extended.finish = std::move(replacement.finish);
        extended.cancel = std::move(replacement.cancel);
        registerToolMode(mode, std::move(extended));
    };
    extend(kRemovalModeNumber, removalModeBelow(),
           {.move = bulldozerMove, .finish = bulldozerFinish, .cancel = bulldozerCancel});
    extend(kRenameMode, renameModeBelow(),
           {.move = curveRenameMove, .finish = curveRenameFinish, .cancel = curveRenameCancel});
}

} // namespace vesk::engine
