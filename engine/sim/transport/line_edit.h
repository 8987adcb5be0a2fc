#pragma once
// Line editing of the transport simulation: stops added to, removed from and swapped on lines,
// lines deleted and line vehicles retired. Every change of a line's stops rebuilds the line-stop
// entry table, tells the citizens how their entries were renumbered and takes off the vehicles
// whose leg lost a stop.
//
// Main thread only. Events fired here ("onUnspawn") may run scripts that change the state, so
// callers hold indices, not references, across these calls. Line indices must be valid lines of
// the state; positions out of range make the removals and swaps do nothing.
#include "engine/sim/state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {

// A line object's live line: its state (held for the caller) and index; index -1 when the object
// is not a linked transport object, its state is gone, the index is out of range or the line is
// deleted. The object's class is not checked.
struct LiveLine {
    std::shared_ptr<SimState> state;
    int index = -1;
};
LiveLine liveLine(script::Object* obj);

// Adds a stop of map item `item` (temporary when asked) and recomputes the legs it touches. The
// new stop's position; 0 when it closed the line into a loop; -1 when refused (the item is a stop
// already, a loop of one stop, or no way through the new stop on a circular line), with nothing
// changed.
int lineAddStop(script::VM& vm, GridObj* grid, SimState& state, int line, int item, bool temporary);
// Removes the stop at `position`; position 0 of a circular line only opens the loop.
void lineRemoveStop(script::VM& vm, SimState& state, int line, std::size_t position);
// Swaps two stops.
void lineExchangeStops(script::VM& vm, SimState& state, int line, std::size_t a, std::size_t b);
// Removes every temporary stop (and undoes a temporary loop closure); true when anything went.
bool lineRemoveTempStops(script::VM& vm, SimState& state, int line);
// Takes the vehicle off the map (firing "onUnspawn" when `fireEvent`) and frees the stops of
// `line` it holds; its halt state is reset either way.
void takeVehicleOff(script::VM& vm, SimState& state, int line, int vehicle, bool fireEvent);
// After a change of the stops of `line`: `renumbering` gives each old stop's new position (-1
// removed). Rebuilds the entry table, remaps the citizens and renumbers or takes off the line's
// vehicles.
void lineStopsChanged(script::VM& vm, SimState& state, int line, const std::vector<int>& renumbering);
// Turns the line into a deleted line: riders and waiters give up, its vehicles are retired, its
// stops, vehicles and object go; its index stays.
void lineDeleted(script::VM& vm, SimState& state, int line);
// Takes the line vehicle out of service for good: off the map without an event, its mover slot
// and the lane nodes it kept freed, off its line's list, its object released. Its index stays.
void retireVehicle(script::VM& vm, SimState& state, int vehicle);

} // namespace sim

} // namespace vesk::engine
