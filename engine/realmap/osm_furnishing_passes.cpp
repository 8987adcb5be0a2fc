// The furnishing passes that have no body yet. Each one moves to a file of its own, under the
// same name, when it is built; until then the phase runs past it without placing anything.
#include "engine/realmap/osm_furnishing_phase.h"

namespace vesk::engine {

void osmFurnishPlaces(OsmFurnishing&) {}

} // namespace vesk::engine
