#pragma once
// The transport lines' script API: the line editing natives and fields of "gsTransportLines",
// "gsTransportLine" and "gsTransportVehicle", and the read-only line and stop queries. Natives
// whose receiver is not a live line or vehicle, or that find no grid or simulation, give their
// neutral results (null, undefined, 0, 0.0, false).
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;

// The line panels' natives first, then the line natives, the four line fields and the event
// "onVeskJamMoved" of line vehicles.
void registerLineNatives(script::VM& vm);
// The queries: stop counts and lookups, route tests, waiting passengers, line lengths.
void registerLineQueryNatives(script::VM& vm);
// The stop controller object of a grid item; null without grid, simulation or stop there.
script::Object* simStopController(GridObj* grid, int item);
// Every stop controller of the grid's simulation, in its order; empty without grid or simulation.
std::vector<script::Object*> simStopControllers(GridObj* grid);

} // namespace vesk::engine
