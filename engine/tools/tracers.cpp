/*
 * Defines both tracer calls with empty bodies; views stay unchanged.
 */
#include "engine/tools/tracers.h"

namespace vesk::engine {

void placeTracer(script::VM&, ControlObj*, TracerViews&) {}
void organizeTracers(script::VM&, ControlObj*, TracerViews&) {}

} // namespace vesk::engine
