#pragma once
// The bodies of palaces (type 5), castles (type 6) and churches (type 7): the church's nave axis
// before the walls, the church walls in place of a facade, and each body with its roof after the
// walls. The mesh builder calls every step through this one door.
#include "engine/buildings/builder.h"

namespace vesk::engine {

enum class BodyStep {
    naveAxis,    // churches, before the walls
    churchWall,  // churches, the facade of the current wall frame (after its foundation band)
    body,        // types 5, 6 and 7, after the walls, the edge records and the roof axes
};

// One step of a palace, castle or church body. `wallLength` and `edgeIndex` describe the current
// wall for churchWall and are unused otherwise.
void appendBuildingBody(ProcBuildingBuilder& builder, BodyStep step, int edgeIndex, float wallLength);

} // namespace vesk::engine
