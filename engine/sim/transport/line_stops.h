#pragma once
// Stops, platforms, the legs of transport lines, and the places where traffic enters and leaves
// the map.
#include "engine/sim/state.h"
#include "render/math.h"

#include <functional>

namespace vesk::engine {

namespace sim {

// Appends every open lane node to the traffic source and sink lists it belongs to, in node order
// (the caller empties them first). VESK_DEBUG_SIM logs the road sources and an edge-to-edge route.
void collectSources(SimState& state);
// Makes the stop controller of a map item and fires "transportStopCreated"; false when the item
// is no stop or has one already.
bool registerStop(script::VM& vm, GridObj* grid, SimState& state, unsigned item);
// The road lane under a tram platform in the footprint nearest to `centre`; -1 for none.
int busPlatformInFootprint(const SimState& state, int cellX, int cellZ, int width, int length,
                           const render::Vec3& centre);
// The lane of the same type running the other way over the same two ends; -1 for none.
int oppositeNode(const LaneGraph& graph, int node);
// Sets the stop's platform and other-direction platform for the line's type.
void stopPlatforms(script::VM& vm, GridObj* grid, SimState& state, const LineState& line, LineStopState& stop);
// The cost of the leg between two stops (at least 1e-6 with a path, 0 without); stored in `out`
// when given.
float segmentBetween(SimState& state, const LineState& line, const LineStopState& from, const LineStopState& to,
                     LineStopState* out);
// Recomputes the leg of stop `index` into it; its legReachable.
bool computeSegment(SimState& state, LineState& line, std::size_t index);
// Platforms, then legs, of every stop; the number of unreachable legs.
long relinkLine(script::VM& vm, GridObj* grid, SimState& state, LineState& line);

} // namespace sim

// The road lane node under the bus platform of a tram stop item; -1 when there is none.
int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, int item);

} // namespace vesk::engine
