// Controller objects of citizens and pedestrians, the pedestrians' pick view and free rows.
#include "engine/sim/citizens/controllers.h"

#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/unit_poses.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <cmath>

namespace vesk::engine {

using script::Value;

namespace sim {

namespace {

// A new controller of `className` with the grid as parent, linked to the row; null when the class
// is not declared or the state has no grid.
script::Ref<script::Object> newController(SimState& state, const char* className, int row) {
    // Both tests give an empty reference, which the two callers turn into null, so a state without
    // a VM or a grid has no controllers at all.
    if (!state.vm || !state.grid) return {};
    const script::ClassInfo* cls = state.vm->findClass(className);
    if (!cls) return {};
    script::Ref<script::Object> obj = state.vm->newObject(cls, state.grid);
    // An object that is not a transport object is still returned, only without the link to its
    // row.
    if (TransportObj* t = transport(obj.get())) {
        // The link is weak and comes from the grid's own shared pointer, so a controller does not
        // keep the simulation alive. For a state the grid does not hold, only the index is set.
        if (state.grid->simulation.get() == &state) t->sim = state.grid->simulation;
        t->index = row;
    }
    return obj;
}

} // namespace

// The new controller is stored in the row, so later calls return the same object for as long as
// the row keeps it. When creation fails nothing is stored, and the next call tries again.
script::Object* citizenController(SimState& state, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= state.citizens.size()) return nullptr;
    Citizen& c = state.citizens[static_cast<std::size_t>(row)];
    if (!c.active) return nullptr;
    if (c.controller) return c.controller.get();
    script::Ref<script::Object> obj = newController(state, "gsGridCitizenController", row);
    if (!obj) return nullptr;
    // newObject may run scripts that grow the rows: index again.
    state.citizens[static_cast<std::size_t>(row)].controller = obj;
    return obj.get();
}

// Works like citizenController but also sets the script variables of a new object. An existing
// object is returned as it stands, without renewing its model or pose.
script::Object* walkerController(SimState& state, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= state.walkers.size()) return nullptr;
    if (!state.walkers[static_cast<std::size_t>(row)].active) return nullptr;
    if (state.walkers[static_cast<std::size_t>(row)].object) return state.walkers[static_cast<std::size_t>(row)].object.get();
    script::Ref<script::Object> obj = newController(state, "gsGridCharacterController", row);
    if (!obj) return nullptr;
    // Taken only after newController, because scripts run there may add rows and move the table.
    Walker& w = state.walkers[static_cast<std::size_t>(row)];
    w.object = obj;
    obj->var(u"isCharacter") = Value::boolean(true);
    obj->var(u"<instance>") = Value::boolean(true);
    // A model index outside the table leaves "<model>" unset, while a known model without a
    // template object stores null.
    if (w.model >= 0 && static_cast<std::size_t>(w.model) < state.models.size()) {
        script::Object* tmpl = state.models[static_cast<std::size_t>(w.model)].templateObject;
        obj->var(u"<model>") = tmpl ? Value::object(tmpl) : Value::null();
    }
    setCharacterPoseFields(obj.get(), w.pos, w.heading, &w.slots);
    return obj.get();
}

void fireCitizenEvent(script::VM& vm, std::vector<Citizen>& citizens, int row, const char16_t* name,
                      const std::vector<Value>& args) {
    if (row < 0 || static_cast<std::size_t>(row) >= citizens.size()) return;
    // Held: a handler may free the row and drop the reference.
    const script::Ref<script::Object> controller = citizens[static_cast<std::size_t>(row)].controller;
    if (controller) vm.fireEvent(controller.get(), name, args);
}

namespace {

// The last freed row of a table, else a new one appended; reset to a fresh row either way.
template <typename Row>
int takeFreshRow(std::vector<Row>& rows, std::vector<std::int32_t>& freeRows) {
    int row;
    // Free rows are used last in, first out: with 3 and 7 in the list, 7 goes first. Appending can
    // move the table, so callers must not keep references into it across this call.
    if (!freeRows.empty()) {
        row = freeRows.back();
        freeRows.pop_back();
    } else {
        row = static_cast<int>(rows.size());
        rows.emplace_back();
    }
    // Clears what the previous user left in a reused row, its controller reference included.
    rows[static_cast<std::size_t>(row)] = Row{};
    return row;
}

} // namespace

int newCitizenRow(SimState& state) { return takeFreshRow(state.citizens, state.freeCitizens); }

int newWalkerRow(SimState& state) { return takeFreshRow(state.walkers, state.freeWalkers); }

