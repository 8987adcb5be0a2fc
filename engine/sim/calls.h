#pragma once
// The steps of the simulation's frame and registration, and the side systems they drive (doors,
// citizens, traffic, lines, aircraft, jam relief, building pass, snowplows, traffic maps, sounds,
// particles), record their calls here, so that tests see which of them run, in which order and
// with which time step.
#include <functional>
#include <string_view>

namespace vesk::engine::sim {

// Installed by tests; empty otherwise (a call then costs one test of the function).
extern std::function<void(std::string_view call, float dt)> simCallRecorder;

inline void recordSimCall(std::string_view call, float dt) {
    if (simCallRecorder) simCallRecorder(call, dt);
}

} // namespace vesk::engine::sim
