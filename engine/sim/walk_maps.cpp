/*
 * Passes a walk map request to a replaceable hook and returns its answer, or null while no hook is
 * set.
 */
#include "engine/sim/walk_maps.h"

namespace vesk::engine::sim {

std::function<const std::vector<std::uint32_t>*(script::VM&, ObjectObj*, int, int)> templateWalkMapOverride;

const std::vector<std::uint32_t>* templateWalkMap(script::VM& vm, ObjectObj* templateObject, int width, int length) {
    return templateWalkMapOverride ? templateWalkMapOverride(vm, templateObject, width, length) : nullptr;
}

} // namespace vesk::engine::sim
