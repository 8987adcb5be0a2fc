#pragma once
// Reaching citizens and pedestrians: their controller objects (made on first demand), the citizen
// event call, the pedestrians' pick view and taking free rows.
#include "engine/sim/pick_views.h"
#include "engine/sim/state.h"

#include <functional>
#include <vector>

namespace vesk::engine {

// Null for a null grid, a grid without a simulation or an index outside the rows.
script::Object* simCitizenController(GridObj* grid, int index);
// Null for a null grid, a grid without a simulation or an index outside the rows.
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
