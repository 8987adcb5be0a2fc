#pragma once
// The transport lines of a grid's simulation as the map tools use them: a line's type and its
// temporary stops (added while the player points at stops, then committed or dropped), and where
// buses may halt at tram stops. A line object that is not a live line of a simulation (unlinked,
// its state gone, or the line deleted) gets the neutral answers.
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;

// The line type of a transport line object; -1 when it is not a live line of a grid's simulation.
int simLineType(script::Object* line);
// Adds the grid item as a stop of the line (temporary when asked); 0 or more on success, -1 when
// the line, its grid or the item is invalid or the stop is refused.
int simLineAddStop(script::VM& vm, script::Object* line, int item, bool temporary);
// The grid items of the line's temporary stops, in stop order; empty for an invalid line.
std::vector<int> simLineTempStopItems(script::Object* line);
// Removes every temporary stop of the line.
void simLineRemoveTempStops(script::VM& vm, script::Object* line);
// Keeps the temporary stops when every leg into and out of them is routed: appends their items
// and returns 1. Otherwise appends the first failing stop's item, removes all temporary stops and
// returns 0; also 0 when there were none or the line is not live.
int simLineCommitTempStops(script::VM& vm, script::Object* line, std::vector<int>& items);
// Buses may halt at tram stops: the setting "veskBusAtTramStops" (default 1) is not 0.
bool simBusAtTramStops(script::VM& vm);
// The lane node where buses halt at a tram stop item; -1 when it has none (the simulation's answer
// for the item, unless a test hook stands in for it).
int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, std::uint32_t item);

// A stand-in for the bus platform of a tram stop (tests); empty keeps the simulation's answer.
struct SimLineHooks {
    std::function<int(script::VM&, GridObj*, std::uint32_t)> busPlatformAtTramStop;
};
extern SimLineHooks simLineHooks;

} // namespace vesk::engine