// "setClusterData" depends on the CitizensObj made by this factory: on another kind of receiver it
// stores nothing.
void installCitizenFactories(script::VM& vm) {
    if (script::ClassInfo* cls = vm.findClass("gsGridCitizens"))
        cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
            return script::Ref<script::Object>(new CitizensObj(c));
        };
    installTransportFactory(vm, "gsGridCitizenController");
    installTransportFactory(vm, "gsGridCharacterController");
}

} // namespace sim

// An inactive row or an undeclared class also gives null. The first call for a row creates the
// object, which may run scripts.
script::Object* simCitizenController(GridObj* grid, int index) {
    SimState* state = sim::simOf(grid);
    if (!state || index < 0 || static_cast<std::size_t>(index) >= state->citizens.size()) return nullptr;
    return sim::citizenController(*state, index);
}

script::Object* simCharacterController(GridObj* grid, int index) {
    SimState* state = sim::simOf(grid);
    if (!state || index < 0 || static_cast<std::size_t>(index) >= state->walkers.size()) return nullptr;
    return sim::walkerController(*state, index);
}

void forEachSimCharacter(GridObj* grid, const std::function<void(const SimCharacterView&)>& fn, const SimPickCull* cull) {
    SimState* state = sim::simOf(grid);
    if (!state) return;
    // Rows are read again after each call: fn may add pedestrians.
    for (std::size_t i = 0; i < state->walkers.size(); ++i) {
        const sim::Walker& w = state->walkers[i];
        if (!w.active || w.model < 0 || w.timer > 0) continue;
        if (cull) {
            // The cell is the shifted position divided by the cell size with the fraction cut off:
            // offset 64, x = 20 and cells of 8 give 10.5, so column 10. Both ends of the range
            // count as inside.
            const int column = static_cast<int>((cull->columnOffset + w.pos.x) / cull->cellSize);
            const int row = static_cast<int>((cull->rowOffset + w.pos.z) / cull->cellSize);
            if (column < cull->minColumn || column > cull->maxColumn || row < cull->minRow || row > cull->maxRow) continue;
            const render::Vec3 ab = sub(cull->rayEnd, cull->rayStart);
            const float abLen = dot(ab, ab);
            if (abLen > 0) {
                const render::Vec3 p{w.pos.x, w.pos.y + 1.0f, w.pos.z};
                // The squared length of this product over abLen is the squared distance from p, a
                // point 1 above the position, to the line through the ray. A ray from (0, 0, 0) to
                // (10, 0, 0) and p = (5, 0.5, 0) give 25 / 100 = 0.25, so the pedestrian stays.
                const render::Vec3 c = cross(sub(cull->rayStart, p), ab);
                if (!(dot(c, c) / abLen < 1.0f)) continue;
            }
        }
        SimCharacterView view;
        // Null until a controller has been asked for: this loop makes none.
        view.object = w.object.get();
        view.walker = static_cast<std::int32_t>(i);
        view.citizen = w.citizen;
        view.pos = w.pos;
        view.heading = w.heading;
        // A model index past the table gives an all-zero box, and with it a half size and radius
        // of 0.
        const sim::UnitModel* model =
            static_cast<std::size_t>(w.model) < state->models.size() ? &state->models[static_cast<std::size_t>(w.model)] : nullptr;
        const std::array<float, 6> box = model ? model->bounds : std::array<float, 6>{};
        const render::Mat4 m = sim::poseMatrix({w.pos, {std::sin(w.heading), 0, std::cos(w.heading)}});
        // The box holds its low corner in elements 0 to 2 and its high corner in 3 to 5: -1 and 3
        // on one axis give a middle of 1 and a half size of 2.
        const render::Vec3 mid{(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
        view.centre = {m.at(0, 0) * mid.x + m.at(0, 1) * mid.y + m.at(0, 2) * mid.z + m.at(0, 3),
                       m.at(1, 0) * mid.x + m.at(1, 1) * mid.y + m.at(1, 2) * mid.z + m.at(1, 3),
                       m.at(2, 0) * mid.x + m.at(2, 1) * mid.y + m.at(2, 2) * mid.z + m.at(2, 3)};
        view.halfSize = {(box[3] - box[0]) / 2, (box[4] - box[1]) / 2, (box[5] - box[2]) / 2};
        // Half the box's diagonal, so a sphere of this radius around the centre holds the box
        // whichever way it is turned.
        view.radius = len(view.halfSize);
        fn(view);
    }
}

} // namespace vesk::engine
