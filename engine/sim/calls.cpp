/*
 * Gives the shared recorder its one definition, empty until set.
 */
#include "engine/sim/calls.h"

namespace vesk::engine::sim {

std::function<void(std::string_view, float)> simCallRecorder;

} // namespace vesk::engine::sim
