#include "engine/buildings/building_bodies.h"

namespace vesk::engine {

// Mansard roofs, battlements and corner towers, naves, church walls and towers come with the
// tower pieces; until then these buildings keep their frame (foundation, top band, facades of
// castles, mouldings of palaces) and have no roof.
void appendBuildingBody(ProcBuildingBuilder&, BodyStep, int, float) {}

} // namespace vesk::engine
