#pragma once
// The traffic maps of a simulation: per lane node, how far snow has been cleared from it.
#include <vector>

namespace vesk::engine {

struct TrafficMaps {
    std::vector<float> cleared;  // per lane node, 0 .. 1; nodes beyond the list count as uncleared
};

} // namespace vesk::engine
