#pragma once
// Reaching citizens and pedestrians: their controller objects (made on first demand), the citizen
// event call, the pedestrians' pick view and taking free rows.
#include "engine/sim/pick_cull.h"
#include "engine/sim/sim_state.h"

#include <functional>
#include <vector>

namespace vesk::engine {

// One pedestrian as picking sees it.
struct SimCharacterView {
    script::Object* object = nullptr;  // its controller, null when none was made (not counted)
    std::int32_t walker = -1;
    std::int32_t citizen = -1;
    render::Vec3 pos;
    float heading = 0;
    render::Vec3 centre;    // world centre of the model box under the pose
    render::Vec3 halfSize;  // model space
    float radius = 0;
};

// Null for a null grid, a grid without a simulation or an index outside the rows.
script::Object* simCitizenController(GridObj* grid, int index);
script::Object* simCharacterController(GridObj* grid, int index);
// Calls fn for every active pedestrian with a model that is not on a timed leg, in row order;
// with a cull only those in its cell range and, for a ray of length above 0, within 1 of it. fn
// may add pedestrians (they are visited too) but must not free rows.
void forEachSimCharacter(GridObj* grid, const std::function<void(const SimCharacterView&)>& fn, const SimPickCull* cull);

namespace sim {

// The controller of an active row, made when the class is declared; null otherwise.
script::Object* citizenController(SimState& state, int row);
script::Object* walkerController(SimState& state, int row);
// Fires `name` on the citizen's controller when it has one; never makes one.
void fireCitizenEvent(script::VM& vm, std::vector<Citizen>& citizens, int row, const char16_t* name,
                      const std::vector<script::Value>& args);
// A reset row (active 0): the last freed one, else a new one appended.
int newCitizenRow(SimState& state);
int newWalkerRow(SimState& state);
// Makes "gsGridCitizenController" and "gsGridCharacterController" create transport objects.
void installCitizenFactories(script::VM& vm);

} // namespace sim

} // namespace vesk::engine
