/*
 * Stubs that report no map control, so a caller's params array stays unwritten.
 */
#include "engine/map/map_controls.h"

namespace vesk::engine {

bool drawMapFootprint(Display&, script::VM&, ControlObj*) { return false; }
void placeMapPin(script::VM&, ControlObj*) {}
bool mapImageParams(script::VM&, ControlObj*, float*) { return false; }

} // namespace vesk::engine
