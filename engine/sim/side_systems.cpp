/*
 * Holds one program-wide set of hooks, which setSideSystems replaces whole and the frame reads
 * through runFrameSideSteps.
 */
#include "engine/sim/side_systems.h"

#include <utility>

namespace vesk::engine::sim {

namespace {

SideSystems& installed() {
    // Built on first use, so hooks can be installed before main begins.
    static SideSystems systems;
    return systems;
}

} // namespace

void setSideSystems(SideSystems systems) { installed() = std::move(systems); }

const SideSystems& sideSystems() { return installed(); }

void runFrameSideSteps(script::VM& vm, GridObj* grid, SimState& state, float dt, bool paused) {
    for (const FrameSideStep& step : installed().frameSteps) {
        // Entries without a function are skipped.
        if (!step.run || (paused && !step.inPausedFrames)) continue;
        step.run(vm, grid, state, paused ? 0.0f : dt);
    }
}

} // namespace vesk::engine::sim
