// Registration of the traffic map natives, and the traffic maps that shader hooks read. Nothing
// is built yet: the declared placeholders stay in place and count their calls as unimplemented,
// and a map gives hooks no traffic data.
#include "engine/registrations.h"
#include "engine/sim/traffic_maps.h"

namespace vesk::engine {

void registerTrafficMapNatives(script::VM&) {}

void gridTrafficMaps(script::Object*, std::uint32_t&, float[4], float[4]) {}

void gridFootprints(script::Object*, std::uint32_t&, float[4]) {}

} // namespace vesk::engine
